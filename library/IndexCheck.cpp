/*
 * Decides whether a library's known name indexes agree with the tables they index, by scanning
 * rather than repairing. The schema is compared first with a fixed list of index definitions, and
 * an index outside that list ends the check with NotOurs. For each index found, the rows are then
 * read twice, once from the table alone and once through the index, and each pass builds a count
 * and an order-independent sum of hashes. The index pass also verifies that neighbouring entries
 * ascend. The first index that fails ends the check, so Match means every index present passed.
 */
#include "library/IndexCheck.h"

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "library/Database.h"
#include "library/Error.h"
#include "library/Statement.h"

namespace vantry {

namespace {

// The columns are listed in key order, since both the definition check and the ordering test go by
// position.
struct OurIndex {
    const char* name;
    const char* table;
    std::vector<const char*> columns;
};

// An index missing from the library is no failure; one in the library but missing here makes the
// whole check answer NotOurs.
const OurIndex kIndexes[] = {
    {"CategoryName", "Category", {"Category"}},
    {"RoutineCategoryName", "Routine", {"Category", "Routine"}},
    {"RoutineName", "Routine", {"Routine"}},
};

// An entry's hash: its values with their kinds, then the rowid. Sums of these are compared, so
// the order in which entries are met does not matter.
struct EntryHash {
    uint64_t h = 1469598103934665603ull;
    void add(const void* data, size_t size) {
        const auto* bytes = static_cast<const unsigned char*>(data);
        for (size_t i = 0; i < size; ++i) h = (h ^ bytes[i]) * 1099511628211ull;
    }
    void addValue(sqlite3_stmt* s, int column) {
        // The kind goes into the hash so that NULL and empty text, which both have no bytes, still
        // differ.
        const unsigned char kind = static_cast<unsigned char>(sqlite3_column_type(s, column));
        add(&kind, 1);
        if (kind == SQLITE_NULL)
            return;
        const void* data = sqlite3_column_blob(s, column);
        const int size = sqlite3_column_bytes(s, column);
        // The length precedes the bytes so that column boundaries count: "ab","c" and "a","bc"
        // hash differently.
        add(&size, sizeof size);
        if (data)
            add(data, static_cast<size_t>(size));
    }
    uint64_t finish(long long rowid) {
        // Hashing the rowid catches entries that point at each other's rows: with A at row 1 and B
        // at row 2, an index holding A for 2 and B for 1 has the same names but another sum.
        add(&rowid, sizeof rowid);
        // A final mix so that sums of similar entries do not cancel out.
        uint64_t z = h + 0x9e3779b97f4a7c15ull;
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }
};

// What one pass over the rows yields. The sum is unsigned and wraps, which does no harm because
// both passes wrap alike.
struct Tally {
    uint64_t sum = 0;
    long long count = 0;
    bool operator==(const Tally&) const = default;
};

bool isDamageCode(int code) {
    // Extended result codes keep the primary code in the low byte: SQLITE_CORRUPT_INDEX is 779,
    // and 779 & 0xff is 11, SQLITE_CORRUPT.
    const int primary = code & 0xff;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB || primary == SQLITE_FORMAT;
}

// Whether the library's indexes are exactly ours, as we define them (or fewer).
bool indexesAreOurs(sqlite3* db, std::vector<const OurIndex*>& present) {
    Statement list(db, "SELECT name, tbl_name, sql FROM sqlite_schema WHERE type = 'index'",
                   Statement::NoThrow{});
    if (list.prepareResult() != SQLITE_OK)
        return false;
    int rc;
    while ((rc = list.stepResult()) == SQLITE_ROW) {
        const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(list.handle(), 0));
        const auto* table = reinterpret_cast<const char*>(sqlite3_column_text(list.handle(), 1));
        const auto* sql = reinterpret_cast<const char*>(sqlite3_column_text(list.handle(), 2));
        const OurIndex* found = nullptr;
        for (const OurIndex& index : kIndexes) {
            // SQLite stores a NULL sql for the indexes it creates itself for UNIQUE or PRIMARY KEY
            // constraints, so those are never matched.
            if (name && table && sql && std::string_view(name) == index.name &&
                compareNoCase(table, index.table) == 0) {
                found = &index;
            }
        }
        // A partial index is not one of ours.
        if (!found || std::string_view(sql).find(" WHERE ") != std::string_view::npos)
            return false;
        present.push_back(found);
    }
    if (rc != SQLITE_DONE)
        return false;
    for (const OurIndex* index : present) {
        Statement info(
            db,
            std::string("SELECT name, coll, key FROM pragma_index_xinfo('") + index->name + "')",
            Statement::NoThrow{});
        if (info.prepareResult() != SQLITE_OK)
            return false;
        // Counts the key columns met so far and is also the position expected next.
        // RoutineCategoryName must give Category, then Routine, and end at 2; an extra, missing or
        // swapped column fails.
        size_t keyColumns = 0;
        while ((rc = info.stepResult()) == SQLITE_ROW) {
            if (sqlite3_column_int(info.handle(), 2) == 0)
                continue;  // the rowid
            const auto* column =
                reinterpret_cast<const char*>(sqlite3_column_text(info.handle(), 0));
            const auto* coll = reinterpret_cast<const char*>(sqlite3_column_text(info.handle(), 1));
            if (keyColumns >= index->columns.size() || !column || !coll ||
                compareNoCase(column, index->columns[keyColumns]) != 0 ||
                compareNoCase(coll, "NOCASE") != 0) {
                return false;
            }
            ++keyColumns;
        }
        if (rc != SQLITE_DONE || keyColumns != index->columns.size())
            return false;
    }
    return true;
}

// Ends with a comma and space because callers append rowid directly, which puts the rowid at
// result column n, after columns 0 to n-1.
std::string columnList(const OurIndex& index) {
    std::string list;
    for (const char* column : index.columns) list += std::string("\"") + column + "\", ";
    return list;
}

}  // namespace

