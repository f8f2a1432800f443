#pragma once

#include <optional>
#include <string>

#include "library/EditCheck.h"
#include "library/Value.h"

struct sqlite3;

namespace vantry {

class Database;

// An unsaved edit kept in the library when the program was ended in the middle of it (the
// desktop session ending, SIGTERM, SIGHUP, SIGINT), for the next start to offer back. Kept in
// the table "VantryDraft" of our own:
//
//   Id           the draft's number
//   Routine      the edited routine's Counter; NULL for a new routine
//   Category     the Counter of the category the routine is written to
//   CategoryName that category's name as it was stored
//   Name, Description, Code, Language
//                what the boxes held (stored bytes), the language id or NULL
//   Digest       the digest of the row the edit began from (EditBase), so that a save of the
//                restored edit still sees a change made since the edit began
struct Draft {
    long long id = 0;
    EditBase base;  // routine 0: a new routine
    Value categoryName;
    Value name, description, code;
    std::optional<std::string> language;
};

// Keeps the draft (one write). Raises the library's error when it cannot be written.
void keepDraft(Database& db, const Draft& draft);

// The newest draft kept, when there is one whose values are of the kinds a draft of ours has;
// rows that are not are never offered, and dropDraft removes them with the draft it drops.
std::optional<Draft> newestDraft(sqlite3* db);

// Removes the draft; nothing happens when it is gone.
void dropDraft(Database& db, long long id);

}  // namespace vantry
