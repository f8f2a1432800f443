#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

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

// The items of one kind, in counter order.
class SyncedItems {
  public:
    using Entry = std::pair<long long, SyncedItem>;
    const SyncedItem* find(long long counter) const;
    // Items come in counter order (the table's key order).
    void add(long long counter, SyncedItem item) {
        entries_.emplace_back(counter, std::move(item));
    }
    std::vector<Entry>::const_iterator begin() const { return entries_.begin(); }
    std::vector<Entry>::const_iterator end() const { return entries_.end(); }
    size_t size() const { return entries_.size(); }

  private:
    std::vector<Entry> entries_;
};

struct SyncHeader {
    std::optional<std::string> repository;
    std::optional<std::string> branch;
    std::optional<std::string> lastCommit;
    bool operator==(const SyncHeader&) const = default;
};

struct SyncState {
    SyncHeader header;
    SyncedItems categories;
    SyncedItems routines;
};

// What a synchronisation changes of the state: the header, and items written (a value) or
// forgotten (none), by counter.
struct SyncChanges {
    SyncHeader header;
    std::map<long long, std::optional<SyncedItem>> categories;
    std::map<long long, std::optional<SyncedItem>> routines;
};

// The address of the repository the library was last synchronised with, if any.
std::optional<std::string> syncedRepository(sqlite3* db);

SyncHeader readSyncHeader(sqlite3* db);
SyncState readSyncState(sqlite3* db);

// Writes the changes inside the caller's transaction, only where they differ from before (the
// state as read in that transaction). Returns whether anything was written.
bool writeSyncChanges(sqlite3* db, const SyncState& before, const SyncChanges& changes);

}  // namespace vantry::sync
