// Journals left beside a library by a writer killed mid-save: applied only when they belong to
// the file, and only once copies of both exist; moved aside untouched otherwise.

#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>

#include "Database.h"
#include "Error.h"
#include "HotJournal.h"
#include "RepairFixture.h"
#include "RepairJob.h"
#include "Statement.h"
#include "TestSupport.h"

using namespace vantry;
using namespace vantry::test;

namespace {

// Files in folder whose name contains part.
std::vector<std::string> filesWith(const std::string& folder, const std::string& part) {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.find(part) != std::string::npos) found.push_back(entry.path().string());
    }
    std::sort(found.begin(), found.end());
    return found;
}

// A child process that changes every routine of the library and is killed before it commits,
// with its changes spilled into the file: a real hot journal, and a file that holds half a save.
void crashMidSave(const std::string& path) {
    int ready[2];
    CHECK(pipe(ready) == 0);
    const pid_t pid = fork();
    if (pid == 0) {
        close(ready[0]);
        sqlite3* db = openConnection(path, SQLITE_OPEN_READWRITE);
        exec(db, "PRAGMA cache_size=5");
        exec(db, "BEGIN");
        exec(db, "UPDATE Routine SET Snippet = 'overwritten by the crashed save', Description = NULL");
        if (write(ready[1], "x", 1) != 1) _exit(2);
        pause();
        _exit(0);
    }
    close(ready[1]);
    char c;
    CHECK(read(ready[0], &c, 1) == 1);
    close(ready[0]);
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    CHECK(WIFSIGNALED(status));
    CHECK(fileExists(path + "-journal"));
}

void commitOneChange(const std::string& path) {
    sqlite3* db = openConnection(path, SQLITE_OPEN_READWRITE);
    ConnectionGuard guard(db);
    exec(db, "UPDATE Routine SET Description = 'committed later' WHERE Counter = (SELECT min(Counter) FROM Routine)");
}

}  // namespace

// The library's own journal: rolled back, so the file is as before the save; the bytes of the
// half-written file and of the journal are kept first, and the pair rolls back the same way.
TEST_CASE(ownJournalIsKeptThenRolledBack) {
    TempDir dir;
    const std::string path = dir.file("vantry.mdb");
    const StoredRows rows = makeLibrary(path, 1024, "UTF-8", 300);
    crashMidSave(path);
    const std::string halfWritten = readFile(path);
    const std::string journal = readFile(path + "-journal");

    auto db = Database::open(path);
    db->close();
    CHECK(!fileExists(path + "-journal"));
    CHECK(readRows(path, "Routine") == rows);
    CHECK_EQ(integrityCheck(path), std::string("ok"));

    const auto copies = filesWith(dir.path(), "-before-rollback-");
    CHECK_EQ(copies.size(), size_t(2));
    if (copies.size() != 2) return;
    CHECK(readFile(copies[0]) == halfWritten);
    CHECK(readFile(copies[1]) == journal);
    CHECK(copies[1] == copies[0] + "-journal");
    {
        sqlite3* copy = openConnection(copies[0], SQLITE_OPEN_READWRITE);  // SQLite rolls the pair back
        ConnectionGuard guard(copy);
        exec(copy, "SELECT count(*) FROM Routine");
    }
    CHECK(readRows(copies[0], "Routine") == rows);
}

// A journal that is not this file's: the backup restored over the library after a crash, and a
// journal from another library. Each is moved aside untouched, the library keeps every byte,
// the open says so, and the next open reads the library as it is.
TEST_CASE(foreignJournalIsMovedAsideAndTheLibraryUntouched) {
    struct Case {
        const char* name;
        bool restoredBackup;
        int otherPageSize;
    };
    for (const Case c : {Case{"restored backup", true, 0}, Case{"other library, same page size", false, 1024},
                         Case{"other library, other page size", false, 4096}}) {
        std::cerr << "case: " << c.name << "\n";
        for (const bool throughRepair : {false, true}) {
            TempDir dir;
            const std::string path = dir.file("vantry.mdb");
            const StoredRows rows = makeLibrary(path, 1024, "UTF-8", 300);
            const std::string sound = readFile(path);
            std::string journal;
            if (c.restoredBackup) {
                commitOneChange(path);
                commitOneChange(path);
                crashMidSave(path);
                journal = readFile(path + "-journal");
                writeFile(path, sound);  // the user restores the backup
            } else {
                const std::string other = dir.file("other.mdb");
                makeLibrary(other, c.otherPageSize, "UTF-8", 50);
                crashMidSave(other);
                journal = readFile(other + "-journal");
                std::filesystem::rename(other + "-journal", path + "-journal");
            }
            if (throughRepair) {
                RepairJob job(path);
                CHECK_ERROR(job.lockExclusive(), Error::UnmatchedJournal);
                CHECK(!job.locked());
            } else {
                CHECK_ERROR(Database::open(path), Error::UnmatchedJournal);
            }
            CHECK(readFile(path) == sound);
            CHECK(!fileExists(path + "-journal"));
            const auto moved = filesWith(dir.path(), "vantry.mdb-journal.unmatched-");
            CHECK_EQ(moved.size(), size_t(1));
            if (!moved.empty()) CHECK(readFile(moved[0]) == journal);
            CHECK(filesWith(dir.path(), "-before-rollback-").empty());

            auto db = Database::open(path);
            db->close();
            CHECK(readRows(path, "Routine") == rows);
        }
    }
}

// A journal whose writer is still at work is no crash's: nothing is copied or moved, and the
// writer's commit lands.
TEST_CASE(liveWritersJournalIsLeftAlone) {
    TempDir dir;
    const std::string path = dir.file("vantry.mdb");
    makeLibrary(path, 1024, "UTF-8", 300);
    int ready[2], go[2];
    CHECK(pipe(ready) == 0 && pipe(go) == 0);
    const pid_t pid = fork();
    if (pid == 0) {
        sqlite3* db = openConnection(path, SQLITE_OPEN_READWRITE);
        exec(db, "PRAGMA cache_size=5");
        exec(db, "BEGIN IMMEDIATE");
        exec(db, "UPDATE Routine SET Snippet = 'live'");
        char c;
        if (write(ready[1], "x", 1) != 1 || read(go[0], &c, 1) != 1) _exit(2);
        exec(db, "COMMIT");
        sqlite3_close(db);
        _exit(0);
    }
    char c;
    CHECK(read(ready[0], &c, 1) == 1);
    CHECK(fileExists(path + "-journal"));
    CHECK(secureHotJournal(path).outcome == JournalCheck::Outcome::None);
    CHECK(fileExists(path + "-journal"));
    CHECK(filesWith(dir.path(), "unmatched").empty());
    CHECK(filesWith(dir.path(), "-before-rollback-").empty());
    CHECK(write(go[1], "x", 1) == 1);
    int status = 0;
    waitpid(pid, &status, 0);
    CHECK(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const StoredRows after = readRows(path, "Routine");
    CHECK(!after.empty() && after.begin()->second[3].bytes == "live");
}
