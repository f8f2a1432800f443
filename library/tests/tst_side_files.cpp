// Logs (-wal) and their indexes (-shm) beside a library, made by a real second program using a
// library in WAL mode: applied only when they belong to the file and copies exist, moved aside
// untouched otherwise, left alone while their program runs; read-only opens change no byte.

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <map>

#include "library/Database.h"
#include "library/Error.h"
#include "library/RepairJob.h"
#include "library/Statement.h"
#include "tests/LibraryFixture.h"
#include "tests/TestChecks.h"
#include "tests/TestSupport.h"

using namespace vantry;
using namespace vantry::test;
namespace fs = std::filesystem;

namespace {

std::vector<RoutineRow> routines(int count) {
    std::vector<RoutineRow> rows;
    for (int i = 1; i <= count; ++i) {
        rows.push_back({"General", "Routine " + std::to_string(i),
                        "Does thing " + std::to_string(i),
                        "Sub R" + std::to_string(i) + "()\r\nEnd Sub"});
    }
    return rows;
}

void makeLibraryOf(const std::string& path, int count) {
    makeLibrary(path, {"General"}, routines(count));
}

// Every file of the folder with its bytes.
std::map<std::string, std::string> snapshot(const std::string& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        files[name] = entry.is_symlink() ? "link to " + fs::read_symlink(entry.path()).string()
                                         : readFile(entry.path().string());
    }
    return files;
}

std::vector<std::string> filesWith(const std::string& folder, const std::string& part) {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.find(part) != std::string::npos)
            found.push_back(entry.path().string());
    }
    std::sort(found.begin(), found.end());
    return found;
}

long long count(Database& db, const std::string& sql) {
    Statement statement(db.handle(), sql);
    return statement.step() ? statement.columnInt64(0) : -1;
}

std::string journalMode(Database& db) {
    Statement mode(db.handle(), "PRAGMA journal_mode");
    return mode.step() ? mode.columnText(0).textOrEmpty() : std::string();
}

// The library's own log, left by its program killed after writing: rows added in transactions
// that grow the file (so the log holds page 1) or one routine changed in place (it does not).
void leaveLog(const std::string& path, bool pageOne) {
    WalProgram other(
        path, pageOne ? std::vector<std::string>{"INSERT INTO Routine(Category, Routine, Snippet) "
                                                 "SELECT 'General', 'Added ' || Counter, "
                                                 "zeroblob(3000) FROM Routine"}
                      : std::vector<std::string>{"UPDATE Routine SET Description = 'changed "
                                                 "by the other program' WHERE Counter = 2"});
    QVERIFY(other.ready());
    other.kill();
    QVERIFY(fileExists(path + "-wal"));
}

void setModified(const std::string& path, time_t when) {
    const timespec times[2] = {{0, UTIME_OMIT}, {when, 0}};
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

enum class Through { Open, Repair };

void openThrough(Through through, const std::string& path, std::vector<std::string>& notices) {
    if (through == Through::Open) {
        auto db = Database::open(path);
        notices = db->notices();
        QCOMPARE(journalMode(*db), std::string("delete"));
    } else {
        RepairJob job(path);
        job.lockExclusive();
        notices = job.notices();
    }
}

}  // namespace

class SideFilesTest : public QObject {
    Q_OBJECT

  private slots:
    void logOfAnotherLibraryIsMovedAside();
    void staleLogAfterTheBackupIsRestored();
    void ownLogIsAppliedAfterCopiesAreKept();
    void logOfARunningProgramIsLeftAlone();
    void readOnlyOpensChangeNoByte();
    void logIndexThatIsALinkIsMovedAside();
};

