// Journals left beside a library by a writer killed mid-save: applied only when they belong to
// the file, and only once copies of both exist; moved aside untouched otherwise.

#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>

#include "library/Database.h"
#include "library/Error.h"
#include "library/FileOps.h"
#include "library/HotJournal.h"
#include "library/RepairJob.h"
#include "library/SearchIndex.h"
#include "library/Statement.h"
#include "library/WriteFault.h"
#include "library/WriteStamp.h"
#include "library/tests/RepairFixture.h"
#include "tests/LibraryFixture.h"
#include "tests/TestChecks.h"
#include "tests/TestSupport.h"

using namespace vantry;
using namespace vantry::test;

namespace {

// Files in folder whose name contains part.
std::vector<std::string> filesWith(const std::string& folder, const std::string& part) {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.find(part) != std::string::npos)
            found.push_back(entry.path().string());
    }
    std::sort(found.begin(), found.end());
    return found;
}

// A child process that changes every routine of the library and is killed before it commits,
// with its changes spilled into the file: a real hot journal, and a file that holds half a save.
void crashMidSave(const std::string& path) {
    int ready[2];
    QVERIFY(pipe(ready) == 0);
    const pid_t pid = fork();
    if (pid == 0) {
        close(ready[0]);
        sqlite3* db = openConnection(path, SQLITE_OPEN_READWRITE);
        exec(db, "PRAGMA cache_size=5");
        exec(db, "BEGIN");
        exec(db,
             "UPDATE Routine SET Snippet = 'overwritten by the crashed save', Description = NULL");
        if (write(ready[1], "x", 1) != 1)
            _exit(2);
        pause();
        _exit(0);
    }
    close(ready[1]);
    char c;
    QVERIFY(read(ready[0], &c, 1) == 1);
    close(ready[0]);
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    QVERIFY(WIFSIGNALED(status));
    QVERIFY(fileExists(path + "-journal"));
}

void commitOneChange(const std::string& path) {
    sqlite3* db = openConnection(path, SQLITE_OPEN_READWRITE);
    ConnectionGuard guard(db);
    exec(
        db,
        "UPDATE Routine SET Description = 'committed later' WHERE Counter = (SELECT min(Counter) FROM Routine)");
}

long long rootPageOf(const std::string& path, const std::string& name) {
    sqlite3* db = openConnection(path, SQLITE_OPEN_READONLY);
    ConnectionGuard guard(db);
    Statement root(db, "SELECT rootpage FROM sqlite_schema WHERE name = ?1");
    root.bind(1, name);
    return root.step() ? root.columnInt64(0) : 0;
}

}  // namespace

class JournalTest : public QObject {
    Q_OBJECT

  private slots:
    void ownJournalIsRolledBackAndItsCopiesRemovedOnceSound();
    void copiesOfAnUnsoundRollbackAreKeptAndNamed();
    void foreignJournalIsMovedAsideAndTheLibraryUntouched();
    void liveWritersJournalIsLeftAlone();
    void journalOwnerIsToldByTheWriteStamp();
    void interruptedIndexBuildNeedsNoCopy();
};

// The library's own journal: rolled back, so the file is as before the save. Copies of the
// half-written file and of the journal are kept while that happens, and removed once the
// library reads as sound; nothing is left to tell.
void JournalTest::ownJournalIsRolledBackAndItsCopiesRemovedOnceSound() {
    TempDir dir;
    const std::string path = dir.file("vantry.mdb");
    const StoredRows rows = makeLibrary(path, 1024, "UTF-8", 300);
    crashMidSave(path);

    auto db = Database::open(path);
    QVERIFY(db->notices().empty());
    db->close();
    QVERIFY(!fileExists(path + "-journal"));
    QVERIFY(readRows(path, "Routine") == rows);
    QCOMPARE(integrityCheck(path), std::string("ok"));
    QVERIFY(filesWith(dir.path(), "-before-rollback-").empty());
}

