/*
 * Makes writes fail as on a full disk once a file would grow past a chosen size. A test stores the
 * size in an atomic, takeWriteFault hands it to one writer, and SqliteWriteFault gives it to a
 * SQLite VFS that forwards calls to the default one and refuses writes ending past the limit.
 * SQLite picks the VFS when a connection opens, so the guard object must exist before that.
 */
#include "library/WriteFault.h"

#include <sqlite3.h>

#include <atomic>
#include <cstring>

namespace vantry {

namespace {

// -1 means nothing is armed; 0 is a real size, at which the first byte already fails.
std::atomic<long long> g_writeFault{-1};

// A VFS over the default one whose writes fail with SQLITE_FULL past a byte limit.
struct FaultFile {
    // Must stay the first member: SQLite hands back a sqlite3_file pointer, which real() casts to
    // FaultFile.
    sqlite3_file base;
    sqlite3_file* real;  // placed right after this struct
};

sqlite3_vfs* g_realVfs = nullptr;
// One limit for all files opened through the VFS, compared with each file's own offsets and not
// with a total.
long long g_limit = 0;

sqlite3_file* real(sqlite3_file* f) {
    return reinterpret_cast<FaultFile*>(f)->real;
}

int faultClose(sqlite3_file* f) {
    sqlite3_file* r = real(f);
    return r->pMethods ? r->pMethods->xClose(r) : SQLITE_OK;
}
int faultRead(sqlite3_file* f, void* buffer, int amount, sqlite3_int64 offset) {
    return real(f)->pMethods->xRead(real(f), buffer, amount, offset);
}
int faultWrite(sqlite3_file* f, const void* buffer, int amount, sqlite3_int64 offset) {
    // The end of the write counts: with a limit of 8192, 4096 bytes at offset 4096 pass and one
    // byte at 8192 fails. Pages below the limit can still be rewritten, and a refused write stores
    // nothing.
    if (offset + amount > g_limit)
        return SQLITE_FULL;
    return real(f)->pMethods->xWrite(real(f), buffer, amount, offset);
}
int faultTruncate(sqlite3_file* f, sqlite3_int64 size) {
    return real(f)->pMethods->xTruncate(real(f), size);
}
int faultSync(sqlite3_file* f, int flags) {
    return real(f)->pMethods->xSync(real(f), flags);
}
int faultFileSize(sqlite3_file* f, sqlite3_int64* size) {
    return real(f)->pMethods->xFileSize(real(f), size);
}
int faultLock(sqlite3_file* f, int level) {
    return real(f)->pMethods->xLock(real(f), level);
}
int faultUnlock(sqlite3_file* f, int level) {
    return real(f)->pMethods->xUnlock(real(f), level);
}
int faultCheckReservedLock(sqlite3_file* f, int* out) {
    return real(f)->pMethods->xCheckReservedLock(real(f), out);
}
int faultFileControl(sqlite3_file* f, int op, void* arg) {
    return real(f)->pMethods->xFileControl(real(f), op, arg);
}
int faultSectorSize(sqlite3_file* f) {
    return real(f)->pMethods->xSectorSize(real(f));
}
int faultDeviceCharacteristics(sqlite3_file* f) {
    return real(f)->pMethods->xDeviceCharacteristics(real(f));
}

// Version 1 methods only: no shared memory (rollback journal) and no memory mapping.
const sqlite3_io_methods kFaultMethods = {
    1,
    faultClose,
    faultRead,
    faultWrite,
    faultTruncate,
    faultSync,
    faultFileSize,
    faultLock,
    faultUnlock,
    faultCheckReservedLock,
    faultFileControl,
    faultSectorSize,
    faultDeviceCharacteristics,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

int faultOpen(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags) {
    auto* f = reinterpret_cast<FaultFile*>(file);
    // SQLite allocates szOsFile bytes per file, which the constructor sets to this struct plus the
    // real VFS's own size, so the real file object fits behind it.
    f->real = reinterpret_cast<sqlite3_file*>(f + 1);
    std::memset(f->real, 0, static_cast<size_t>(g_realVfs->szOsFile));
    const int rc = g_realVfs->xOpen(g_realVfs, name, f->real, flags, outFlags);
    // SQLite may call xClose even after a failed open if pMethods is set, so this mirrors what the
    // real VFS left; the zeroing above makes an untouched one read as null.
    f->base.pMethods = f->real->pMethods ? &kFaultMethods : nullptr;
    return rc;
}
int faultDelete(sqlite3_vfs*, const char* name, int syncDir) {
    return g_realVfs->xDelete(g_realVfs, name, syncDir);
}
int faultAccess(sqlite3_vfs*, const char* name, int flags, int* out) {
    return g_realVfs->xAccess(g_realVfs, name, flags, out);
}
int faultFullPathname(sqlite3_vfs*, const char* name, int size, char* out) {
    return g_realVfs->xFullPathname(g_realVfs, name, size, out);
}
int faultRandomness(sqlite3_vfs*, int size, char* out) {
    return g_realVfs->xRandomness(g_realVfs, size, out);
}
int faultSleep(sqlite3_vfs*, int microseconds) {
    return g_realVfs->xSleep(g_realVfs, microseconds);
}
int faultCurrentTime(sqlite3_vfs*, double* out) {
    return g_realVfs->xCurrentTime(g_realVfs, out);
}
int faultGetLastError(sqlite3_vfs*, int size, char* out) {
    return g_realVfs->xGetLastError ? g_realVfs->xGetLastError(g_realVfs, size, out) : 0;
}

sqlite3_vfs g_faultVfs;

}  // namespace

std::optional<long long> takeWriteFault() {
    // Read and disarmed in one atomic step, so two writers cannot both take the same fault.
    const long long bytes = g_writeFault.exchange(-1);
    if (bytes < 0)
        return std::nullopt;
    return bytes;
}

SqliteWriteFault::SqliteWriteFault(std::optional<long long> limit) {
    if (!limit)
        return;
    g_realVfs = sqlite3_vfs_find(nullptr);
    g_limit = *limit;
    std::memset(&g_faultVfs, 0, sizeof g_faultVfs);
    g_faultVfs.iVersion = 1;
    g_faultVfs.szOsFile = static_cast<int>(sizeof(FaultFile)) + g_realVfs->szOsFile;
    g_faultVfs.mxPathname = g_realVfs->mxPathname;
    g_faultVfs.zName = "vantry-fault";
    g_faultVfs.xOpen = faultOpen;
    g_faultVfs.xDelete = faultDelete;
    g_faultVfs.xAccess = faultAccess;
    g_faultVfs.xFullPathname = faultFullPathname;
    g_faultVfs.xRandomness = faultRandomness;
    g_faultVfs.xSleep = faultSleep;
    g_faultVfs.xCurrentTime = faultCurrentTime;
    g_faultVfs.xGetLastError = faultGetLastError;
    sqlite3_vfs_register(&g_faultVfs, 1);
    active_ = true;
}

SqliteWriteFault::~SqliteWriteFault() {
    if (!active_)
        return;
    // The real VFS becomes the default first, because SQLite leaves the choice of a new default
    // open when the current one is unregistered.
    sqlite3_vfs_register(g_realVfs, 1);
    sqlite3_vfs_unregister(&g_faultVfs);
}

namespace testing {

void failNextWriteAfter(long long bytes) {
    // Negative sizes become 0, since storing -1 would leave nothing armed.
    g_writeFault = bytes < 0 ? 0 : bytes;
}

void clearWriteFault() {
    g_writeFault = -1;
}

}  // namespace testing

}  // namespace vantry
