/*
 * Creates, opens and checks library files and hands out Recordsets over their two tables.
 * Database::open leads to openForWriting or openReadOnly; each takes the in-use lock if asked to,
 * looks at what lies beside the file, connects through openConnection and runs checkSchema, which
 * also fills the column lists that openRecordset passes on. That order matters: SQLite applies a
 * journal by itself once it reads the file, so the side files must be dealt with first, and under
 * the lock. Closing goes the other way, connection first and lock last.
 */
#include "library/Database.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "library/AsciiCase.h"
#include "library/Error.h"
#include "library/FileOps.h"
#include "library/HotJournal.h"
#include "library/SideFiles.h"
#include "library/Statement.h"
#include "library/WriteStamp.h"

namespace vantry {

namespace {

// How long SQLite keeps trying for a lock held by another connection before it reports
// SQLITE_BUSY.
constexpr int kBusyTimeoutMs = 5000;

// A routine refers to its category by name, not by Counter, and nothing in the schema ties the two
// tables together. AUTOINCREMENT keeps the Counter of a deleted row from being given out again.
const char* const kSchema = R"sql(
CREATE TABLE Category(Counter INTEGER PRIMARY KEY AUTOINCREMENT, Category TEXT COLLATE NOCASE);
CREATE TABLE Routine(Counter INTEGER PRIMARY KEY AUTOINCREMENT, Category TEXT COLLATE NOCASE,
                     Routine TEXT COLLATE NOCASE, Description TEXT, Snippet TEXT);
)sql";

// Indexes that keep the tree's load and the lookups fast; also created in libraries made by
// other tools, which may lack them.
const char* const kIndexes = R"sql(
CREATE INDEX IF NOT EXISTS CategoryName ON Category(Category COLLATE NOCASE);
CREATE INDEX IF NOT EXISTS RoutineCategoryName ON Routine(Category COLLATE NOCASE, Routine COLLATE NOCASE);
CREATE INDEX IF NOT EXISTS RoutineName ON Routine(Routine COLLATE NOCASE);
)sql";

// Written to user_version in new libraries. checkSchema does not read it; it judges a file by its
// tables and columns.
constexpr int kSchemaVersion = 1;

// Turns an engine error met while reading the library at open into a message a user can act on.
[[noreturn]] void throwOpenError(sqlite3* db, const std::string& path) {
    // Code and message are both taken at once, as a further call on db could replace them.
    int code = sqlite3_extended_errcode(db);
    std::string message = sqlite3_errmsg(db);
    // The low byte of an extended code is its primary code: SQLITE_BUSY_RECOVERY is 261, and 261 &
    // 0xff is 5, SQLITE_BUSY. The Error still carries the extended code.
    switch (code & 0xff) {
        case SQLITE_NOTADB:
            throw Error(code, "The file " + path + " is not a Vantry library (" + message + ").");
        case SQLITE_CORRUPT:
            throw Error(code, "The library " + path + " is damaged (" + message + ").");
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
            throw Error(code,
                        "The library " + path + " is locked by another program (" + message + ").");
        case SQLITE_CANTOPEN:
            throw Error(code, "The library " + path + " cannot be opened (" + message + ").");
        default:
            throw Error(code, "The library " + path + " cannot be read (" + message + ").");
    }
}

}  // namespace

// The caller owns the handle returned and has to close it.
sqlite3* openConnection(const std::string& path, int flags) {
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        // SQLite usually gives a handle even when the open fails, and the details live in it, so
        // the Error is built before the close. With no handle, rc alone has to do, and closing
        // null does nothing.
        Error error(db ? sqlite3_extended_errcode(db) : rc,
                    "The library " + path + " cannot be opened (" +
                        (db ? sqlite3_errmsg(db) : sqlite3_errstr(rc)) + ").");
        sqlite3_close(db);
        throw error;
    }
    sqlite3_extended_result_codes(db, 1);
    // Defensive mode refuses SQL that could corrupt the file. The three settings after it keep the
    // file's own schema from acting: triggers and views are off, and its expressions may use only
    // functions marked as innocuous.
    sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_VIEW, 0, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    sqlite3_exec(db, "PRAGMA synchronous=FULL", nullptr, nullptr, nullptr);
    return db;
}

