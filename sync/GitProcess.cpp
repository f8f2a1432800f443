/*
 * Runs git as a child process, feeding its standard input and collecting its output and error text
 * at the same time. run() wraps stream(), which prepares the descriptors, arguments and
 * environment, forks, and hands the parent's ends to pump() until both outputs close; the child is
 * then waited for. The program name and extra environment are shared by the whole process, while
 * the stop function belongs to the calling thread. A stop request kills the child and comes out of
 * stream() as an exception.
 */
#include "sync/GitProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "library/FileOps.h"
#include "sync/SyncError.h"

extern char** environ;

namespace vantry::sync {

namespace {

std::string g_program = "git";
std::vector<std::string> g_extraEnvironment;
// Per thread, so a stop function affects only the git runs of the thread that set it.
thread_local std::function<bool()> g_stop;

// A descriptor closed when it goes out of scope.
class Fd {
  public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { close(); }
    // Not copyable: two owners would close the same number twice, and by then it might belong to
    // another file.
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    void reset(int fd) {
        close();
        fd_ = fd;
    }
    void close() {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

  private:
    int fd_ = -1;
};

// Builds the child's environment: this process's own, with the extra entries taking the place of
// those of the same name. The pointers lead into storage, which must stay alive and unchanged
// while they are used.
std::vector<char*> environmentFor(std::vector<std::string>& storage) {
    storage.clear();
    for (char** e = environ; e && *e; ++e) {
        const std::string entry(*e);
        bool replaced = false;
        for (const std::string& extra : g_extraEnvironment) {
            const size_t eq = extra.find('=');
            // The comparison takes in the "=", so an extra "AB=1" replaces "AB=2" but leaves
            // "ABC=2" alone. Extra entries therefore need the form NAME=value.
            replaced = replaced || entry.compare(0, eq + 1, extra, 0, eq + 1) == 0;
        }
        if (!replaced)
            storage.push_back(entry);
    }
    for (const std::string& extra : g_extraEnvironment) storage.push_back(extra);
    // Pointers are taken only once storage is complete, since a later push_back could move the
    // strings.
    std::vector<char*> pointers;
    for (std::string& s : storage) pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

// The program's path: as given when it holds a "/", else the first executable of that name
// on the PATH; empty when there is none.
std::string findProgram(const std::string& name) {
    if (name.find('/') != std::string::npos)
        return vantry::mayRun(name) ? name : std::string();
    const char* path = std::getenv("PATH");
    std::string folders = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
    size_t at = 0;
    // With <=, a trailing ":" still yields a last, empty folder, and an empty folder means the
    // current directory: "/usr/bin:" tries /usr/bin and then ".".
    while (at <= folders.size()) {
        size_t end = folders.find(':', at);
        if (end == std::string::npos)
            end = folders.size();
        const std::string folder = end > at ? folders.substr(at, end - at) : std::string(".");
        const std::string candidate = folder + "/" + name;
        if (vantry::pathInfo(candidate).isFile() && vantry::mayRun(candidate))
            return candidate;
        at = end + 1;
    }
    return std::string();
}

// Waits for the child and reaps it. A death by signal becomes 128 plus its number, as in a shell,
// so SIGKILL (9) gives 137; -1 means no status could be had.
int exitStatus(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
}

// Feeds the child's input and reads its two outputs until both are closed.
void pump(pid_t pid, Fd& inParent, Fd& outParent, Fd& errParent,
          const GitProcess::Producer& produce, const GitProcess::Consumer& consume,
          GitOutput& result, bool& asked) {
    std::string piece;
    size_t pieceAt = 0;
    bool inputOpen = true, outOpen = true, errOpen = true, stopped = false;
    char buffer[65536];
    while (outOpen || errOpen) {
        // The next piece is asked for only when the last has been sent in full. A producer must
        // return true along with its bytes, since a piece filled while returning false is not
        // sent. Closing the input is what tells git that it has ended.
        if (inputOpen && pieceAt == piece.size()) {
            piece.clear();
            pieceAt = 0;
            bool more = true;
            while (more && piece.empty()) more = produce(piece);
            if (!more) {
                inputOpen = false;
                inParent.close();
            }
        }
        pollfd fds[3];
        int count = 0;
        // An index stays -1 for a stream that is closed, as the positions in fds shift with what
        // is still open.
        int inIndex = -1, outIndex = -1, errIndex = -1;
        if (inputOpen) {
            inIndex = count;
            fds[count++] = {inParent.get(), POLLOUT, 0};
        }
        if (outOpen) {
            outIndex = count;
            fds[count++] = {outParent.get(), POLLIN, 0};
        }
        if (errOpen) {
            errIndex = count;
            fds[count++] = {errParent.get(), POLLIN, 0};
        }
        // With a stop function, poll wakes at least every 100 ms to ask it even if git is silent;
        // otherwise it waits until something happens.
        if (::poll(fds, static_cast<nfds_t>(count), g_stop ? 100 : -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        // After the kill the loop goes on until the outputs close, and the stop function is not
        // asked again.
        if (g_stop && !stopped && g_stop()) {
            stopped = true;
            asked = true;
            ::kill(pid, SIGKILL);
        }
        if (inIndex >= 0 && fds[inIndex].revents) {
            // The send may take only part of the piece, and pieceAt keeps the place for the next
            // round. Not blocking matters: git may itself be waiting for its output to be read.
            const ssize_t n = ::send(inParent.get(), piece.data() + pieceAt, piece.size() - pieceAt,
                                     MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                pieceAt += static_cast<size_t>(n);
            } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
                // The child stopped reading: it failed, and says why on its error output.
                inputOpen = false;
                inParent.close();
            }
        }
        // Any event leads to a read, including a hang-up without data, which read reports as 0.
        if (outIndex >= 0 && fds[outIndex].revents) {
            const ssize_t n = ::read(outParent.get(), buffer, sizeof buffer);
            if (n > 0) {
                // A consumer that returns false ends git early, and later output is read but
                // dropped. Unlike a stop request this raises nothing: the caller gets the status.
                if (!stopped && !consume(std::string_view(buffer, static_cast<size_t>(n)))) {
                    stopped = true;
                    ::kill(pid, SIGKILL);
                }
            } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                outOpen = false;
            }
        }
        if (errIndex >= 0 && fds[errIndex].revents) {
            const ssize_t n = ::read(errParent.get(), buffer, sizeof buffer);
            if (n > 0) {
                // Beyond this size error text is still read but not kept, because git would block
                // on a full pipe.
                if (result.err.size() < 65536)
                    result.err.append(buffer, static_cast<size_t>(n));
            } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                errOpen = false;
            }
        }
    }
}

}  // namespace

void GitProcess::setProgramForTesting(std::string program) {
    g_program = std::move(program);
}

// Replaces the whole list rather than adding to it.
void GitProcess::setExtraEnvironment(std::vector<std::string> variables) {
    g_extraEnvironment = std::move(variables);
}

GitOutput GitProcess::run(const std::vector<std::string>& args, std::string_view input) {
    GitOutput output;
    // Empty input counts as already given, so git sees the end of its input at once.
    bool given = input.empty();
    const GitOutput result = stream(
        args,
        [&](std::string& piece) {
            if (given)
                return false;
            piece.assign(input);
            given = true;
            return true;
        },
        [&](std::string_view bytes) {
            output.out.append(bytes);
            return true;
        });
    output.status = result.status;
    output.err = result.err;
    return output;
}

GitOutput GitProcess::stream(const std::vector<std::string>& args, const Producer& produce,
                             const Consumer& consume) {
    // Standard input is one end of a socket pair, so a write to a child that has gone away
    // fails with EPIPE (MSG_NOSIGNAL) instead of raising SIGPIPE in this program.
    int pair[2], outPipe[2], errPipe[2];
    // Close-on-exec keeps these descriptors out of other programs started meanwhile; the copies
    // dup2 makes for git do not carry the flag.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        throw SyncError(SyncError::Kind::Git,
                        std::string("Cannot start git: ") + std::strerror(errno));
    Fd inParent(pair[0]), inChild(pair[1]);
    if (::pipe2(outPipe, O_CLOEXEC) != 0)
        throw SyncError(SyncError::Kind::Git,
                        std::string("Cannot start git: ") + std::strerror(errno));
    Fd outParent(outPipe[0]), outChild(outPipe[1]);
    if (::pipe2(errPipe, O_CLOEXEC) != 0)
        throw SyncError(SyncError::Kind::Git,
                        std::string("Cannot start git: ") + std::strerror(errno));
    Fd errParent(errPipe[0]), errChild(errPipe[1]);

