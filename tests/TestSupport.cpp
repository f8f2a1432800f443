/*
 * Gives tests temporary folders, file helpers and child processes that act as other programs on
 * the same library. ForeignWriter answers commands one at a time, WalProgram keeps a database in a
 * chosen state until it is released or killed, and killMidIndexBuild leaves an interrupted write
 * behind. These three talk to their children in single bytes over pipes, and each side closes the
 * ends it does not use, because a read sees the end of a pipe only when no write end is left open.
 * Forked children leave by _exit, so the parent's exit handlers do not run in them.
 */
#include "tests/TestSupport.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <poll.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <stdexcept>

#include "library/Database.h"
#include "library/SearchIndex.h"
#include "library/Statement.h"

namespace vantry::test {

TempDir::TempDir() {
    // mkdtemp replaces the six X characters in place, so it needs a buffer it may write to.
    std::string pattern = (std::filesystem::temp_directory_path() / "vantry-test-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    // The error_code overloads are used throughout, since an exception must not leave a
    // destructor.
    std::error_code ec;
    // Restore write permission first, in case a test made something read-only.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        // A folder gets its permissions before the iterator steps into it, which happens on the
        // next increment.
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
    }
    // The iterator visits what is inside the folder, not the folder itself.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

bool fileExists(const std::string& path) {
    std::error_code ec;
    // A path that cannot be examined counts as missing instead of throwing.
    return std::filesystem::exists(path, ec);
}

// Returns the function's result as an exit status, so just its low eight bits survive; 99 stands
// for an uncaught standard exception, and a child ended by a signal gives 128 plus its number, as
// SIGKILL (9) gives 137. Whatever the function changes in memory is lost with the child.
int runInChild(const std::function<int()>& function) {
    // Text still buffered at the fork would be written by both processes.
    std::cout.flush();
    std::cerr.flush();
    pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        int status = 1;
        try {
            status = function();
        } catch (const std::exception& e) {
            std::cerr << "child: uncaught exception: " << e.what() << std::endl;
            status = 99;
        }
        // _exit does not flush these streams.
        std::cout.flush();
        std::cerr.flush();
        _exit(status);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return WEXITSTATUS(status);
}

ForeignWriter::ForeignWriter(const std::string& path) {
    int toChild[2], toParent[2];
    if (pipe(toChild) != 0 || pipe(toParent) != 0)
        return;
    pid_ = fork();
    if (pid_ == 0) {
        close(toChild[1]);
        close(toParent[0]);
        serve(path, toChild[0], toParent[1]);
        _exit(0);
    }
    close(toChild[0]);
    close(toParent[1]);
    out_ = toChild[1];
    in_ = toParent[0];
}

ForeignWriter::~ForeignWriter() {
    if (pid_ > 0) {
        // Closing this pipe ends the child's command loop; it has to come before waitpid, or
        // parent and child would wait for each other.
        close(out_);
        close(in_);
        waitpid(pid_, nullptr, 0);
    }
}

// Blocks until the child has carried out the command, so the caller knows the state of the file
// when it returns.
ForeignWriter::Result ForeignWriter::ask(char command) {
    char answer = Failed;
    if (::write(out_, &command, 1) != 1 || ::read(in_, &answer, 1) != 1)
        return Failed;
    return static_cast<Result>(answer);
}

// The child's side: answers each command byte from in with one result byte to out.
void ForeignWriter::serve(const std::string& path, int in, int out) {
    // The connection that 'b' leaves with its transaction uncommitted, until 'c' commits it. 'w'
    // writes and commits in one go, and 'c' with nothing held answers Failed.
    sqlite3* open = nullptr;
    char command;
    while (::read(in, &command, 1) == 1) {
        char answer = Failed;
        if (command == 'w' || command == 'b') {
            sqlite3* db = nullptr;
            sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
            // Waits up to 200 ms for a lock before the answer becomes Busy.
            sqlite3_busy_timeout(db, 200);
            // BEGIN IMMEDIATE takes the write lock at once, while plain BEGIN leaves that to the
            // UPDATE.
            int rc = sqlite3_exec(db, command == 'b' ? "BEGIN IMMEDIATE" : "BEGIN", nullptr,
                                  nullptr, nullptr);
            if (rc == SQLITE_OK) {
                // With no routines the UPDATE changes no row but still succeeds, so the answer is
                // Written.
                rc = sqlite3_exec(db,
                                  "UPDATE Routine SET Description = 'written by the other program' "
                                  "WHERE Counter = (SELECT min(Counter) FROM Routine)",
                                  nullptr, nullptr, nullptr);
            }
            if (rc == SQLITE_OK && command == 'w')
                rc = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
            // The low byte is the primary result code, so extended forms count as busy too:
            // SQLITE_BUSY_SNAPSHOT is 517, and 517 & 0xff is 5, SQLITE_BUSY.
            answer = rc == SQLITE_OK ? Written : (rc & 0xff) == SQLITE_BUSY ? Busy : Failed;
            if (command == 'b' && rc == SQLITE_OK) {
                open = db;
            } else {
                // Closing also rolls back a transaction that a failed step left open.
                sqlite3_close(db);
            }
        } else if (command == 'c' && open) {
            answer = sqlite3_exec(open, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK ? Written
                                                                                          : Failed;
            sqlite3_close(open);
            open = nullptr;
        }
        if (::write(out, &answer, 1) != 1)
            break;
    }
}

// With automatic checkpoints off, the changes made by sql stay in the -wal file while the child
// holds the database. The constructor returns once the statements have run or the child has ended.
WalProgram::WalProgram(const std::string& path, const std::vector<std::string>& sql) {
    int ready[2], release[2];
    if (pipe(ready) != 0 || pipe(release) != 0)
        return;
    pid_ = fork();
    if (pid_ == 0) {
        close(ready[0]);
        close(release[1]);
        sqlite3* db = nullptr;
        char ok = 'F';
        if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK &&
            sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0", nullptr,
                         nullptr, nullptr) == SQLITE_OK) {
            ok = 'R';
            // A failing statement turns the answer to 'F', but those after it still run.
            for (const std::string& statement : sql) {
                if (sqlite3_exec(db, statement.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
                    ok = 'F';
            }
            sqlite3_exec(db, "SELECT count(*) FROM sqlite_schema", nullptr, nullptr, nullptr);
        }
        if (::write(ready[1], &ok, 1) != 1)
            _exit(2);
        char c;
        (void)!::read(release[0], &c, 1);
        // An orderly close lets SQLite move the log into the database if this is the last
        // connection.
        sqlite3_close(db);
        _exit(0);
    }
    close(ready[1]);
    close(release[0]);
    release_ = release[1];
    char answer = 'F';
    ready_ = ::read(ready[0], &answer, 1) == 1 && answer == 'R';
    close(ready[0]);
}

// Kills by default; a test that wants the orderly close must call release first.
WalProgram::~WalProgram() {
    kill();
}

void WalProgram::release() {
    if (pid_ <= 0)
        return;
    close(release_);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

// SIGKILL gives SQLite no chance to close, so the -wal file stays behind as after a crash.
void WalProgram::kill() {
    if (pid_ <= 0)
        return;
    ::kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    close(release_);
    pid_ = -1;
}

// Returns true only if the child was stopped inside an index step and its rollback journal is
// still on disk.
bool killMidIndexBuild(const std::string& path) {
    int ready[2];
    if (pipe(ready) != 0)
        return false;
    const pid_t pid = fork();
    if (pid == 0) {
        close(ready[0]);
        auto db = Database::open(path);
        // A tiny page cache makes SQLite write changed pages to the file before the transaction
        // commits.
        exec(db->handle(), "PRAGMA cache_size=5");
        const std::string journal = path + "-journal";
        SearchIndex index(db->handle(), [&] {
            struct stat st;
            // Waits for a journal of more than 64 * 4096 = 262144 bytes, so the kill falls within
            // a sizeable transaction.
            if (::stat(journal.c_str(), &st) == 0 && st.st_size > 64 * 4096) {
                if (::write(ready[1], "x", 1) != 1)
                    _exit(2);
                // Keeps the transaction open until the parent's SIGKILL arrives.
                pause();
            }
            return false;
        });
        for (int i = 0; i < 1000 && !index.update(); ++i) {
        }
        _exit(3);  // built without a step large enough
    }
    close(ready[1]);
    char c;
    // False when the child ended without pausing, as the pipe then closes without a byte.
    const bool paused = ::read(ready[0], &c, 1) == 1;
    close(ready[0]);
    ::kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return paused && fileExists(path + "-journal");
}

// Runs a copy of the program from folder and returns what it wrote to standard error, up to a
// complete error line, its end or the timeout.
std::string startupErrorOfCopyIn(const std::string& programPath, const std::string& folder,
                                 int timeoutSeconds) {
    const std::string program = folder + "/vantry";
    writeFile(program, readFile(programPath));
    // writeFile copies the bytes but not the permission to execute.
    if (::chmod(program.c_str(), 0755) != 0)
        throw std::runtime_error("cannot chmod " + program);
    // The original descriptors close at exec, while the copy that dup2 puts at 2 stays open.
    int err[2];
    if (::pipe2(err, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    const pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        ::dup2(err[1], 2);
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        // Reached only when execl fails.
        _exit(127);
    }
    ::close(err[1]);
    std::string said;
    char buffer[4096];
    const time_t deadline = time(nullptr) + timeoutSeconds;
    // Asks for the newline as well, since a read may end in the middle of the message.
    auto reported = [&] {
        const size_t at = said.find("vantry: error");
        return at != std::string::npos && said.find('\n', at) != std::string::npos;
    };
    while (!reported() && time(nullptr) < deadline) {
        pollfd ready{err[0], POLLIN, 0};
        // Wakes at least every half second, so the deadline is checked even when the program stays
        // silent.
        if (::poll(&ready, 1, 500) <= 0)
            continue;
        const ssize_t got = ::read(err[0], buffer, sizeof buffer);
        if (got <= 0)
            break;
        said.append(buffer, static_cast<size_t>(got));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    ::close(err[0]);
    return said;
}

// Root passes file permission checks by capability, so a test of a read-only file would prove
// nothing under it. The child gives those capabilities up before it calls function; 97 and 98 mean
// that reading or setting them failed.
int runWithoutFileOverride(const std::function<int()>& function) {
    return runInChild([&]() {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        // Version 3 of the interface spreads the capability bits over two 32-bit entries.
        __user_cap_data_struct data[2]{};
        if (syscall(SYS_capget, &header, data) != 0)
            return 97;
        for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) {
            // CAP_DAC_OVERRIDE is 1 and CAP_DAC_READ_SEARCH is 2, so both fall in entry 0, with
            // masks 2 and 4.
            data[cap / 32].effective &= ~(1u << (cap % 32));
            data[cap / 32].permitted &= ~(1u << (cap % 32));
            data[cap / 32].inheritable &= ~(1u << (cap % 32));
        }
        if (syscall(SYS_capset, &header, data) != 0)
            return 98;
        return function();
    });
}

}  // namespace vantry::test
