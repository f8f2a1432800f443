#pragma once

#include <sys/types.h>

#include <string>

namespace vantry {

// The in-use lock of a library: shared for every open connection, exclusive for the repair's
// test. Two locks make it, both open-file-description locks, so two connections of one process
// conflict too and a killed holder leaves no stale lock:
//  - one on "<library>.lock", beside the file the name leads to, so a repair that puts a new
//    file in the library's place keeps other opens of that name out;
//  - one on a byte of the library file itself, far from the bytes SQLite locks, so every name
//    of the file (a hard link, a link, another path) meets the same lock.
// Closing any descriptor of the library drops the process's POSIX locks on it, SQLite's
// included, so each process keeps one descriptor per library file, shared by all its holders
// and closed only when the last of them lets go (after its connection is closed).
class InUseLock {
  public:
    enum class Result { Locked, InUse, Unavailable };
    // Shared and Exclusive as above. Reading: a shared lock that creates nothing (a missing
    // lock file is left missing) and needs no write access to the file or its folder.
    enum class Kind { Shared, Exclusive, Reading };

    InUseLock() = default;
    ~InUseLock();
    InUseLock(InUseLock&& other) noexcept;
    InUseLock& operator=(InUseLock&& other) noexcept;
    InUseLock(const InUseLock&) = delete;
    InUseLock& operator=(const InUseLock&) = delete;

    // Takes the lock without waiting. Unavailable: the lock file cannot be created or opened;
    // errorText() says why.
    Result acquire(const std::string& libraryPath, bool exclusive);
    Result acquire(const std::string& libraryPath, Kind kind);
    void release();
    bool held() const { return fd_ >= 0 || identityHeld_; }
    const std::string& errorText() const { return error_; }

    // Whether this holder is the first of this process on the library file, so that what lies
    // beside it has not been looked at by another connection of ours. True as well when the
    // file's own lock could not be had, and so nothing is known of other holders.
    bool firstInProcess() const { return !identityHeld_ || first_; }
    // Whether some connection, of another process or of this one, holds one of SQLite's locks
    // on the library file right now (a reader, a writer, or a connection in WAL mode, which keeps
    // its shared lock while open). Only meaningful while this holder has the lock.
    bool sqliteLockHeld() const;
    // Whether a holder outside this process (another program's connection or repair) has the
    // library file's own lock too. Only meaningful while this holder has the lock.
    bool heldElsewhere() const;

    // "<library>.lock" beside the file as given; acquire puts it beside the real file, links
    // resolved.
    static std::string lockPath(const std::string& libraryPath) { return libraryPath + ".lock"; }

  private:
    Result acquireLockFile(const std::string& path, Kind kind);
    Result acquireIdentity(const std::string& path, Kind kind);

    int fd_ = -1;
    bool identityHeld_ = false;
    bool first_ = false;
    dev_t device_ = 0;
    ino_t inode_ = 0;
    std::string error_;
};

}  // namespace vantry
