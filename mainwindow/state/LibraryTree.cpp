/*
 * Keeps a two-level tree of a library's categories and their routines in memory, reading it from
 * SQLite and changing nothing there. A load reads the categories and marks the first of each name,
 * case ignored, as the home under which routines filed by that name are shown. Routines come later
 * in batches ordered by name and counter, and readTo remembers where the last batch ended. After
 * the window's own writes, the edit methods change the tree in step, telling the observer before
 * and after rows move. The lists hold pointers into store_, so a removed category is marked gone
 * and its element stays.
 */
#include "mainwindow/state/LibraryTree.h"

#include <sqlite3.h>

#include <algorithm>
#include <utility>

#include "library/Database.h"
#include "library/Statement.h"

namespace vantry {

namespace {

// Whatever is neither NULL nor an integer ranks as text, so two values of equal rank can be
// compared in the same way.
int rank(const Value& value) {
    return value.isNull() ? 0 : value.isInteger() ? 1 : 2;
}

// The library's order of two names (SQLite's, with NOCASE): NULL, numbers, then texts.
int compareNames(const Value& a, const Value& b) {
    // The integer 5 against the text "5" gives 1 - 2 = -1, so the number sorts first without
    // either value being read.
    if (rank(a) != rank(b))
        return rank(a) - rank(b);
    if (a.isNull())
        return 0;
    // Compared rather than subtracted, since the difference of two integers far apart may not fit
    // the int returned.
    if (a.isInteger())
        return a.toInteger() < b.toInteger() ? -1 : a.toInteger() > b.toInteger() ? 1 : 0;
    return compareNoCase(a.text(), b.text());
}

// Two NULL names compare as equal in the sort order but are not the same name here, just as =
// matches no NULL in SQL. Categories without a name therefore never share a home.
bool sameName(const Value& a, const Value& b) {
    return !a.isNull() && !b.isNull() && compareNames(a, b) == 0;
}

// This must stay the order of the ORDER BY in readAfter, because placeFor runs a binary search
// with it over routines that were read in that order.
bool before(const LibraryTree::Routine& a, const LibraryTree::Routine& b) {
    return sortsBefore(a.name, a.counter, b.name, b.counter);
}

// One read transaction for many short queries: each would take and drop the file's lock and
// read its header again on its own.
class ReadTransaction {
  public:
    explicit ReadTransaction(sqlite3* db) : db_(db) { exec(db_, "BEGIN"); }
    // Only reads ran inside, so the commit merely ends them. Its result is dropped because a
    // destructor must not throw.
    ~ReadTransaction() { sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr); }
    ReadTransaction(const ReadTransaction&) = delete;
    ReadTransaction& operator=(const ReadTransaction&) = delete;

  private:
    sqlite3* db_;
};

// Routines doubled up to this many at a time while a routine is looked for.
constexpr size_t kLargestBatch = 64 * LibraryTree::kBatch;

}  // namespace

// The counter settles equal names, which makes the order definite: ("Sort", 3) comes before
// ("sort", 7), and neither comes before itself.
bool sortsBefore(const Value& name, long long counter, const Value& otherName,
                 long long otherCounter) {
    const int order = compareNames(name, otherName);
    return order != 0 ? order < 0 : counter < otherCounter;
}

LibraryTree::LibraryTree(sqlite3* db) : db_(db) {}

LibraryTree::~LibraryTree() = default;