IndexCheck checkOurIndexes(sqlite3* db, std::string& problem) {
    std::vector<const OurIndex*> present;
    if (!indexesAreOurs(db, present))
        return IndexCheck::NotOurs;
    for (const OurIndex* index : present) {
        const std::string columns = columnList(*index);
        const int n = static_cast<int>(index->columns.size());
        Tally fromTable, fromIndex;
        // The table's rows, read without any index.
        Statement table(db, "SELECT " + columns + "rowid FROM \"" + index->table + "\" NOT INDEXED",
                        Statement::NoThrow{});
        // A prepare that fails without a damage code, for example because the table lacks a
        // column, means the schema is not the expected one.
        if (table.prepareResult() != SQLITE_OK)
            return isDamageCode(table.prepareResult()) ? IndexCheck::Damaged : IndexCheck::NotOurs;
        int rc;
        while ((rc = table.stepResult()) == SQLITE_ROW) {
            EntryHash hash;
            for (int c = 0; c < n; ++c) hash.addValue(table.handle(), c);
            fromTable.sum += hash.finish(sqlite3_column_int64(table.handle(), n));
            ++fromTable.count;
        }
        if (rc != SQLITE_DONE) {
            if (isDamageCode(rc))
                return IndexCheck::Damaged;
            // Other failures, such as a busy database or an I/O error, say nothing about the
            // index, so they are raised instead of returned as a verdict.
            throwSqlite(db, rc, "Cannot check the library");
        }
        // The index's entries, in the index's own order, which must be ascending.
        std::string order;
        for (const char* column : index->columns)
            order += std::string("\"") + column + "\" COLLATE NOCASE, ";
        // INDEXED BY makes the prepare fail rather than fall back to another plan. The selected
        // columns and the rowid are all stored in the index, so SQLite can answer from its entries
        // without visiting the table.
        Statement entries(db,
                          "SELECT " + columns + "rowid FROM \"" + index->table +
                              "\" INDEXED BY \"" + index->name + "\" ORDER BY " + order + "rowid",
                          Statement::NoThrow{});
        if (entries.prepareResult() != SQLITE_OK)
            return isDamageCode(entries.prepareResult()) ? IndexCheck::Damaged
                                                         : IndexCheck::NotOurs;
        std::vector<std::optional<std::string>> previous;
        long long previousRowid = 0;
        while ((rc = entries.stepResult()) == SQLITE_ROW) {
            sqlite3_stmt* s = entries.handle();
            EntryHash hash;
            std::vector<std::optional<std::string>> current;
            for (int c = 0; c < n; ++c) {
                hash.addValue(s, c);
                const int kind = sqlite3_column_type(s, c);
                if (kind == SQLITE_NULL) {
                    current.emplace_back();
                } else if (kind == SQLITE_TEXT) {
                    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s, c));
                    // The explicit length keeps any NUL bytes inside the text.
                    current.emplace_back(
                        std::string(text, static_cast<size_t>(sqlite3_column_bytes(s, c))));
                } else {
                    return IndexCheck::NotOurs;  // numbers or blobs as names: the full check's job
                }
            }
            const long long rowid = sqlite3_column_int64(s, n);
            fromIndex.sum += hash.finish(rowid);
            ++fromIndex.count;
            if (fromIndex.count > 1) {
                int order = 0;
                for (int c = 0; c < n && order == 0; ++c) {
                    const auto& a = previous[static_cast<size_t>(c)];
                    const auto& b = current[static_cast<size_t>(c)];
                    // NULL sorts before any text, as in SQLite, and two NULLs tie. The loop stops
                    // at the first column that differs.
                    order = !a ? (b ? -1 : 0) : !b ? 1 : compareNoCase(*a, *b);
                }
                // Equal names must be ordered by rising rowid: 5 then 9 gives -1, while 9 then 5,
                // or 9 twice, gives 1 and so reports a repeated entry as well.
                if (order == 0)
                    order = previousRowid < rowid ? -1 : 1;
                if (order > 0) {
                    problem = std::string("index ") + index->name + " is out of order";
                    return IndexCheck::Mismatch;
                }
            }
            previous = std::move(current);
            previousRowid = rowid;
        }
        if (rc != SQLITE_DONE) {
            if (isDamageCode(rc))
                return IndexCheck::Damaged;
            throwSqlite(db, rc, "Cannot check the library");
        }
        // Reached only when both scans ran to the end. Equal counts in the message mean that the
        // values or rowids differ, not the number of entries.
        if (!(fromTable == fromIndex)) {
            problem = std::string("index ") + index->name + " does not match table " +
                      index->table + " (" + std::to_string(fromIndex.count) + " entries for " +
                      std::to_string(fromTable.count) + " rows)";
            return IndexCheck::Mismatch;
        }
    }
    return IndexCheck::Match;
}

}  // namespace vantry
