/*
 * Builds a library in a temporary file and gives it its real name at the end; unless commit gets
 * that far, the destructor deletes the temporary file.
 */
#include "library/NewLibraryFile.h"

#include <sqlite3.h>

#include "library/Database.h"
#include "library/Error.h"
#include "library/FileOps.h"

namespace vantry {

NewLibraryFile::NewLibraryFile(std::string path) : path_(std::move(path)) {
    refuseExisting(path_);
    temporary_ = temporaryNameBeside(path_);
    try {
        CreateLibrary(temporary_);
        db_ = openConnection(temporary_, SQLITE_OPEN_READWRITE);
    } catch (...) {
        // A constructor that throws gets no destructor call, so the cleanup happens here.
        discard();
        throw;
    }
}

NewLibraryFile::~NewLibraryFile() {
    if (!committed_)
        discard();
}

void NewLibraryFile::discard() {
    if (db_) {
        sqlite3_close_v2(db_);
        db_ = nullptr;
    }
    removeFileQuietly(temporary_ + "-journal");
    removeFileQuietly(temporary_);
}

void NewLibraryFile::commit() {
    // The connection commits with synchronous=FULL, so the file is on disk before the rename.
    if (sqlite3_close(db_) != SQLITE_OK) {
        throwSqlite(db_, SQLITE_ERROR, "Cannot finish the library " + path_);
    }
    // Cleared so that discard, if the rename throws, does not close the connection twice.
    db_ = nullptr;
    renameNoReplace(temporary_, path_);
    committed_ = true;
    syncFolderOf(path_);
}

}  // namespace vantry
