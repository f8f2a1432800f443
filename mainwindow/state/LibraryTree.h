#pragma once

#include <atomic>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "library/Value.h"
#include "mainwindow/state/NodeId.h"

struct sqlite3;

namespace vantry {

// What the category tree shows, read from the library as the user needs it: every category at
// open, with whether it has routines (checked in name order, so that the first screen is
// exact at once and the rest can be checked elsewhere), and a category's routines in batches
// when it is opened. The
// order is the library's: names with ASCII letters folded (NULL first), ties by Counter. A
// routine belongs to the first category whose name is its Category (its "home"); one filed
// under a name no category has is shown nowhere. Categories added later come after the others,
// as the tree has always placed them; a renamed or restored one takes its place by name.
//
// The tree knows no widgets: an Observer (the window's item model) hears of every change of
// rows before and after it is made.
class LibraryTree {
  public:
    struct Routine {
        long long counter = 0;
        Value name;  // as stored
    };

    // One for each category: a few tens of bytes, as a library may hold a hundred thousand.
    struct Category {
        long long counter = 0;
        Value name;                     // as stored
        size_t row = 0;                 // its place among the categories
        std::vector<Routine> routines;  // those read so far, in name order
        // The last routine read from the library: the next batch starts after it.
        std::unique_ptr<Routine> readTo;
        bool home = false;     // the routines filed under its name show under it
        bool complete = true;  // every routine filed under it has been read (or none is)
        bool checked = true;   // whether it has routines is known (until then it may have)
        bool gone = false;     // deleted; kept only so that pointers to it stay valid

        bool hasChildren() const { return !routines.empty() || !complete; }
    };

    // Told of each change of rows: parent is the category whose routines change, or none for
    // the categories themselves. A move's destination is the row it goes before, counted
    // before it leaves (as Qt counts it).
    class Observer {
      public:
        virtual ~Observer() = default;
        virtual void rowsInserting(const Category* parent, size_t first, size_t last) = 0;
        virtual void rowsInserted() = 0;
        virtual void rowsRemoving(const Category* parent, size_t first, size_t last) = 0;
        virtual void rowsRemoved() = 0;
        virtual void rowsMoving(const Category* from, size_t first, size_t last, const Category* to,
                                size_t destination) = 0;
        virtual void rowsMoved() = 0;
        // The node's text, or whether it has children, changed.
        virtual void rowChanged(const Category* parent, size_t row) = 0;
    };

    // Routines read at a time when a category is opened or scrolled to its end.
    static constexpr size_t kBatch = 500;

    explicit LibraryTree(sqlite3* db);
    ~LibraryTree();
    LibraryTree(const LibraryTree&) = delete;
    LibraryTree& operator=(const LibraryTree&) = delete;

    void setObserver(Observer* observer) { observer_ = observer; }
    // The library is closed: nothing more is read from it.
    void closeLibrary() { db_ = nullptr; }

    // Reads the categories, and checks which have routines for the first firstChecked of them
    // in name order (all by default). Raises the library's error.
    void load(size_t firstChecked = SIZE_MAX);
    // Checks the next count categories loaded that are not checked yet, or fewer when *stop is
    // set meanwhile (a seek read from the disk takes a while); returns whether all are checked
    // then.
    bool checkSome(size_t count, const std::atomic<bool>* stop = nullptr);
    bool allChecked() const { return checkedTo_ >= toCheck_.size(); }
    // The categories still to check, counter and name, for a check on another connection.
    std::vector<std::pair<long long, Value>> unchecked() const;
    // What such a check found: these categories (by counter and the name checked) have no
    // routines. Each loses its expander, unless it was changed, opened or read meanwhile.
    void checkedEmpty(const std::vector<std::pair<long long, Value>>& empty);
    void checkedAll() { checkedTo_ = toCheck_.size(); }
    // The check elsewhere is over: the categories it did not find empty have routines.
    void checkDone();
    // Reads the tree again from the library (another program changed it), as far as it had
    // been read: the routines of each category up to as many as were read of it. Tells the
    // observer nothing: what it shows is made again (a model reset). Raises the library's
    // error, the tree left as it was.
    void reload();
    // Whether the library still holds what the tree shows: the categories, and the routines
    // read so far of each. Reads only that much, so it is cheap for a tree mostly closed.
    bool showsLibraryAsItIs() const;

