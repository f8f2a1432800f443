#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "library/AsciiCase.h"
#include "library/InUseLock.h"
#include "library/Recordset.h"

struct sqlite3;

namespace vantry {

// An open library. Shared opens take a shared in-use lock (InUseLock), exclusive opens take it
// exclusively and fail at once while any other connection has the library open. Before the
// first connection of the process reads the file, what lies beside it is checked: a journal
// left by an interrupted save and a log (-wal) left by another program are applied only when
// they belong to the file and copies are kept; others are moved aside. The connection then
// puts a library left in WAL mode back into rollback-journal mode, unless another program has
// it open. ReadOnly opens change no byte of any file: they create nothing, move nothing and
// refuse (Error::PendingChanges) a library whose interrupted changes would have to be applied.
class Database {
  public:
    enum class Mode { Shared, Exclusive, ReadOnly };
    enum class Lock { Take, None };  // None: the caller already holds the exclusive lock

    static std::unique_ptr<Database> open(const std::string& path, Mode mode = Mode::Shared,
                                          Lock lock = Lock::Take);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    void close();
    bool isOpen() const { return db_ != nullptr; }
    bool isReadOnly() const;
    // Whether another program (not a connection of this process) has the library open.
    bool openElsewhere() const { return lock_.heldElsewhere(); }
    const std::string& path() const { return path_; }
    sqlite3* handle() const { return db_; }
    // What the open did beside the library that the user should hear of (a log moved aside,
    // copies kept), each a whole sentence or two; empty when nothing happened.
    const std::vector<std::string>& notices() const { return notices_; }

    // Cursors. Names compare and sort with ASCII letters folded; ties fall back to Counter.
    std::unique_ptr<Recordset> openCategories();                // ORDER BY Category
    std::unique_ptr<Recordset> openRoutines();                  // ORDER BY Category, Routine
    std::unique_ptr<Recordset> openRoutine(long long counter);  // WHERE Counter = ?
    std::unique_ptr<Recordset> openRecordset(const Query& query);

    // The table's columns as declared, in order.
    const std::vector<std::string>& columns(Table table) const;

  private:
    Database() = default;
    void openForWriting(Mode mode, Lock lock);
    void openReadOnly(Lock lock);
    void checkSchema();
    void ensureIndexes();

    sqlite3* db_ = nullptr;
    std::string path_;
    InUseLock lock_;
    std::vector<std::string> categoryColumns_;
    std::vector<std::string> routineColumns_;
    std::vector<std::string> notices_;
};

// Opens sqlite3 on path with the library's connection settings (defensive, busy timeout,
// full synchronous writes). Raises the library's error on failure.
sqlite3* openConnection(const std::string& path, int flags);

// An SQLite URI naming the file at path with the given parameters ("immutable=1"), for
// openConnection with SQLITE_OPEN_URI.
std::string sqliteUri(const std::string& path, const char* parameters);

// Opens a closed library for reading it whole: read-write, so that a journal left by a crash is
// rolled back, and read-only when the file cannot be written.
sqlite3* openForReading(const std::string& path);

// Writes a new, empty library with both tables; refuses a path that exists.
void CreateLibrary(const std::string& path);

}  // namespace vantry
