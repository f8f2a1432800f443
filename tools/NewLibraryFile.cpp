/*
 * Creates a library under a temporary name and gives it its real path only in commit. Until then
 * the destructor removes it, so a failed command leaves nothing at the path.
 */
#include "NewLibraryFile.h"

#include <sqlite3.h>

#include <cstdio>

#include "Database.h"
#include "FileOps.h"

namespace vantry::tools {

NewLibraryFile::NewLibraryFile(std::string path) : path_(std::move(path)) {
    refuseExisting(path_);
    temporary_ = temporarySibling(path_);
    try {
        CreateLibrary(temporary_);
        db_ = openConnection(temporary_, SQLITE_OPEN_READWRITE);
    } catch (...) {
        // A constructor that throws gets no destructor call, so the cleanup must happen here.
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
    std::remove((temporary_ + "-journal").c_str());
    std::remove(temporary_.c_str());
}

void NewLibraryFile::commit() {
    // The connection commits with synchronous=FULL, so the file is on disk before the rename.
    if (sqlite3_close(db_) != SQLITE_OK) {
        throw std::runtime_error("Cannot finish the library " + path_ + ": " + sqlite3_errmsg(db_));
    }
    db_ = nullptr;
    moveIntoPlace(temporary_, path_);
    // Set before syncFolder, so an error there no longer triggers discard.
    committed_ = true;
    syncFolder(parentFolder(path_));
}

}  // namespace vantry::tools
