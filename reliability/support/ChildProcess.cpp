/*
 * Runs a test body in a forked process and carries its fixed-size messages back to the parent
 * through a pipe. After the fork each side keeps one end of the pipe: the child writes with
 * send(), the parent reads with receive(). wait() reaps the child once and stores the result, and
 * kill() and the destructor consult ended_ so that no signal goes to a reaped pid.
 */
#include "reliability/support/ChildProcess.h"

#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <exception>
#include <stdexcept>

#if defined(__SANITIZE_ADDRESS__)
// Every fork copies the parent's page tables, and AddressSanitizer keeps freed memory in a
// quarantine of up to 256 MB, so a test that forks thousands of children slows down tenfold as
// the quarantine fills. A small one still catches a use of memory just freed.
extern "C" const char* __asan_default_options() {
    return "quarantine_size_mb=16";
}
#endif

namespace vantry::reliability {

ChildProcess::ChildProcess(const Body& body) {
    int fds[2];
    if (pipe(fds) != 0)
        throw std::runtime_error("pipe failed");
    // Output still buffered at the fork would exist in both processes and be printed twice.
    std::fflush(nullptr);
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ < 0)
        throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        ::close(fds[0]);
        writeFd_ = fds[1];
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The death signal covers only a parent that dies after prctl. If it died between fork and
        // prctl, the child already has another parent and must leave by itself.
        if (getppid() != parent)
            _exit(98);
        // Stays 99 when the body ends in a std::exception.
        int status = 99;
        try {
            status = body(*this);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "child: uncaught exception: %s\n", e.what());
        }
        std::fflush(nullptr);
        // _exit skips the exit handlers and static destructors inherited from the parent, which
        // are not the child's to run; hence the explicit flush before it.
        _exit(status);
    }
    ::close(fds[1]);
    // The parent has to give up its write end, or its reads would never see the end of the pipe
    // after the child is gone.
    readFd_ = fds[0];
}

ChildProcess::~ChildProcess() {
    if (pid_ > 0 && !ended_) {
        ::kill(pid_, SIGKILL);
        wait();
    }
    if (readFd_ >= 0)
        ::close(readFd_);
}

void ChildProcess::send(const ChildMessage& message) {
    const char* data = reinterpret_cast<const char*>(&message);
    // A write may be interrupted or take only part of the 24 bytes, so the loop carries on from
    // done.
    size_t done = 0;
    while (done < sizeof message) {
        const ssize_t n = ::write(writeFd_, data + done, sizeof message - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            _exit(97);  // the parent is gone
        done += static_cast<size_t>(n);
    }
}

std::optional<ChildMessage> ChildProcess::receive(int timeoutMs) {
    pollfd fd{readFd_, POLLIN, 0};
    int ready;
    do {
        ready = ::poll(&fd, 1, timeoutMs);
    } while (ready < 0 && errno == EINTR);
    if (ready <= 0)
        return std::nullopt;
    ChildMessage message;
    char* data = reinterpret_cast<char*>(&message);
    // The timeout covers the wait for the first byte. An ended child also makes poll report ready,
    // and the read then returns 0.
    size_t done = 0;
    while (done < sizeof message) {
        const ssize_t n = ::read(readFd_, data + done, sizeof message - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return std::nullopt;  // the child ended
        done += static_cast<size_t>(n);
    }
    return message;
}

void ChildProcess::kill() {
    if (!ended_)
        ::kill(pid_, SIGKILL);
}

int ChildProcess::wait(int timeoutMs) {
    if (ended_)
        return status_;
    int status = 0;
    if (timeoutMs < 0) {
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    } else {
        // Looks about once per millisecond, so waited counts milliseconds roughly; a timeout of 0
        // looks once and then kills.
        for (int waited = 0;; ++waited) {
            const pid_t done = waitpid(pid_, &status, WNOHANG);
            if (done == pid_)
                break;
            if (waited >= timeoutMs) {
                ::kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
                ended_ = true;
                status_ = -1;
                return status_;
            }
            const timespec pause{0, 1000000};
            nanosleep(&pause, nullptr);
        }
    }
    ended_ = true;
    // A child ended by SIGKILL, signal 9, gives 137, as in a shell.
    status_ = WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
    return status_;
}

}  // namespace vantry::reliability
