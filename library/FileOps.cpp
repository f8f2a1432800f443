/*
 * Wraps the system's file calls: looking at paths, choosing names, reading whole files, copying
 * durably, and building output under a temporary name. Failures mostly become an Error through
 * throwFileError; some functions answer with a bool or an empty result instead, and the quiet ones
 * ignore them. Durable output keeps one order: write, fsync the file, rename where a temporary
 * name is used, then fsync the folder, because a new name is only sure to last once its folder is
 * flushed. OutputFile and OutputFolder take their final name in commit, and their destructors
 * discard what was not committed.
 */
#include "library/FileOps.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <vector>

#include "library/Error.h"
#include "library/WriteFault.h"

namespace vantry {

namespace fs = std::filesystem;

namespace {

// A file size limit or a used-up quota counts as a full disk too.
bool isDiskFull(int err) {
    return err == ENOSPC || err == EFBIG || err == EDQUOT;
}

// Closes a descriptor when it goes out of scope, unless closed first.
class Descriptor {
  public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    // Closes now; returns the errno of a failed close, or 0.
    int close() {
        int result = ::close(fd_) == 0 ? 0 : errno;
        // Forgotten even when the close failed: Linux has released the number by then, and a
        // second close could hit a file opened since.
        fd_ = -1;
        return result;
    }