// Reads no routines, and tells the observer nothing. Pointers to categories taken before the call
// are dead once the store is cleared.
void LibraryTree::load(size_t firstChecked) {
    order_.clear();
    byCounter_.clear();
    routineParents_.clear();
    homes_.clear();
    toCheck_.clear();
    checkedTo_ = 0;
    store_.clear();
    Statement rows(db_,
                   "SELECT Counter, Category FROM main.Category ORDER BY Category COLLATE NOCASE, "
                   "Counter");
    const Category* previous = nullptr;  // the last category with a name
    while (rows.step()) {
        // The store has to keep its elements in place while it grows, since order_, byCounter_,
        // homes_, toCheck_ and routineParents_ all hold pointers into it.
        Category& category = store_.emplace_back();
        category.counter = rows.columnInt64(0);
        category.name = rows.column(1);
        category.row = order_.size();
        // Categories that share a name are next to each other; the first of them is the home,
        // which may have routines until it is checked.
        if (!category.name.isNull()) {
            // With "Sort" (counter 2) and "sort" (counter 5), the query's tie on Counter puts 2
            // first, so 2 becomes the home and 5 gets no routines of its own.
            if (!previous || !sameName(previous->name, category.name)) {
                category.home = true;
                category.complete = false;
                category.checked = false;
                homes_.push_back(&category);
                toCheck_.push_back(&category);
            }
            previous = &category;
        }
        order_.push_back(&category);
    }
    rows.reset();
    // Names of mixed kinds (numbers among texts, in a library made elsewhere) sort apart in the
    // library's order; the homes are kept in the order of their texts.
    const auto byText = [](const Category* a, const Category* b) {
        return compareNoCase(a->name.text(), b->name.text()) < 0;
    };
    // homePlace searches this list by text and would miss entries left in numeric order: 9 comes
    // before 10 as a number, but "10" before "9" as a text.
    if (!std::is_sorted(homes_.begin(), homes_.end(), byText))
        std::stable_sort(homes_.begin(), homes_.end(), byText);
    byCounter_ = order_;
    std::sort(byCounter_.begin(), byCounter_.end(),
              [](const Category* a, const Category* b) { return a->counter < b->counter; });
    checkSome(firstChecked);
}

// Finds out for the next count homes whether any routine is filed under them, and marks those
// without as complete. Returns whether nothing is left to check, so a caller can spread the work
// over several calls.
bool LibraryTree::checkSome(size_t count, const std::atomic<bool>* stop) {
    // One index seek a category. A library made elsewhere that lacks the index (and is
    // read-only, or it would have it now) is read once instead.
    Statement index(db_,
                    "SELECT 1 FROM main.sqlite_schema WHERE type = 'index' AND name = "
                    "'RoutineCategoryName'");
    const bool indexed = index.step();
    index.reset();
    // The smaller of the two is taken before adding, so a huge count cannot wrap around. With 10
    // to check, 8 done and a count of 5, end is 10.
    const size_t end = checkedTo_ + std::min(count, toCheck_.size() - checkedTo_);
    // One pass over the whole table answers for all the categories left, so this branch goes past
    // count and does not look at stop.
    if (!indexed && end > checkedTo_) {
        std::vector<std::string> filed;
        Statement names(db_,
                        "SELECT DISTINCT Category COLLATE NOCASE FROM main.Routine WHERE "
                        "Category IS NOT NULL ORDER BY 1");
        while (names.step()) filed.push_back(names.columnText(0).text());
        names.reset();
        for (; checkedTo_ < toCheck_.size(); ++checkedTo_) {
            Category& category = *toCheck_[checkedTo_];
            const bool has = std::binary_search(
                filed.begin(), filed.end(), category.name.text(),
                [](const std::string& a, const std::string& b) { return compareNoCase(a, b) < 0; });
            // A category that has routines or a readTo has been filled or read since the load, so
            // its complete flag is left as that made it.
            if (!category.gone && !category.checked && category.home && !has &&
                category.routines.empty() && !category.readTo)
                setComplete(category, true);
            category.checked = true;
        }
        return true;
    }
    const ReadTransaction read(db_);
    Statement exists(
        db_, "SELECT EXISTS (SELECT 1 FROM main.Routine WHERE Category = ?1 COLLATE NOCASE)");
    // stop is looked at before each category, so the one it halts at is not counted as done and
    // the next call resumes there.
    for (; checkedTo_ < end && !(stop && *stop); ++checkedTo_) {
        Category& category = *toCheck_[checkedTo_];
        if (category.gone || category.checked || !category.home)
            continue;
        exists.bind(1, category.name);
        const bool has = exists.step() && exists.columnInt64(0) != 0;
        // SQLite refuses to bind a statement that is still running, so it is reset before the next
        // round.
        exists.reset();
        category.checked = true;
        if (!has && category.routines.empty() && !category.readTo)
            setComplete(category, true);
    }
    return allChecked();
}

// Gives copies of counter and name rather than pointers, so the answer can be worked out apart
// from this tree. checkedEmpty takes pairs of the same form and uses the name to notice a rename
// in between.
std::vector<std::pair<long long, Value>> LibraryTree::unchecked() const {
    std::vector<std::pair<long long, Value>> left;
    for (size_t i = checkedTo_; i < toCheck_.size(); ++i) {
        const Category& category = *toCheck_[i];
        if (!category.gone && !category.checked && category.home)
            left.emplace_back(category.counter, category.name);
    }
    return left;
}

