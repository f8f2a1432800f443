#pragma once

#include <functional>
#include <sstream>
#include <string>
#include <vector>

// Helpers shared by every folder's tests (the checks themselves are QtTest's, with the few of
// TestChecks.h).
namespace vantry::test {

// A fresh temporary folder, removed with everything in it when the object goes.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& bytes);
bool fileExists(const std::string& path);

// Runs function in a forked child and returns its exit status (or 128 + signal).
int runInChild(const std::function<int()>& function);
// The same, with the child stripped of the capabilities that let root ignore file permissions,
// so read-only files and folders behave for it as for any user.
int runWithoutFileOverride(const std::function<int()>& function);

// Another program writing to a library through SQLite directly (no in-use lock), forked when
// the object is made: make it before this process opens the library, so that it shares none of
// this process's SQLite state. Each call asks the child for one step and waits for its answer;
// a write waits 200 ms at most for the lock. What it writes: the first routine's description
// becomes "written by the other program".
class ForeignWriter {
  public:
    enum Result : char { Written = 'W', Busy = 'B', Failed = 'F' };

    explicit ForeignWriter(const std::string& path);
    ~ForeignWriter();
    ForeignWriter(const ForeignWriter&) = delete;
    ForeignWriter& operator=(const ForeignWriter&) = delete;

    // The change in a transaction of its own.
    Result write() { return ask('w'); }
    // Opens a write transaction and makes the change, without committing.
    Result begin() { return ask('b'); }
    // Commits what begin() opened.
    Result commit() { return ask('c'); }

  private:
    Result ask(char command);
    static void serve(const std::string& path, int in, int out);

    int pid_ = -1;
    int out_ = -1, in_ = -1;
};

// Another program using a library in WAL mode through SQLite directly (no in-use lock), forked
// when the object is made: make it before this process opens the library. It puts the library
// into WAL mode, runs each of sql in a transaction of its own with nothing written back into
// the library file (its changes stay in "<library>-wal"), and keeps the library open, as a
// running program does, until release() (which closes it, writing the log back and removing
// it) or kill() (which leaves the log and its index as a crash does).
class WalProgram {
  public:
    explicit WalProgram(const std::string& path, const std::vector<std::string>& sql = {});
    ~WalProgram();  // kills it, when it still runs
    WalProgram(const WalProgram&) = delete;
    WalProgram& operator=(const WalProgram&) = delete;

    bool ready() const { return ready_; }  // every statement ran
    void release();
    void kill();

  private:
    int pid_ = -1;
    int release_ = -1;
    bool ready_ = false;
};

// Builds the word index of the library in a child process (with a cache of a few pages, so
// that the build's pages are written into the file before its commit) and kills the child in
// the middle of a build step, once that step has journalled 64 pages: a real hot journal of an
// interrupted build. Returns whether the child was killed so (the library must be large enough
// for such a step).
bool killMidIndexBuild(const std::string& path);

// Copies the program at programPath into folder and runs that copy on the offscreen platform;
// returns what it wrote to its error output up to its "vantry: error" line (or all it wrote
// within timeoutSeconds), then kills it, since after the line it waits on its message box.
std::string startupErrorOfCopyIn(const std::string& programPath, const std::string& folder,
                                 int timeoutSeconds);

}  // namespace vantry::test