  private:
    int fd_;
};

int openOrThrow(const std::string& path, int flags, const char* operation, mode_t mode = 0) {
    int fd;
    do {
        // O_CLOEXEC keeps the descriptor out of programs this process starts. An open interrupted
        // by a signal is tried again.
        fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        throwFileError(operation, path, errno);
    return fd;
}

// EINVAL: the descriptor's file system cannot flush it (a folder on some), so nothing waits.
void fsyncOrThrow(int fd, const std::string& path) {
    if (::fsync(fd) != 0 && errno != EINVAL)
        throwFileError("Cannot flush", path, errno);
}

[[noreturn]] void throwAlreadyExists(const std::string& path) {
    throw Error(FileError::AlreadyExists,
                "The file " + path + " already exists; it is not replaced.");
}

}  // namespace

// Chooses the error's number from err: EDQUOT gives DiskFull, ENOENT gives FileNotFound, and
// EACCES, which has no case of its own, gives DiskError.
void throwFileError(const std::string& operation, const std::string& path, int err) {
    const long number = isDiskFull(err) ? FileError::DiskFull
                        : err == EEXIST ? FileError::AlreadyExists
                        : err == ENOENT ? Error::FileNotFound
                                        : FileError::DiskError;
    throw Error(number, operation + " " + path + ": " + std::strerror(err) + ".");
}

// A path that cannot be resolved, such as that of a file not made yet, comes back as given.
std::string realPathOf(const std::string& path) {
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved)
        return path;
    std::string real(resolved);
    ::free(resolved);
    return real;
}

bool pathExists(const std::string& path) {
    std::error_code ec;
    // Does not follow a link, so a link whose target is missing still counts as a name in use.
    return fs::exists(fs::symlink_status(path, ec));
}

namespace {

PathInfo infoOf(int result, const struct stat& st) {
    PathInfo info;
    // After a failed call st was never filled, so it must not be read; the caller gets a default
    // PathInfo.
    if (result != 0)
        return info;
    info.kind = S_ISREG(st.st_mode)   ? PathInfo::Kind::File
                : S_ISDIR(st.st_mode) ? PathInfo::Kind::Folder
                : S_ISLNK(st.st_mode) ? PathInfo::Kind::Link
                                      : PathInfo::Kind::Other;
    info.size = static_cast<uint64_t>(st.st_size);
    info.modified = st.st_mtime;
    info.device = st.st_dev;
    info.inode = st.st_ino;
    return info;
}

}  // namespace

PathInfo pathInfo(const std::string& path) {
    struct stat st;
    const int result = ::stat(path.c_str(), &st);
    return infoOf(result, st);
}

// Looks at a link itself, where pathInfo follows it, so Kind::Link comes only from here.
PathInfo linkInfo(const std::string& path) {
    struct stat st;
    const int result = ::lstat(path.c_str(), &st);
    return infoOf(result, st);
}

bool mayWrite(const std::string& path) {
    return ::access(path.c_str(), W_OK) == 0;
}

// For a folder X_OK means that it may be searched, so a folder can pass as well.
bool mayRun(const std::string& path) {
    return ::access(path.c_str(), X_OK) == 0;
}

void makeFolder(const std::string& path, unsigned mode) {
    // A name already there passes, so two programs making the same folder at once can both go on.
    if (::mkdir(path.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST)
        throwFileError("Cannot make the folder", path, errno);
}

void makeFolders(const std::string& path, unsigned mode) {
    if (path.empty() || pathInfo(path).isFolder())
        return;
    // Works from the top down: for /a/b/c with only /a there, the calls reach /a, return, and then
    // make /a/b and /a/b/c. The root is its own parent, which ends the recursion.
    const std::string parent = folderOf(path);
    if (parent != path)
        makeFolders(parent, mode);
    makeFolder(path, mode);
}

std::string executablePath() {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : exe.string();
}

std::string folderOf(const std::string& path) {
    const fs::path parent = fs::path(path).parent_path();
    // A bare name such as x.db has an empty parent; "." can be opened and synced like other
    // folders.
    return parent.empty() ? std::string(".") : parent.string();
}

std::string fileNameOf(const std::string& path) {
    return fs::path(path).filename().string();
}

std::string extensionOf(const std::string& path) {
    // A leading dot names a hidden file, not an extension.
    return fs::path(path).extension().string();
}

std::string withoutExtension(const std::string& path) {
    // "b.tar.gz" loses the 3 characters of ".gz" and becomes "b.tar"; ".hidden" has no extension
    // and stays whole.
    return path.substr(0, path.size() - extensionOf(path).size());
}

// Tries the plain name, then the suffixes -2 to -999. The name is free only at the moment of the
// look, so the caller still has to create it exclusively.
std::string freeName(const std::function<std::string(const std::string& suffix)>& make) {
    for (int attempt = 1; attempt < 1000; ++attempt) {
        const std::string name = make(attempt == 1 ? std::string() : "-" + std::to_string(attempt));
        // SQLite would take a leftover journal or log for the new database's own, so a name with
        // such side files is passed over.
        if (!pathExists(name) && !pathExists(name + "-journal") && !pathExists(name + "-wal") &&
            !pathExists(name + "-shm"))
            return name;
    }
    throw Error(FileError::AlreadyExists, "No free name beside " + make(std::string()) + ".");
}

std::string timeStamp() {
    const time_t now = ::time(nullptr);
    struct tm local;
    ::localtime_r(&now, &local);
    char text[32];
    ::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
    return text;
}

std::string temporaryNameBeside(const std::string& path) {
    const fs::path target(path);
    // For /data/out.db in process 42 this leads to /data/.out.db.42.tmp, then
    // /data/.out.db.42-2.tmp. It lies in the target's own folder so that the final rename stays
    // within one file system.
    const std::string stem = "." + target.filename().string() + "." + std::to_string(::getpid());
    return freeName([&](const std::string& suffix) {
        return (target.parent_path() / (stem + suffix + ".tmp")).string();
    });
}

void refuseExisting(const std::string& path) {
    if (pathExists(path))
        throwAlreadyExists(path);
    // A new file's folder must be there: say so, rather than name the temporary file that
    // cannot be made in it.
    const std::string folder = folderOf(path);
    std::error_code error;
    const fs::file_status status = fs::status(folder, error);
    if (status.type() == fs::file_type::not_found) {
        throw Error(Error::FileNotFound,
                    "The folder " + folder + " does not exist; create it first.");
    }
    // A folder that could not be looked at for another reason passes here; creating the file in it
    // will then report the error.
    if (!error && !fs::is_directory(status)) {
        throw Error(FileError::DiskError, folder + " is not a folder.");
    }
}

std::string readWholeFile(const std::string& path) {
    std::error_code ec;
    // Opening a folder for reading succeeds and only the read fails, so it is caught here with a
    // clearer message.
    if (fs::is_directory(path, ec))
        throw Error(FileError::DiskError, "Cannot read " + path + ": it is a folder.");
    Descriptor in(openOrThrow(path, O_RDONLY, "Cannot read"));
    std::string bytes;
    char buffer[1 << 16];
    // Reads until the end rather than to a size asked beforehand, so files that report a size of
    // 0, as many in /proc do, are read whole.
    for (;;) {
        const ssize_t got = ::read(in.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throwFileError("Cannot read", path, errno);
        if (got == 0)
            return bytes;
        bytes.append(buffer, static_cast<size_t>(got));
    }
}

namespace {

std::string kindOf(mode_t mode) {
    if (S_ISDIR(mode))
        return "a folder";
    if (S_ISFIFO(mode))
        return "a pipe (FIFO)";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "a device";
    if (S_ISSOCK(mode))
        return "a socket";
    return "not a regular file";
}

std::string megabytes(unsigned long long bytes) {
    // Rounds up: 1048576 bytes give "1 MB" and 1048577 give "2 MB".
    return std::to_string((bytes + (1 << 20) - 1) >> 20) + " MB";
}

// Opens the input without waiting (a FIFO with no writer would block the open) and checks it is a
// regular file; returns the descriptor, blocking again, and the file's size.
int openInput(const std::string& path, const std::string& what, unsigned long long& size) {
    int fd;
    do {
        // O_NOCTTY keeps a terminal opened by this path from becoming the process's controlling
        // terminal.
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        throwFileError("Cannot read " + what, path, errno);
    struct stat st;
    // Asks the open descriptor, not the path, so the file checked is the one that will be read
    // even if the name changes hands.
    if (::fstat(fd, &st) != 0) {
        // Saved because close may change errno.
        const int err = errno;
        ::close(fd);
        throwFileError("Cannot read " + what, path, err);
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        throw Error(FileError::DiskError, "Cannot read " + what + " " + path + ": it is " +
                                              kindOf(st.st_mode) +
                                              ", and only a regular file is read.");
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    size = static_cast<unsigned long long>(st.st_size);
    return fd;
}

}  // namespace

// Empty for a regular file, but also for a path that cannot be looked at, so an empty result does
// not prove that the file is there.
std::string nonRegularKind(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode))
        return {};
    return kindOf(st.st_mode);
}

std::string readInputFile(const std::string& path, unsigned long long maxBytes,
                          const std::string& what) {
    unsigned long long size = 0;
    Descriptor in(openInput(path, what, size));
    auto tooLarge = [&] {
        return Error(FileError::DiskError, "Cannot read " + what + " " + path +
                                               ": it is larger than " + megabytes(maxBytes) +
                                               ", more than is read as input.");
    };
    // Refuses by the reported size before reading anything; a file of exactly maxBytes is
    // accepted.
    if (size > maxBytes)
        throw tooLarge();
    std::string bytes;
    bytes.reserve(static_cast<size_t>(size));
    char buffer[1 << 16];
    for (;;) {
        const ssize_t got = ::read(in.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throwFileError("Cannot read " + what, path, errno);
        if (got == 0)
            return bytes;
        // The file may have grown since its size was taken, so the limit is held against the bytes
        // really read as well.
        if (bytes.size() + static_cast<size_t>(got) > maxBytes)
            throw tooLarge();
        bytes.append(buffer, static_cast<size_t>(got));
    }
}

// Calls read until it returns 0 and writes what it gives. A failure after the file is made, one
// thrown by read included, removes the target. The folder is not synced here; a caller that needs
// the name to last does that afterwards.
void writeNewFileDurably(const std::string& target, unsigned mode,
                         const std::function<size_t(char* buffer, size_t size)>& read) {
    // Outside the try on purpose: when O_EXCL finds an existing file, the cleanup below must not
    // delete it. Mode 0600 keeps other users out until the wanted bits are set.
    Descriptor out(openOrThrow(target, O_WRONLY | O_CREAT | O_EXCL, "Cannot create", 0600));
    const std::optional<long long> fault = takeWriteFault();
    try {
        // Unlike the mode given to open, these bits are not reduced by the umask.
        if (::fchmod(out.get(), mode & 07777) != 0) {
            throwFileError("Cannot set the permissions of", target, errno);
        }
        std::vector<char> buffer(1 << 20);
        long long written = 0;
        for (;;) {
            const size_t got = read(buffer.data(), buffer.size());
            if (got == 0)
                break;
            size_t done = 0;
            while (done < got) {
                size_t chunk = got - done;
                // A set fault acts as a disk that fills after that many bytes. With 100, the first
                // chunk is cut to 100 bytes and written, and the next round throws ENOSPC, leaving
                // a real partial file for the cleanup.
                if (fault) {
                    if (written >= *fault)
                        throwFileError("Cannot write", target, ENOSPC);
                    chunk = std::min<size_t>(chunk, static_cast<size_t>(*fault - written));
                }
                ssize_t put = ::write(out.get(), buffer.data() + done, chunk);
                if (put < 0 && errno == EINTR)
                    continue;
                if (put < 0)
                    throwFileError("Cannot write", target, errno);
                // write may take fewer bytes than asked; the loop goes on from where it stopped.
                done += static_cast<size_t>(put);
                written += put;
            }
        }
        fsyncOrThrow(out.get(), target);
        // Some file systems report a failed write only at close, so its result counts.
        if (int err = out.close())
            throwFileError("Cannot write", target, err);
    } catch (...) {
        ::unlink(target.c_str());
        throw;
    }
}

void copyFileDurably(const std::string& source, const std::string& target) {
    Descriptor in(openOrThrow(source, O_RDONLY, "Cannot open"));
    struct stat st;
    if (::fstat(in.get(), &st) != 0)
        throwFileError("Cannot read", source, errno);
    // st_mode also holds the file type; writeNewFileDurably masks it down to the permission bits.
    writeNewFileDurably(target, st.st_mode, [&](char* buffer, size_t size) -> size_t {
        for (;;) {
            const ssize_t got = ::read(in.get(), buffer, size);
            if (got >= 0)
                return static_cast<size_t>(got);
            if (errno != EINTR)
                throwFileError("Cannot read", source, errno);
        }
    });
}

void syncFile(const std::string& path) {
    // On Linux a read-only descriptor is enough for fsync, which flushes the file's data whoever
    // wrote it.
    Descriptor fd(openOrThrow(path, O_RDONLY, "Cannot open"));
    fsyncOrThrow(fd.get(), path);
}

void syncFolder(const std::string& folder) {
    Descriptor fd(openOrThrow(folder, O_RDONLY | O_DIRECTORY, "Cannot open the folder"));
    fsyncOrThrow(fd.get(), folder);
}

void syncFolderOf(const std::string& path) {
    syncFolder(folderOf(path));
}

// Replaces an existing file at the new name, where renameNoReplace refuses.
void renameFile(const std::string& from, const std::string& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) {
        throwFileError("Cannot rename " + from + " to", to, errno);
    }
}

void renameNoReplace(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return;
    if (errno == EEXIST || errno == ENOTEMPTY)
        throwAlreadyExists(to);
    // EINVAL and ENOSYS mean that the flag is not supported here, not that the rename itself
    // failed, so they go on to the fallback.
    if (errno != EINVAL && errno != ENOSYS)
        throwFileError("Cannot rename " + from + " to", to, errno);
    // A file system without no-replace renames: check, then rename.
    if (pathExists(to))
        throwAlreadyExists(to);
    renameFile(from, to);
}

// Gives the file a second name where hard links work and returns true; the old name then still
// exists. Otherwise it moves the file and returns false. An existing target raises an error: link
// fails with EEXIST, which is not among the codes that lead to the move.
bool linkOrMoveFile(const std::string& from, const std::string& to) {
    if (::link(from.c_str(), to.c_str()) == 0)
        return true;
    const int err = errno;
    if (err != EPERM && err != EXDEV && err != EOPNOTSUPP && err != EMLINK && err != ENOSYS) {
        throwFileError("Cannot give " + from + " the name", to, err);
    }
    renameNoReplace(from, to);
    return false;
}

void removeFile(const std::string& path) {
    // A file that is already gone counts as deleted.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        throwFileError("Cannot delete", path, errno);
    }
}

// Meant for cleanup: it cannot throw, so an error already on its way, as in copyDatabaseDurably,
// is not replaced by another.
void removeFileQuietly(const std::string& path) noexcept {
    ::unlink(path.c_str());
}

void renameFileQuietly(const std::string& from, const std::string& to) noexcept {
    ::rename(from.c_str(), to.c_str());
}

unsigned fileMode(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        throwFileError("Cannot read", path, errno);
    return st.st_mode & 07777;
}

void setFileMode(const std::string& path, unsigned mode) {
    if (::chmod(path.c_str(), mode) != 0) {
        throwFileError("Cannot set the permissions of", path, errno);
    }
}

// Does not throw: after a failed open the descriptor is negative and read fails. O_NOFOLLOW
// refuses a path whose last part is a link, and O_NONBLOCK keeps a FIFO from holding up the open.
ReadOnlyFile::ReadOnlyFile(const std::string& path)
    : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK)) {
    struct stat st;
    if (fd_ >= 0 && ::fstat(fd_, &st) == 0) {
        size_ = static_cast<uint64_t>(st.st_size);
        modified_ = st.st_mtime;
    }
}

