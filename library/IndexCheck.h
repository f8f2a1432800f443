#pragma once

#include <string>

struct sqlite3;

namespace vantry {

enum class IndexCheck {
    Match,     // every index of ours agrees with its table
    Mismatch,  // an index lacks a row, has one too many, holds other values or is out of order
    Damaged,   // reading failed on damage
    NotOurs,   // the library has indexes (or values) this check does not cover
};

// Checks that each of the library's own indexes holds exactly one entry per row of its table,
// with that row's values, in order: what PRAGMA integrity_check adds to quick_check. It reads
// each table once and each index once in its own order, where integrity_check looks up every
// row in every index, so it costs a fraction on a large library. problem says what disagreed.
IndexCheck checkOurIndexes(sqlite3* db, std::string& problem);

}  // namespace vantry
