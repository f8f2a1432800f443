#pragma once

#include <map>
#include <string>
#include <vector>

namespace vantry::reliability {

// One routine as the program reads it.
struct RoutineRow {
    std::string category, routine, description, snippet;
    bool hasNull = false;
};
using RoutineRows = std::map<long long, RoutineRow>;

// Every routine, read the way the program reads them: Database::open (which rolls back a
// journal left by a crash and takes the in-use lock), the routine cursor and each row's fields.
// Raises the library's error when the library cannot be read.
RoutineRows readRoutines(const std::string& path);

// Every row of both tables as stored, each column as its storage class and bytes, read with a
// plain SQLite connection: what a comparison of two files' contents needs.
using TableRows = std::map<long long, std::string>;
struct LibraryContent {
    TableRows categories;
    TableRows routines;
    bool operator==(const LibraryContent&) const = default;
};
LibraryContent readContent(const std::string& path);

// PRAGMA integrity_check's findings joined by "; ", or "ok"; an error's text when the file
// cannot be checked at all.
std::string integrityCheck(const std::string& path);

// The pages of a table's b-tree by type ("leaf", "internal", "overflow"), from SQLite's dbstat.
std::vector<unsigned> tablePages(const std::string& path, const std::string& table,
                                 const std::string& type);

}  // namespace vantry::reliability