// A library that does not read as sound after its journal was rolled back (here a page of an
// table the save never touched is damaged): the copies stay, the open says where, and the pair
// of copies rolls back the same way.
void JournalTest::copiesOfAnUnsoundRollbackAreKeptAndNamed() {
    TempDir dir;
    const std::string path = dir.file("vantry.mdb");
    const StoredRows rows = makeLibrary(path, 1024, "UTF-8", 300);
    const long long indexPage = rootPageOf(path, "Category");
    QVERIFY(indexPage > 1);
    if (indexPage <= 1)
        return;
    crashMidSave(path);
    {
        std::string bytes = readFile(path);
        std::fill(bytes.begin() + (indexPage - 1) * 1024, bytes.begin() + indexPage * 1024, '\x5a');
        writeFile(path, bytes);
    }
    const std::string halfWritten = readFile(path);
    const std::string journal = readFile(path + "-journal");

    auto db = Database::open(path);
    const auto copies = filesWith(dir.path(), "-before-rollback-");
    QCOMPARE(copies.size(), size_t(2));
    QCOMPARE(db->notices().size(), size_t(1));
    db->close();
    if (copies.size() != 2 || db->notices().size() != 1)
        return;
    QVERIFY(db->notices()[0].find(copies[0]) != std::string::npos);
    QVERIFY(db->notices()[0].find(copies[1]) != std::string::npos);
    QVERIFY(readFile(copies[0]) == halfWritten);
    QVERIFY(readFile(copies[1]) == journal);
    QVERIFY(copies[1] == copies[0] + "-journal");
    {
        sqlite3* copy =
            openConnection(copies[0], SQLITE_OPEN_READWRITE);  // SQLite rolls the pair back
        ConnectionGuard guard(copy);
        exec(copy, "SELECT count(*) FROM Routine");
    }
    QVERIFY(readRows(copies[0], "Routine") == rows);
}

// A journal that is not this file's: the backup restored over the library after a crash, and a
// journal from another library. Each is moved aside untouched, the library keeps every byte,
// the open says so, and the next open reads the library as it is.
void JournalTest::foreignJournalIsMovedAsideAndTheLibraryUntouched() {
    struct Case {
        const char* name;
        bool restoredBackup;
        int otherPageSize;
    };
    for (const Case c :
         {Case{"restored backup", true, 0}, Case{"other library, same page size", false, 1024},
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
                VERIFY_ERROR(job.lockExclusive(), Error::UnmatchedJournal);
                QVERIFY(!job.locked());
            } else {
                VERIFY_ERROR(Database::open(path), Error::UnmatchedJournal);
            }
            QVERIFY(readFile(path) == sound);
            QVERIFY(!fileExists(path + "-journal"));
            const auto moved = filesWith(dir.path(), "vantry.mdb-journal.unmatched-");
            QCOMPARE(moved.size(), size_t(1));
            if (!moved.empty())
                QVERIFY(readFile(moved[0]) == journal);
            QVERIFY(filesWith(dir.path(), "-before-rollback-").empty());

            auto db = Database::open(path);
            db->close();
            QVERIFY(readRows(path, "Routine") == rows);
        }
    }
}

// A journal whose writer is still at work is no crash's: nothing is copied or moved, and the
// writer's commit lands.
void JournalTest::liveWritersJournalIsLeftAlone() {
    TempDir dir;
    const std::string path = dir.file("vantry.mdb");
    makeLibrary(path, 1024, "UTF-8", 300);
    int ready[2], go[2];
    QVERIFY(pipe(ready) == 0 && pipe(go) == 0);
    const pid_t pid = fork();
    if (pid == 0) {
        sqlite3* db = openConnection(path, SQLITE_OPEN_READWRITE);
        exec(db, "PRAGMA cache_size=5");
        exec(db, "BEGIN IMMEDIATE");
        exec(db, "UPDATE Routine SET Snippet = 'live'");
        char c;
        if (write(ready[1], "x", 1) != 1 || read(go[0], &c, 1) != 1)
            _exit(2);
        exec(db, "COMMIT");
        sqlite3_close(db);
        _exit(0);
    }
    char c;
    QVERIFY(read(ready[0], &c, 1) == 1);
    QVERIFY(fileExists(path + "-journal"));
    QVERIFY(secureHotJournal(path).outcome == JournalCheck::Outcome::None);
    QVERIFY(fileExists(path + "-journal"));
    QVERIFY(filesWith(dir.path(), "unmatched").empty());
    QVERIFY(filesWith(dir.path(), "-before-rollback-").empty());
    QVERIFY(write(go[1], "x", 1) == 1);
    int status = 0;
    waitpid(pid, &status, 0);
    QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const StoredRows after = readRows(path, "Routine");
    QVERIFY(!after.empty() && after.begin()->second[3].bytes == "live");
}

