#include "FileOps.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <vector>

#include "Error.h"

namespace vantry {

namespace {

std::atomic<long long> g_writeFault{-1};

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
        fd_ = -1;
        return result;
    }

  private:
    int fd_;
};

int openOrThrow(const std::string& path, int flags, const char* operation, mode_t mode = 0) {
    int fd;
    do {
        fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        throwFileError(operation, path, errno);
    return fd;
}

void fsyncOrThrow(int fd, const std::string& path) {
    if (::fsync(fd) != 0)
        throwFileError("Cannot flush", path, errno);
}

}  // namespace

void throwFileError(const std::string& operation, const std::string& path, int err) {
    const long number = isDiskFull(err) ? FileError::DiskFull
                        : err == EEXIST ? FileError::AlreadyExists
                        : err == ENOENT ? Error::FileNotFound
                                        : FileError::DiskError;
    throw Error(number, operation + " " + path + ": " + std::strerror(err) + ".");
}

std::string realPathOf(const std::string& path) {
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved)
        return path;
    std::string real(resolved);
    ::free(resolved);
    return real;
}

bool pathExists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

std::string folderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

std::string fileNameOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string extensionOf(const std::string& path) {
    const std::string name = fileNameOf(path);
    const size_t dot = name.find_last_of('.');
    // A leading dot names a hidden file, not an extension.
    if (dot == std::string::npos || dot == 0)
        return {};
    return name.substr(dot);
}

std::string withoutExtension(const std::string& path) {
    return path.substr(0, path.size() - extensionOf(path).size());
}

void copyFileDurably(const std::string& source, const std::string& target) {
    Descriptor in(openOrThrow(source, O_RDONLY, "Cannot open"));
    struct stat st;
    if (::fstat(in.get(), &st) != 0)
        throwFileError("Cannot read", source, errno);
    Descriptor out(openOrThrow(target, O_WRONLY | O_CREAT | O_EXCL, "Cannot create", 0600));
    const std::optional<long long> fault = takeWriteFault();
    try {
        if (::fchmod(out.get(), st.st_mode & 07777) != 0) {
            throwFileError("Cannot set the permissions of", target, errno);
        }
        std::vector<char> buffer(1 << 20);
        long long written = 0;
        for (;;) {
            ssize_t got = ::read(in.get(), buffer.data(), buffer.size());
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                throwFileError("Cannot read", source, errno);
            if (got == 0)
                break;
            size_t done = 0;
            while (done < static_cast<size_t>(got)) {
                size_t chunk = static_cast<size_t>(got) - done;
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
                done += static_cast<size_t>(put);
                written += put;
            }
        }
        fsyncOrThrow(out.get(), target);
        if (int err = out.close())
            throwFileError("Cannot write", target, err);
    } catch (...) {
        ::unlink(target.c_str());
        throw;
    }
}

void syncFile(const std::string& path) {
    Descriptor fd(openOrThrow(path, O_RDONLY, "Cannot open"));
    fsyncOrThrow(fd.get(), path);
}

void syncFolderOf(const std::string& path) {
    const std::string folder = folderOf(path);
    Descriptor fd(openOrThrow(folder, O_RDONLY | O_DIRECTORY, "Cannot open the folder"));
    fsyncOrThrow(fd.get(), folder);
}

void renameFile(const std::string& from, const std::string& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) {
        throwFileError("Cannot rename " + from + " to", to, errno);
    }
}

bool linkOrMoveFile(const std::string& from, const std::string& to) {
    if (::link(from.c_str(), to.c_str()) == 0)
        return true;
    const int err = errno;
    if (err != EPERM && err != EXDEV && err != EOPNOTSUPP && err != EMLINK && err != ENOSYS) {
        throwFileError("Cannot give " + from + " the name", to, err);
    }
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return false;
    }
    throwFileError("Cannot rename " + from + " to", to, errno);
}

void removeFile(const std::string& path) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        throwFileError("Cannot delete", path, errno);
    }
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

std::optional<long long> takeWriteFault() {
    const long long bytes = g_writeFault.exchange(-1);
    if (bytes < 0)
        return std::nullopt;
    return bytes;
}

namespace testing {

void failNextWriteAfter(long long bytes) {
    g_writeFault = bytes < 0 ? 0 : bytes;
}

void clearWriteFault() {
    g_writeFault = -1;
}

}  // namespace testing

}  // namespace vantry