// Takes the categories found to have no routines. Those not in the list are left unchecked until
// checkDone marks them.
void LibraryTree::checkedEmpty(const std::vector<std::pair<long long, Value>>& empty) {
    for (const auto& [counter, name] : empty) {
        Category* found = category(counter);
        // Changed meanwhile (renamed, the home of its name no more, opened and read): what
        // the check found is not about it as it is now.
        if (!found || found->checked || !found->home || !sameName(found->name, name) ||
            !found->routines.empty() || found->readTo)
            continue;
        found->checked = true;
        setComplete(*found, true);
    }
}

// Reads the categories again and, for each that had routines shown, about as many as before: one
// with 300 shown asks for the first 300. The observer is not told of the exchange, and earlier
// pointers to categories no longer belong to the tree.
void LibraryTree::reload() {
    std::vector<std::pair<long long, size_t>> read;
    for (const auto& category : order_) {
        if (!category->routines.empty())
            read.emplace_back(category->counter, category->routines.size());
    }
    // Read whole before it takes the place of this one: an error leaves the tree as it was.
    LibraryTree fresh(db_);
    fresh.load();
    for (const auto& [counter, count] : read) {
        if (Category* category = fresh.category(counter); category && fresh.canFetchMore(*category))
            fresh.append(*category, fresh.readAfter(*category, count), count);
    }
    // The store's elements keep their places when it is moved, so the pointers to them stay
    // good.
    store_ = std::move(fresh.store_);
    order_ = std::move(fresh.order_);
    byCounter_ = std::move(fresh.byCounter_);
    homes_ = std::move(fresh.homes_);
    routineParents_ = std::move(fresh.routineParents_);
    toCheck_ = std::move(fresh.toCheck_);
    checkedTo_ = fresh.checkedTo_;
}

// Compares row by row with a second load, so order counts too: a category that addCategory put at
// the end is a difference if the library sorts it elsewhere. Nothing in this tree is changed.
bool LibraryTree::showsLibraryAsItIs() const {
    LibraryTree fresh(db_);
    fresh.load();
    if (fresh.order_.size() != order_.size())
        return false;
    for (size_t row = 0; row < order_.size(); ++row) {
        const Category& shown = *order_[row];
        Category& now = *fresh.order_[row];
        if (now.counter != shown.counter || !(now.name == shown.name) || now.home != shown.home)
            return false;
        if (shown.routines.empty()) {
            // Nothing read: only whether it has routines shows (once that is known).
            if (shown.checked && shown.complete != now.complete)
                return false;
            continue;
        }
        const size_t count = shown.routines.size();
        // One more than was read tells whether a category read to its end has grown.
        const std::vector<Routine> routines =
            fresh.readAfter(now, shown.complete ? count + 1 : count);
        // With 50 routines shown and the category complete, 51 are asked for and a 51st means it
        // has grown. An incomplete category is compared only over what it shows, so further rows
        // are no difference.
        if (routines.size() < count || (shown.complete && routines.size() > count))
            return false;
        for (size_t i = 0; i < count; ++i) {
            if (routines[i].counter != shown.routines[i].counter ||
                !(routines[i].name == shown.routines[i].name))
                return false;
        }
    }
    return true;
}

// Once checked is set, the complete flag counts as known, and showsLibraryAsItIs compares it.
// checkedTo_ stays where it is, as checkSome and unchecked pass over checked categories anyway.
void LibraryTree::checkDone() {
    for (Category* category : toCheck_) category->checked = true;
}

// A binary search, so byCounter_ has to stay sorted by counter through every insertion. Gives null
// when no category has the counter.
LibraryTree::Category* LibraryTree::category(long long counter) const {
    const auto found = std::lower_bound(
        byCounter_.begin(), byCounter_.end(), counter,
        [](const Category* category, long long value) { return category->counter < value; });
    return found != byCounter_.end() && (*found)->counter == counter ? *found : nullptr;
}

LibraryTree::Category* LibraryTree::parentOf(long long routine) const {
    const auto found = routineParents_.find(routine);
    return found == routineParents_.end() ? nullptr : found->second;
}