// Another library's log beside this one, whether this one is in rollback or in WAL mode: moved
// aside with its index, byte for byte, and the library keeps its own 300 routines. A read-only
// open refuses before that and changes nothing.
void SideFilesTest::logOfAnotherLibraryIsMovedAside() {
    for (const bool walMode : {false, true}) {
        for (const Through through : {Through::Open, Through::Repair}) {
            std::cerr << "case: " << (walMode ? "WAL mode" : "rollback mode") << ", "
                      << (through == Through::Open ? "open" : "repair") << "\n";
            TempDir dir;
            const std::string path = dir.file("vantry.mdb"), other = dir.file("other.mdb");
            makeLibraryOf(path, 300);
            if (walMode)
                rawExec(path, "PRAGMA journal_mode=WAL");
            makeLibraryOf(other, 5);
            leaveLog(other, true);
            const std::string log = readFile(other + "-wal");
            fs::rename(other + "-wal", path + "-wal");
            fs::rename(other + "-shm", path + "-shm");
            const auto before = snapshot(dir.path());

            VERIFY_ERROR(Database::open(path, Database::Mode::ReadOnly), Error::PendingChanges);
            QVERIFY(snapshot(dir.path()) == before);

            std::vector<std::string> notices;
            openThrough(through, path, notices);
            QVERIFY(!fileExists(path + "-wal"));
            QVERIFY(!fileExists(path + "-shm"));
            const auto moved = filesWith(dir.path(), "vantry.mdb-wal.unmatched-");
            QCOMPARE(moved.size(), size_t(1));
            QCOMPARE(filesWith(dir.path(), "vantry.mdb-shm.unmatched-").size(), size_t(1));
            if (!moved.empty())
                QVERIFY(readFile(moved[0]) == log);
            QCOMPARE(notices.size(), size_t(1));
            if (!notices.empty() && !moved.empty())
                QVERIFY(notices[0].find(moved[0]) != std::string::npos);
            QVERIFY(filesWith(dir.path(), "-before-wal-").empty());
            auto db = Database::open(path, Database::Mode::ReadOnly);
            QCOMPARE(count(*db, "SELECT count(*) FROM Routine"), 300LL);
        }
    }
}

// The backup restored over the library after its program crashed in WAL mode: the log of the
// later file is not applied to the earlier one (whether it holds page 1 or not), and the
// repair finds the restored library sound.
void SideFilesTest::staleLogAfterTheBackupIsRestored() {
    for (const bool pageOne : {true, false}) {
        std::cerr << "case: " << (pageOne ? "log holds page 1" : "log without page 1") << "\n";
        TempDir dir;
        const std::string path = dir.file("vantry.mdb");
        makeLibraryOf(path, 300);
        const std::string backup = readFile(path);
        rawExec(path, "UPDATE Routine SET Description = 'later' WHERE Counter < 5");
        leaveLog(path, pageOne);
        writeFile(path, backup);
        setModified(path, ::time(nullptr) + 60);  // restored a minute after the crash

        RepairJob job(path);
        job.lockExclusive();
        QCOMPARE(job.notices().size(), size_t(1));
        job.backup();
        const RepairReport report = job.repair();
        job.release();
        QVERIFY(!report.damaged);
        QCOMPARE(report.routines, 300LL);
        QVERIFY(readFile(path) == backup);
        QVERIFY(!fileExists(path + "-wal"));
        QVERIFY(!fileExists(path + "-shm"));
        QCOMPARE(filesWith(dir.path(), "vantry.mdb-wal.unmatched-").size(), size_t(1));
    }
}

// The library's own log, left by its program killed in WAL mode: applied, and the library is in
// rollback mode afterwards. Copies of both are kept first; they are removed when the log's page
// 1 showed it to be this library's and the library reads as sound, and kept and named when the
// log held nothing that ties it to this file.
void SideFilesTest::ownLogIsAppliedAfterCopiesAreKept() {
    for (const bool pageOne : {true, false}) {
        std::cerr << "case: " << (pageOne ? "log holds page 1" : "log without page 1") << "\n";
        TempDir dir;
        const std::string path = dir.file("vantry.mdb");
        makeLibraryOf(path, 300);
        leaveLog(path, pageOne);
        const std::string before = readFile(path);
        const std::string log = readFile(path + "-wal");

        auto db = Database::open(path);
        QCOMPARE(journalMode(*db), std::string("delete"));
        QVERIFY(!fileExists(path + "-wal"));
        QCOMPARE(count(*db, "SELECT count(*) FROM Routine"), pageOne ? 600LL : 300LL);
        if (!pageOne) {
            QCOMPARE(
                count(
                    *db,
                    "SELECT count(*) FROM Routine WHERE Description = 'changed by the other program'"),
                1LL);
        }
        const auto copies = filesWith(dir.path(), "-before-wal-");
        if (pageOne) {
            QVERIFY(copies.empty());
            QVERIFY(db->notices().empty());
            continue;
        }
        QCOMPARE(copies.size(), size_t(2));
        QCOMPARE(db->notices().size(), size_t(1));
        if (copies.size() != 2 || db->notices().empty())
            continue;
        QVERIFY(readFile(copies[0]) == before);
        QVERIFY(readFile(copies[1]) == log);
        QVERIFY(db->notices()[0].find(copies[0]) != std::string::npos);
        QVERIFY(db->notices()[0].find(copies[1]) != std::string::npos);
        db->close();
        // The pair of copies reads as the library did with its log.
        auto copy = Database::open(copies[0]);
        QCOMPARE(
            count(
                *copy,
                "SELECT count(*) FROM Routine WHERE Description = 'changed by the other program'"),
            1LL);
    }
}

