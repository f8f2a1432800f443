/*
 * Writes a compacted copy of a library to a new path with SQLite's VACUUM INTO and syncs it to
 * disk, removing the target again if either step fails.
 */
#include <sqlite3.h>

#include "library/Database.h"
#include "library/Error.h"
#include "library/FileOps.h"
#include "library/Repair.h"
#include "library/Statement.h"
#include "library/WriteFault.h"

namespace vantry {

void CompactDatabase(const std::string& source, const std::string& target) {
    if (!pathExists(source)) {
        throw Error(Error::FileNotFound, "Could not find the library file " + source + ".");
    }
    // Has to come before the try blocks: their cleanup deletes target, which must not be a file
    // that was there before.
    if (pathExists(target)) {
        throw Error(FileError::AlreadyExists,
                    "The file " + target + " already exists; the compacted copy is not written.");
    }
    try {
        // Declared first, so it outlives both the connection and the statement.
        SqliteWriteFault fault(takeWriteFault());
        sqlite3* db = openForReading(source);
        ConnectionGuard guard(db);
        Statement vacuum(db, "VACUUM INTO ?1");
        vacuum.bind(1, target);
        vacuum.step();
    } catch (const Error& e) {
        removeFileQuietly(target);
        removeFileQuietly(target + "-journal");
        throw Error(e.number(), "The library " + source + " could not be compacted into " + target +
                                    ": " + e.description());
    }
    try {
        syncFile(target);
    } catch (...) {
        removeFileQuietly(target);
        throw;
    }
}

}  // namespace vantry
