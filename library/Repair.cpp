#include "library/Repair.h"

#include <sqlite3.h>

#include <algorithm>
#include <climits>
#include <map>
#include <optional>
#include <set>

#include "library/AsciiCase.h"
#include "library/Database.h"
#include "library/Error.h"
#include "library/FileOps.h"
#include "library/IndexCheck.h"
#include "library/Languages.h"
#include "library/PageSalvage.h"
#include "library/RoutineLanguage.h"
#include "library/Statement.h"

namespace vantry {

namespace {

// The two tables and their columns after Counter.
struct LibraryTable {
    const char* name;
    std::vector<std::string> fields;
};
const LibraryTable kTables[2] = {
    {"Category", {"Category"}},
    {"Routine", {"Category", "Routine", "Description", "Snippet"}},
};
constexpr size_t kTableCount = 2;
constexpr size_t kMaxProblems = 20;

// Errors that mean the file's content is damaged, as opposed to the file being unreachable
// (a damaged record can claim a size beyond any value's).
bool isDamage(long code) {
    const long primary = code & 0xff;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB || primary == SQLITE_FORMAT ||
           primary == SQLITE_TOOBIG;
}

struct Row {
    std::vector<SalvagedValue> fields;
    int encoding = SQLITE_UTF8;
};

// A table as seen through SQLite.
struct TableRead {
    bool present = false;        // the table and all its columns are in the readable schema
    RecordShape shape;           // where its columns sit in a record
    std::vector<int> positions;  // the record position of each field of kTables
    std::map<long long, Row> rows;
    long long count = 0;  // rows read
    std::optional<long long> sequence;
};

struct SqliteRead {
    bool opened = false;
    bool integrityOk = false;
    bool schemaRead = false;
    std::vector<std::string> problems;
    TableRead tables[kTableCount];
    std::map<long long, std::string> languages;  // the routines' languages that could be read
};

void addProblem(std::vector<std::string>& problems, std::string text) {
    if (problems.size() < kMaxProblems)
        problems.push_back(std::move(text));
}

SalvagedValue columnValue(sqlite3_stmt* stmt, int column) {
    SalvagedValue v;
    switch (sqlite3_column_type(stmt, column)) {
        case SQLITE_INTEGER:
            v.kind = SalvagedValue::Kind::Integer;
            v.integer = sqlite3_column_int64(stmt, column);
            break;
        case SQLITE_FLOAT:
            v.kind = SalvagedValue::Kind::Real;
            v.real = sqlite3_column_double(stmt, column);
            break;
        case SQLITE_TEXT: {
            v.kind = SalvagedValue::Kind::Text;
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
            v.bytes.assign(text ? text : "",
                           static_cast<size_t>(sqlite3_column_bytes(stmt, column)));
            break;
        }
        case SQLITE_BLOB: {
            v.kind = SalvagedValue::Kind::Blob;
            const auto* blob = static_cast<const char*>(sqlite3_column_blob(stmt, column));
            v.bytes.assign(blob ? blob : "",
                           static_cast<size_t>(sqlite3_column_bytes(stmt, column)));
            break;
        }
        default:
            break;
    }
    return v;
}

void bindValue(sqlite3* db, sqlite3_stmt* stmt, int index, const SalvagedValue& v, int encoding) {
    int rc = SQLITE_OK;
    switch (v.kind) {
        case SalvagedValue::Kind::Null:
            rc = sqlite3_bind_null(stmt, index);
            break;
        case SalvagedValue::Kind::Integer:
            rc = sqlite3_bind_int64(stmt, index, v.integer);
            break;
        case SalvagedValue::Kind::Real:
            rc = sqlite3_bind_double(stmt, index, v.real);
            break;
        case SalvagedValue::Kind::Text:
            // Text read from the pages of a UTF-16 library is converted by SQLite as it goes in.
            rc = sqlite3_bind_text64(stmt, index, v.bytes.data(), v.bytes.size(), SQLITE_TRANSIENT,
                                     static_cast<unsigned char>(encoding));
            break;
        case SalvagedValue::Kind::Blob:
            rc = sqlite3_bind_blob64(stmt, index, v.bytes.data(), v.bytes.size(), SQLITE_TRANSIENT);
            break;
    }
    if (rc != SQLITE_OK)
        throwSqlite(db, rc);
}

std::string selectList(const LibraryTable& layout) {
    std::string list = "rowid, \"Counter\"";
    for (const std::string& f : layout.fields) list += ", " + quotedName(f);
    return list;
}

bool sameName(const std::string& a, const std::string& b) {
    return compareNoCase(a, b) == 0;
}

void runCheck(sqlite3* db, SqliteRead& read, const char* pragma) {
    Statement check(db, pragma, Statement::NoThrow{});
    int rc = check.prepareResult();
    if (rc == SQLITE_OK) {
        read.integrityOk = true;
        while ((rc = check.stepResult()) == SQLITE_ROW) {
            const auto* text =
                reinterpret_cast<const char*>(sqlite3_column_text(check.handle(), 0));
            const std::string line = text ? text : "";
            if (line != "ok") {
                read.integrityOk = false;
                addProblem(read.problems, line);
            }
        }
    }
    if (rc != SQLITE_DONE) {
        if (!isDamage(rc))
            throwSqlite(db, rc, "Cannot check the library");
        read.integrityOk = false;
        addProblem(read.problems, sqlite3_errmsg(db));
    }
}

// quick_check covers every page, record and overflow chain; what integrity_check adds, each
// index against its table, is checked in ordered passes when the indexes are ours, which on a
// large library costs a fraction of integrity_check's lookup per row and index.
void readIntegrity(sqlite3* db, SqliteRead& read) {
    runCheck(db, read, "PRAGMA quick_check");
    if (!read.integrityOk)
        return;
    std::string problem;
    switch (checkOurIndexes(db, problem)) {
        case IndexCheck::Match:
            return;
        case IndexCheck::Mismatch:
        case IndexCheck::Damaged:
            read.integrityOk = false;
            addProblem(read.problems, problem.empty() ? std::string(sqlite3_errmsg(db)) : problem);
            return;
        case IndexCheck::NotOurs:
            runCheck(db, read, "PRAGMA integrity_check");
            return;
    }
}

// Finds each table's columns in the schema, and where its fields sit in its records.
void readSchema(sqlite3* db, SqliteRead& read) {
    read.schemaRead = true;
    for (size_t t = 0; t < kTableCount; ++t) {
        TableRead& table = read.tables[t];
        Statement info(db, "SELECT name FROM pragma_table_info(?1)", Statement::NoThrow{});
        int rc = info.prepareResult();
        std::vector<std::string> columns;
        if (rc == SQLITE_OK) {
            sqlite3_bind_text(info.handle(), 1, kTables[t].name, -1, SQLITE_STATIC);
            while ((rc = info.stepResult()) == SQLITE_ROW) {
                const auto* name =
                    reinterpret_cast<const char*>(sqlite3_column_text(info.handle(), 0));
                columns.push_back(name ? name : "");
            }
        }
        if (rc != SQLITE_DONE) {
            if (!isDamage(rc))
                throwSqlite(db, rc, "Cannot read the library's schema");
            read.schemaRead = false;
            continue;
        }
        auto position = [&](const std::string& name) {
            for (size_t i = 0; i < columns.size(); ++i) {
                if (sameName(columns[i], name))
                    return static_cast<int>(i);
            }
            return -1;
        };
        table.shape.columns = static_cast<int>(columns.size());
        table.shape.rowidColumn = position("Counter");
        table.present = table.shape.rowidColumn >= 0;
        for (const std::string& f : kTables[t].fields) {
            table.positions.push_back(position(f));
            table.present = table.present && table.positions.back() >= 0;
        }
    }
}

// Reads every row of the table in rowid order and reports whether all could be read. With
// store false it stops at the first error; with store true it keeps the rows, and where a step
// fails on a damaged page it goes on from the first rowid after it that can be read again,
// found by probing forward in doubling steps and then halving back.
bool readTable(sqlite3* db, size_t t, TableRead& table, bool store) {
    const LibraryTable& layout = kTables[t];
    const std::string sql = "SELECT " + selectList(layout) + " FROM " + quotedName(layout.name) +
                            " WHERE rowid >= ?1 ORDER BY rowid";
    Statement scan(db, sql, Statement::NoThrow{});
    Statement probe(db, sql + " LIMIT 1", Statement::NoThrow{});
    for (int rc : {scan.prepareResult(), probe.prepareResult()}) {
        if (rc != SQLITE_OK) {
            if (!isDamage(rc))
                throwSqlite(db, rc, std::string("Cannot read ") + layout.name);
            return false;
        }
    }
    // Whether a read from key gets a row (at key or after it, as a sound b-tree gives) or the end.
    auto readable = [&](long long key) {
        probe.reset();
        probe.bind(1, key);
        const int rc = probe.stepResult();
        if (rc == SQLITE_ROW)
            return sqlite3_column_int64(probe.handle(), 0) >= key;
        if (rc == SQLITE_DONE)
            return true;
        if (!isDamage(rc))
            throwSqlite(db, rc, std::string("Cannot read ") + layout.name);
        return false;
    };
    // The smallest rowid above bad from which a read succeeds, if any.
    auto firstReadableAfter = [&](Int128 bad) -> std::optional<long long> {
        Int128 step = 1, good = 0;
        for (;;) {
            if (bad >= LLONG_MAX)
                return std::nullopt;
            good = std::min<Int128>(bad + step, LLONG_MAX);
            if (readable(static_cast<long long>(good)))
                break;
            bad = good;
            step *= 2;
        }
        while (good - bad > 1) {
            const Int128 mid = bad + (good - bad) / 2;
            if (readable(static_cast<long long>(mid)))
                good = mid;
            else
                bad = mid;
        }
        return static_cast<long long>(good);
    };

    bool clean = true;
    long long from = LLONG_MIN;
    for (;;) {
        scan.reset();
        scan.bind(1, from);
        bool got = false;
        long long last = 0;
        int rc;
        while ((rc = scan.stepResult()) == SQLITE_ROW) {
            sqlite3_stmt* s = scan.handle();
            const long long rowid = sqlite3_column_int64(s, 0);
            if (got ? rowid <= last : rowid < from) {
                // A damaged b-tree that leads back to rows already read.
                rc = SQLITE_CORRUPT;
                break;
            }
            last = rowid;
            got = true;
            ++table.count;
            if (!store)
                continue;
            const long long counter =
                sqlite3_column_type(s, 1) == SQLITE_INTEGER ? sqlite3_column_int64(s, 1) : last;
            Row row;
            for (size_t f = 0; f < layout.fields.size(); ++f) {
                row.fields.push_back(columnValue(s, static_cast<int>(f) + 2));
            }
            table.rows.emplace(counter, std::move(row));
        }
        if (rc == SQLITE_DONE)
            break;
        if (!isDamage(rc))
            throwSqlite(db, rc, std::string("Cannot read ") + layout.name);
        clean = false;
        if (!store)
            break;
        const auto next = firstReadableAfter(got ? Int128(last) + 1 : Int128(from));
        if (!next)
            break;
        from = *next;
    }
    scan.reset();
    return clean;
}

// The languages of the routines, as far as they can be read: the table is walked in Counter
// order, and a damaged part of it is stepped over by reading on from the next Counter that can
// be reached, as readTable does.
void readLanguages(sqlite3* db, SqliteRead& read) {
    Statement exists(db,
                     "SELECT 1 FROM sqlite_schema WHERE type = 'table' AND name = 'VantryLanguage'",
                     Statement::NoThrow{});
    if (exists.prepareResult() != SQLITE_OK || exists.stepResult() != SQLITE_ROW)
        return;
    const std::string sql =
        "SELECT Counter, Language FROM VantryLanguage WHERE Counter >= ?1 ORDER BY Counter";
    Statement scan(db, sql, Statement::NoThrow{});
    Statement probe(db, sql + " LIMIT 1", Statement::NoThrow{});
    if (scan.prepareResult() != SQLITE_OK || probe.prepareResult() != SQLITE_OK)
        return;
    auto readable = [&](long long key) {
        probe.reset();
        probe.bind(1, key);
        const int rc = probe.stepResult();
        return rc == SQLITE_ROW || rc == SQLITE_DONE;
    };
    long long from = LLONG_MIN;
    for (int gaps = 0; gaps < 64; ++gaps) {
        scan.reset();
        scan.bind(1, from);
        int rc;
        long long last = from;
        bool got = false;
        while ((rc = scan.stepResult()) == SQLITE_ROW) {
            last = sqlite3_column_int64(scan.handle(), 0);
            got = true;
            const SalvagedValue language = columnValue(scan.handle(), 1);
            if (language.kind == SalvagedValue::Kind::Text && isLanguageId(language.bytes))
                read.languages[last] = language.bytes;
        }
        if (rc == SQLITE_DONE || !isDamage(rc))
            break;
        // Past the damage: the first Counter a read succeeds from, probing in doubling steps.
        Int128 next = got ? Int128(last) + 1 : Int128(from) + 1;
        for (Int128 step = 1; next < LLONG_MAX && !readable(static_cast<long long>(next));
             step *= 2)
            next = std::min<Int128>(next + step, LLONG_MAX);
        if (next >= LLONG_MAX)
            break;
        from = static_cast<long long>(next);
    }
    scan.reset();
}

void readSequences(sqlite3* db, SqliteRead& read) {
    Statement seq(db, "SELECT name, seq FROM sqlite_sequence", Statement::NoThrow{});
    if (seq.prepareResult() != SQLITE_OK)
        return;
    while (seq.stepResult() == SQLITE_ROW) {
        const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(seq.handle(), 0));
        if (!name || sqlite3_column_type(seq.handle(), 1) != SQLITE_INTEGER)
            continue;
        for (size_t t = 0; t < kTableCount; ++t) {
            if (!sameName(name, kTables[t].name))
                continue;
            const long long value = sqlite3_column_int64(seq.handle(), 1);
            auto& current = read.tables[t].sequence;
            current = current ? std::max(*current, value) : value;
        }
    }
}

// The repair reads rows by rowid, from the pages of rowid tables: a library whose Category or
// Routine is a view or a table without rowids is refused in plain words, unchanged.
void refuseTablesItCannotRead(sqlite3* db, const std::string& path) {
    for (const LibraryTable& table : kTables) {
        Statement kind(db, "SELECT type FROM sqlite_schema WHERE name = ?1 COLLATE NOCASE",
                       Statement::NoThrow{});
        if (kind.prepareResult() != SQLITE_OK)
            return;
        sqlite3_bind_text(kind.handle(), 1, table.name, -1, SQLITE_STATIC);
        if (kind.stepResult() != SQLITE_ROW)
            continue;
        const auto* type = reinterpret_cast<const char*>(sqlite3_column_text(kind.handle(), 0));
        std::string why;
        if (!type || std::string(type) != "table") {
            why = std::string(table.name) + " is a view, not a table";
        } else {
            Statement rowid(db, "SELECT rowid FROM " + quotedName(table.name) + " LIMIT 0",
                            Statement::NoThrow{});
            if (rowid.prepareResult() != SQLITE_OK)
                why = std::string(table.name) + " is a table without rowids";
        }
        if (!why.empty()) {
            throw Error(Error::NotALibrary,
                        "The file " + path + " cannot be repaired: " + why +
                            ", which Vantry's repair does not read. It was not changed.");
        }
    }
}

// Checks the library through SQLite and reads what it can. A sound library is only counted;
// the rows of a damaged one are kept.
SqliteRead readThroughSqlite(const std::string& path, bool emptyFile) {
    SqliteRead read;
    sqlite3* db = nullptr;
    try {
        db = openForReading(path);
    } catch (const Error& e) {
        if (!isDamage(e.number()))
            throw;
        addProblem(read.problems, e.description());
        return read;
    }
    ConnectionGuard guard(db);
    // Pages whose cells overlap are refused as damaged, rather than read as bogus rows.
    sqlite3_exec(db, "PRAGMA cell_size_check=ON", nullptr, nullptr, nullptr);
    read.opened = true;
    readIntegrity(db, read);
    readSchema(db, read);
    if (read.schemaRead)
        refuseTablesItCannotRead(db, path);
    const bool allPresent = read.tables[0].present && read.tables[1].present;
    if (read.integrityOk && read.schemaRead && !allPresent && !emptyFile) {
        throw Error(Error::NotALibrary, "The file " + path +
                                            " is a database but not a Vantry library; it was "
                                            "not repaired.");
    }
    bool sound = read.integrityOk && allPresent;
    for (size_t t = 0; sound && t < kTableCount; ++t) {
        sound = readTable(db, t, read.tables[t], false);
    }
    if (sound)
        return read;
    read.integrityOk = false;
    for (size_t t = 0; t < kTableCount; ++t) {
        TableRead& table = read.tables[t];
        table.count = 0;
        if (table.present)
            readTable(db, t, table, true);
    }
    readSequences(db, read);
    readLanguages(db, read);
    return read;
}

// The rows to keep of one table. SQLite's reading and the page reader agree where the file is
// sound; where they differ, the page reader's stricter reading (exact records, no freed pages,
// the key ranges of the b-tree) decides, since SQLite follows a damaged pointer wherever it
// leads. A row both read is taken as the pages give it. A row only SQLite read is dropped when
// the page reader read the page its key belongs on, when the pages hold it only on freed
// pages, or when complete indexes do not list it. An orphaned page sharing a row with what
// SQLite read is an old copy.
struct Merged {
    std::map<long long, Row> rows;
    long long highWater = 0;
    bool complete = false;
    long long lost = 0;
};

Merged merge(TableRead& read, const TablePages& pages, const PageScan& scan,
             const std::map<std::string, long long>& sequences, const std::string& lowerName) {
    Merged m;
    std::set<unsigned> stalePages;
    for (const SalvagedRecord& r : pages.records) {
        if (!r.reachable && read.rows.count(r.rowid))
            stalePages.insert(r.page);
    }
    const RecordShape shape = pages.shape;
    for (const SalvagedRecord& r : pages.records) {
        if (!r.reachable && stalePages.count(r.page))
            continue;
        // A row on an orphaned page that complete indexes do not list was deleted.
        if (!r.reachable && pages.indexComplete && !pages.indexedRowids.count(r.rowid))
            continue;
        const SalvagedValue& key = r.columns[static_cast<size_t>(shape.rowidColumn)];
        const long long counter = key.kind == SalvagedValue::Kind::Integer ? key.integer : r.rowid;
        if (m.rows.count(counter))
            continue;
        Row row;
        row.encoding = scan.encoding;
        for (int position : read.positions) {
            row.fields.push_back(r.columns[static_cast<size_t>(position)]);
        }
        m.rows.emplace(counter, std::move(row));
    }
    auto unreadable = [&](long long counter) {
        return std::any_of(
            pages.unreadableRanges.begin(), pages.unreadableRanges.end(),
            [&](const RowidRange& r) { return counter >= r.first && counter <= r.last; });
    };
    for (auto& [counter, row] : read.rows) {
        if (m.rows.count(counter) || pages.freedRowids.count(counter))
            continue;
        // A key whose page the page reader read without finding it.
        if (pages.rootKnown && !unreadable(counter))
            continue;
        if (pages.indexComplete && !pages.indexedRowids.count(counter))
            continue;
        m.rows.emplace(counter, std::move(row));
    }
    read.rows.clear();

    if (read.sequence)
        m.highWater = *read.sequence;
    if (auto it = sequences.find(lowerName); it != sequences.end()) {
        m.highWater = std::max(m.highWater, it->second);
    }
    if (!m.rows.empty())
        m.highWater = std::max(m.highWater, m.rows.rbegin()->first);

    long long lost = 0;
    if (pages.indexComplete) {
        for (long long rowid : pages.indexedRowids) lost += m.rows.count(rowid) ? 0 : 1;
    }
    m.complete = pages.treeComplete || (pages.indexComplete && lost == 0);
    m.lost = m.complete ? 0 : lost;
    return m;
}

void writeLibrary(const std::string& path, const Merged (&tables)[kTableCount],
                  const std::map<long long, std::string>& languages) {
    for (const char* side : {"-journal", "-wal", "-shm"}) removeFile(path + side);
    removeFile(path);
    CreateLibrary(path);
    sqlite3* db = openConnection(path, SQLITE_OPEN_READWRITE);
    ConnectionGuard guard(db);
    Transaction tx(db);
    for (size_t t = 0; t < kTableCount; ++t) {
        const LibraryTable& layout = kTables[t];
        std::string columns = "\"Counter\"", values = "?1";
        for (size_t f = 0; f < layout.fields.size(); ++f) {
            columns += ", " + quotedName(layout.fields[f]);
            values += ", ?" + std::to_string(f + 2);
        }
        Statement insert(
            db,
            "INSERT INTO " + quotedName(layout.name) + "(" + columns + ") VALUES(" + values + ")",
            Statement::NoThrow{});
        if (insert.prepareResult() != SQLITE_OK)
            throwSqlite(db, insert.prepareResult());
        for (const auto& [counter, row] : tables[t].rows) {
            insert.reset();
            insert.bind(1, counter);
            for (size_t f = 0; f < row.fields.size(); ++f) {
                bindValue(db, insert.handle(), static_cast<int>(f) + 2, row.fields[f],
                          row.encoding);
            }
            const int rc = insert.stepResult();
            if (rc != SQLITE_DONE)
                throwSqlite(db, rc, std::string("Cannot insert into ") + layout.name);
        }
        // The high-water mark, so that no counter ever handed out is handed out again.
        Statement update(db, "UPDATE sqlite_sequence SET seq = ?1 WHERE name = ?2");
        update.bind(1, tables[t].highWater);
        update.bind(2, std::string(layout.name));
        update.step();
        if (sqlite3_changes(db) == 0 && tables[t].highWater > 0) {
            Statement add(db, "INSERT INTO sqlite_sequence(name, seq) VALUES(?1, ?2)");
            add.bind(1, std::string(layout.name));
            add.bind(2, tables[t].highWater);
            add.step();
        }
    }
    // The languages of the routines that were kept.
    for (const auto& [counter, language] : languages) {
        if (tables[1].rows.count(counter))
            writeRoutineLanguage(db, counter, language);
    }
    tx.commit();
}

// Keeps the damaged original under a new name (with its journal and log, which must never be
// applied to the new file) and puts the rebuilt file in its place. Every step is a rename or a
// link, so the library's name always holds either the old file or the complete new one; on failure
// the steps done are undone.
std::string replaceDamaged(const std::string& path, const std::string& rebuilt) {
    syncFile(rebuilt);
    setFileMode(rebuilt, fileMode(path));
    syncFolderOf(path);

    // "<stem>-damaged-YYYYMMDD-HHMMSS<ext>" beside the library, with "-2", "-3"... for a taken
    // name.
    const std::string stamp = timeStamp();
    std::string kept;
    bool linked = false;
    for (int tries = 1;; ++tries) {
        kept = freeName([&](const std::string& suffix) {
            return withoutExtension(path) + "-damaged-" + stamp + suffix + extensionOf(path);
        });
        try {
            linked = linkOrMoveFile(path, kept);
            break;
        } catch (const Error& e) {
            // Taken since it was found free: the next free name.
            if (e.number() != FileError::AlreadyExists || tries >= 1000)
                throw;
        }
    }
    // Its journal, log and log index go with it: applied to the new file they would damage it.
    std::vector<std::string> moved;
    try {
        for (const char* side : {"-journal", "-wal", "-shm"}) {
            if (pathExists(path + side)) {
                renameFile(path + side, kept + side);
                moved.push_back(side);
            }
        }
        renameFile(rebuilt, path);
    } catch (...) {
        for (const std::string& side : moved) renameFileQuietly(kept + side, path + side);
        if (linked)
            removeFileQuietly(kept);
        else
            renameFileQuietly(kept, path);
        throw;
    }
    syncFolderOf(path);
    return kept;
}

}  // namespace