// A log whose program still has the library open is that program's: nothing is copied or
// moved, both kinds of open read through it, a read-only open changes nothing but the log's
// index (the readers' marks SQLite keeps there), and the library goes back into rollback mode
// at the first open after that program ended.
void SideFilesTest::logOfARunningProgramIsLeftAlone() {
    TempDir dir;
    const std::string path = dir.file("vantry.mdb");
    makeLibraryOf(path, 300);
    {
        WalProgram other(path, {"UPDATE Routine SET Description = 'live' WHERE Counter = 2"});
        QVERIFY(other.ready());
        auto before = snapshot(dir.path());
        {
            auto reader = Database::open(path, Database::Mode::ReadOnly);
            QCOMPARE(count(*reader, "SELECT count(*) FROM Routine WHERE Description = 'live'"),
                     1LL);
        }
        auto after = snapshot(dir.path());
        before.erase("vantry.mdb-shm");
        after.erase("vantry.mdb-shm");
        QVERIFY(after == before);

        auto db = Database::open(path);
        QVERIFY(db->notices().empty());
        QCOMPARE(journalMode(*db), std::string("wal"));
        QCOMPARE(count(*db, "SELECT count(*) FROM Routine WHERE Description = 'live'"), 1LL);
        QVERIFY(filesWith(dir.path(), "-before-wal-").empty());
        QVERIFY(filesWith(dir.path(), "unmatched").empty());
        db->close();
        other.release();
    }
    auto db = Database::open(path);
    QCOMPARE(journalMode(*db), std::string("delete"));
    QVERIFY(!fileExists(path + "-wal"));
    QCOMPARE(count(*db, "SELECT count(*) FROM Routine WHERE Description = 'live'"), 1LL);
}

// A read-only open creates, moves and changes nothing, whatever lies beside the library: no
// lock file, no log or index for a library in WAL mode; a journal or a log holding changes is
// refused with a message that says what to do.
void SideFilesTest::readOnlyOpensChangeNoByte() {
    struct Case {
        const char* name;
        bool walMode;
        bool hotJournal;
        bool hotLog;
        bool refused;
    };
    for (const Case c : {Case{"plain library", false, false, false, false},
                         Case{"library in WAL mode", true, false, false, false},
                         Case{"journal of an interrupted save", false, true, false, true},
                         Case{"log of a crashed program", false, false, true, true}}) {
        std::cerr << "case: " << c.name << "\n";
        TempDir dir;
        const std::string path = dir.file("vantry.mdb");
        makeLibraryOf(path, 50);
        if (c.walMode)
            rawExec(path, "PRAGMA journal_mode=WAL");
        if (c.hotLog)
            leaveLog(path, true);
        if (c.hotJournal) {
            const int status = runInChild([&] {
                sqlite3* db = openConnection(path, SQLITE_OPEN_READWRITE);
                exec(db, "PRAGMA cache_size=2");
                exec(db, "BEGIN");
                exec(db, "UPDATE Routine SET Snippet = zeroblob(2000)");
                ::_exit(0);  // killed mid-save: the journal stays
                return 0;
            });
            QCOMPARE(status, 0);
            QVERIFY(fileExists(path + "-journal"));
        }
        const auto before = snapshot(dir.path());
        if (c.refused) {
            try {
                Database::open(path, Database::Mode::ReadOnly);
                QVERIFY(false);
            } catch (const Error& e) {
                QCOMPARE(e.number(), Error::PendingChanges);
                QVERIFY(e.description().find("Open the library in Vantry") != std::string::npos);
            }
        } else {
            auto db = Database::open(path, Database::Mode::ReadOnly);
            QVERIFY(db->isReadOnly());
            QCOMPARE(count(*db, "SELECT count(*) FROM Routine"), 50LL);
        }
        QVERIFY(snapshot(dir.path()) == before);
    }
}

// Side files that are not regular files: a log index that is a link is moved aside (SQLite
// would open whatever it leads to), and nothing is made where it points.
void SideFilesTest::logIndexThatIsALinkIsMovedAside() {
    TempDir dir;
    const std::string path = dir.file("vantry.mdb");
    makeLibraryOf(path, 20);
    fs::create_symlink(dir.file("elsewhere"), path + "-shm");
    auto db = Database::open(path);
    QCOMPARE(db->notices().size(), size_t(1));
    QVERIFY(!fs::exists(fs::symlink_status(path + "-shm")));
    QVERIFY(!fileExists(dir.file("elsewhere")));
    QCOMPARE(filesWith(dir.path(), "vantry.mdb-shm.unmatched-").size(), size_t(1));
}

QTEST_APPLESS_MAIN(SideFilesTest)
#include "tst_side_files.moc"
