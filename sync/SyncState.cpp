/*
 * Stores and reloads what the last synchronisation left behind, in two tables of the library's own
 * database. Reading treats a missing table as empty state, so a library that was never
 * synchronised needs no special case. Writing compares the changes with the state read before and
 * touches only rows that differ, which lets the caller learn whether anything was written.
 */
#include "sync/SyncState.h"

#include <algorithm>

#include "library/Statement.h"

namespace vantry::sync {

namespace {

// These numbers are stored in the Kind column, so changing them would make existing rows
// unreadable as what they are.
constexpr long long kCategoryKind = 1;
constexpr long long kRoutineKind = 2;

bool tableExists(sqlite3* db, const char* name) {
    Statement table(db, "SELECT 1 FROM main.sqlite_schema WHERE type = 'table' AND name = ?1");
    table.bind(1, std::string(name));
    return table.step();
}

// Keeps NULL apart from an empty text; optionalValue() is the reverse for writing.
std::optional<std::string> textOf(const Statement& row, int column) {
    const Value value = row.columnText(column);
    if (value.isNull())
        return std::nullopt;
    return value.text();
}

Value optionalValue(const std::optional<std::string>& text) {
    return text ? Value(*text) : Value();
}

// Example: if before holds counters 3 and 5, and the changes forget 3 and 4 and give 5 the same
// item, only the row of 3 is deleted and the result is true.
bool writeItems(sqlite3* db, long long kind, const SyncedItems& before,
                const std::map<long long, std::optional<SyncedItem>>& changes) {
    bool wrote = false;
    Statement remove(db, "DELETE FROM main.VantrySyncItem WHERE Kind = ?1 AND Counter = ?2");
    Statement write(db,
                    "INSERT OR REPLACE INTO main.VantrySyncItem(Kind, Counter, Id, Path, Blob, "
                    "Hash, Place) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7)");
    for (const auto& [counter, item] : changes) {
        const SyncedItem* old = before.find(counter);
        if (!item) {
            if (!old)
                continue;
            remove.bind(1, kind);
            remove.bind(2, counter);
            remove.step();
            // A statement must be reset after its step before it can be bound again for the next
            // item.
            remove.reset();
            wrote = true;
            continue;
        }
        if (old && *old == *item)
            continue;
        write.bind(1, kind);
        write.bind(2, counter);
        write.bind(3, item->id);
        write.bind(4, item->path);
        write.bind(5, item->blob);
        write.bind(6, item->hash);
        write.bind(7, item->place);
        write.step();
        write.reset();
        wrote = true;
    }
    return wrote;
}

}  // namespace

const SyncedItem* SyncedItems::find(long long counter) const {
    // The binary search relies on entries_ being in rising counter order; add() does not sort, so
    // its callers must keep that order.
    const auto at =
        std::lower_bound(entries_.begin(), entries_.end(), counter,
                         [](const Entry& entry, long long c) { return entry.first < c; });
    return at != entries_.end() && at->first == counter ? &at->second : nullptr;
}

std::optional<std::string> syncedRepository(sqlite3* db) {
    return readSyncHeader(db).repository;
}

SyncHeader readSyncHeader(sqlite3* db) {
    SyncHeader header;
    if (!tableExists(db, "VantrySync"))
        return header;
    Statement row(db, "SELECT Repository, Branch, LastCommit FROM main.VantrySync WHERE Id = 1");
    if (row.step()) {
        header.repository = textOf(row, 0);
        header.branch = textOf(row, 1);
        header.lastCommit = textOf(row, 2);
    }
    return header;
}

SyncState readSyncState(sqlite3* db) {
    SyncState state;
    state.header = readSyncHeader(db);
    if (tableExists(db, "VantrySyncItem")) {
        // The order by Counter within a kind is what find() depends on.
        Statement rows(db,
                       "SELECT Kind, Counter, Id, Path, Blob, Hash, Place FROM main.VantrySyncItem "
                       "ORDER BY Kind, Counter");
        while (rows.step()) {
            // Copies the text, because SQLite's column data does not outlast the next step.
            const auto text = [&](int column) { return std::string(rows.columnView(column)); };
            SyncedItem item{text(2), text(3), text(4), text(5), text(6)};
            auto& items = rows.columnInt64(0) == kCategoryKind ? state.categories : state.routines;
            items.add(rows.columnInt64(1), std::move(item));
        }
    }
    return state;
}

// Creates the tables if they are missing, even when there is nothing to write; that alone does not
// make the result true. before must match the tables' present rows, or a needed change may be
// skipped.
bool writeSyncChanges(sqlite3* db, const SyncState& before, const SyncChanges& changes) {
    exec(db,
         "CREATE TABLE IF NOT EXISTS main.VantrySync(Id INTEGER PRIMARY KEY, Repository TEXT, "
         "Branch TEXT, LastCommit TEXT) WITHOUT ROWID");
    exec(db,
         "CREATE TABLE IF NOT EXISTS main.VantrySyncItem(Kind INTEGER NOT NULL, Counter INTEGER "
         "NOT NULL, Id TEXT NOT NULL, Path TEXT NOT NULL, Blob TEXT NOT NULL, Hash TEXT NOT NULL, "
         "Place TEXT NOT NULL, PRIMARY KEY(Kind, Counter)) WITHOUT ROWID");
    bool wrote = false;
    if (!(before.header == changes.header)) {
        // The fixed Id 1 makes this replace the single header row instead of adding another.
        Statement row(db,
                      "INSERT OR REPLACE INTO main.VantrySync(Id, Repository, Branch, LastCommit) "
                      "VALUES(1, ?1, ?2, ?3)");
        row.bind(1, optionalValue(changes.header.repository));
        row.bind(2, optionalValue(changes.header.branch));
        row.bind(3, optionalValue(changes.header.lastCommit));
        row.step();
        wrote = true;
    }
    // The call stands before "|| wrote" so that it runs even if something was written already; the
    // other way round, the items would be skipped.
    wrote = writeItems(db, kCategoryKind, before.categories, changes.categories) || wrote;
    wrote = writeItems(db, kRoutineKind, before.routines, changes.routines) || wrote;
    return wrote;
}

}  // namespace vantry::sync