// The pointer leads into the parent's vector and is good only until routines are next added to,
// moved in or removed from that category.
const LibraryTree::Routine* LibraryTree::routine(long long counter) const {
    const Category* parent = parentOf(counter);
    return parent ? &parent->routines[rowOf(*parent, counter)] : nullptr;
}

// Gives the size of the list when the routine is not there. The callers here get the parent from
// parentOf first, so for them it is found.
size_t LibraryTree::rowOf(const Category& parent, long long routine) const {
    const auto found = std::find_if(parent.routines.begin(), parent.routines.end(),
                                    [&](const Routine& r) { return r.counter == routine; });
    return static_cast<size_t>(found - parent.routines.begin());
}

bool LibraryTree::contains(NodeId node) const {
    if (node.isCategory())
        return category(node.counter) != nullptr;
    if (node.isRoutine())
        return parentOf(node.counter) != nullptr;
    return false;
}

// A routine that is in the library but has not been read into the tree gives an empty node as
// well.
NodeId LibraryTree::parentNode(NodeId node) const {
    if (!node.isRoutine())
        return {};
    const Category* parent = parentOf(node.counter);
    return parent ? NodeId::category(parent->counter) : NodeId{};
}

// The first home whose name is not before the given one, which is either the match or the place to
// insert it. It may be the end, so callers test for that before looking at the element.
std::vector<LibraryTree::Category*>::const_iterator LibraryTree::homePlace(
    const std::string& name) const {
    return std::lower_bound(homes_.begin(), homes_.end(), name,
                            [](const Category* home, const std::string& value) {
                                return compareNoCase(home->name.text(), value) < 0;
                            });
}

// Null for a NULL name and for a name no category has; a routine filed so is shown nowhere.
LibraryTree::Category* LibraryTree::homeOf(const Value& name) const {
    if (name.isNull())
        return nullptr;
    const auto found = homePlace(name.text());
    return found != homes_.end() && compareNoCase((*found)->name.text(), name.text()) == 0
               ? *found
               : nullptr;
}

// A limit of 0 reads everything that is left. The parameters carry explicit numbers, so a clause
// can be left out without shifting the others.
std::vector<LibraryTree::Routine> LibraryTree::readAfter(const Category& category,
                                                         size_t limit) const {
    // The index on (Category, Routine) gives the routines in order from where the last batch
    // ended, a range seek rather than a scan from the category's first routine.
    std::string sql =
        "SELECT Counter, Routine FROM main.Routine WHERE Category = ?1 COLLATE NOCASE";
    if (category.readTo) {
        // SQLite sorts NULL first, so after a NULL name come the NULLs with a higher counter and
        // then all the names. After ("Sort", 7), the other form drops ("sort", 5) and ("Sort", 7)
        // but keeps ("SORT", 9) and ("Split", 2).
        sql += category.readTo->name.isNull()
                   ? " AND (Routine IS NOT NULL OR Counter > ?3)"
                   : " AND Routine COLLATE NOCASE >= ?2 AND NOT (Routine COLLATE NOCASE = ?2 AND "
                     "Counter <= ?3)";
    }
    sql += " ORDER BY Routine COLLATE NOCASE, Counter";
    if (limit > 0)
        sql += " LIMIT ?4";
    Statement rows(db_, sql);
    rows.bind(1, category.name);
    if (category.readTo) {
        if (!category.readTo->name.isNull())
            rows.bind(2, category.readTo->name);
        rows.bind(3, category.readTo->counter);
    }
    if (limit > 0)
        rows.bind(4, static_cast<long long>(limit));
    std::vector<Routine> read;
    while (rows.step()) read.push_back({rows.columnInt64(0), rows.column(1)});
    return read;
}