    // Whatever allocates memory is done before the fork, because in the child another thread's
    // lock on the heap would never be released.
    std::vector<std::string> argStorage{g_program};
    argStorage.insert(argStorage.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : argStorage) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envStorage;
    std::vector<char*> envp = environmentFor(envStorage);
    const std::string program = findProgram(g_program);
    if (program.empty()) {
        throw SyncError(SyncError::Kind::NoGit,
                        "Synchronising needs the git program, which is not installed or not on "
                        "the PATH. Install git (on Debian or Ubuntu: sudo apt install git) and "
                        "try again.");
    }

    // A plain fork, so the child can ask to end with this program: git killed with it leaves no
    // fetch or push running on for a synchronisation that is gone. Between fork and exec the
    // child makes only calls that are safe there.
    const pid_t parent = ::getpid();
    const int in = inChild.get(), out = outChild.get(), err = errChild.get();
    const pid_t pid = ::fork();
    if (pid < 0)
        throw SyncError(SyncError::Kind::Git,
                        std::string("Cannot start git: ") + std::strerror(errno));
    if (pid == 0) {
#ifdef __linux__
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
#endif
        // If the parent died before prctl took effect, no signal will come, but the parent's id
        // has changed.
        if (::getppid() != parent)
            ::_exit(127);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        // The default handling of every signal, whatever this program set.
        for (int signal = 1; signal < NSIG; ++signal) {
            if (signal != SIGKILL && signal != SIGSTOP)
                ::signal(signal, SIG_DFL);
        }
        // Blocked signals stay blocked across exec, so the mask is cleared for git.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::execve(program.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    // The parent must drop its copies of the child's ends: while it held the writing ends, its
    // reads would never see the end of the output and pump would not return.
    inChild.close();
    outChild.close();
    errChild.close();

    GitOutput result;
    bool stopAsked = false;
    try {
        pump(pid, inParent, outParent, errParent, produce, consume, result, stopAsked);
    } catch (...) {
        // A producer or consumer that raises ends the child, which is not left behind.
        ::kill(pid, SIGKILL);
        // Reaps the killed child, which would otherwise stay as a zombie.
        exitStatus(pid);
        throw;
    }
    // Closed before waiting, since a git that has closed its outputs may still be reading its
    // input.
    inParent.close();
    result.status = exitStatus(pid);
    if (stopAsked)
        throw SyncError(SyncError::Kind::Stopped,
                        "The synchronisation was stopped; the library was not changed.");
    return result;
}

// Keeps the function it displaces, so these objects can be nested. They must be destroyed in
// reverse order and on the same thread.
GitProcess::StopWhen::StopWhen(std::function<bool()> stop) : previous_(std::move(g_stop)) {
    g_stop = std::move(stop);
}

GitProcess::StopWhen::~StopWhen() {
    g_stop = std::move(previous_);
}

bool GitProcess::stopAsked() {
    return g_stop && g_stop();
}

}  // namespace vantry::sync
