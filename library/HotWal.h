#pragma once

#include <cstdint>
#include <string>

namespace vantry {

// What a write-ahead log beside a library ("<library>-wal") would do to it: the changes that
// SQLite applies (at the next read of any connection, whatever journal mode the library's
// header names) are the frames of the log up to its last commit whose salts and checksums hold.
struct WalContents {
    bool present = false;      // a -wal exists
    bool regularFile = false;  // ... and is a regular file
    bool validHeader = false;
    uint32_t pageSize = 0;
    uint32_t committedFrames = 0;  // frames SQLite would apply
};

// Reads the log beside the library at path (its real file, links resolved).
WalContents readWal(const std::string& path);

// What was done about a write-ahead log left beside a library by a program that did not end
// cleanly (another SQLite tool; Vantry itself keeps libraries in rollback-journal mode).
struct WalCheck {
    enum class Outcome {
        None,        // no log, or one holding nothing SQLite would apply
        Live,        // another connection has the library open: the log is its own, left alone
        Kept,        // it belongs to the library: copies of both were kept, SQLite may apply it
        MovedAside,  // it does not belong: moved aside with its index, the library untouched
    };
    Outcome outcome = Outcome::None;
    std::string libraryCopy;   // Kept: the library's bytes before the log is applied
    std::string walCopy;       // Kept: the log's bytes
    bool proven = false;       // Kept: its frames of page 1 tie it to this file
    std::string movedTo;       // MovedAside: where the log now is
    std::string indexMovedTo;  // MovedAside: where its index (-shm) now is, when there was one
    std::string reason;        // MovedAside: why it was judged not to belong
};

// Runs before anything lets SQLite read the library at path (its real file), when no
// connection of this process is open on it. live: some connection holds one of SQLite's locks
// on the file, so the log is in use and not a crash's. A log that holds changes is checked
// against the file from its frames: their page size, and, when they hold page 1, that their
// page 1 carries the library's own stamp (its application id) and follows the library's first
// page (the library's page 1 is one of them, or the one they were written over, one change
// count earlier or the same); without page 1, that each commit leaves the library's page count
// and the library was not written well after the log. One that matches is applied by SQLite
// afterwards, once copies exist beside the library as "<stem>-before-wal-<stamp><ext>" and the
// same with "-wal"; one that does not is renamed to "<library>-wal.unmatched-<stamp>", with its
// "-shm" beside it as "<library>-shm.unmatched-<stamp>". A "-shm" or "-wal" that is not a
// regular file is moved aside too. Raises Error when a copy cannot be made; the library is
// then untouched.
WalCheck secureWal(const std::string& path, bool live);

}  // namespace vantry