ReadOnlyFile::~ReadOnlyFile() {
    if (fd_ >= 0)
        ::close(fd_);
}

// True only when all the bytes asked for were read; reaching the end of the file earlier gives
// false. pread leaves the descriptor's position alone, so reads do not depend on their order.
bool ReadOnlyFile::read(uint64_t offset, unsigned char* buffer, size_t size) const {
    size_t done = 0;
    while (done < size) {
        const ssize_t got =
            ::pread(fd_, buffer + done, size - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        done += static_cast<size_t>(got);
    }
    return true;
}

OutputFolder::OutputFolder(std::string path)
    : path_(std::move(path)), temporary_(temporaryNameBeside(path_)) {
    if (::mkdir(temporary_.c_str(), 0777) != 0)
        throwFileError("Cannot make the folder", temporary_, errno);
}

OutputFolder::~OutputFolder() {
    if (committed_)
        return;
    std::error_code ec;
    // The error code overload is used because a destructor must not throw.
    fs::remove_all(temporary_, ec);
}

void OutputFolder::commit() {
    // rmdir removes only an empty folder; one with contents raises the error and stays. linkInfo
    // does not follow links, so a link to a folder is not removed and the rename refuses it.
    if (linkInfo(path_).isFolder() && ::rmdir(path_.c_str()) != 0)
        throwFileError("Cannot replace the folder", path_, errno);
    renameNoReplace(temporary_, path_);
    // Set before the sync: after the rename the temporary name is gone, and a failed sync leaves
    // the folder in place under its final name.
    committed_ = true;
    syncFolderOf(path_);
}

OutputFile::OutputFile(std::string path) : path_(std::move(path)) {
    refuseExisting(path_);
    temporary_ = temporaryNameBeside(path_);
    // The x makes the creation exclusive, and the e closes the file in programs started from here.
    file_ = std::fopen(temporary_.c_str(), "wbxe");
    if (!file_)
        throwFileError("Cannot create", path_, errno);
}

OutputFile::~OutputFile() {
    // Null once commit has closed the file, and then there is nothing left to discard.
    if (file_) {
        std::fclose(file_);
        ::unlink(temporary_.c_str());
    }
}

void OutputFile::write(std::string_view bytes) {
    // The bytes may only reach the stream's buffer here, so a full disk can show first in commit.
    if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) {
        throwFileError("Cannot write", path_, errno);
    }
}