namespace {

// A save of the program's own (a stamped write transaction) killed with its changes spilled
// into the file: the journal's first record is the library's first page as it was.
void crashStampedSave(const std::string& path) {
    int ready[2];
    QVERIFY(pipe(ready) == 0);
    const pid_t pid = fork();
    if (pid == 0) {
        close(ready[0]);
        sqlite3* db = openConnection(path, SQLITE_OPEN_READWRITE);
        exec(db, "PRAGMA cache_size=5");
        Transaction tx(db);
        exec(db, "UPDATE Routine SET Snippet = 'overwritten by the crashed save' || Counter");
        if (write(ready[1], "x", 1) != 1)
            _exit(2);
        pause();
        _exit(0);
    }
    close(ready[1]);
    char c;
    QVERIFY(read(ready[0], &c, 1) == 1);
    close(ready[0]);
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    QVERIFY(fileExists(path + "-journal"));
}

uint32_t be32At(const std::string& bytes, size_t at) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + at);
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

void putBe32(std::string& bytes, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(value >> (24 - 8 * i));
}

std::vector<RoutineRow> sameSteps() {
    std::vector<RoutineRow> rows;
    for (int i = 0; i < 200; ++i)
        rows.push_back({"General", "R" + std::to_string(i), "d", std::string(300, 'x')});
    return rows;
}

}  // namespace

// Whose journal it is, told by the library's write stamp: the library's first page as the
// journal holds it, or, when the interrupted save had written it, one whose stamp follows from
// it (a save of ours) or equals it (another program's save). Another stamp, or the journal of a
// library made by the very same steps, is not this file's, though the pages match otherwise.
void JournalTest::journalOwnerIsToldByTheWriteStamp() {
    enum class FirstPage {
        AsItWas,
        WrittenByUs,
        WrittenByAnotherProgram,
        WrittenWithAnotherStamp,
        OtherLibrary
    };
    struct Case {
        const char* name;
        FirstPage firstPage;
        bool belongs;
    };
    for (const Case c :
         {Case{"not yet written", FirstPage::AsItWas, true},
          Case{"written by a save of ours", FirstPage::WrittenByUs, true},
          Case{"written by another program's save", FirstPage::WrittenByAnotherProgram, true},
          Case{"written with another stamp", FirstPage::WrittenWithAnotherStamp, false},
          Case{"journal of a library made by the same steps", FirstPage::OtherLibrary, false}}) {
        std::cerr << "case: " << c.name << "\n";
        TempDir dir;
        const std::string path = dir.file("vantry.mdb");
        vantry::test::makeLibrary(path, {"General"}, sameSteps());
        const StoredRows rows = readRows(path, "Routine");
        if (c.firstPage == FirstPage::OtherLibrary) {
            const std::string other = dir.file("other.mdb");
            vantry::test::makeLibrary(other, {"General"}, sameSteps());
            crashStampedSave(other);
            std::filesystem::rename(other + "-journal", path + "-journal");
        } else {
            crashStampedSave(path);
        }
        const std::string journal = readFile(path + "-journal");
        const uint32_t pageSize = be32At(journal, 24), sector = be32At(journal, 20),
                       nonce = be32At(journal, 12);
        QCOMPARE(be32At(journal, sector), 1u);  // the first record is page 1
        if (c.firstPage != FirstPage::AsItWas && c.firstPage != FirstPage::OtherLibrary) {
            std::string page = journal.substr(sector + 4, pageSize);
            const uint32_t counter = be32At(page, 24) + 1, stamp = be32At(page, 68);
            putBe32(page, 24, counter);
            putBe32(page, 92, counter);
            putBe32(page, 68,
                    c.firstPage == FirstPage::WrittenByUs               ? nextStamp(stamp, nonce)
                    : c.firstPage == FirstPage::WrittenByAnotherProgram ? stamp
                                                                        : stamp ^ 0x5a5a5a5au);
            std::string file = readFile(path);
            file.replace(0, pageSize, page);
            writeFile(path, file);
        }
        const std::string before = readFile(path);
        if (c.belongs) {
            auto db = Database::open(path);
            db->close();
            QVERIFY(readRows(path, "Routine") == rows);
            QVERIFY(!fileExists(path + "-journal"));
        } else {
            VERIFY_ERROR(Database::open(path), Error::UnmatchedJournal);
            QVERIFY(readFile(path) == before);
            QCOMPARE(filesWith(dir.path(), "vantry.mdb-journal.unmatched-").size(), size_t(1));
        }
    }
}

