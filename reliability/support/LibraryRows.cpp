/*
 * Reads a library file in two ways so that tests can compare what the program sees with what is
 * stored. readRoutines goes through the program's own Database and cursor, while readContent,
 * integrityCheck and tablePages use RawConnection, a bare SQLite handle. Rows are keyed by Counter
 * in maps, so a comparison does not depend on the order of reading. Failures are thrown as Error,
 * except that integrityCheck turns them into its result text.
 */
#include "reliability/support/LibraryRows.h"

#include <sqlite3.h>

#include "library/Database.h"
#include "library/Error.h"
#include "library/Statement.h"

namespace vantry::reliability {

namespace {

// A plain connection, closed when it goes; no in-use lock and none of the layer's checks.
class RawConnection {
  public:
    RawConnection(const std::string& path, int flags) {
        // SQLite may return a handle even when opening fails. It must be closed here, since the
        // destructor does not run for a constructor that throws, and its message copied first
        // because the handle owns it.
        if (sqlite3_open_v2(path.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
            const std::string message = db_ ? sqlite3_errmsg(db_) : "out of memory";
            sqlite3_close(db_);
            db_ = nullptr;
            throw Error(SQLITE_CANTOPEN, "cannot open " + path + ": " + message);
        }
        // Another connection's lock is waited for, up to five seconds, before a call reports the
        // database as busy.
        sqlite3_busy_timeout(db_, 5000);
    }
    ~RawConnection() { sqlite3_close(db_); }
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;
    sqlite3* get() const { return db_; }

  private:
    sqlite3* db_ = nullptr;
};

// Writes a value as storage class, content and a closing bar: the integer 7 becomes "17|", the
// text "ab" becomes "32:ab|" and NULL becomes "5|". The length before text and blobs keeps a bar
// inside the data from looking like the end of a column, and the class keeps the text 7 apart from
// the number 7.
std::string describeColumn(sqlite3_stmt* statement, int column) {
    const int type = sqlite3_column_type(statement, column);
    std::string out(1, static_cast<char>('0' + type));
    if (type == SQLITE_BLOB || type == SQLITE_TEXT) {
        const auto* data = static_cast<const char*>(sqlite3_column_blob(statement, column));
        const int size = sqlite3_column_bytes(statement, column);
        out += std::to_string(size) + ":";
        // SQLite returns a null pointer for an empty blob; the "0:" already written is then all
        // there is.
        if (data)
            out.append(data, static_cast<size_t>(size));
    } else if (type != SQLITE_NULL) {
        out += reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
    }
    return out + "|";
}

// The first column of the query must be the integer key; it becomes the map key and is left out of
// the described text, which is why the loop starts at 1.
TableRows readTable(sqlite3* db, const std::string& sql) {
    // Statement hands back values as text; the storage class matters here.
    TableRows rows;
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &raw, nullptr) != SQLITE_OK) {
        throwSqlite(db, sqlite3_extended_errcode(db));
    }
    int rc;
    while ((rc = sqlite3_step(raw)) == SQLITE_ROW) {
        std::string row;
        for (int c = 1; c < sqlite3_column_count(raw); ++c) row += describeColumn(raw, c);
        rows[sqlite3_column_int64(raw, 0)] = row;
    }
    // The code is fetched before finalize, and the statement finalized before any throw, so an
    // error neither loses its cause nor leaks the statement.
    const int code = sqlite3_extended_errcode(db);
    sqlite3_finalize(raw);
    if (rc != SQLITE_DONE)
        throwSqlite(db, code);
    return rows;
}

}  // namespace

RoutineRows readRoutines(const std::string& path) {
    auto db = Database::open(path);
    auto routines = db->openRoutines();
    RoutineRows rows;
    for (; !routines->eof(); routines->moveNext()) {
        RoutineRow row;
        // The order of fields and targets must match, as they are paired by index.
        const Value fields[] = {routines->field("Category"), routines->field("Routine"),
                                routines->field("Description"), routines->field("Snippet")};
        std::string* targets[] = {&row.category, &row.routine, &row.description, &row.snippet};
        for (size_t i = 0; i < 4; ++i) {
            // Kept as a flag because the text alone does not show that a field was NULL; one NULL
            // among the four marks the row.
            row.hasNull |= fields[i].isNull();
            *targets[i] = fields[i].textOrEmpty();
        }
        rows[routines->field("Counter").toInteger()] = row;
    }
    routines->close();
    return rows;
}

LibraryContent readContent(const std::string& path) {
    // Write access lets SQLite roll back a journal left beside the file. Without the create flag,
    // a missing file is an error and not a new empty database.
    RawConnection db(path, SQLITE_OPEN_READWRITE);
    LibraryContent content;
    content.categories = readTable(db.get(), "SELECT Counter, Category FROM Category");
    content.routines =
        readTable(db.get(), "SELECT Counter, Category, Routine, Description, Snippet FROM Routine");
    return content;
}

std::string integrityCheck(const std::string& path) {
    try {
        RawConnection db(path, SQLITE_OPEN_READWRITE);
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db.get(), "PRAGMA integrity_check", -1, &statement, nullptr) !=
            SQLITE_OK) {
            // The message is copied into the returned string before db closes and takes its buffer
            // along.
            return sqlite3_errmsg(db.get());
        }
        std::string findings;
        int rc;
        while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
            const auto* line = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
            findings += (findings.empty() ? "" : "; ") + std::string(line ? line : "");
        }
        // A check that breaks off keeps the findings so far and adds the error that stopped it.
        if (rc != SQLITE_DONE) {
            findings += (findings.empty() ? "" : "; ") + std::string(sqlite3_errmsg(db.get()));
        }
        sqlite3_finalize(statement);
        return findings;
    } catch (const Error& e) {
        return e.description();
    }
}

std::vector<unsigned> tablePages(const std::string& path, const std::string& table,
                                 const std::string& type) {
    RawConnection db(path, SQLITE_OPEN_READONLY);
    // dbstat exists only in an SQLite built with it. It lists indexes by name as well as tables.
    // Declared after db, the statement is finalized before the connection closes.
    Statement pages(db.get(),
                    "SELECT pageno FROM dbstat WHERE name = ? AND pagetype = ? ORDER BY pageno");
    pages.bind(1, table);
    pages.bind(2, type);
    std::vector<unsigned> out;
    while (pages.step()) out.push_back(static_cast<unsigned>(pages.columnInt64(0)));
    return out;
}

}  // namespace vantry::reliability