void OutputFile::commit() {
    // When the flush or the fsync throws, file_ is still set and the destructor removes the
    // temporary file.
    if (std::fflush(file_) != 0)
        throwFileError("Cannot write", path_, errno);
    fsyncOrThrow(::fileno(file_), path_);
    const int rc = std::fclose(file_);
    // fclose ends the stream even when it fails, so it must not be closed again. The destructor
    // now does nothing, which is why the failures below delete the temporary file themselves.
    file_ = nullptr;
    if (rc != 0) {
        const int error = errno;
        ::unlink(temporary_.c_str());
        throwFileError("Cannot write", path_, error);
    }
    try {
        renameNoReplace(temporary_, path_);
    } catch (...) {
        ::unlink(temporary_.c_str());
        throw;
    }
    syncFolderOf(path_);
}

void writeNewFile(const std::string& path, std::string_view bytes) {
    // Refuses an existing name, and gives the new file mode 0666 less the umask.
    Descriptor out(openOrThrow(path, O_WRONLY | O_CREAT | O_EXCL, "Cannot create", 0666));
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t put = ::write(out.get(), bytes.data() + done, bytes.size() - done);
        if (put < 0 && errno == EINTR)
            continue;
        if (put < 0)
            throwFileError("Cannot write", path, errno);
        done += static_cast<size_t>(put);
    }
    if (int err = out.close())
        throwFileError("Cannot write", path, err);
}

}  // namespace vantry
