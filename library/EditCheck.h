#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "library/LibraryWrite.h"

struct sqlite3;

namespace vantry {

class Database;

// What an edit began from, so that its save can see a change that another window or program
// made meanwhile, and a window that follows the library can tell its user so: the routine (by
// Counter) and the category it is filed under (by Counter), with a digest of the routine's row
// and language as read then (not the texts themselves: a routine may be very large).
struct EditBase {
    long long routine = 0;              // none (0) for a new routine
    std::optional<long long> category;  // the category the routine is written to
    uint64_t digest = 0;
};

// The base of an edit of the routine, filed under the category, beginning now; of a new routine
// in the category when routine is 0.
EditBase editBaseOf(sqlite3* db, long long routine, std::optional<long long> category);
// The base of an edit that began from the row and language given (as the editors show them).
EditBase editBaseOf(const RoutineFields& row, const std::string& language,
                    std::optional<long long> category);

// How the library holds the routine now, against what the edit began from: as it was; changed
// (its name, description, code, language or category); gone; or its category gone (with it or
// without it).
enum class EditChange { None, Changed, RoutineGone, CategoryGone };
EditChange changeSince(sqlite3* db, const EditBase& base);

// saveChangedRoutine, in one transaction with the check that nothing changed since base
// (changeSince gives None); raises Error::ChangedElsewhere, writing nothing, when something did.
void saveEditedRoutine(Database& db, const RoutineChange& change, const EditBase& base);

// saveNewRoutine, in one transaction with the check that base's category still exists; raises
// Error::ChangedElsewhere, writing nothing, when it is gone.
long long saveNewRoutineChecked(Database& db, const NewRoutine& routine, const EditBase& base);

}  // namespace vantry
