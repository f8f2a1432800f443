/*
 * Builds SQLite libraries with known rows and records what they hold and on which pages. fill
 * writes each row both to the database and to a map, then deletes some from both, so the maps
 * describe the live rows. sampleLibrary does this once per process, pairs the rows with pages
 * through dbstat and reads them back as a check; makeLibrary runs the same fill on tables it
 * creates itself. The contents come from one generator with a fixed seed, so adding, removing or
 * reordering a draw changes the data that follows.
 */
#include "library/tests/RepairFixture.h"

#include <sqlite3.h>

#include <fstream>
#include <random>
#include <stdexcept>

#include "library/Database.h"
#include "library/Statement.h"
#include "tests/TestSupport.h"

namespace vantry::test {

namespace {

// Indexed by whether the table is Routine. The order must match the fields that routineFields
// fills, since insertRow and readRows go by position.
const char* const kColumns[2] = {"Category", "Category, Routine, Description, Snippet"};

std::string randomText(std::mt19937& rng, size_t length) {
    static const char alphabet[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 ()=+-*/.,;:'\"\t";
    std::string text;
    text.reserve(length);
    for (size_t i = 0; i < length; ++i) {
        // Every 60th step adds two bytes instead of one, so the result can be longer than asked: a
        // length of 120 gives 122 bytes.
        if (i % 60 == 59) {
            text += "\r\n";
            continue;
        }
        // The size of the array includes its closing NUL, which the -1 keeps out of the text.
        text += alphabet[rng() % (sizeof alphabet - 1)];
    }
    return text;
}

// Lengths are passed explicitly, so NUL bytes inside a value survive. Any type other than NULL and
// BLOB is bound as UTF-8 text.
void bindStored(sqlite3_stmt* stmt, int index, const StoredValue& v) {
    if (v.type == SQLITE_NULL) {
        sqlite3_bind_null(stmt, index);
    } else if (v.type == SQLITE_BLOB) {
        sqlite3_bind_blob64(stmt, index, v.bytes.data(), v.bytes.size(), SQLITE_TRANSIENT);
    } else {
        sqlite3_bind_text64(stmt, index, v.bytes.data(), v.bytes.size(), SQLITE_TRANSIENT,
                            SQLITE_UTF8);
    }
}

StoredValue text(std::string bytes) {
    return {SQLITE_TEXT, std::move(bytes)};
}

// The routines of the sample: varied sizes, some longer than a page, some odd bytes.
std::vector<StoredValue> routineFields(std::mt19937& rng, long long i,
                                       const std::vector<StoredValue>& categories, bool plainUtf8) {
    // The fields start as NULL, the default of StoredValue; f[2] stays so for every 11th routine.
    std::vector<StoredValue> f(4);
    f[0] = categories[rng() % categories.size()];
    std::string name = "Routine " + std::to_string(i);
    // The explicit length of 9 keeps the NUL byte and what follows it; without it the string would
    // end at "Rou".
    if (!plainUtf8 && i % 97 == 0)
        name = std::string("Rou\0tine ", 9) + std::to_string(i);
    if (!plainUtf8 && i % 89 == 0)
        name = "\xff\xfe not UTF-8 " + std::to_string(i);
    // Used even when plainUtf8 is set, because these bytes are well formed. The literal is split
    // before the "e", which would otherwise be read as another hex digit of \x9f.
    if (i % 53 == 0)
        name =
            "Gr\xc3\xbc\xc3\x9f"
            "e \xe2\x82\xac " +
            std::to_string(i);
    f[1] = text(name);
    if (i % 11 != 0)
        f[2] = text(randomText(rng, rng() % 400));
    // Long text wins over the blob case: routine 481, a multiple of both 37 and 13, gets text of
    // at least 4000 bytes.
    if (i % 37 == 0) {
        f[3] = text(randomText(rng, 4000 + rng() % 26000));
    } else if (!plainUtf8 && i % 13 == 0) {
        std::string blob(100 + rng() % 2900, '\0');
        for (char& c : blob) c = static_cast<char>(rng());
        f[3] = {SQLITE_BLOB, blob};
    } else {
        f[3] = text(randomText(rng, 20 + rng() % 1480));
    }
    return f;
}

// Inserts one row under a given counter. Field i is bound to parameter i + 2, so a category uses
// INSERT INTO Category(Counter, Category) VALUES(?1, ?2).
void insertRow(sqlite3* db, const std::string& table, long long counter,
               const std::vector<StoredValue>& fields) {
    std::string sql = "INSERT INTO " + table + "(Counter, " + kColumns[table == "Routine" ? 1 : 0] +
                      ") VALUES(?1";
    for (size_t i = 0; i < fields.size(); ++i) sql += ", ?" + std::to_string(i + 2);
    sql += ")";
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
        throw std::runtime_error(sqlite3_errmsg(db));
    }
    sqlite3_bind_int64(stmt, 1, counter);
    for (size_t i = 0; i < fields.size(); ++i) bindStored(stmt, static_cast<int>(i) + 2, fields[i]);
    const int rc = sqlite3_step(stmt);
    // Finalized before the result is checked, so a throw does not leak the statement; the
    // connection still holds the error of the failed step.
    sqlite3_finalize(stmt);
    if (rc != SQLITE_DONE)
        throw std::runtime_error(sqlite3_errmsg(db));
}

// Fills an empty library: categories, count routines, then the deletions.
void fill(sqlite3* db, int count, bool plainUtf8, StoredRows& categories, StoredRows& routines,
          std::set<long long>& deletedCategories, std::set<long long>& deletedRoutines) {
    std::mt19937 rng(20240611);
    // Must be off before the deletions, or SQLite would overwrite the deleted content with zeros.
    exec(db, "PRAGMA secure_delete=OFF");
    std::vector<StoredValue> names;
    for (int i = 1; i <= 12; ++i) names.push_back(text("Category " + std::to_string(i)));
    names.push_back(text("O'Brien's tools"));
    // A NULL category, the 14th name, so some routines have no category. Counters are the index
    // plus one.
    names.push_back(StoredValue{});
    exec(db, "BEGIN");
    for (size_t i = 0; i < names.size(); ++i) {
        const long long counter = static_cast<long long>(i) + 1;
        insertRow(db, "Category", counter, {names[i]});
        categories[counter] = {names[i]};
    }
    auto addRoutines = [&](long long from, long long to) {
        for (long long i = from; i <= to; ++i) {
            auto fields = routineFields(rng, i, names, plainUtf8);
            insertRow(db, "Routine", i, fields);
            routines[i] = fields;
        }
    };
    addRoutines(1, count);
    exec(db, "COMMIT");

    // The counter may already be gone. The DELETE then changes nothing and erase returns 0, so the
    // deleted sets hold only rows that once existed.
    auto remove = [&](const std::string& table, long long counter) {
        exec(db, "DELETE FROM " + table + " WHERE Counter = " + std::to_string(counter));
        StoredRows& rows = table == "Routine" ? routines : categories;
        if (rows.erase(counter))
            (table == "Routine" ? deletedRoutines : deletedCategories).insert(counter);
    };
    exec(db, "BEGIN");
    // For 3000 routines this makes 250 draws from 1 to 2995; repeated draws mean that fewer rows
    // may go.
    for (int n = 0; n < count / 12; ++n) remove("Routine", 1 + rng() % (count - 5));
    // A run of neighbours, 1200 to 1260 for a count of 3000, which can empty whole leaf pages
    // because the table is stored in counter order.
    for (long long c = count * 2 / 5; c <= count * 2 / 5 + count / 50; ++c) remove("Routine", c);
    for (long long c = count - 4; c <= count; ++c) remove("Routine", c);
    // Routines store the category's name, not its counter, so those that used a removed category
    // keep its text.
    remove("Category", 5);
    remove("Category", static_cast<long long>(names.size()));
    exec(db, "COMMIT");
    // A few more, on pages freed by the deletions, then the newest taken away again.
    exec(db, "BEGIN");
    // With a count of 3000 this adds 3001 to 3020 and the next line removes 3018 to 3020, leaving
    // 3017 as the highest live counter.
    addRoutines(count + 1, count + 20);
    for (long long c = count + 18; c <= count + 20; ++c) remove("Routine", c);
    exec(db, "COMMIT");
}

// Maps each row of a table to the pages it is stored on, from SQLite's dbstat table.
void mapPages(sqlite3* db, const std::string& table, const StoredRows& rows,
              std::map<long long, std::set<unsigned>>& pages, std::vector<unsigned>& leaves,
              std::map<long long, unsigned>& firstOverflow) {
    Statement stat(db,
                   "SELECT path, pageno, pagetype, ncell FROM dbstat WHERE name = ?1 "
                   "ORDER BY path");
    stat.bind(1, table);
    std::vector<long long> counters;
    // The map iterates in ascending counter order, the same order in which the cells lie on the
    // table's leaves. Rows and cells can therefore be paired by position, provided rows holds
    // exactly the live rows.
    for (const auto& [counter, fields] : rows) counters.push_back(counter);
    std::map<std::string, size_t> leafStart;  // leaf path -> index of its first row
    size_t next = 0;
    std::vector<std::pair<std::string, unsigned>> overflow;
    while (stat.step()) {
        const std::string path = stat.columnText(0).text();
        const auto page = static_cast<unsigned>(stat.columnInt64(1));
        const std::string type = stat.columnText(2).text();
        if (type == "leaf") {
            leaves.push_back(page);
            // Noted before the cells are counted, so an overflow path can be turned back into a
            // row index later.
            leafStart[path] = next;
            for (long long i = 0; i < stat.columnInt64(3); ++i) {
                if (next >= counters.size())
                    throw std::runtime_error("dbstat: more cells than rows");
                pages[counters[next++]].insert(page);
            }
        } else if (type == "overflow") {
            // Set aside until every leaf is known, so the lookup below does not depend on how
            // overflow and leaf paths sort.
            overflow.emplace_back(path, page);
        }
    }
    if (next != counters.size())
        throw std::runtime_error("dbstat: fewer cells than rows");
    for (const auto& [path, page] : overflow) {
        // An overflow path is the leaf's path, the cell number, a plus sign and the position in
        // the chain, with the numbers in hex. For "/01a/003+000000" the leaf is "/01a/" and the
        // cell is 3; if that leaf starts at row 240, the page belongs to counters[243] and is the
        // first of its chain.
        const size_t slash = path.rfind('/');
        const size_t plus = path.find('+', slash);
        const size_t cell = std::stoul(path.substr(slash + 1, plus - slash - 1), nullptr, 16);
        const long long counter = counters[leafStart.at(path.substr(0, slash + 1)) + cell];
        pages[counter].insert(page);
        if (std::stoul(path.substr(plus + 1), nullptr, 16) == 0)
            firstOverflow[counter] = page;
    }
}

SampleLibrary buildSample() {
    SampleLibrary s;
    TempDir dir;
    const std::string path = dir.file("sample.mdb");
    CreateLibrary(path);
    {
        sqlite3* db = openConnection(path, SQLITE_OPEN_READWRITE);
        ConnectionGuard guard(db);
        fill(db, 3000, false, s.categories, s.routines, s.deletedCategories, s.deletedRoutines);
    }
    {
        sqlite3* db = openConnection(path, SQLITE_OPEN_READONLY);
        ConnectionGuard guard(db);
        Statement seq(db, "SELECT name, seq FROM sqlite_sequence");
        // sqlite_sequence keeps the highest counter ever used per AUTOINCREMENT table, so deleted
        // rows still count here.
        while (seq.step()) {
            (seq.columnText(0).text() == "Routine" ? s.routineSequence : s.categorySequence) =
                seq.columnInt64(1);
        }
        seq.reset();
        Statement root(db, "SELECT rootpage FROM sqlite_schema WHERE name = ?1");
        root.bind(1, std::string("Routine"));
        root.step();
        s.routineRoot = static_cast<unsigned>(root.columnInt64(0));
        // SQLite refuses to bind to a statement that has been stepped and not reset.
        root.reset();
        root.bind(1, std::string("Category"));
        root.step();
        s.categoryRoot = static_cast<unsigned>(root.columnInt64(0));
        root.reset();
        Statement index(db, "SELECT pageno FROM dbstat WHERE name = 'RoutineName'");
        while (index.step())
            s.routineNameIndexPages.push_back(static_cast<unsigned>(index.columnInt64(0)));
        index.reset();
        Statement size(db, "PRAGMA page_size");
        size.step();
        s.pageSize = static_cast<unsigned>(size.columnInt64(0));
        size.reset();
        // mapPages needs somewhere to put these; the sample does not keep them for categories.
        std::vector<unsigned> categoryLeaves;
        std::map<long long, unsigned> categoryOverflow;
        mapPages(db, "Category", s.categories, s.categoryPages, categoryLeaves, categoryOverflow);
        mapPages(db, "Routine", s.routines, s.routinePages, s.routineLeaves,
                 s.routineFirstOverflow);
    }
    // Confirms through a fresh read that the maps match the file before tests rely on them.
    if (readRows(path, "Routine") != s.routines || readRows(path, "Category") != s.categories) {
        throw std::runtime_error("the sample library does not hold what was written");
    }
    s.bytes = readFile(path);
    return s;
}

}  // namespace

const SampleLibrary& sampleLibrary() {
    // Built on the first call and shared afterwards. If buildSample throws, nothing is kept and
    // the next call tries again.
    static const SampleLibrary sample = buildSample();
    return sample;
}

StoredRows makeLibrary(const std::string& path, int pageSize, const std::string& encoding,
                       int count) {
    sqlite3* db = openConnection(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    ConnectionGuard guard(db);
    // The tables as another tool might make them: no collations, no indexes.
    exec(db, "PRAGMA page_size=" + std::to_string(pageSize));
    exec(db, "PRAGMA encoding='" + encoding + "'");
    exec(db,
         "CREATE TABLE Category(Counter INTEGER PRIMARY KEY AUTOINCREMENT, Category TEXT);"
         "CREATE TABLE Routine(Counter INTEGER PRIMARY KEY AUTOINCREMENT, Category TEXT, "
         "Routine TEXT, Description TEXT, Snippet TEXT)");
    StoredRows categories, routines;
    std::set<long long> deletedCategories, deletedRoutines;
    // Any encoding but "UTF-8" gets plain text only, since bytes that are not UTF-8 would not
    // survive the conversion to UTF-16 and the returned rows would differ from the stored ones.
    fill(db, count, encoding != "UTF-8", categories, routines, deletedCategories, deletedRoutines);
    return routines;
}

StoredRows readRows(const std::string& path, const std::string& table) {
    sqlite3* db = openConnection(path, SQLITE_OPEN_READONLY);
    ConnectionGuard guard(db);
    const std::string sql = "SELECT Counter, " + std::string(kColumns[table == "Routine" ? 1 : 0]) +
                            " FROM " + table + " ORDER BY Counter";
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
        throw std::runtime_error(sqlite3_errmsg(db));
    }
    StoredRows rows;
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        std::vector<StoredValue> fields;
        for (int i = 1; i < sqlite3_column_count(stmt); ++i) {
            StoredValue v;
            // Asked before the value is fetched, because a conversion by the fetch can make the
            // reported type meaningless.
            v.type = sqlite3_column_type(stmt, i);
            if (v.type == SQLITE_BLOB) {
                // A zero-length blob comes back as a null pointer, hence the fallback to an empty
                // string.
                const auto* b = static_cast<const char*>(sqlite3_column_blob(stmt, i));
                v.bytes.assign(b ? b : "", static_cast<size_t>(sqlite3_column_bytes(stmt, i)));
            } else if (v.type != SQLITE_NULL) {
                // The text is fetched before its length, so that the byte count is that of the
                // UTF-8 form even in a UTF-16 library.
                const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
                v.bytes.assign(t ? t : "", static_cast<size_t>(sqlite3_column_bytes(stmt, i)));
            }
            fields.push_back(std::move(v));
        }
        rows[sqlite3_column_int64(stmt, 0)] = std::move(fields);
    }
    sqlite3_finalize(stmt);
    if (rc != SQLITE_DONE)
        throw std::runtime_error(sqlite3_errmsg(db));
    return rows;
}