namespace {

std::vector<RoutineRow> wordyRoutines(int count) {
    std::vector<RoutineRow> rows;
    for (int i = 0; i < count; ++i) {
        std::string code;
        for (int w = 0; w < 300; ++w)
            code += "word" + std::to_string((i * 7919 + w * 104729) % 50000) + " ";
        rows.push_back(
            {"General", "Routine " + std::to_string(i), "Description " + std::to_string(i), code});
    }
    return rows;
}

}  // namespace

// An interrupted build of the word index needs no copy of the library: its rollback writes back
// the index's own pages only, so the library opens even where no copy could be written (a full
// disk, here the file layer's write fault), and the routines are as they were. An interrupted
// save still gets its copy first, and without room for it nothing is applied.
void JournalTest::interruptedIndexBuildNeedsNoCopy() {
    TempDir dir;
    const std::string path = dir.file("vantry.mdb");
    vantry::test::makeLibrary(path, {"General"}, wordyRoutines(1500));
    const StoredRows rows = readRows(path, "Routine");
    QVERIFY(killMidIndexBuild(path));
    QVERIFY(journalIsHot(path));

    vantry::testing::failNextWriteAfter(0);
    {
        auto db = Database::open(path);
        QVERIFY(db->notices().empty());
    }
    QVERIFY(vantry::takeWriteFault().has_value());  // no copy was begun
    QVERIFY(!fileExists(path + "-journal"));
    QVERIFY(filesWith(dir.path(), "-before-rollback-").empty());
    QVERIFY(readRows(path, "Routine") == rows);
    QCOMPARE(integrityCheck(path), std::string("ok"));
    {
        auto db = Database::open(path);
        SearchIndex index(db->handle());
        for (int i = 0; i < 1000 && !index.update(); ++i) {
        }
        QVERIFY(index.isCurrent());
    }

    crashStampedSave(path);
    const std::string halfWritten = readFile(path);
    vantry::testing::failNextWriteAfter(0);
    try {
        Database::open(path);
        QVERIFY(false);
    } catch (const Error& e) {
        QVERIFY(e.description().find("no copy of the library could be kept") != std::string::npos);
    }
    vantry::testing::clearWriteFault();
    QVERIFY(readFile(path) == halfWritten);
    QVERIFY(journalIsHot(path));
    QVERIFY(filesWith(dir.path(), "-before-rollback-").empty());
    Database::open(path)->close();
    QVERIFY(readRows(path, "Routine") == rows);
    QVERIFY(!fileExists(path + "-journal"));
}

QTEST_APPLESS_MAIN(JournalTest)
#include "tst_journal.moc"
