#pragma once

#include <optional>
#include <string>
#include <vector>

struct sqlite3;

namespace vantry {

class Database;

// Reorganising the library: renaming and deleting categories, moving routines, and taking back
// the last delete. A routine belongs to a category through its Category text, compared with
// ASCII letters folded, as the tree's load groups them. Each write is one transaction on the
// program's connection through writeLibrary, so the search index stays exact, and raises the
// library's error, having changed nothing, when it fails.
//
// What a delete removed is kept in the table "VantryUndo", under the owner that made the delete
// (the window's UndoOwner), until that owner's next delete replaces it or forgetUndo removes
// it; each owner takes back only its own last delete. Rows of no live owner (a library that
// arrives with rows, a window that ended without removing them, crafted rows) are never put
// back, and settleUndo removes them:
//
//   Seq          the row's place in the deletion (the category first, then its routines)
//   Kind         1 a category row, 2 a routine row (whole numbers: no row of ours has that
//                shape, so the repair's page reader never takes these rows for ours)
//   Counter, Category, Routine, Description, Snippet
//                the row's values as they were stored (untyped columns keep NULL, text and
//                blob as they were); a category row uses Counter and Category only
//   Language     a routine's stored language (RoutineLanguage.h), NULL for Visual Basic
//   Owner        the id of the owner that made the delete (0: one made outside a window)

// Whether a category other than the one with counter `except` has this name.
bool categoryNameTaken(sqlite3* db, const std::string& name, long long except);

// The routines that go with the category when it is deleted, or are renamed with it: those
// filed under its name, unless another category shares that name (they stay with that one).
std::vector<long long> routinesOfCategory(sqlite3* db, long long counter);

// Renames the category and the routines filed under its old name, and a routine deleted from
// it that is kept for undo (the routines kept with a deleted category stay that category's).
// Raises when another category has the new name, or the category is gone.
void renameCategory(Database& db, long long counter, const std::string& name);

// Files the routine under the category's name (its stored bytes).
void moveRoutine(Database& db, long long routine, long long category);

// Who makes deletes and takes them back: a random id, registered as live in this process while
// the object exists. A main window holds one.
class UndoOwner {
  public:
    UndoOwner();
    ~UndoOwner();
    UndoOwner(const UndoOwner&) = delete;
    UndoOwner& operator=(const UndoOwner&) = delete;
    long long id() const { return id_; }

  private:
    long long id_ = 0;
};

// Deletes one routine, keeping it for owner's undo.
void deleteRoutine(Database& db, long long counter, long long owner = 0);

// Deletes the category with routinesOfCategory, keeping them all for owner's undo.
void deleteCategory(Database& db, long long counter, long long owner = 0);

// Whether a delete of owner's is kept for undo.
bool undoAvailable(sqlite3* db, long long owner = 0);

struct FiledRoutine {
    long long counter = 0;
    std::optional<std::string> category;  // as stored
    std::optional<std::string> name;
};

// The routines filed under the name, by counter.
std::vector<FiledRoutine> routinesFiledUnder(sqlite3* db, const std::string& name);
struct Restored {
    std::optional<long long> category;  // the category brought back, if the delete was one
    std::optional<std::string> categoryName;
    std::vector<FiledRoutine> routines;
};

// Puts owner's kept rows back with their counters and values and removes them from the undo
// table. Raises when nothing is kept, or when a row of one of those counters exists again
// (another program wrote one meanwhile), changing nothing; rows that are not as this program
// writes them (a counter that is no whole number, or one the table never gave out) are removed
// and raise, and nothing is put back.
Restored undoDelete(Database& db, long long owner = 0);

// Removes owner's kept rows (the window closes). Nothing happens when none are kept.
void forgetUndo(Database& db, long long owner = 0);

// Removes the undo table's rows that no live owner of this process made, when no other program
// has the library open (otherwise only rows no program writes), and an undo table that is not
// of our making. A window calls it when it opens the library; a failure leaves them, unused.
void settleUndo(Database& db);

}  // namespace vantry