std::string integrityCheck(const std::string& path) {
    sqlite3* db = openConnection(path, SQLITE_OPEN_READONLY);
    ConnectionGuard guard(db);
    Statement check(db, "PRAGMA integrity_check");
    return check.step() ? check.columnText(0).textOrEmpty() : std::string();
}

namespace {
long long insertAndReturnCounter(const std::string& path, const std::string& sql) {
    sqlite3* db = openConnection(path, SQLITE_OPEN_READWRITE);
    ConnectionGuard guard(db);
    exec(db, sql);
    // The last rowid belongs to the connection, so it is read before the guard goes out of scope.
    // Counter is the INTEGER PRIMARY KEY and so is the rowid itself.
    return sqlite3_last_insert_rowid(db);
}
}  // namespace

long long insertRoutine(const std::string& path) {
    return insertAndReturnCounter(path,
                                  "INSERT INTO Routine(Category, Routine, Description, Snippet) "
                                  "VALUES('Category 1', 'New', 'After the repair', 'x = 1')");
}

long long insertCategory(const std::string& path) {
    return insertAndReturnCounter(path, "INSERT INTO Category(Category) VALUES('New')");
}

void overwrite(const std::string& path, unsigned long long offset, size_t length, bool zeros) {
    std::string bytes(length, '\0');
    if (!zeros) {
        // Seeded with the offset, so the same call damages a file in the same way each time.
        std::mt19937 rng(static_cast<unsigned>(offset));
        for (char& c : bytes) c = static_cast<char>(rng());
    }
    // Opening for both input and output keeps the existing content and does not create a missing
    // file. A failed open leaves the stream in a failed state, which the check after the write
    // reports.
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(static_cast<std::streamoff>(offset));
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!file)
        throw std::runtime_error("cannot overwrite " + path);
}

}  // namespace vantry::test