std::string sqliteUri(const std::string& path, const char* parameters) {
    std::string uri = "file:";
    static const char hex[] = "0123456789ABCDEF";
    for (unsigned char c : path) {
        // These characters would end the path or start an escape within a URI. "a?b" with
        // "immutable=1" becomes "file:a%3Fb?immutable=1". c is unsigned so that UTF-8 bytes do not
        // pass as less than 0x20.
        if (c == '%' || c == '?' || c == '#' || c < 0x20) {
            uri += '%';
            uri += hex[c >> 4];
            uri += hex[c & 15];
        } else {
            uri += static_cast<char>(c);
        }
    }
    return uri + "?" + parameters;
}

sqlite3* openForReading(const std::string& path) {
    // Checked before connecting, because SQLite would otherwise roll the journal back on its own
    // at the first read.
    const JournalCheck journal = secureHotJournal(realPathOf(path));
    if (journal.outcome == JournalCheck::Outcome::MovedAside)
        throwJournalMovedAside(path, journal);
    try {
        return openConnection(path, SQLITE_OPEN_READWRITE);
    } catch (const Error& e) {
        const long primary = e.number() & 0xff;
        // Only errors that can mean the file is not writable lead to the read-only attempt; others
        // go to the caller.
        if (primary != SQLITE_CANTOPEN && primary != SQLITE_READONLY && primary != SQLITE_PERM) {
            throw;
        }
    }
    return openConnection(path, SQLITE_OPEN_READONLY);
}

