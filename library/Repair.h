#pragma once

#include <string>
#include <vector>

namespace vantry {

// What a repair found and did.
struct RepairReport {
    bool damaged = false;  // the library failed its check and was rebuilt from what was read
    // Every row the library held was recovered: shown by reading the table's b-tree whole, or
    // an index of it whose every row was recovered. Never claimed on a guess.
    bool complete = true;
    long long routines = 0;  // rows in the library after the repair
    long long categories = 0;
    // Rows known to be lost (listed by an index whose row could not be read); more may be lost
    // when complete is false and these are 0.
    long long routinesLost = 0;
    long long categoriesLost = 0;
    bool headerDamaged = false;         // the file's first 100 bytes were not a valid header
    long long unreadablePages = 0;      // pages of the two tables that could not be read
    std::string damagedCopy;            // where the damaged original was kept; empty when sound
    std::vector<std::string> problems;  // the integrity check's first findings
};

// Repairs a closed library in place; the caller holds the exclusive in-use lock. A sound
// library is left as it is. A damaged one is rebuilt: its rows are read through SQLite where it
// can, and from the file's pages where it cannot, and written with their counters (and the
// counters' high-water marks, so none is used again) to a fresh library, which replaces it
// once flushed to disk. The damaged original is kept beside it as
// "<stem>-damaged-YYYYMMDD-HHMMSS<ext>" (with "-2", "-3"... if that name is taken), its
// journal, if any, moved with it. Raises Error when the file is missing, is a database that is
// not a library, or a file step fails; the library is then as it was.
RepairReport RepairDatabase(const std::string& path);

// Writes a compacted copy of the closed library source to target, which must not exist yet
// (VACUUM INTO). The caller holds the exclusive in-use lock. On failure no target is left.
void CompactDatabase(const std::string& source, const std::string& target);

}  // namespace vantry
