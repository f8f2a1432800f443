#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Value.h"

namespace vantry {

class Database;
class Error;
class IndexedWrite;
class Recordset;

// The one path for every write the program makes to a library: write runs inside one
// transaction that keeps the search index exact (IndexedWrite), which is then committed. A
// write that changes or deletes routines calls beforeChange/afterChange on the IndexedWrite it
// is given; one that touches no routine's text (a category) needs neither. Raises the library's
// error when the write or the commit fails; nothing of the write then stays.
void writeLibrary(Database& db, const std::function<void(IndexedWrite&)>& write);

// What Save writes of a routine, as stored bytes, and its language id (Languages.h): none
// leaves an edited routine's language as it is and makes a new one Visual Basic.
struct RoutineTexts {
    Value routine;
    Value description;
    Value snippet;
    std::optional<std::string> language = {};
};

// Save's library write in new mode: inserts a routine of that category through rsRoutine and
// makes the inserted row current. Returns its Counter.
long long saveNewRoutine(Database& db, Recordset& rsRoutine, const Value& category,
                         const RoutineTexts& texts);

// Save's library write in edit mode: opens rsWork on the routine with that Counter and changes
// its name, description and code. A row that no longer exists is an error.
void saveChangedRoutine(Database& db, std::unique_ptr<Recordset>& rsWork, long long counter,
                        const RoutineTexts& texts);

// The new-category command's write: inserts a category through rsCategory and makes the
// inserted row current. Returns its Counter.
long long addCategory(Database& db, Recordset& rsCategory, const Value& name);

// Why the library file at path cannot be written, in plain words ("the file ... is read-only",
// "its folder ... is read-only"); empty when nothing is seen to stop a write.
std::string whyNotWritable(const std::string& path);

// The text a failed write's message gives after its number: for a write the file system
// refused (a read-only file or folder, a full disk or no counter left), plain words saying the library file cannot
// be written and why; for any other error, the error's own description.
std::string writeErrorText(const std::string& path, const Error& error);

}  // namespace vantry