    size_t categoryCount() const { return order_.size(); }
    Category& categoryAt(size_t row) const { return *order_[row]; }
    Category* category(long long counter) const;
    // The category a routine that has been read is shown under; none for one not read.
    Category* parentOf(long long routine) const;
    const Routine* routine(long long counter) const;
    size_t rowOf(const Category& parent, long long routine) const;
    // Whether the node is in the tree now (a routine: read and shown).
    bool contains(NodeId node) const;
    // The category node a routine node is shown under; none for anything else.
    NodeId parentNode(NodeId node) const;
    // The category the routines of that name are shown under; none when no category has it.
    Category* homeOf(const Value& name) const;
    // Whether the routine filed under that name is shown, or will be once its category is
    // read further.
    bool shows(long long routine, const Value& filedName) const;

    bool canFetchMore(const Category& category) const { return db_ && !category.complete; }
    // Reads the next batch of the category's routines.
    void fetchMore(Category& category, size_t batch = kBatch);
    // Reads the category's routines until the one with that counter is among them, or all
    // are read. Returns whether it is.
    bool fetchUntil(Category& category, long long routine);
    // Reads no more of the category (its library could not be read).
    void stopReading(Category& category) { setComplete(category, true); }

    // What the window changed in the library, brought into the tree.
    void addCategory(long long counter, const Value& name);  // after the other categories
    // A category renamed: it takes its place by name; routines of a name another category
    // shares go to that one; routines filed under its new name come under it.
    void renameCategory(long long counter, const Value& name);
    // A category deleted (its routines with it, unless another category shares its name:
    // then they go under that one).
    void removeCategory(long long counter);
    // A deleted category brought back: placed by name.
    void restoreCategory(long long counter, const Value& name);
    // A routine filed under that category name, added or brought back: placed under the home
    // of the name by name, when its place lies among the routines read (a later batch brings
    // it otherwise).
    void placeRoutine(long long counter, const Value& categoryName, const Value& name);
    // The same under that category itself, even when it is not the first of its name (a
    // routine the window added to a category added in this run).
    void placeRoutineIn(long long category, long long counter, const Value& name);
    // A routine's name or category changed: it moves to its new place (see placeRoutine).
    void updateRoutine(long long counter, const Value& categoryName, const Value& name);
    // A routine renamed: it takes its place by the name under the category it is shown under.
    void renameRoutine(long long counter, const Value& name);
    void removeRoutine(long long counter);

  private:
    void renumberFrom(size_t row);
    void makeHome(Category& category);
    void unmakeHome(Category& category);
    // Where a name is, or would go, among the homes (kept in name order).
    std::vector<Category*>::const_iterator homePlace(const std::string& name) const;
    Category& newCategory(long long counter, const Value& name);
    void giveRoutinesTo(Category& from, Category& to);
    void place(Category& category, const Routine& routine);
    // Moves a routine that is shown to its place under to (none: it is shown nowhere now).
    void relocate(long long counter, Category* to, const Value& name);
    // The routines the window placed under a category that is not the first of its name go
    // to the one that is (they are filed under that name).
    void sendRoutinesHome(Category& category);
    void setComplete(Category& category, bool complete);
    bool routinesFiledUnder(const Value& name) const;
    // Inserts the category at row of the order.
    void insertCategory(Category& category, size_t row);
    size_t placeByName(const Category& category) const;
    // Reads routines after readTo, at most limit (0: all); returns them in order.
    std::vector<Routine> readAfter(const Category& category, size_t limit) const;
    void append(Category& category, std::vector<Routine> rows, size_t asked);
    // Where the routine goes among those read of the category; none when it lies beyond them.
    std::optional<size_t> placeFor(const Category& category, const Routine& routine) const;

    sqlite3* db_;
    Observer* observer_ = nullptr;
    std::deque<Category> store_;        // every category, at a place that never moves
    std::vector<Category*> order_;      // the categories in the tree's order
    std::vector<Category*> byCounter_;  // the same by counter
    std::vector<Category*> homes_;      // the first category of each name, by name
    std::unordered_map<long long, Category*> routineParents_;  // routines read, by counter
    std::vector<Category*> toCheck_;                           // the homes loaded, in name order
    size_t checkedTo_ = 0;                                     // how many of them are checked
};

// The tree's order of two names with their counters: NULL first, then whole numbers, then
// texts with ASCII letters folded, ties by counter.
bool sortsBefore(const Value& name, long long counter, const Value& otherName,
                 long long otherCounter);

}  // namespace vantry
