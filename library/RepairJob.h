#pragma once

#include <string>

#include "library/InUseLock.h"
#include "library/Repair.h"
#include "library/SideFiles.h"

struct sqlite3;

namespace vantry {

// The file steps of a repair, shared by the repair window and the command line. The files are
// named after the library in its folder (BackupFileOf, TemporaryFileOf): for "vantry.mdb",
// "vantry.bak" (the backup, written as "vantry.bak.new" first) and "vantry.tmp" (the compacted
// copy); for "snips.db", "snips.db.bak" and "snips.db.tmp". The exclusive
// in-use lock is held from lockExclusive until release, so no other program can open the
// library meanwhile; the job's own connections take no lock of their own. Over the same span a
// connection of the job holds SQLite's reserved lock on the library (an open write
// transaction that writes nothing), so no program, Vantry or not and by whatever path, can
// write to the file while it is copied, rebuilt and replaced. A library reached through a
// symbolic link is the file the link points to: that file is repaired, its files are named
// beside it, and the link stays a link.
//
// Every step raises Error on failure and leaves the library byte for byte as it was or
// completely replaced; a failed backup never destroys the previous one.
class RepairJob {
  public:
    explicit RepairJob(std::string libraryPath);
    ~RepairJob();
    RepairJob(const RepairJob&) = delete;
    RepairJob& operator=(const RepairJob&) = delete;

    const std::string& libraryPath() const { return library_; }
    const std::string& backupPath() const { return backup_; }
    const std::string& temporaryPath() const { return temporary_; }
    bool locked() const { return lock_.held(); }
    // What taking the lock did beside the library that the user should hear of (see
    // Database::notices).
    const std::vector<std::string>& notices() const { return notices_; }

    // Takes the in-use lock exclusively: Error::InUse while another connection, of this or any
    // other program, has the library open, or any program has a write transaction on it; another
    // error when the lock cannot be had at all (the lock file cannot be created in a read-only
    // folder) or the library is missing. Then reads the library, so that a journal left by a crash
    // is rolled back. A library too damaged to be read is no error here: the repair is what it
    // needs.
    void lockExclusive();
    // Copies the library to the backup's name + ".new", flushed, then renames it over the backup.
    void backup();
    // Repairs the library in place (RepairDatabase).
    RepairReport repair();
    // Deletes the temporary file and its journal, left over from an interrupted run.
    void removeTemporary();
    // Compacts the library into the temporary file (CompactDatabase).
    void compact();
    // Puts the temporary file in the library's place with the library's permissions: flushed, then
    // renamed over it.
    void replace();
    // Drops the exclusive lock; the destructor does it too.
    void release();

  private:
    void requireLock() const;
    // Opens a connection on the library and takes SQLite's reserved lock with it; raises
    // Error::InUse when another program is writing. A file SQLite cannot read as a database
    // cannot be written by any program either, and is not held.
    void holdWrites();
    void dropHold();

    std::string library_;
    std::string backup_;
    std::string temporary_;
    InUseLock lock_;
    SideFiles sides_;
    std::vector<std::string> notices_;
    sqlite3* hold_ = nullptr;
};

}  // namespace vantry
