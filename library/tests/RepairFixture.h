#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

// Libraries for the repair tests, made with the real CreateLibrary, and what they hold.
namespace vantry::test {

// A stored value: SQLite's storage class and its bytes.
struct StoredValue {
    int type = 5;  // SQLITE_NULL
    std::string bytes;
    bool operator==(const StoredValue&) const = default;
};

// The columns after Counter, by Counter.
using StoredRows = std::map<long long, std::vector<StoredValue>>;

// A library of about three thousand routines: names, descriptions and code of varied sizes
// (some longer than a page, so overflow chains exist; some with NUL bytes, bytes that are not
// UTF-8, or stored as blobs), with a few hundred routines and two categories deleted afterwards
// with secure deletion off, so deleted cells and freed pages still hold old rows. The highest
// counters are among the deleted, so the high-water marks lie above the live counters.
struct SampleLibrary {
    std::string bytes;  // the file
    unsigned pageSize = 0;
    StoredRows categories, routines;  // live rows
    std::set<long long> deletedCategories, deletedRoutines;
    long long categorySequence = 0, routineSequence = 0;
    unsigned routineRoot = 0, categoryRoot = 0;
    std::vector<unsigned> routineNameIndexPages;  // the pages of the index RoutineName
    std::vector<unsigned> routineLeaves;          // in key order
    // The pages each row is stored on (its leaf and its overflow pages), from SQLite's dbstat.
    std::map<long long, std::set<unsigned>> categoryPages, routinePages;
    // The first page of each overflow chain of the routines that have one.
    std::map<long long, unsigned> routineFirstOverflow;
};

const SampleLibrary& sampleLibrary();

// Writes a library like the sample with the given page size and text encoding ("UTF-8",
// "UTF-16le"), with count routines, and returns its rows.
StoredRows makeLibrary(const std::string& path, int pageSize, const std::string& encoding,
                       int count);

// Reads a table's rows (Counter and the columns after it) with SQLite.
StoredRows readRows(const std::string& path, const std::string& table);
// PRAGMA integrity_check's first line.
std::string integrityCheck(const std::string& path);
// Inserts a routine and returns the counter the engine gave it.
long long insertRoutine(const std::string& path);
long long insertCategory(const std::string& path);

// Overwrites length bytes at offset with deterministic garbage (or zeros).
void overwrite(const std::string& path, unsigned long long offset, size_t length, bool zeros);

}  // namespace vantry::test