// Adds rows that readAfter gave for a limit of asked. With 100 asked, 99 rows end the reading,
// while 100 with at least one new among them leave the category open; asked 0 means all were
// wanted, so it ends too.
void LibraryTree::append(Category& category, std::vector<Routine> rows, size_t asked) {
    const bool had = category.hasChildren();
    category.checked = true;
    // Taken from all the rows, those already shown included, and before they are moved from below,
    // so the next batch starts after the last row read.
    if (!rows.empty())
        category.readTo = std::make_unique<Routine>(rows.back());
    // A routine shown already (placed by the window after its own write) is not shown twice.
    std::vector<Routine> fresh;
    fresh.reserve(rows.size());
    for (Routine& routine : rows) {
        if (!routineParents_.count(routine.counter))
            fresh.push_back(std::move(routine));
    }
    // A batch that brought nothing new ends the reading, so it can never go round in circles.
    category.complete = asked == 0 || rows.size() < asked || fresh.empty();
    if (!fresh.empty()) {
        // The new rows can go at the end because placeFor gives no place beyond readTo while a
        // category is incomplete.
        const size_t first = category.routines.size();
        if (observer_)
            observer_->rowsInserting(&category, first, first + fresh.size() - 1);
        for (Routine& routine : fresh) {
            routineParents_.emplace(routine.counter, &category);
            category.routines.push_back(std::move(routine));
        }
        if (observer_)
            observer_->rowsInserted();
    }
    // A null parent stands for the top level: this reports the category's own row, since whether
    // it has children has changed.
    if (observer_ && had != category.hasChildren())
        observer_->rowChanged(nullptr, category.row);
}

void LibraryTree::fetchMore(Category& category, size_t batch) {
    if (!canFetchMore(category))
        return;
    append(category, readAfter(category, batch), batch);
}

// Batches double up to kLargestBatch, so a routine far down takes few queries. The loop ends
// because a batch that adds nothing completes the category. A routine shown under another category
// makes it read to the end and return false.
bool LibraryTree::fetchUntil(Category& category, long long routine) {
    size_t batch = kBatch;
    while (parentOf(routine) != &category && canFetchMore(category)) {
        fetchMore(category, batch);
        batch = std::min(batch * 2, kLargestBatch);
    }
    return parentOf(routine) == &category;
}

// No place is given when the routine sorts after what has been read, because a later batch will
// bring it. With a category read as far as "M", "B" gets a row and "Q" does not.
std::optional<size_t> LibraryTree::placeFor(const Category& category,
                                            const Routine& routine) const {
    if (!category.complete && (!category.readTo || !before(routine, *category.readTo)))
        return std::nullopt;
    const auto at =
        std::lower_bound(category.routines.begin(), category.routines.end(), routine, before);
    return static_cast<size_t>(at - category.routines.begin());
}

// True also for a routine not in the tree yet whose home has more to read, since it may still turn
// up there.
bool LibraryTree::shows(long long routine, const Value& filedName) const {
    if (parentOf(routine))
        return true;
    const Category* home = homeOf(filedName);
    return home && !home->complete;
}

// The routine must not be in the tree already, which both callers test first; otherwise it would
// stand in two rows with one parent recorded.
void LibraryTree::place(Category& category, const Routine& routine) {
    const std::optional<size_t> at = placeFor(category, routine);
    if (!at)
        return;
    const bool had = category.hasChildren();
    if (observer_)
        observer_->rowsInserting(&category, *at, *at);
    category.routines.insert(category.routines.begin() + static_cast<std::ptrdiff_t>(*at), routine);
    routineParents_.emplace(routine.counter, &category);
    if (observer_)
        observer_->rowsInserted();
    if (observer_ && !had)
        observer_->rowChanged(nullptr, category.row);
}

void LibraryTree::placeRoutine(long long counter, const Value& categoryName, const Value& name) {
    if (parentOf(counter))
        return;
    // Filed under a name no category has: shown nowhere, as at the load.
    if (Category* home = homeOf(categoryName))
        place(*home, {counter, name});
}

// Goes by the category's counter and not by a name, so a routine can stand under a category that
// is not the home of its name until sendRoutinesHome moves it.
void LibraryTree::placeRoutineIn(long long categoryCounter, long long counter, const Value& name) {
    if (parentOf(counter))
        return;
    if (Category* target = category(categoryCounter))
        place(*target, {counter, name});
}

// Moves routines out of a category that shares its name with the home. Renaming and removing call
// this first, while the category still has the name that finds the home.
void LibraryTree::sendRoutinesHome(Category& category) {
    if (category.home || category.routines.empty())
        return;
    // A copy, because updateRoutine takes each routine out of category.routines while the loop
    // runs.
    const std::vector<Routine> placed = category.routines;
    for (const Routine& routine : placed)
        updateRoutine(routine.counter, category.name, routine.name);
}

