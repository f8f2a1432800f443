#include "InUseLock.h"

#include "FileOps.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace vantry {

InUseLock::~InUseLock() { release(); }

InUseLock::InUseLock(InUseLock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), error_(std::move(other.error_)) {}

InUseLock& InUseLock::operator=(InUseLock&& other) noexcept {
    if (this != &other) {
        release();
        fd_ = std::exchange(other.fd_, -1);
        error_ = std::move(other.error_);
    }
    return *this;
}

InUseLock::Result InUseLock::acquire(const std::string& libraryPath, bool exclusive) {
    release();
    // Beside the real file, so every path that reaches the library meets the same lock.
    const std::string path = lockPath(realPathOf(libraryPath));
    // A link planted in the lock file's place is not followed (it could make us create a file
    // anywhere), and only a regular file serves.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0666);
    if (fd < 0 && !exclusive && (errno == EACCES || errno == EROFS || errno == EPERM)) {
        // A lock file we may not write can still carry a shared lock.
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    }
    if (fd < 0) {
        error_ = errno == ELOOP ? "the lock file " + path + " is a symbolic link, which is not followed"
                                : "cannot create the lock file " + path + ": " + std::strerror(errno);
        return Result::Unavailable;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        error_ = "the lock file " + path + " is not a regular file";
        return Result::Unavailable;
    }
    struct flock fl {};
    fl.l_type = exclusive ? F_WRLCK : F_RDLCK;
    fl.l_whence = SEEK_SET;
    if (::fcntl(fd, F_OFD_SETLK, &fl) != 0) {
        int err = errno;
        ::close(fd);
        if (err == EAGAIN || err == EACCES) {
            error_ = "the library is in use";
            return Result::InUse;
        }
        error_ = "cannot lock " + path + ": " + std::strerror(err);
        return Result::Unavailable;
    }
    fd_ = fd;
    error_.clear();
    return Result::Locked;
}

void InUseLock::release() {
    if (fd_ >= 0) {
        ::close(fd_);  // closing the description drops its lock
        fd_ = -1;
    }
}

}  // namespace vantry
