#pragma once

#include <functional>
#include <optional>
#include <string>

#include "library/Value.h"

struct sqlite3;

namespace vantry {

class Database;
class Error;
class IndexedWrite;

// The one path for every write the program makes to a library: write runs inside one
// transaction that keeps the search index exact (IndexedWrite), which is then committed. A
// write that changes or deletes routines calls beforeChange/afterChange on the IndexedWrite it
// is given; one that touches no routine's text (a category) needs neither. Raises the library's
// error when the write or the commit fails; nothing of the write then stays.
void writeLibrary(Database& db, const std::function<void(IndexedWrite&)>& write);

// What the user writes of a routine, as stored bytes, and its language id (Languages.h): none
// leaves an edited routine's language as it is and makes a new one Visual Basic.
struct RoutineTexts {
    Value routine;
    Value description;
    Value snippet;
    std::optional<std::string> language = {};
};

// A routine to add: the name of the category it is filed under (as that category stores it)
// and its texts.
struct NewRoutine {
    Value category;
    RoutineTexts texts;
};

// A change of the routine with that Counter: its name, description and code (its category
// stays).
struct RoutineChange {
    long long counter = 0;
    RoutineTexts texts;
};

// Save's library write in new mode: inserts the routine and returns the Counter it was given.
long long saveNewRoutine(Database& db, const NewRoutine& routine);

// A routine added from outside the windows (the command line), in one write: filed under the
// category of that name, ASCII letters folded as the program matches names (the first by
// counter when several share it), which is made when the library has none.
struct AddedRoutine {
    long long counter = 0;
    Value category;  // the name it is filed under, as stored
    bool categoryMade = false;
};
AddedRoutine addRoutine(Database& db, const Value& categoryName, const RoutineTexts& texts);

// Save's library write in edit mode. A row that no longer exists is an error (NoCurrentRecord)
// and nothing is written.
void saveChangedRoutine(Database& db, const RoutineChange& change);

// The steps of those two writes inside a write of the caller's (writeLibrary): the insert of a
// new routine, with its language and its entry in the word index, returning its Counter; and
// the change of a routine's texts, raising NoCurrentRecord when no row has its Counter.
long long insertRoutine(Database& db, IndexedWrite& index, const NewRoutine& routine);
void writeRoutineChange(Database& db, IndexedWrite& index, const RoutineChange& change);

// The new-category command's write: inserts a category and returns the Counter it was given.
long long addCategory(Database& db, const Value& name);

// A routine's row as stored.
struct RoutineFields {
    long long counter = 0;
    Value category;
    Value routine;
    Value description;
    Value snippet;
};

// The routine with that Counter; none when no row has it.
std::optional<RoutineFields> readRoutine(sqlite3* db, long long counter);

// Why the library file at path cannot be written, in plain words ("the file ... is read-only",
// "its folder ... is read-only", "the file ... is no longer there"); empty when nothing is seen
// to stop a write.
std::string whyNotWritable(const std::string& path);

// The text a failed write's message gives after its number: for a write the file system
// refused (a read-only file or folder, a folder renamed away, a full disk or no counter left),
// plain words saying the library file cannot be written and why; for a library another program
// held longer than the write waits, plain words saying so; for any other error, the error's
// own description.
std::string writeErrorText(const std::string& path, const Error& error);

}  // namespace vantry
