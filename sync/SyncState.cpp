#include "SyncState.h"

#include "Statement.h"

namespace vantry::sync {

namespace {

constexpr long long kCategoryKind = 1;
constexpr long long kRoutineKind = 2;

bool tableExists(sqlite3* db, const char* name) {
    Statement table(db, "SELECT 1 FROM main.sqlite_schema WHERE type = 'table' AND name = ?1");
    table.bind(1, std::string(name));
    return table.step();
}

std::optional<std::string> textOf(const Statement& row, int column) {
    const Value value = row.columnText(column);
    if (value.isNull())
        return std::nullopt;
    return value.text();
}

void writeItems(sqlite3* db, long long kind, const std::map<long long, SyncedItem>& before,
                const std::map<long long, SyncedItem>& after) {
    Statement remove(db, "DELETE FROM main.VantrySyncItem WHERE Kind = ?1 AND Counter = ?2");
    for (const auto& [counter, item] : before) {
        if (after.count(counter))
            continue;
        remove.bind(1, kind);
        remove.bind(2, counter);
        remove.step();
        remove.reset();
    }
    Statement write(db,
                    "INSERT OR REPLACE INTO main.VantrySyncItem(Kind, Counter, Id, Path, Blob, "
                    "Hash, Place) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7)");
    for (const auto& [counter, item] : after) {
        const auto old = before.find(counter);
        if (old != before.end() && old->second == item)
            continue;
        write.bind(1, kind);
        write.bind(2, counter);
        write.bind(3, item.id);
        write.bind(4, item.path);
        write.bind(5, item.blob);
        write.bind(6, item.hash);
        write.bind(7, item.place);
        write.step();
        write.reset();
    }
}

Value optionalValue(const std::optional<std::string>& text) {
    return text ? Value(*text) : Value();
}

}  // namespace

std::optional<std::string> syncedRepository(sqlite3* db) {
    if (!tableExists(db, "VantrySync"))
        return std::nullopt;
    Statement row(db, "SELECT Repository FROM main.VantrySync WHERE Id = 1");
    return row.step() ? textOf(row, 0) : std::nullopt;
}

SyncState readSyncState(sqlite3* db) {
    SyncState state;
    if (tableExists(db, "VantrySync")) {
        Statement row(db, "SELECT Repository, Branch, LastCommit FROM main.VantrySync WHERE Id = 1");
        if (row.step()) {
            state.repository = textOf(row, 0);
            state.branch = textOf(row, 1);
            state.lastCommit = textOf(row, 2);
        }
    }
    if (tableExists(db, "VantrySyncItem")) {
        Statement rows(db,
                       "SELECT Kind, Counter, Id, Path, Blob, Hash, Place FROM main.VantrySyncItem");
        while (rows.step()) {
            SyncedItem item{rows.columnText(2).textOrEmpty(), rows.columnText(3).textOrEmpty(),
                            rows.columnText(4).textOrEmpty(), rows.columnText(5).textOrEmpty(),
                            rows.columnText(6).textOrEmpty()};
            auto& items = rows.columnInt64(0) == kCategoryKind ? state.categories : state.routines;
            items.emplace(rows.columnInt64(1), std::move(item));
        }
    }
    return state;
}

void writeSyncState(sqlite3* db, const SyncState& before, const SyncState& after) {
    exec(db,
         "CREATE TABLE IF NOT EXISTS main.VantrySync(Id INTEGER PRIMARY KEY, Repository TEXT, "
         "Branch TEXT, LastCommit TEXT) WITHOUT ROWID");
    exec(db,
         "CREATE TABLE IF NOT EXISTS main.VantrySyncItem(Kind INTEGER NOT NULL, Counter INTEGER "
         "NOT NULL, Id TEXT NOT NULL, Path TEXT NOT NULL, Blob TEXT NOT NULL, Hash TEXT NOT NULL, "
         "Place TEXT NOT NULL, PRIMARY KEY(Kind, Counter)) WITHOUT ROWID");
    if (before.repository != after.repository || before.branch != after.branch ||
        before.lastCommit != after.lastCommit) {
        Statement row(db,
                      "INSERT OR REPLACE INTO main.VantrySync(Id, Repository, Branch, LastCommit) "
                      "VALUES(1, ?1, ?2, ?3)");
        row.bind(1, optionalValue(after.repository));
        row.bind(2, optionalValue(after.branch));
        row.bind(3, optionalValue(after.lastCommit));
        row.step();
    }
    writeItems(db, kCategoryKind, before.categories, after.categories);
    writeItems(db, kRoutineKind, before.routines, after.routines);
}

}  // namespace vantry::sync
