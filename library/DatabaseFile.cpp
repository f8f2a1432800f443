/*
 * Opens a database file read-only through SQLite's default VFS and serves reads at given offsets.
 * The constructor fixes the size, and readAt clips each request to it, so bytes appended later are
 * not seen. copyDatabaseDurably feeds these reads, in order from offset 0, to writeNewFileDurably
 * and then syncs the target's folder.
 */
#include "library/DatabaseFile.h"

#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "library/Error.h"
#include "library/FileOps.h"

namespace vantry {

DatabaseFile::DatabaseFile(const std::string& path) : path_(path) {
    sqlite3_vfs* vfs = sqlite3_vfs_find(nullptr);
    if (!vfs)
        throw Error(FileError::DiskError, "Cannot open " + path + ": no file layer.");
    // SQLite's file layer wants the full name it would make itself (links resolved), in its own
    // format (followed by its parameters).
    std::string full(static_cast<size_t>(vfs->mxPathname) + 1, '\0');
    if (vfs->xFullPathname(vfs, path.c_str(), vfs->mxPathname + 1, full.data()) != SQLITE_OK) {
        full = path;
    } else {
        full.resize(std::strlen(full.c_str()));
    }
    const std::string journal = full + "-journal", wal = full + "-wal";
    // SQLite's layer may look past the end of a main database's name for its parameters and side
    // files, so a plain string will not do for xOpen.
    const char* name =
        sqlite3_create_filename(full.c_str(), journal.c_str(), wal.c_str(), 0, nullptr);
    if (!name)
        throw Error(FileError::DiskError, "Cannot open " + path + ": out of memory.");
    // The layer keeps its own, larger struct of szOsFile bytes here. Zeroed, so that pMethods is
    // null unless xOpen sets it.
    memory_ = new char[static_cast<size_t>(vfs->szOsFile)]();
    file_ = reinterpret_cast<sqlite3_file*>(memory_);
    int outFlags = 0;
    const int rc =
        vfs->xOpen(vfs, name, file_, SQLITE_OPEN_READONLY | SQLITE_OPEN_MAIN_DB, &outFlags);
    sqlite3_int64 size = 0;
    const int sizeRc = rc == SQLITE_OK ? file_->pMethods->xFileSize(file_, &size) : rc;
    if (rc != SQLITE_OK || sizeRc != SQLITE_OK) {
        // Taken before xClose can overwrite it. No destructor runs after a throwing constructor,
        // so the cleanup is done here.
        const int err = errno;
        if (file_->pMethods)
            file_->pMethods->xClose(file_);
        delete[] memory_;
        sqlite3_free_filename(const_cast<char*>(name));
        memory_ = nullptr;
        throwFileError("Cannot open", path, err ? err : EIO);
    }
    sqlite3_free_filename(const_cast<char*>(name));
    size_ = static_cast<uint64_t>(size);
}

DatabaseFile::~DatabaseFile() {
    if (memory_) {
        if (file_->pMethods)
            file_->pMethods->xClose(file_);
        delete[] memory_;
    }
}

size_t DatabaseFile::readAt(uint64_t offset, void* buffer, size_t size) const {
    if (offset >= size_)
        return 0;
    // With a size_ of 5000, a read of 65536 bytes at 4096 becomes one of 904.
    const size_t wanted = static_cast<size_t>(std::min<uint64_t>(size, size_ - offset));
    const int rc = file_->pMethods->xRead(file_, buffer, static_cast<int>(wanted),
                                          static_cast<sqlite3_int64>(offset));
    if (rc == SQLITE_OK)
        return wanted;
    // xRead fills the missing part with zeroes, which must not be counted as the file's bytes.
    if (rc == SQLITE_IOERR_SHORT_READ) {
        // The file shrank since it was opened: only what is left counts.
        const PathInfo now = pathInfo(path_);
        if (now.exists() && now.size > offset) {
            return static_cast<size_t>(std::min<uint64_t>(wanted, now.size - offset));
        }
        return 0;
    }
    throwFileError("Cannot read", path_, EIO);
}

void copyDatabaseDurably(const std::string& source, const std::string& target) {
    DatabaseFile in(source);
    uint64_t offset = 0;
    writeNewFileDurably(target, fileMode(source), [&](char* buffer, size_t size) {
        const size_t got = in.readAt(offset, buffer, size);
        offset += got;
        return got;
    });
    // writeNewFileDurably removes its target only when it fails itself; here it has already
    // succeeded.
    try {
        syncFolderOf(target);
    } catch (...) {
        removeFileQuietly(target);
        throw;
    }
}

}  // namespace vantry