RepairReport RepairDatabase(const std::string& path) {
    const PathInfo library = pathInfo(path);
    if (!library.isFile()) {
        if (pathExists(path)) {
            throw Error(Error::NotALibrary, "The library " + path + " is not a file.");
        }
        throw Error(Error::FileNotFound, "Could not find the library file " + path + ".");
    }
    RepairReport report;
    SqliteRead read = readThroughSqlite(path, library.size == 0);
    report.problems = read.problems;
    if (read.integrityOk) {
        report.categories = read.tables[0].count;
        report.routines = read.tables[1].count;
        return report;
    }
    report.damaged = true;

    // SQLite's connection is closed: now the file's pages can be read directly.
    std::vector<std::pair<std::string, RecordShape>> shapes;
    for (size_t t = 0; t < kTableCount; ++t) {
        TableRead& table = read.tables[t];
        if (!table.present) {
            // The schema is unreadable: the layout Vantry creates.
            table.shape = {static_cast<int>(kTables[t].fields.size()) + 1, 0};
            table.positions.clear();
            for (size_t f = 0; f < kTables[t].fields.size(); ++f) {
                table.positions.push_back(static_cast<int>(f) + 1);
            }
        }
        shapes.emplace_back(kTables[t].name, table.shape);
    }
    const PageScan scan = scanPages(path, shapes);
    report.headerDamaged = scan.headerDamaged;

    Merged merged[kTableCount];
    for (size_t t = 0; t < kTableCount; ++t) {
        const std::string lower = toLowerAscii(kTables[t].name);
        merged[t] = merge(read.tables[t], scan.tables[t], scan, scan.sequences, lower);
        report.unreadablePages += scan.tables[t].unreadablePages;
    }
    report.categories = static_cast<long long>(merged[0].rows.size());
    report.routines = static_cast<long long>(merged[1].rows.size());
    report.categoriesLost = merged[0].lost;
    report.routinesLost = merged[1].lost;
    report.complete = merged[0].complete && merged[1].complete;

    const std::string rebuilt = path + ".salvage";
    auto removeRebuilt = [&] {
        removeFileQuietly(rebuilt);
        removeFileQuietly(rebuilt + "-journal");
    };
    try {
        writeLibrary(rebuilt, merged, read.languages);
    } catch (const Error& e) {
        removeRebuilt();
        throw Error(e.number(), "The repaired library " + rebuilt +
                                    " could not be written: " + e.description());
    }
    try {
        report.damagedCopy = replaceDamaged(path, rebuilt);
    } catch (...) {
        removeRebuilt();
        throw;
    }
    return report;
}

}  // namespace vantry
