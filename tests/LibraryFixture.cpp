/*
 * Makes libraries for tests and lets a second process hold one open. OpenLibrary fills a new file
 * through makeLibrary before it opens it, while rawExec works on a file through SQLite directly.
 * OtherProgram forks a child and uses two pipes: on one the child reports that it has the library,
 * and closing the other tells it to let go.
 */
#include "tests/LibraryFixture.h"

#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include "library/Error.h"
#include "library/LibraryFile.h"
#include "library/Statement.h"

namespace vantry::test {

void makeLibrary(const std::string& path, const std::vector<std::string>& categories,
                 const std::vector<RoutineRow>& routines) {
    CreateLibrary(path);
    sqlite3* db = openConnection(path, SQLITE_OPEN_READWRITE);
    ConnectionGuard guard(db);
    Transaction tx(db);
    for (const std::string& name : categories) {
        Statement insert(db, "INSERT INTO Category(Category) VALUES (?)");
        insert.bind(1, name);
        insert.step();
    }
    for (const RoutineRow& r : routines) {
        Statement insert(db,
                         "INSERT INTO Routine(Category, Routine, Description, Snippet) "
                         "VALUES (?, ?, ?, ?)");
        insert.bind(1, r.category);
        insert.bind(2, r.routine);
        insert.bind(3, r.description);
        insert.bind(4, r.snippet);
        insert.step();
    }
    tx.commit();
}

// path is built from dir, which must therefore stay declared before it.
OpenLibrary::OpenLibrary(const std::vector<std::string>& categories,
                         const std::vector<RoutineRow>& routines)
    : path(LibraryFile(dir.path())) {
    makeLibrary(path, categories, routines);
    db = Database::open(path);
}

void rawExec(const std::string& path, const std::string& sql) {
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK)
        throwSqlite(db, SQLITE_CANTOPEN);
    ConnectionGuard guard(db);
    exec(db, sql);
}

OtherProgram::OtherProgram(const std::string& path, Database::Mode mode) {
    int ready[2], release[2];
    if (pipe(ready) != 0 || pipe(release) != 0)
        return;
    std::fflush(nullptr);  // nothing buffered is written twice
    pid_ = fork();
    if (pid_ == 0) {
        close(ready[0]);
        // While the child kept this end open, its own read below would never see the parent close
        // the pipe.
        close(release[1]);
        int status = 0;
        try {
            // Lives inside the try block, so the library is closed before _exit, which runs no
            // destructors.
            auto db = Database::open(path, mode);
            (void)!write(ready[1], "1", 1);
            char byte;
            (void)!read(release[0], &byte, 1);
        } catch (...) {
            status = 2;
        }
        _exit(status);
    }
    close(ready[1]);
    close(release[0]);
    release_ = release[1];
    char byte = 0;
    // Waits for the child's byte; if opening failed, the child's exit closes the pipe and the read
    // returns 0.
    held_ = read(ready[0], &byte, 1) == 1;
    close(ready[0]);
}

OtherProgram::~OtherProgram() {
    release();
}

void OtherProgram::release() {
    if (release_ >= 0)
        close(release_);
    release_ = -1;
    if (pid_ > 0)
        waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

void OtherProgram::kill() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    // Cleared before release, which then just closes the pipe and does not wait for a child
    // already reaped.
    pid_ = -1;
    release();
}

}  // namespace vantry::test