void LibraryTree::updateRoutine(long long counter, const Value& categoryName, const Value& name) {
    if (!parentOf(counter)) {
        placeRoutine(counter, categoryName, name);
        return;
    }
    relocate(counter, homeOf(categoryName), name);
}

// Keeps the routine under the category it stands in, even if that is not the home of its name.
void LibraryTree::renameRoutine(long long counter, const Value& name) {
    if (Category* parent = parentOf(counter))
        relocate(counter, parent, name);
}

// The routine must be in the tree, as from is used without a test. A null to, or a place not read
// yet, takes it out of the tree; in the second case a later batch brings it back.
void LibraryTree::relocate(long long counter, Category* to, const Value& name) {
    Category* from = parentOf(counter);
    const size_t row = rowOf(*from, counter);
    const Routine routine{counter, name};
    // In A, B, C, D, renaming A to "C5" finds place 3 while A is still counted; less one for A
    // itself, it ends in row 2, between C and D.
    std::optional<size_t> at = to ? placeFor(*to, routine) : std::nullopt;
    // Its place among the others: the routine itself, at its old place, is not counted.
    if (at && to == from && row < *at)
        --*at;
    if (!at) {
        removeRoutine(counter);
        return;
    }
    if (to == from && *at == row) {
        from->routines[row].name = name;
        if (observer_)
            observer_->rowChanged(from, row);
        return;
    }
    const bool fromHad = from->hasChildren(), toHad = to->hasChildren();
    // The observer counts the destination before the row is taken out, as Qt's beginMoveRows does.
    // For a move from row 0 to final row 2 it is told 3.
    if (observer_)
        observer_->rowsMoving(from, row, row, to, to == from && *at > row ? *at + 1 : *at);
    from->routines.erase(from->routines.begin() + static_cast<std::ptrdiff_t>(row));
    to->routines.insert(to->routines.begin() + static_cast<std::ptrdiff_t>(*at), routine);
    routineParents_[counter] = to;
    if (observer_) {
        observer_->rowsMoved();
        observer_->rowChanged(to, *at);  // its text may have changed as well
        if (fromHad != from->hasChildren())
            observer_->rowChanged(nullptr, from->row);
        if (toHad != to->hasChildren())
            observer_->rowChanged(nullptr, to->row);
    }
}

// Does nothing for a routine that is not shown, and takes it out of the tree alone; the library is
// not touched.
void LibraryTree::removeRoutine(long long counter) {
    Category* parent = parentOf(counter);
    if (!parent)
        return;
    const bool had = parent->hasChildren();
    const size_t row = rowOf(*parent, counter);
    if (observer_)
        observer_->rowsRemoving(parent, row, row);
    parent->routines.erase(parent->routines.begin() + static_cast<std::ptrdiff_t>(row));
    routineParents_.erase(counter);
    if (observer_)
        observer_->rowsRemoved();
    if (observer_ && had != parent->hasChildren())
        observer_->rowChanged(nullptr, parent->row);
}

// Keeps order_[i]->row equal to i. It has to run after each insertion or removal in order_, from
// the lowest row affected, because the choice of home and the observer's calls go by row.
void LibraryTree::renumberFrom(size_t row) {
    for (size_t i = row; i < order_.size(); ++i) order_[i]->row = i;
}

// The category is only in the store at first; lookups do not find it until insertCategory has put
// it into byCounter_ and order_.
LibraryTree::Category& LibraryTree::newCategory(long long counter, const Value& name) {
    Category& category = store_.emplace_back();
    category.counter = counter;
    category.name = name;
    return category;
}

void LibraryTree::insertCategory(Category& category, size_t row) {
    if (observer_)
        observer_->rowsInserting(nullptr, row, row);
    byCounter_.insert(std::lower_bound(byCounter_.begin(), byCounter_.end(), &category,
                                       [](const Category* a, const Category* b) {
                                           return a->counter < b->counter;
                                       }),
                      &category);
    order_.insert(order_.begin() + static_cast<std::ptrdiff_t>(row), &category);
    // Done before the observer hears that the insertion is over, so rows it asks for then are
    // right.
    renumberFrom(row);
    if (observer_)
        observer_->rowsInserted();
}

