#include "library/RepairJob.h"

#include <sqlite3.h>

#include "library/Database.h"
#include "library/DatabaseFile.h"
#include "library/Error.h"
#include "library/FileOps.h"
#include "library/LibraryFile.h"
#include "library/Statement.h"

namespace vantry {

RepairJob::RepairJob(std::string libraryPath)
    : library_(realPathOf(libraryPath)),
      backup_(BackupFileOf(library_)),
      temporary_(TemporaryFileOf(library_)) {}

RepairJob::~RepairJob() {
    release();
}

void RepairJob::requireLock() const {
    if (!lock_.held()) {
        throw Error(Error::InvalidArgument,
                    "The library " + library_ + " is not held for the repair.");
    }
}

void RepairJob::lockExclusive() {
    if (lock_.held())
        return;
    const PathInfo library = pathInfo(library_);
    if (!library.exists()) {
        throw Error(Error::FileNotFound, "Could not find the library file " + library_ + ".");
    }
    // Before anything reads it: a device or a folder is no library (a copy of /dev/zero would
    // fill the disk).
    if (!library.isFile()) {
        throw Error(Error::NotALibrary, "The library " + library_ + " is not a file.");
    }
    switch (lock_.acquire(library_, true)) {
        case InUseLock::Result::Locked:
            break;
        case InUseLock::Result::InUse:
            throw Error(Error::InUse, "The library " + library_ + " is open in another program.");
        case InUseLock::Result::Unavailable:
            throw Error(Error::LockUnavailable,
                        "The library " + library_ +
                            " cannot be locked for the repair: " + lock_.errorText() + ".");
    }
    try {
        // The first read rolls back a journal that a crash left behind, and reads a log another
        // program left, once each is known to belong to the library and copies are kept.
        sides_.secure(library_, lock_.sqliteLockHeld());
        holdWrites();
    } catch (...) {
        lock_.release();
        throw;
    }
}

void RepairJob::holdWrites() {
    sqlite3* db = openConnection(library_, SQLITE_OPEN_READWRITE);
    // The first read: a journal is rolled back, a log read. Whatever the log holds goes into the
    // file now, so that the backup and the repair, which read the file alone, see it.
    const bool read = sqlite3_exec(db, "SELECT count(*) FROM sqlite_schema", nullptr, nullptr,
                                   nullptr) == SQLITE_OK;
    sides_.settle(db, notices_);
    if (read && inWalMode(db)) {
        sqlite3_close_v2(db);
        throw Error(Error::InUse, "The library " + library_ +
                                      " is in use by another program, which keeps its changes in " +
                                      library_ + "-wal; try again when that program has ended.");
    }
    if (sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK &&
        sqlite3_exec(db, "SELECT count(*) FROM sqlite_schema", nullptr, nullptr, nullptr) ==
            SQLITE_OK) {
        dropHold();
        hold_ = db;
        return;
    }
    const int code = sqlite3_extended_errcode(db);
    const int primary = code & 0xff;
    const std::string message = sqlite3_errmsg(db);
    sqlite3_close_v2(db);
    if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED) {
        throw Error(Error::InUse,
                    "The library " + library_ + " is in use by another program (" + message + ").");
    }
    // A damaged file goes on to the repair; a file no one may write needs no hold.
    if (primary != SQLITE_CORRUPT && primary != SQLITE_NOTADB && primary != SQLITE_READONLY) {
        throw Error(code, "Cannot read the library " + library_ + " (" + message + ").");
    }
}

void RepairJob::dropHold() {
    if (hold_) {
        sqlite3_close_v2(hold_);  // ends its transaction, which wrote nothing
        hold_ = nullptr;
    }
}

void RepairJob::backup() {
    requireLock();
    const std::string fresh = backup_ + ".new";
    removeFile(fresh);
    copyDatabaseDurably(library_, fresh);
    try {
        renameFile(fresh, backup_);
    } catch (...) {
        removeFileQuietly(fresh);
        throw;
    }
    syncFolderOf(backup_);
}

RepairReport RepairJob::repair() {
    requireLock();
    RepairReport report = RepairDatabase(library_);
    // A rebuilt library is a new file: the hold moves to it.
    if (report.damaged)
        holdWrites();
    // A sound file the program would still refuse (triggers, a Counter that is no integer key)
    // is not reported as repaired: the program's own check says why.
    Database::open(library_, Database::Mode::Shared, Database::Lock::None)->close();
    return report;
}

void RepairJob::removeTemporary() {
    requireLock();
    removeFile(temporary_ + "-journal");
    removeFile(temporary_);
}

void RepairJob::compact() {
    requireLock();
    CompactDatabase(library_, temporary_);
}

void RepairJob::replace() {
    requireLock();
    syncFile(temporary_);
    setFileMode(temporary_, fileMode(library_));
    renameFile(temporary_, library_);
    syncFolderOf(library_);
}

void RepairJob::release() {
    dropHold();
    lock_.release();
}

}  // namespace vantry
