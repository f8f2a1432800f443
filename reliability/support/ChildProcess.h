#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>

namespace vantry::reliability {

// A message from a child to its parent, small enough that a pipe delivers it whole or not at
// all, even when the child is killed while writing.
struct ChildMessage {
    uint32_t kind = 0;
    uint32_t detail = 0;
    uint64_t id = 0;
    int64_t value = 0;
};

// A forked child that reports to its parent through a pipe. The child is killed when its
// parent dies, and by the destructor if still running, so no test leaves one behind.
class ChildProcess {
  public:
    using Body = std::function<int(ChildProcess&)>;

    // Forks and runs body in the child, which then ends with body's result (99 for an
    // exception, after printing it).
    explicit ChildProcess(const Body& body);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // In the child: sends one message.
    void send(const ChildMessage& message);

    // In the parent: the next message, waiting at most timeoutMs (-1: no limit). Nothing on
    // timeout, or when the child has ended and every message it sent was read.
    std::optional<ChildMessage> receive(int timeoutMs);
    void kill();
    // Waits for the child to end: its exit status, or 128 + the signal that ended it. A child
    // still running after timeoutMs is killed and -1 returned.
    int wait(int timeoutMs = -1);
    pid_t pid() const { return pid_; }

  private:
    pid_t pid_ = -1;
    int readFd_ = -1;
    int writeFd_ = -1;
    bool ended_ = false;
    int status_ = 0;
};

}  // namespace vantry::reliability