// The row is counted without the category itself, so it is the final row after a move, and it also
// works for one not yet in order_. With A, B, C, D and A renamed to "C5", it gives 2.
size_t LibraryTree::placeByName(const Category& category) const {
    // Categories added in this run come after the others, out of order, so the level is
    // searched from the start for the first category the name sorts before.
    size_t place = 0;
    for (const Category* other : order_) {
        if (other == &category)
            continue;
        if (sortsBefore(category.name, category.counter, other->name, other->counter))
            return place;
        ++place;
    }
    return place;
}

bool LibraryTree::routinesFiledUnder(const Value& name) const {
    if (name.isNull())
        return false;
    Statement any(db_, "SELECT 1 FROM main.Routine WHERE Category = ?1 COLLATE NOCASE LIMIT 1");
    any.bind(1, name);
    return any.step();
}

// Leaves one entry for each name in homes_, replacing any that is there. The flag of a replaced
// category is not cleared here, so callers unmake the old home first.
void LibraryTree::makeHome(Category& category) {
    category.home = true;
    const auto at = homePlace(category.name.text());
    if (at != homes_.end() && compareNoCase((*at)->name.text(), category.name.text()) == 0)
        homes_[static_cast<size_t>(at - homes_.begin())] = &category;
    else
        homes_.insert(homes_.begin() + (at - homes_.begin()), &category);
}

void LibraryTree::unmakeHome(Category& category) {
    category.home = false;
    const auto at = homePlace(category.name.text());
    // Erased only if the entry is this very category, so another home of the same name is left
    // alone.
    if (at != homes_.end() && *at == &category)
        homes_.erase(homes_.begin() + (at - homes_.begin()));
}

// Hands over the routines together with how far they were read, when the home of a name changes.
// The giver ends up empty, complete and checked, with nothing further to read.
void LibraryTree::giveRoutinesTo(Category& from, Category& to) {
    const bool fromHad = from.hasChildren(), toHad = to.hasChildren();
    if (!from.routines.empty()) {
        if (observer_)
            observer_->rowsMoving(&from, 0, from.routines.size() - 1, &to, 0);
        for (const Routine& routine : from.routines) routineParents_[routine.counter] = &to;
        to.routines.insert(to.routines.begin(), std::make_move_iterator(from.routines.begin()),
                           std::make_move_iterator(from.routines.end()));
        from.routines.clear();
        if (observer_)
            observer_->rowsMoved();
    }
    // The taker is incomplete if the giver still had routines to read, and with readTo it goes on
    // from where the giver stopped.
    to.complete = from.complete && to.complete;
    to.checked = from.checked;
    to.readTo = std::move(from.readTo);
    from.complete = true;
    from.checked = true;
    if (observer_ && fromHad != from.hasChildren())
        observer_->rowChanged(nullptr, from.row);
    if (observer_ && toHad != to.hasChildren())
        observer_->rowChanged(nullptr, to.row);
}

void LibraryTree::setComplete(Category& category, bool complete) {
    const bool had = category.hasChildren();
    category.complete = complete;
    if (observer_ && had != category.hasChildren())
        observer_->rowChanged(nullptr, category.row);
}

void LibraryTree::addCategory(long long counter, const Value& name) {
    Category& added = newCategory(counter, name);
    // Goes last whatever its name, while restoreCategory and renameCategory look for the place by
    // name.
    insertCategory(added, order_.size());
    // Shown with no routines, whatever is filed under its name, until the next start.
    if (!name.isNull() && !homeOf(name))
        makeHome(added);
}

