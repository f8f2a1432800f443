#pragma once

#include <string>

namespace vantry {

// The in-use lock on "<library>.lock": shared for every open connection, exclusive for the
// repair's test. Open-file-description locks, so two connections of one process conflict too,
// and a killed holder leaves no stale lock.
class InUseLock {
public:
    enum class Result { Locked, InUse, Unavailable };

    InUseLock() = default;
    ~InUseLock();
    InUseLock(InUseLock&& other) noexcept;
    InUseLock& operator=(InUseLock&& other) noexcept;
    InUseLock(const InUseLock&) = delete;
    InUseLock& operator=(const InUseLock&) = delete;

    // Takes the lock without waiting. Unavailable: the lock file cannot be created or opened;
    // errorText() says why.
    Result acquire(const std::string& libraryPath, bool exclusive);
    void release();
    bool held() const { return fd_ >= 0; }
    const std::string& errorText() const { return error_; }

    // "<library>.lock" beside the file as given; acquire puts it beside the real file, links
    // resolved.
    static std::string lockPath(const std::string& libraryPath) { return libraryPath + ".lock"; }

private:
    int fd_ = -1;
    std::string error_;
};

}  // namespace vantry
