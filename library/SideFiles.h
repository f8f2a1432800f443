#pragma once

#include <string>
#include <vector>

#include "library/HotJournal.h"
#include "library/HotWal.h"

struct sqlite3;

namespace vantry {

class Error;

// What lies beside a library and must be dealt with around the first read of its first
// connection: a journal left by an interrupted save and a log (-wal, with its index -shm) left
// by another program.
class SideFiles {
  public:
    // Before any connection reads the library at path (its real file). live: some connection
    // holds one of SQLite's locks on it (see InUseLock::sqliteLockHeld). Raises the error of
    // throwJournalMovedAside when a journal was moved aside, and Error when a copy cannot be kept.
    void secure(const std::string& path, bool live);

    // After the first read of db (the journal rolled back, the log read): puts a library left in
    // WAL mode back into rollback-journal mode, which writes the log into it, unless another
    // program uses the log (live); then checks the library and removes the copies kept when it
    // is sound and the files were shown to be its own. Appends to notices what the user should
    // hear: files moved aside, copies kept. Once settled, a second call does nothing.
    void settle(sqlite3* db, std::vector<std::string>& notices);

    // The error of a first read that failed after a journal or a log was applied, naming the
    // copies kept.
    [[noreturn]] void rethrow(const Error& error) const;

  private:
    std::string path_;
    bool live_ = false;
    JournalCheck journal_;
    WalCheck wal_;
};

// Whether db's library is in WAL mode (false when that cannot be read).
bool inWalMode(sqlite3* db);

// Puts the library of db into rollback-journal mode if it is in WAL mode, without waiting: a
// connection of another program that uses the log keeps it as it is.
void leaveWalMode(sqlite3* db);

// Whether db's library reads as sound: SQLite's quick check, and our indexes agreeing with
// their tables.
bool librarySound(sqlite3* db);

// How a read-only open reads the library at path (its real file), which changes no byte: as
// usual, or as an immutable file (a library in WAL mode with no log that holds anything, which
// SQLite would otherwise give a new log and index). Raises Error::PendingChanges when a journal
// or a log holds changes that only a write can apply.
enum class ReadAccess { Usual, Immutable };
ReadAccess readOnlyAccess(const std::string& path, bool live);

}  // namespace vantry