// The order matters: the old name's home is settled first, then the name and the row change, and
// only then is the new name claimed, because who comes first of that name depends on the new row.
void LibraryTree::renameCategory(long long counter, const Value& name) {
    Category* renamed = category(counter);
    if (!renamed)
        return;
    const Value oldName = renamed->name;
    sendRoutinesHome(*renamed);
    bool keepsRoutines = renamed->home;
    if (renamed->home) {
        // Has to happen before the name changes, since homes_ is searched by name and the entry
        // would no longer be found at its place.
        unmakeHome(*renamed);
        // Routines of a name another category shares stay with it, in the library and here.
        for (Category* other : order_) {
            // Goes from the top, so the first category left with the name takes over. Renaming
            // "Sort" to "Search" while a second "sort" exists leaves the routines under that one,
            // and keepsRoutines becomes false.
            if (other != renamed && sameName(other->name, oldName)) {
                makeHome(*other);
                giveRoutinesTo(*renamed, *other);
                keepsRoutines = false;
                break;
            }
        }
    }
    renamed->name = name;
    if (observer_)
        observer_->rowChanged(nullptr, renamed->row);
    const size_t from = renamed->row;
    const size_t to = placeByName(*renamed);
    if (to != from) {
        // As for routines, the destination is counted before the removal: from row 0 to final row
        // 2 is told as 3.
        if (observer_)
            observer_->rowsMoving(nullptr, from, from, nullptr, to > from ? to + 1 : to);
        order_.erase(order_.begin() + static_cast<std::ptrdiff_t>(from));
        order_.insert(order_.begin() + static_cast<std::ptrdiff_t>(to), renamed);
        renumberFrom(std::min(from, to));
        if (observer_)
            observer_->rowsMoved();
    }
    if (name.isNull())
        return;
    Category* home = homeOf(name);
    if (home && home->row < renamed->row)
        return;  // another category of that name comes first and keeps its routines
    // The old home stands below the renamed category now, so it gives up its routines to keep the
    // first of a name the home.
    if (home) {
        unmakeHome(*home);
        giveRoutinesTo(*home, *renamed);
    }
    makeHome(*renamed);
    // Nothing came along and nothing was taken over, so a leftover readTo would make the first
    // read under the new name start partway. One query tells whether there is anything to open.
    if (!keepsRoutines && renamed->routines.empty() && !home) {
        // Its routines (if any) are read when it is opened.
        renamed->readTo.reset();
        renamed->checked = true;
        setComplete(*renamed, !routinesFiledUnder(name));
        return;
    }
    // Routines already filed under the new name, shown nowhere before, now belong here.
    Statement filed(db_,
                    "SELECT Counter, Routine FROM main.Routine WHERE Category = ?1 COLLATE NOCASE");
    filed.bind(1, name);
    std::vector<Routine> found;
    while (filed.step()) found.push_back({filed.columnInt64(0), filed.column(1)});
    filed.reset();
    // placeRoutine passes over those already shown, and those beyond what has been read are left
    // for a later batch.
    for (const Routine& routine : found) placeRoutine(routine.counter, name, routine.name);
}

// Changes the tree only; routines left with no category of their name disappear from it but not
// from the library.
void LibraryTree::removeCategory(long long counter) {
    Category* removed = category(counter);
    if (!removed)
        return;
    sendRoutinesHome(*removed);
    if (removed->home) {
        unmakeHome(*removed);
        // The routines that stayed (their name is another category's too) go under that one.
        for (Category* other : order_) {
            if (other != removed && sameName(other->name, removed->name)) {
                makeHome(*other);
                giveRoutinesTo(*removed, *other);
                break;
            }
        }
    }
    const size_t row = removed->row;
    if (observer_)
        observer_->rowsRemoving(nullptr, row, row);
    // What is left here has no other category to go to. Forgetting the parents keeps parentOf from
    // leading to a category that is gone.
    for (const Routine& routine : removed->routines) routineParents_.erase(routine.counter);
    byCounter_.erase(std::find(byCounter_.begin(), byCounter_.end(), removed));
    order_.erase(order_.begin() + static_cast<std::ptrdiff_t>(row));
    // Its place in the store stays (pointers to it stay valid); it holds nothing any more.
    removed->gone = true;
    // toCheck_ still points at this category, which is why checkSome and unchecked test gone.
    removed->routines = {};
    removed->readTo.reset();
    renumberFrom(row);
    if (observer_)
        observer_->rowsRemoved();
}

// Does nothing if the counter is still in the tree. If a category of the same name stands above,
// that one stays the home and this one takes none of its routines.
void LibraryTree::restoreCategory(long long counter, const Value& name) {
    if (category(counter))
        return;
    Category& restored = newCategory(counter, name);
    insertCategory(restored, placeByName(restored));
    if (name.isNull())
        return;
    Category* home = homeOf(name);
    if (home && home->row < restored.row)
        return;
    // It comes first of its name: the routines of the name are shown under it now.
    if (home) {
        unmakeHome(*home);
        giveRoutinesTo(*home, restored);
    }
    makeHome(restored);
}

}  // namespace vantry