void CreateLibrary(const std::string& path) {
    if (pathExists(path)) {
        throw Error(Error::InvalidArgument,
                    "The file " + path + " already exists; it is not replaced.");
    }
    sqlite3* db = openConnection(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    ConnectionGuard guard(db);
    // Set before the transaction starts, as SQLite does not change the journal mode inside one.
    exec(db, "PRAGMA journal_mode=DELETE");
    // Tables, indexes, version and id are committed together, so no library is left with only some
    // of them.
    Transaction tx(db);
    exec(db, kSchema);
    exec(db, kIndexes);
    exec(db, "PRAGMA user_version=" + std::to_string(kSchemaVersion));
    // SQLite keeps application_id as a signed 32-bit number, so a stamp of 0x80000001 is written
    // as -2147483647.
    exec(db, "PRAGMA application_id=" + std::to_string(static_cast<int32_t>(newLibraryStamp())));
    tx.commit();
}

std::unique_ptr<Database> Database::open(const std::string& path, Mode mode, Lock lock) {
    std::error_code ec;
    // Links are followed. Something that exists but is no regular file, such as a folder, gets an
    // error of its own.
    if (!std::filesystem::is_regular_file(path, ec)) {
        if (std::filesystem::exists(path, ec)) {
            throw Error(Error::NotALibrary, "The library " + path + " is not a file.");
        }
        throw Error(Error::FileNotFound, "Could not find the library file " + path + ".");
    }
    // make_unique cannot reach the private constructor. If the open throws, the destructor closes
    // the connection and releases the lock.
    std::unique_ptr<Database> database(new Database);
    database->path_ = path;
    if (mode == Mode::ReadOnly) {
        database->openReadOnly(lock);
    } else {
        database->openForWriting(mode, lock);
    }
    return database;
}

namespace {

[[noreturn]] void throwInUse(const std::string& path, bool exclusive) {
    throw Error(Error::InUse, exclusive
                                  ? "The library " + path + " is open in another program."
                                  : "The library " + path +
                                        " is in use by another program (a repair is running); "
                                        "try again when it has finished.");
}

}  // namespace

void Database::openForWriting(Mode mode, Lock lock) {
    const bool exclusive = mode == Mode::Exclusive;
    if (lock == Lock::Take) {
        // An exclusive open cannot do without the lock, while a shared one may. throwInUse does
        // not return, so the InUse case does not run on into the next.
        switch (lock_.acquire(path_, exclusive)) {
            case InUseLock::Result::Locked:
                break;
            case InUseLock::Result::InUse:
                throwInUse(path_, exclusive);
            case InUseLock::Result::Unavailable:
                if (exclusive) {
                    throw Error(Error::LockUnavailable,
                                "The library " + path_ + " cannot be opened for exclusive use: " +
                                    lock_.errorText() + ".");
                }
                break;  // a read-only folder: go on without the lock
        }
    }
    // SQLite keeps the journal and the log beside the real file. They are looked at by the
    // first connection of the process only: a later one would find the first one's own.
    SideFiles sides;
    const std::string real = realPathOf(path_);
    // With Lock::None nothing was acquired through lock_, so only the journal is checked, and one
    // that was moved aside stops the open.
    if (lock == Lock::None) {
        const JournalCheck journal = secureHotJournal(real);
        if (journal.outcome == JournalCheck::Outcome::MovedAside)
            throwJournalMovedAside(path_, journal);
    } else if (lock_.firstInProcess()) {
        sides.secure(real, lock_.sqliteLockHeld());
    }
    db_ = openConnection(path_, SQLITE_OPEN_READWRITE);
    try {
        // The inner try lets sides have its say on a failed schema check; the outer one closes the
        // connection and gives up the lock whatever the error was. settle runs after checkSchema,
        // so a file that is no library is turned away before it.
        try {
            checkSchema();
        } catch (const Error& e) {
            sides.rethrow(e);
        }
        sides.settle(db_, notices_);
        ensureIndexes();
    } catch (...) {
        close();
        throw;
    }
}

void Database::openReadOnly(Lock lock) {
    // Only InUse stops a reader; without a lock to be had, the open goes on.
    if (lock == Lock::Take &&
        lock_.acquire(path_, InUseLock::Kind::Reading) == InUseLock::Result::InUse)
        throwInUse(path_, false);
    const std::string real = realPathOf(path_);
    const ReadAccess access = readOnlyAccess(real, lock_.sqliteLockHeld());
    // With immutable=1 SQLite takes no locks and ignores any journal or log, which is right only
    // while nobody changes the file. The parameter needs a URI, hence the encoded path and
    // SQLITE_OPEN_URI.
    if (access == ReadAccess::Immutable) {
        db_ =
            openConnection(sqliteUri(real, "immutable=1"), SQLITE_OPEN_READONLY | SQLITE_OPEN_URI);
    } else {
        db_ = openConnection(path_, SQLITE_OPEN_READONLY);
    }
    try {
        checkSchema();
    } catch (...) {
        close();
        throw;
    }
}

Database::~Database() {
    close();
}

void Database::close() {
    if (db_) {
        // Every cursor is closed by its owner first; v2 defers the close if one is left over.
        sqlite3_close_v2(db_);
        db_ = nullptr;
    }
    // Runs even without a connection, because an open can fail after taking the lock. A second
    // close finds db_ null and only releases again.
    lock_.release();
}

// Also true for a library opened read-write whose file cannot be written, since SQLite then falls
// back to reading. False once closed.
bool Database::isReadOnly() const {
    return db_ && sqlite3_db_readonly(db_, "main") == 1;
}

// Accepts a file only if both tables are real tables with the required columns and an integer key.
// Further columns are allowed and are kept in the lists in declared order.
void Database::checkSchema() {
    struct Expected {
        Table table;
        std::vector<std::string> required;
        std::vector<std::string>* columns;
    };
    const Expected expected[] = {
        {Table::Category, {"Counter", "Category"}, &categoryColumns_},
        {Table::Routine,
         {"Counter", "Category", "Routine", "Description", "Snippet"},
         &routineColumns_},
    };
    // The first read of the file: a file that is no database, or is damaged, fails here.
    long long triggerCount = 0;
    try {
        Statement triggers(db_, "SELECT count(*) FROM sqlite_schema WHERE type = 'trigger'");
        triggers.step();
        triggerCount = triggers.columnInt64(0);
    } catch (const Error&) {
        throwOpenError(db_, path_);
    }
    // Triggers are switched off on the connection, so saving to such a library would leave out
    // whatever they are meant to do.
    if (triggerCount > 0) {
        throw Error(Error::NotALibrary, "The library " + path_ +
                                            " holds triggers, which Vantry does not run; it was "
                                            "not opened.");
    }
    for (const Expected& e : expected) {
        const std::string name = tableName(e.table);
        Statement kind(db_, "SELECT type, sql FROM sqlite_schema WHERE name = ? COLLATE NOCASE");
        kind.bind(1, name);
        if (!kind.step()) {
            throw Error(
                Error::NotALibrary,
                "The file " + path_ + " is not a Vantry library: it has no table " + name + ".");
        }
        std::string sql = kind.columnText(1).textOrEmpty();
        // A virtual table also has the type "table"; only its SQL tells it apart. The first 20
        // characters are enough for the 14 of "CREATE VIRTUAL".
        const std::string head = toUpperAscii(sql.substr(0, 20));
        if (kind.columnText(0).textOrEmpty() != "table" || head.rfind("CREATE VIRTUAL", 0) == 0) {
            throw Error(Error::NotALibrary, "The file " + path_ + " is not a Vantry library: " +
                                                name + " is not a table.");
        }
        kind.reset();
        // The function form of table_info takes the table name as a bound value. pk is the
        // column's place in the primary key, counted from 1, and 0 outside it.
        Statement info(db_, "SELECT name, type, pk FROM pragma_table_info(?)");
        info.bind(1, name);
        e.columns->clear();
        bool counterIsKey = false;
        while (info.step()) {
            std::string column = info.columnText(0).textOrEmpty();
            std::string type = info.columnText(1).textOrEmpty();
            // The type has to be INTEGER because SQLite does not treat an INT primary key as the
            // row id, and so would not number new rows through it.
            if (equalsNoCase(column, "Counter") && info.columnInt64(2) == 1 &&
                equalsNoCase(type, "INTEGER")) {
                counterIsKey = true;
            }
            e.columns->push_back(column);
        }
        for (const std::string& want : e.required) {
            if (std::none_of(e.columns->begin(), e.columns->end(),
                             [&](const std::string& c) { return equalsNoCase(c, want); })) {
                throw Error(Error::NotALibrary, "The file " + path_ +
                                                    " is not a Vantry library: table " + name +
                                                    " has no column " + want + ".");
            }
        }
        if (!counterIsKey) {
            throw Error(Error::NotALibrary, "The file " + path_ + " is not a Vantry library: " +
                                                name + ".Counter is not an INTEGER PRIMARY KEY.");
        }
    }
}

void Database::ensureIndexes() {
    if (isReadOnly())
        return;
    // The names and the count of 3 repeat kIndexes; an index added there has to be added here, or
    // older libraries never receive it.
    Statement check(db_,
                    "SELECT count(*) FROM sqlite_schema WHERE type = 'index' AND name IN "
                    "('CategoryName', 'RoutineCategoryName', 'RoutineName')");
    const bool complete = check.step() && check.columnInt64(0) == 3;
    // Ends this read before a transaction is started on the same connection.
    check.reset();
    if (complete)
        return;
    // A library made by another tool: add our indexes. No data changes; a failure (the file
    // busy, the disk full) only leaves it slower.
    try {
        Transaction transaction(db_);
        exec(db_, kIndexes);
        transaction.commit();
    } catch (const Error&) {
    }
}

// Empty until checkSchema has run. The reference lasts as long as the Database.
const std::vector<std::string>& Database::columns(Table table) const {
    return table == Table::Category ? categoryColumns_ : routineColumns_;
}

std::unique_ptr<Recordset> Database::openRecordset(const Query& query) {
    if (!db_)
        throw Error(Error::InvalidArgument, "The library is not open.");
    // The Recordset is given the bare handle, so it has to be gone before the Database is closed.
    return std::make_unique<Recordset>(db_, query, columns(query.table));
}

std::unique_ptr<Recordset> Database::openCategories() {
    return openRecordset(Query{Table::Category, std::nullopt, {"Category"}});
}

std::unique_ptr<Recordset> Database::openRoutines() {
    return openRecordset(Query{Table::Routine, std::nullopt, {"Category", "Routine"}});
}

std::unique_ptr<Recordset> Database::openRoutine(long long counter) {
    // Counter is the key, so at most one row matches and no order is needed.
    return openRecordset(Query{Table::Routine, counter, {}});
}

}  // namespace vantry
