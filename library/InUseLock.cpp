#include "library/InUseLock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>

#include "library/FileOps.h"

namespace vantry {

namespace {

// The byte of the library file that carries the identity lock: past the bytes SQLite locks
// (from 1 GiB, 512 of them), which an open-file-description lock would otherwise conflict with.
constexpr off_t kIdentityByte = 0x40001000;
constexpr off_t kSqliteLockFirst = 0x40000000;
constexpr off_t kSqliteLockBytes = 2 + 510;

struct Held {
    int fd = -1;
    int holders = 0;
    bool exclusive = false;
};

std::mutex& registryMutex() {
    static std::mutex mutex;
    return mutex;
}

// The descriptors this process holds on library files, by device and inode. A child made by
// fork shares its parent's descriptions, and with them the parent's locks: it starts afresh
// (the copies it inherited are left as they are).
std::map<std::pair<dev_t, ino_t>, Held>& registry() {
    static std::map<std::pair<dev_t, ino_t>, Held> held;
    static pid_t process = ::getpid();
    if (::getpid() != process) {
        held.clear();
        process = ::getpid();
    }
    return held;
}

bool lockByte(int fd, short type) {
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = kIdentityByte;
    fl.l_len = 1;
    return ::fcntl(fd, F_OFD_SETLK, &fl) == 0;
}

bool byteLockedElsewhere(int fd) {
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = kIdentityByte;
    fl.l_len = 1;
    return ::fcntl(fd, F_OFD_GETLK, &fl) != 0 || fl.l_type != F_UNLCK;
}

}  // namespace

InUseLock::~InUseLock() {
    release();
}

InUseLock::InUseLock(InUseLock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      identityHeld_(std::exchange(other.identityHeld_, false)),
      first_(other.first_),
      device_(other.device_),
      inode_(other.inode_),
      error_(std::move(other.error_)) {}

InUseLock& InUseLock::operator=(InUseLock&& other) noexcept {
    if (this != &other) {
        release();
        fd_ = std::exchange(other.fd_, -1);
        identityHeld_ = std::exchange(other.identityHeld_, false);
        first_ = other.first_;
        device_ = other.device_;
        inode_ = other.inode_;
        error_ = std::move(other.error_);
    }
    return *this;
}

InUseLock::Result InUseLock::acquire(const std::string& libraryPath, bool exclusive) {
    return acquire(libraryPath, exclusive ? Kind::Exclusive : Kind::Shared);
}

InUseLock::Result InUseLock::acquire(const std::string& libraryPath, Kind kind) {
    release();
    const std::string real = realPathOf(libraryPath);
    const Result identity = acquireIdentity(real, kind);
    if (identity == Result::InUse) {
        error_ = "the library is in use";
        return identity;
    }
    const std::string identityError = error_;
    const Result file = acquireLockFile(real, kind);
    if (file == Result::InUse) {
        release();
        error_ = "the library is in use";
        return file;
    }
    if (file == Result::Unavailable)
        return file;
    if (identity == Result::Unavailable && kind == Kind::Exclusive) {
        // Without the file's own lock, another name of it could be opened meanwhile.
        const std::string why = identityError;
        release();
        error_ = why;
        return Result::Unavailable;
    }
    error_.clear();
    return Result::Locked;
}

InUseLock::Result InUseLock::acquireLockFile(const std::string& real, Kind kind) {
    // Beside the real file, so every path that reaches the library meets the same lock.
    const std::string path = lockPath(real);
    // A link planted in the lock file's place is not followed (it could make us create a file
    // anywhere), and only a regular file serves.
    int fd = -1;
    if (kind == Kind::Reading) {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0 && errno == ENOENT)
            return Result::Locked;  // nothing to meet: no repair has ever run here
    } else {
        fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0666);
        if (fd < 0 && kind == Kind::Shared &&
            (errno == EACCES || errno == EROFS || errno == EPERM)) {
            // A lock file we may not write can still carry a shared lock.
            fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        }
    }
    if (fd < 0) {
        error_ = errno == ELOOP
                     ? "the lock file " + path + " is a symbolic link, which is not followed"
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
    fl.l_type = kind == Kind::Exclusive ? F_WRLCK : F_RDLCK;
    fl.l_whence = SEEK_SET;
    if (::fcntl(fd, F_OFD_SETLK, &fl) != 0) {
        int err = errno;
        ::close(fd);
        if (err == EAGAIN || err == EACCES)
            return Result::InUse;
        error_ = "cannot lock " + path + ": " + std::strerror(err);
        return Result::Unavailable;
    }
    fd_ = fd;
    return Result::Locked;
}

InUseLock::Result InUseLock::acquireIdentity(const std::string& real, Kind kind) {
    const PathInfo library = pathInfo(real);
    if (!library.isFile()) {
        error_ = "the library " + real + " is not a file that can be locked";
        return Result::Unavailable;
    }
    const std::lock_guard guard(registryMutex());
    auto& held = registry();
    const auto key =
        std::make_pair(static_cast<dev_t>(library.device), static_cast<ino_t>(library.inode));
    auto it = held.find(key);
    if (it != held.end()) {
        // A descriptor of this process is open on the file already: no second one is opened
        // (closing it would drop the locks of the connections using the first).
        if (it->second.exclusive || kind == Kind::Exclusive)
            return Result::InUse;
        ++it->second.holders;
        identityHeld_ = true;
        first_ = false;
        device_ = key.first;
        inode_ = key.second;
        return Result::Locked;
    }
    // No connection of this process is on the file, so a descriptor of it may be opened and
    // closed. An exclusive lock needs one open for writing; a read-only file has none to give,
    // and then no other holder may be seen before a shared lock stands in for it.
    int fd =
        ::open(real.c_str(), (kind == Kind::Reading ? O_RDONLY : O_RDWR) | O_CLOEXEC | O_NONBLOCK);
    bool writable = fd >= 0 && kind != Kind::Reading;
    if (fd < 0 && kind != Kind::Reading && (errno == EACCES || errno == EROFS || errno == EPERM))
        fd = ::open(real.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        error_ = "cannot open the library " + real + " to lock it: " + std::strerror(errno);
        return Result::Unavailable;
    }
    struct stat opened;
    if (::fstat(fd, &opened) != 0 || opened.st_dev != key.first || opened.st_ino != key.second ||
        !S_ISREG(opened.st_mode)) {
        ::close(fd);  // replaced between the two looks: no connection of ours can be on it yet
        return Result::InUse;
    }
    if (kind == Kind::Exclusive && !writable && byteLockedElsewhere(fd)) {
        ::close(fd);
        return Result::InUse;
    }
    if (!lockByte(fd, kind == Kind::Exclusive && writable ? F_WRLCK : F_RDLCK)) {
        const int err = errno;
        ::close(fd);
        if (err == EAGAIN || err == EACCES)
            return Result::InUse;
        error_ = "cannot lock " + real + ": " + std::strerror(err);
        return Result::Unavailable;
    }
    held.emplace(key, Held{fd, 1, kind == Kind::Exclusive});
    identityHeld_ = true;
    first_ = true;
    device_ = key.first;
    inode_ = key.second;
    return Result::Locked;
}

bool InUseLock::sqliteLockHeld() const {
    if (!identityHeld_)
        return false;
    const std::lock_guard guard(registryMutex());
    const auto it = registry().find(std::make_pair(device_, inode_));
    if (it == registry().end())
        return false;
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = kSqliteLockFirst;
    fl.l_len = kSqliteLockBytes;
    return ::fcntl(it->second.fd, F_OFD_GETLK, &fl) != 0 || fl.l_type != F_UNLCK;
}

bool InUseLock::heldElsewhere() const {
    if (!identityHeld_)
        return false;
    const std::lock_guard guard(registryMutex());
    const auto it = registry().find(std::make_pair(device_, inode_));
    // The holders of this process share the one description, which conflicts with itself never.
    return it != registry().end() && byteLockedElsewhere(it->second.fd);
}

void InUseLock::release() {
    if (fd_ >= 0) {
        ::close(fd_);  // closing the description drops its lock
        fd_ = -1;
    }
    if (identityHeld_) {
        identityHeld_ = false;
        const std::lock_guard guard(registryMutex());
        auto& held = registry();
        const auto it = held.find(std::make_pair(device_, inode_));
        if (it != held.end() && --it->second.holders <= 0) {
            ::close(it->second.fd);  // the last holder's connection is closed already
            held.erase(it);
        }
    }
}

}  // namespace vantry
