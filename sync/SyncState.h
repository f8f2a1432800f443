#pragma once

#include <map>
#include <optional>
#include <string>

struct sqlite3;

namespace vantry::sync {

// What a library keeps of its last synchronisation, in two tables of the program's own (both
// WITHOUT ROWID, so their rows live on index pages and the repair's page reader never takes one
// for a category or a routine):
//
//   VantrySync      one row: Repository, the address last synchronised with; Branch, its
//                   branch; LastCommit, the commit both sides had when it ended
//   VantrySyncItem  a row for each category (Kind 1) and routine (Kind 2) as it was then:
//     Counter  its counter in this library
//     Id       its stable id, the same in every library synchronised with the repository
//     Path     its file in the repository (a category's folder)
//     Blob     git's id of that file (a category's _category.md)
//     Hash     the hash of its texts (ContentHash.h)
//     Place    a routine's category: "@" and the category's id, or "=" and the hash of its
//              category text where no category of that name exists
//
// A library without these tables has never been synchronised.
struct SyncedItem {
    std::string id;
    std::string path;
    std::string blob;
    std::string hash;
    std::string place;

    bool operator==(const SyncedItem&) const = default;
};

struct SyncState {
    std::optional<std::string> repository;
    std::optional<std::string> branch;
    std::optional<std::string> lastCommit;
    std::map<long long, SyncedItem> categories;  // by counter
    std::map<long long, SyncedItem> routines;
};

// The address of the repository the library was last synchronised with, if any.
std::optional<std::string> syncedRepository(sqlite3* db);

SyncState readSyncState(sqlite3* db);

// Writes after's state inside the caller's transaction, changing only the rows that differ
// from before's (the state as read in that transaction).
void writeSyncState(sqlite3* db, const SyncState& before, const SyncState& after);

}  // namespace vantry::sync
