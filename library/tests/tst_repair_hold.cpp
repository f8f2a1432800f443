// The repair against other programs: a write transaction of another program makes it fail with
// the in-use error, and while it runs no program can write to the library.

#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <iostream>

#include "Database.h"
#include "Error.h"
#include "RepairFixture.h"
#include "RepairJob.h"
#include "Statement.h"
#include "TestSupport.h"

using namespace vantry;
using namespace vantry::test;

namespace {

// Another program using SQLite directly (no in-use lock), forked before this process opens the
// library so that it shares none of this process's SQLite state. Each write() tries one
// UPDATE with a short wait for the lock.
class ForeignWriter {
  public:
    enum Result : char { Written = 'W', Busy = 'B', Failed = 'F' };

    explicit ForeignWriter(std::string path) : path_(std::move(path)) {
        int toChild[2], toParent[2];
        if (pipe(toChild) != 0 || pipe(toParent) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            close(toChild[1]);
            close(toParent[0]);
            serve(toChild[0], toParent[1]);
            _exit(0);
        }
        close(toChild[0]);
        close(toParent[1]);
        out_ = toChild[1];
        in_ = toParent[0];
    }
    ~ForeignWriter() {
        if (pid_ > 0) {
            close(out_);
            close(in_);
            int status;
            waitpid(pid_, &status, 0);
        }
    }
    Result ask(char command) {
        char answer = Failed;
        if (::write(out_, &command, 1) != 1 || ::read(in_, &answer, 1) != 1) return Failed;
        return static_cast<Result>(answer);
    }
    Result write() { return ask('w'); }
    // Opens a write transaction and changes a routine, without committing.
    Result begin() { return ask('b'); }
    Result commit() { return ask('c'); }

  private:
    void serve(int in, int out) {
        sqlite3* open = nullptr;
        char command;
        while (::read(in, &command, 1) == 1) {
            char answer = Failed;
            if (command == 'w' || command == 'b') {
                sqlite3* db = nullptr;
                sqlite3_open_v2(path_.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
                sqlite3_busy_timeout(db, 200);
                int rc = sqlite3_exec(db, command == 'b' ? "BEGIN IMMEDIATE" : "BEGIN", nullptr, nullptr, nullptr);
                if (rc == SQLITE_OK) {
                    rc = sqlite3_exec(db,
                                      "UPDATE Routine SET Description = 'written by the other program' "
                                      "WHERE Counter = (SELECT min(Counter) FROM Routine)",
                                      nullptr, nullptr, nullptr);
                }
                if (rc == SQLITE_OK && command == 'w') rc = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
                answer = rc == SQLITE_OK ? Written : (rc & 0xff) == SQLITE_BUSY ? Busy : Failed;
                if (command == 'b' && rc == SQLITE_OK) {
                    open = db;
                } else {
                    sqlite3_close(db);
                }
            } else if (command == 'c' && open) {
                answer = sqlite3_exec(open, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK ? Written : Failed;
                sqlite3_close(open);
                open = nullptr;
            }
            if (::write(out, &answer, 1) != 1) break;
        }
    }

    std::string path_;
    pid_t pid_ = -1;
    int out_ = -1, in_ = -1;
};

std::string firstDescription(const std::string& path) {
    const StoredRows rows = readRows(path, "Routine");
    return rows.empty() ? std::string() : rows.begin()->second[2].bytes;
}

}  // namespace

// Another program's open write transaction: the repair fails with the in-use error, changes
// nothing, and the other program's commit lands in the library.
TEST_CASE(writeTransactionOfAnotherProgramMakesTheRepairFail) {
    TempDir dir;
    const std::string path = dir.file("vantry.mdb");
    makeLibrary(path, 1024, "UTF-8", 200);
    ForeignWriter other(path);
    CHECK_EQ(other.begin(), ForeignWriter::Written);
    const std::string before = readFile(path);
    {
        RepairJob job(path);
        CHECK_ERROR(job.lockExclusive(), Error::InUse);
        CHECK(!job.locked());
        CHECK(!fileExists(job.backupPath()));
    }
    CHECK(readFile(path) == before);
    CHECK_EQ(other.commit(), ForeignWriter::Written);
    CHECK_EQ(firstDescription(path), std::string("written by the other program"));
}

// From the test to the replacement, on a sound and on a damaged library, another program's
// write waits and fails as busy; once the repair is over it goes through.
TEST_CASE(noProgramWritesWhileTheRepairRuns) {
    for (const bool damaged : {false, true}) {
        std::cerr << (damaged ? "damaged library\n" : "sound library\n");
        TempDir dir;
        const std::string path = dir.file("vantry.mdb");
        makeLibrary(path, 1024, "UTF-8", 200);
        if (damaged) overwrite(path, 1024ull * 6 + 40, 300, false);
        ForeignWriter other(path);
        RepairJob job(path);
        job.lockExclusive();
        CHECK_EQ(other.write(), ForeignWriter::Busy);
        job.backup();
        CHECK_EQ(other.write(), ForeignWriter::Busy);
        const RepairReport report = job.repair();
        CHECK_EQ(report.damaged, damaged);
        CHECK_EQ(other.write(), ForeignWriter::Busy);
        job.removeTemporary();
        job.compact();
        CHECK_EQ(other.write(), ForeignWriter::Busy);
        job.replace();
        job.release();
        CHECK_EQ(other.write(), ForeignWriter::Written);
        CHECK_EQ(firstDescription(path), std::string("written by the other program"));
        CHECK_EQ(integrityCheck(path), std::string("ok"));
    }
}
