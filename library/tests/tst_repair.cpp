// Repair, compaction and the repair's file steps, on real library files.

#include <signal.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <iostream>
#include <regex>

#include "library/Database.h"
#include "library/Error.h"
#include "library/FileOps.h"
#include "library/IndexCheck.h"
#include "library/RepairJob.h"
#include "library/Statement.h"
#include "library/WriteFault.h"
#include "library/tests/RepairFixture.h"
#include "tests/LibraryFixture.h"
#include "tests/TestChecks.h"
#include "tests/TestSupport.h"

using namespace vantry;
using namespace vantry::test;

namespace {

unsigned long long fileSize(const std::string& path) {
    return std::filesystem::file_size(path);
}

// The names in a folder, sorted, separated by spaces.
std::string filesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    // The directory iterator gives entries in no fixed order. Sorting them lets a test compare the
    // whole folder with a literal such as "vantry.mdb vantry.mdb.lock", so that one stray file is
    // enough to fail it.
    std::sort(names.begin(), names.end());
    std::string joined;
    for (const std::string& name : names) joined += (joined.empty() ? "" : " ") + name;
    return joined;
}

// The rows of rows whose pages are all outside lost.
StoredRows rowsOutside(const StoredRows& rows, const std::map<long long, std::set<unsigned>>& pages,
                       const std::set<unsigned>& lost) {
    StoredRows kept;
    for (const auto& [counter, fields] : rows) {
        // The page map must have an entry for each row, since at() throws for a missing counter. A
        // row on leaf 12 with overflow pages 40 and 41 is dropped as soon as any one of the three
        // is lost.
        const auto& on = pages.at(counter);
        if (std::none_of(on.begin(), on.end(), [&](unsigned p) { return lost.count(p) != 0; })) {
            kept.emplace(counter, fields);
        }
    }
    return kept;
}

// Compares the rows a repair gave with those expected, naming the first differences.
void checkRows(const char* where, const StoredRows& actual, const StoredRows& expected) {
    // Counts every difference of all three kinds, but only the first five are named. With seven
    // differences, five lines come out and then "7 differences in all"; with exactly five there is
    // no summary.
    int shown = 0;
    for (const auto& [counter, fields] : expected) {
        auto it = actual.find(counter);
        if (it == actual.end()) {
            if (shown++ < 5)
                fail(where, 0, "missing row " + std::to_string(counter));
        } else if (it->second != fields) {
            if (shown++ < 5)
                fail(where, 0, "different row " + std::to_string(counter));
        }
    }
    for (const auto& [counter, fields] : actual) {
        // The order of the two conditions matters: shown goes up only for a row that was not
        // expected, because the right side is not evaluated otherwise.
        if (!expected.count(counter) && shown++ < 5) {
            fail(where, 0, "unexpected row " + std::to_string(counter));
        }
    }
    if (shown > 5)
        fail(where, 0, std::to_string(shown) + " differences in all");
}

// Opens the library as another program would, in a child: 0 when refused as in use.
int openElsewhere(const std::string& library) {
    // The result is 1 when the library could be opened and 2 when it was refused for a reason
    // other than being in use, so a test for 0 does not pass on an unrelated error.
    return runInChild([&] {
        try {
            Database::open(library);
            return 1;
        } catch (const Error& e) {
            return e.number() == Error::InUse ? 0 : 2;
        }
    });
}

// Each call writes a fresh copy of the sample's bytes, so a test may damage or shrink its file and
// still compare it with sampleLibrary() afterwards.
std::string writeSample(const TempDir& dir) {
    const std::string path = dir.file("vantry.mdb");
    writeFile(path, sampleLibrary().bytes);
    return path;
}

// Replaces as many bytes as it is given, so the file keeps its length as long as offset plus that
// size stays within it. An offset past the end makes replace() throw.
void writeAt(const std::string& path, unsigned long long offset, const std::string& bytes) {
    std::string content = readFile(path);
    content.replace(offset, bytes.size(), bytes);
    writeFile(path, content);
}

// Keeps only the counters divisible by 3: of 1 to 9, rows 3, 6 and 9 stay. The space of the
// deleted rows is what a later compaction can win back.
void deleteMostRoutines(const std::string& path) {
    sqlite3* db = openConnection(path, SQLITE_OPEN_READWRITE);
    ConnectionGuard guard(db);
    exec(db, "DELETE FROM Routine WHERE Counter % 3 <> 0");
}

}  // namespace

// The slots that touch files build them in a TempDir of their own and only read the shared sample,
// so none depends on what another slot left behind.
class RepairTest : public QObject {
    Q_OBJECT

  private slots:
    void salvageRecoversEveryRowOnUndamagedPages();
    void salvageFindsPageSizeAndEncodingWithoutHeader();
    void soundLibraryIsLeftAsItIs();
    void repairRefusesWhatIsNoLibrary();
    void damagedCopyKeepsItsJournalAndAFreeName();
    void compactionShrinksAndRefusesAnExistingTarget();
    void jobNamesItsFilesAfterTheLibrary();
    void jobKeepsALibraryNamedLikeItsOwnFiles();
    void jobRunsTheWholeSequence();
    void jobRepairsADamagedLibrary();
    void lockFailsWhileAnotherProgramHasTheLibraryOpen();
    void readOnlyFolderIsNotAnInUseError();
    void lockRollsBackAJournalLeftByACrash();
    void fullDiskLeavesLibraryAndOldBackup();
    void fullDiskDuringRepairLeavesTheDamagedLibrary();
    void emptyFileBecomesAnEmptyLibrary();
    void repairRefusesASoundFileTheProgramWouldRefuse();
    void anIndexThatDisagreesWithItsTableIsDamage();
    void indexesOtherThanOursAreLeftToTheFullCheck();
};

// Each way a file gets damaged: every row stored only on undamaged pages comes back with its
// counter and exact bytes, nothing deleted comes back, the report says whether rows were lost,
// the damaged original is kept byte for byte, and the new library is sound and never reuses a
// counter.
void RepairTest::salvageRecoversEveryRowOnUndamagedPages() {
    const SampleLibrary& s = sampleLibrary();
    const unsigned ps = s.pageSize;
    const unsigned long long pageCount = s.bytes.size() / ps;
    // With more than 20 leaves, the middle one and the one a third of the way in are different
    // pages: 21 leaves give indexes 10 and 7.
    QVERIFY(s.routineLeaves.size() > 20);
    QVERIFY(std::find(s.routineLeaves.begin(), s.routineLeaves.end(), s.routineRoot) ==
            s.routineLeaves.end());  // the root is an interior page: it holds no rows itself
    // SQLite numbers pages from 1, so page p starts at (p - 1) * ps. The 1ull makes the product 64
    // bits wide. The last argument of overwrite() chooses the fill: true writes zeros, false
    // writes garbage.
    auto garbage = [&](const std::string& path, unsigned page) {
        overwrite(path, (page - 1ull) * ps, ps, false);
    };
    // A routine with an overflow chain of at least two pages; its first page gets damaged.
    long long chained = 0;
    for (const auto& [counter, first] : s.routineFirstOverflow) {
        // Three pages mean the leaf and at least two overflow pages. Each overflow page begins
        // with the number of the next one, so losing the first also cuts off the rest of the
        // chain.
        if (s.routinePages.at(counter).size() >= 3)
            chained = counter;
    }
    QVERIFY(chained != 0);

    struct Case {
        const char* name;
        // Damages the file at the given path and returns the pages whose content is gone. An empty
        // set means that every row is expected back, however unreadable the file has become.
        std::function<std::set<unsigned>(const std::string&)> damage;  // gives the lost pages
    };
    const Case cases[] = {
        {"leaf page overwritten",
         [&](const std::string& path) {
             const unsigned page = s.routineLeaves[s.routineLeaves.size() / 2];
             garbage(path, page);
             return std::set<unsigned>{page};
         }},
        {"Routine root page overwritten",
         [&](const std::string& path) {
             // The root is reported as lost, but being an interior page it holds no rows, so every
             // routine is still expected. The leaves have to be found without the tree that leads
             // to them.
             garbage(path, s.routineRoot);
             return std::set<unsigned>{s.routineRoot};
         }},
        {"Category page overwritten",
         [&](const std::string& path) {
             garbage(path, s.categoryRoot);
             return std::set<unsigned>{s.categoryRoot};
         }},
        {"index pages overwritten",
         [&](const std::string& path) {
             // An index only repeats values that the table also holds, so destroying its pages
             // costs no row and the set of lost pages stays empty.
             for (unsigned page : s.routineNameIndexPages) garbage(path, page);
             return std::set<unsigned>{};
         }},
        {"free-space bookkeeping of a leaf broken, header lost",
         [&](const std::string& path) {
             // Bytes 1-2 and 5-6 of a b-tree page header are big-endian offsets; here they become
             // 3 and 1, both inside the 8-byte header of a leaf. The cells themselves are
             // untouched, so no row may be lost. The strings need their explicit length because
             // they start with a zero byte.
             const unsigned long long page = s.routineLeaves[s.routineLeaves.size() / 3];
             // First freeblock and start of the content area point into the page header.
             writeAt(path, (page - 1) * ps + 1, std::string("\x00\x03", 2));
             writeAt(path, (page - 1) * ps + 5, std::string("\x00\x01", 2));
             overwrite(path, 0, 100, true);
             return std::set<unsigned>{};
         }},
        {"first 100 bytes zeroed",
         [&](const std::string& path) {
             // The SQLite file header takes up exactly the first 100 bytes. The b-tree page with
             // the schema follows at offset 100 of page 1 and stays intact.
             overwrite(path, 0, 100, true);
             return std::set<unsigned>{};
         }},
        {"header and Routine root lost",
         [&](const std::string& path) {
             overwrite(path, 0, 100, true);
             garbage(path, s.routineRoot);
             return std::set<unsigned>{s.routineRoot};
         }},
        {"overflow page overwritten",
         [&](const std::string& path) {
             // The leaf with the start of this row is still readable, but the row is not whole. It
             // must be left out altogether: a row with cut or altered text would show up as an
             // unexpected row below.
             const unsigned page = s.routineFirstOverflow.at(chained);
             garbage(path, page);
             return std::set<unsigned>{page};
         }},
        {"header lost and file truncated",
         [&](const std::string& path) {
             overwrite(path, 0, 100, true);
             // With 9 pages, keep is 4 and pages 5 to 9 are lost. A row whose leaf lies in the
             // kept half is lost too when its overflow chain runs into the part cut off.
             const unsigned long long keep = pageCount / 2;
             std::filesystem::resize_file(path, keep * ps);
             std::set<unsigned> lost;
             for (unsigned long long p = keep + 1; p <= pageCount; ++p) {
                 lost.insert(static_cast<unsigned>(p));
             }
             return lost;
         }},
        {"file truncated to half",
         [&](const std::string& path) {
             const unsigned long long keep = pageCount / 2;
             std::filesystem::resize_file(path, keep * ps);
             std::set<unsigned> lost;
             for (unsigned long long p = keep + 1; p <= pageCount; ++p) {
                 lost.insert(static_cast<unsigned>(p));
             }
             return lost;
         }},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const std::string path = writeSample(dir);
        const std::set<unsigned> lost = c.damage(path);
        // Read before the repair, because the repair puts a new file at this path. The copy it
        // sets aside is compared with these bytes later.
        const std::string damagedBytes = readFile(path);
        const StoredRows routines = rowsOutside(s.routines, s.routinePages, lost);
        const StoredRows categories = rowsOutside(s.categories, s.categoryPages, lost);
        // True only when the damage cost no row of either table. The report's complete flag has to
        // agree with it both ways: no claim of completeness after a loss, and no alarm without
        // one.
        const bool everything =
            routines.size() == s.routines.size() && categories.size() == s.categories.size();

        RepairReport report;
        try {
            report = RepairDatabase(path);
        } catch (const Error& e) {
            fail(c.name, 0, "repair failed: " + std::string(e.what()));
            // Without a report the checks below would only repeat the failure, so the next kind of
            // damage is tried instead.
            continue;
        }
        std::cout << "  " << c.name << ": " << report.routines << " of " << s.routines.size()
                  << " routines, " << report.categories << " of " << s.categories.size()
                  << " categories, complete " << report.complete << ", known lost "
                  << report.routinesLost << ", unreadable pages " << report.unreadablePages
                  << std::endl;
        QVERIFY(report.damaged);
        QCOMPARE(report.routines, static_cast<long long>(routines.size()));
        QCOMPARE(report.categories, static_cast<long long>(categories.size()));
        if (report.complete != everything) {
            fail(c.name, 0,
                 "complete is " + std::to_string(report.complete) +
                     ", rows lost: " + std::to_string(s.routines.size() - routines.size()));
        }
        const long long routinesLost = static_cast<long long>(s.routines.size() - routines.size());
        // The repair may not know how many rows are missing, and then reports 0. A number other
        // than 0 has to be the exact one; an estimate fails here.
        QVERIFY(report.routinesLost == 0 || report.routinesLost == routinesLost);
        const long long categoriesLost =
            static_cast<long long>(s.categories.size() - categories.size());
        QVERIFY(report.categoriesLost == 0 || report.categoriesLost == categoriesLost);

        checkRows(c.name, readRows(path, "Routine"), routines);
        checkRows(c.name, readRows(path, "Category"), categories);
        // Two separate checks: SQLite finds the new file consistent, and the program's own open
        // accepts it as a library.
        QCOMPARE(integrityCheck(path), std::string("ok"));
        QVERIFY(Database::open(path) != nullptr);

        // The name must end right after the time, with no number added, since the folder is new
        // for each case and no earlier copy can have taken the name.
        QVERIFY(std::regex_match(fileNameOf(report.damagedCopy),
                                 std::regex("vantry-damaged-[0-9]{8}-[0-9]{6}\\.mdb")));
        QCOMPARE(folderOf(report.damagedCopy), dir.path());
        QVERIFY(readFile(report.damagedCopy) == damagedBytes);
        QVERIFY(!fileExists(path + ".salvage"));

        const StoredRows after = readRows(path, "Routine");
        for (long long counter : s.deletedRoutines) {
            if (after.count(counter)) {
                fail(c.name, 0, "deleted routine back: " + std::to_string(counter));
                // One deleted row that came back is enough to fail the case; stopping here keeps a
                // long list out of the output.
                break;
            }
        }
        // No counter is handed out twice, not even one of a deleted row.
        QVERIFY(insertRoutine(path) > s.routineSequence);
        QVERIFY(insertCategory(path) > s.categorySequence);
    }
}

// The page size and text encoding are lost with the header; the pages and the schema tell them.
void RepairTest::salvageFindsPageSizeAndEncodingWithoutHeader() {
    struct Case {
        int pageSize;
        const char* encoding;
    };
    // 512 and 65536 are the smallest and largest page sizes SQLite allows, and the cases between
    // them bring in both UTF-16 byte orders. A wrong guess at either property would garble the
    // rows or lose them.
    for (const Case c : {Case{512, "UTF-8"}, Case{1024, "UTF-16le"}, Case{8192, "UTF-16be"},
                         Case{65536, "UTF-8"}}) {
        TempDir dir;
        const std::string path = dir.file("vantry.mdb");
        makeLibrary(path, c.pageSize, c.encoding, 400);
        // The rows have to be read while the header is still there, as they are what the repaired
        // library is measured against.
        const StoredRows routines = readRows(path, "Routine");
        const StoredRows categories = readRows(path, "Category");
        QVERIFY(routines.size() > 300);
        overwrite(path, 0, 100, true);

        const RepairReport report = RepairDatabase(path);
        const std::string where = std::to_string(c.pageSize) + " " + c.encoding;
        QVERIFY(report.damaged);
        QVERIFY(report.headerDamaged);
        // Only the header was lost and no page that holds rows, so the repair must be able to say
        // that nothing is missing.
        QVERIFY(report.complete);
        checkRows(where.c_str(), readRows(path, "Routine"), routines);
        checkRows(where.c_str(), readRows(path, "Category"), categories);
        QCOMPARE(integrityCheck(path), std::string("ok"));
    }
}

void RepairTest::soundLibraryIsLeftAsItIs() {
    TempDir dir;
    const std::string path = writeSample(dir);
    const RepairReport report = RepairDatabase(path);
    QVERIFY(!report.damaged);
    QVERIFY(report.complete);
    // The report counts the rows even when there was nothing to repair.
    QCOMPARE(report.routines, static_cast<long long>(sampleLibrary().routines.size()));
    QCOMPARE(report.categories, static_cast<long long>(sampleLibrary().categories.size()));
    QVERIFY(report.damagedCopy.empty());
    // Compared byte for byte, so even a harmless rewrite of a sound file would fail. The folder
    // check after it rules out working files left behind.
    QVERIFY(readFile(path) == sampleLibrary().bytes);
    QCOMPARE(filesIn(dir.path()), std::string("vantry.mdb"));
}

void RepairTest::repairRefusesWhatIsNoLibrary() {
    TempDir dir;
    VERIFY_ERROR(RepairDatabase(dir.file("missing.mdb")), Error::FileNotFound);

    // A sound SQLite database that lacks the library's tables. It must be refused and left alone,
    // not turned into an empty library at the cost of its content.
    const std::string other = dir.file("other.mdb");
    {
        sqlite3* db = openConnection(other, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
        ConnectionGuard guard(db);
        exec(db, "CREATE TABLE Notes(Text TEXT); INSERT INTO Notes VALUES('keep me')");
    }
    const std::string before = readFile(other);
    VERIFY_ERROR(RepairDatabase(other), Error::NotALibrary);
    QVERIFY(readFile(other) == before);
    // This also shows that the failed repair of missing.mdb did not create that file.
    QCOMPARE(filesIn(dir.path()), std::string("other.mdb"));
}

// A journal that cannot be applied to the damaged file goes with it, never to the new file; a
// name taken by an earlier damaged copy gets a number.
void RepairTest::damagedCopyKeepsItsJournalAndAFreeName() {
    TempDir dir;
    const std::string path = writeSample(dir);
    overwrite(path, 0, 100, true);
    // The length is given because the text starts with a zero byte and would otherwise end up
    // empty: one zero and 32 characters make 33.
    const std::string journal = std::string("\0not a journal SQLite would apply", 33);
    writeFile(path + "-journal", journal);
    // Earlier copies under the names of this second and the next two.
    const time_t now = time(nullptr);
    // The repair takes its time stamp a little later than this loop. Taking three seconds in a row
    // means that a repair starting at 12:00:01 after a now of 12:00:00 still finds its name in
    // use.
    for (time_t t = now; t <= now + 2; ++t) {
        struct tm local;
        localtime_r(&t, &local);
        char stamp[32];
        strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
        writeFile(dir.file(std::string("vantry-damaged-") + stamp + ".mdb"), "earlier");
    }

    const RepairReport report = RepairDatabase(path);
    QVERIFY(report.damaged);
    // "-2.mdb" has six characters. The size is checked first because the subtraction is unsigned
    // and would wrap on a shorter name.
    QVERIFY(report.damagedCopy.size() > 6 &&
            report.damagedCopy.compare(report.damagedCopy.size() - 6, 6, "-2.mdb") == 0);
    QVERIFY(!fileExists(path + "-journal"));
    // The journal has to carry the full name of the copy, with its number, because SQLite looks
    // for a journal under the database's own name plus "-journal".
    QVERIFY(readFile(report.damagedCopy + "-journal") == journal);
    checkRows("journal", readRows(path, "Routine"), sampleLibrary().routines);
}

void RepairTest::compactionShrinksAndRefusesAnExistingTarget() {
    TempDir dir;
    const std::string path = writeSample(dir);
    deleteMostRoutines(path);
    const StoredRows routines = readRows(path, "Routine");
    const std::string before = readFile(path);
    const std::string target = dir.file("vantry.tmp");

    // The compacted library goes to a second file; the source must stay byte for byte as it was,
    // which the checks below confirm.
    CompactDatabase(path, target);
    QVERIFY(fileSize(target) < fileSize(path) / 2);
    QVERIFY(readFile(path) == before);
    QCOMPARE(integrityCheck(target), std::string("ok"));
    checkRows("compacted", readRows(target, "Routine"), routines);
    QVERIFY(Database::open(target) != nullptr);

    // The target's content does not matter: that the file exists is enough for a refusal, and it
    // must not be touched.
    writeFile(target, "not to be replaced");
    VERIFY_ERROR(CompactDatabase(path, target), FileError::AlreadyExists);
    QVERIFY(readFile(target) == "not to be replaced");
}

void RepairTest::jobNamesItsFilesAfterTheLibrary() {
    struct Case {
        const char* library;
        const char* backup;
        const char* temporary;
    };
    // Only a final ".mdb" in the file name is replaced; after any other name the ending is added,
    // so "notes.tmp" gets "notes.tmp.tmp" and never its own name. Dots in folder names do not
    // count, a file called just ".mdb" keeps its name, and the byte E9, which is not valid UTF-8
    // here, passes through unchanged.
    for (const Case c : {Case{"/p/vantry.mdb", "/p/vantry.bak", "/p/vantry.tmp"},
                         Case{"/p/my.lib.mdb", "/p/my.lib.bak", "/p/my.lib.tmp"},
                         Case{"/p.d/library", "/p.d/library.bak", "/p.d/library.tmp"},
                         Case{"vantry.mdb", "vantry.bak", "vantry.tmp"},
                         Case{"/p/snips.db", "/p/snips.db.bak", "/p/snips.db.tmp"},
                         Case{"/p/my routines", "/p/my routines.bak", "/p/my routines.tmp"},
                         Case{"/p/notes.tmp", "/p/notes.tmp.bak", "/p/notes.tmp.tmp"},
                         Case{"/p/old.bak", "/p/old.bak.bak", "/p/old.bak.tmp"},
                         Case{"/p/.mdb", "/p/.mdb.bak", "/p/.mdb.tmp"},
                         Case{"/p.mdb/lib", "/p.mdb/lib.bak", "/p.mdb/lib.tmp"},
                         Case{"/p/caf\xE9.mdb", "/p/caf\xE9.bak", "/p/caf\xE9.tmp"}}) {
        // Nothing exists at these paths: making a job and asking for its names needs no file and
        // no lock. Other tests rely on that when they make a job just for its paths.
        RepairJob job(c.library);
        QCOMPARE(job.backupPath(), std::string(c.backup));
        QCOMPARE(job.temporaryPath(), std::string(c.temporary));
    }
}

// A library whose own name looks like a backup or a temporary file is repaired like any
// other: its rows survive, and its backup and temporary files are named after it.
void RepairTest::jobKeepsALibraryNamedLikeItsOwnFiles() {
    for (const char* name : {"notes.tmp", "old.bak", "snips.db", "library"}) {
        TempDir dir;
        const std::string path = dir.file(name);
        writeFile(path, sampleLibrary().bytes);
        deleteMostRoutines(path);
        // Read after the deletion, since the backup must match the library as it is when the job
        // starts.
        const std::string current = readFile(path);
        const StoredRows routines = readRows(path, "Routine");
        RepairJob job(path);
        job.lockExclusive();
        job.backup();
        job.repair();
        // If the temporary name were the library's own, as a plain change of ending would give for
        // "notes.tmp", this step would delete the library itself.
        job.removeTemporary();
        job.compact();
        job.replace();
        job.release();
        checkRows(name, readRows(path, "Routine"), routines);
        QVERIFY(readFile(dir.file(std::string(name) + ".bak")) == current);
        QVERIFY(!fileExists(dir.file(std::string(name) + ".tmp")));
    }
}

// The whole sequence: leftovers of an interrupted run removed, the old backup replaced by the
// current library, the library compacted in place with its permissions, and no other program
// able to open it meanwhile.
void RepairTest::jobRunsTheWholeSequence() {
    TempDir dir;
    const std::string path = writeSample(dir);
    deleteMostRoutines(path);
    // Unlike the usual 0644 of a new file, so the check at the end can tell whether the
    // replacement took over the permissions of the old file.
    chmod(path.c_str(), 0640);
    const std::string current = readFile(path);
    const StoredRows routines = readRows(path, "Routine");
    RepairJob job(path);
    writeFile(job.backupPath(), "an old backup");
    writeFile(job.backupPath() + ".new", "half a backup");
    writeFile(job.temporaryPath(), "an old temporary file");
    writeFile(job.temporaryPath() + "-journal", "its journal");

    job.lockExclusive();
    QVERIFY(job.locked());
    // Here 0 means that the other process was refused because the library is in use.
    QCOMPARE(openElsewhere(path), 0);
    job.backup();
    // The backup is checked before repair() runs, because it has to hold the library as it was
    // before any later step could change it.
    QVERIFY(readFile(job.backupPath()) == current);
    QVERIFY(!fileExists(job.backupPath() + ".new"));
    const RepairReport report = job.repair();
    QVERIFY(!report.damaged);
    job.removeTemporary();
    QVERIFY(!fileExists(job.temporaryPath()));
    QVERIFY(!fileExists(job.temporaryPath() + "-journal"));
    job.compact();
    job.replace();
    // The library is a new file by now, but other programs must stay locked out until release().
    QCOMPARE(openElsewhere(path), 0);
    job.release();

    QVERIFY(!fileExists(job.temporaryPath()));
    QVERIFY(fileSize(path) < current.size() / 2);
    QCOMPARE(fileMode(path), 0640u);
    checkRows("sequence", readRows(path, "Routine"), routines);
    QVERIFY(readFile(job.backupPath()) == current);
    QCOMPARE(openElsewhere(path), 1);
}

void RepairTest::jobRepairsADamagedLibrary() {
    TempDir dir;
    const std::string path = writeSample(dir);
    overwrite(path, 0, 100, true);
    const std::string damaged = readFile(path);
    RepairJob job(path);
    job.lockExclusive();  // an unreadable library is what the repair is for
    job.backup();
    // The backup copies the bytes as they are, damage included, so it is available whatever the
    // repair makes of the file.
    QVERIFY(readFile(job.backupPath()) == damaged);
    const RepairReport report = job.repair();
    QVERIFY(report.damaged);
    job.removeTemporary();
    job.compact();
    job.replace();
    job.release();
    checkRows("damaged", readRows(path, "Routine"), sampleLibrary().routines);
    QVERIFY(readFile(report.damagedCopy) == damaged);
}

void RepairTest::lockFailsWhileAnotherProgramHasTheLibraryOpen() {
    TempDir dir;
    const std::string path = writeSample(dir);
    OtherProgram other(path);
    QVERIFY(other.held());
    // Listed while the other program holds the library, so any file that it created is already
    // included and only those added by the job would show.
    const auto before = filesIn(dir.path());
    RepairJob job(path);
    VERIFY_ERROR(job.lockExclusive(), Error::InUse);
    QVERIFY(!job.locked());
    // backup() needs the lock and refuses without it, so a caller that ignored the failed
    // lockExclusive() still cannot go on.
    VERIFY_ERROR(job.backup(), Error::InvalidArgument);
    QVERIFY(readFile(path) == sampleLibrary().bytes);
    QCOMPARE(filesIn(dir.path()), before);
}

// A folder that cannot be written: without a lock file the lock cannot be had, with one the
// backup cannot be written; neither is an in-use error, and nothing changes.
void RepairTest::readOnlyFolderIsNotAnInUseError() {
    for (const bool lockFileExists : {false, true}) {
        TempDir dir;
        const std::string path = writeSample(dir);
        RepairJob names(path);
        // The old backup has to be written, like the lock file in the second case, while the
        // folder still allows it.
        writeFile(names.backupPath(), "the old backup");
        if (lockFileExists)
            writeFile(InUseLock::lockPath(path), "");
        const std::string before = filesIn(dir.path());
        chmod(dir.path().c_str(), 0555);
        // Permission bits do not stop root, so mode 0555 alone would not make the writes fail in a
        // run as root. The results are 0 for the expected error, 2 for a wrong in-use error, 3
        // when the lock was had without a lock file and 4 when the backup was written.
        const int status = runWithoutFileOverride([&] {
            RepairJob job(path);
            try {
                job.lockExclusive();
                if (!lockFileExists)
                    return 3;
                job.backup();
                return 4;
            } catch (const Error& e) {
                std::cerr << "read-only folder: " << e.number() << " " << e.description() << "\n";
                return e.number() == Error::InUse ? 2 : 0;
            }
        });
        // Write permission has to come back before the TempDir goes, since files cannot be removed
        // from a folder that is read-only.
        chmod(dir.path().c_str(), 0755);
        QCOMPARE(status, 0);
        QCOMPARE(filesIn(dir.path()), before);
        QVERIFY(readFile(path) == sampleLibrary().bytes);
        QVERIFY(readFile(names.backupPath()) == "the old backup");
    }
}

// A journal left by a crash is rolled back before the backup copies the file.
void RepairTest::lockRollsBackAJournalLeftByACrash() {
    TempDir dir;
    const std::string path = writeSample(dir);
    const int crashed = runInChild([&] {
        // No ConnectionGuard here: closing the connection would roll the transaction back and
        // remove the journal that this test needs.
        sqlite3* db = openConnection(path, SQLITE_OPEN_READWRITE);
        // With room for only five pages, SQLite must write changed pages to the file before the
        // commit, after saving the old ones in the journal. With a larger cache the update could
        // stay in memory and the file would not differ from the sample.
        exec(db, "PRAGMA cache_size=5");
        exec(db, "BEGIN");
        exec(db, "UPDATE Routine SET Snippet = 'overwritten'");
        return 0;  // ends without commit or close, as a crash would
    });
    QCOMPARE(crashed, 0);
    QVERIFY(fileExists(path + "-journal"));
    QVERIFY(readFile(path) != sampleLibrary().bytes);

    RepairJob job(path);
    // Taking the lock has to apply the journal. A backup made before that would hold half of a
    // transaction without the journal needed to undo it.
    job.lockExclusive();
    QVERIFY(!fileExists(path + "-journal"));
    QVERIFY(readFile(path) == sampleLibrary().bytes);
    job.backup();
    QVERIFY(readFile(job.backupPath()) == sampleLibrary().bytes);
}

// A disk that fills during the backup or the compaction leaves the library and the old backup
// as they were: once for real (a file-size limit) and once through the test seam.
void RepairTest::fullDiskLeavesLibraryAndOldBackup() {
    enum class Step { Backup, Compaction };
    struct Case {
        const char* name;
        Step step;
        bool realLimit;
    };
    for (const Case c :
         {Case{"backup, size limit", Step::Backup, true}, Case{"backup, seam", Step::Backup, false},
          Case{"compaction, size limit", Step::Compaction, true},
          Case{"compaction, seam", Step::Compaction, false}}) {
        TempDir dir;
        const std::string path = writeSample(dir);
        RepairJob names(path);
        writeFile(names.backupPath(), "the old backup");
        // A third of the library's size lets the writing start and then fail partway: with 300,000
        // bytes it stops after 100,000. That is the case in which a half-written file could be
        // left behind.
        const long long limit = static_cast<long long>(sampleLibrary().bytes.size() / 3);

        auto run = [&]() -> int {
            RepairJob job(path);
            job.lockExclusive();
            if (c.step == Step::Compaction) {
                // The earlier steps run before the limit is set, so that only compact() meets it.
                // They also explain why the backup holds the current library in these cases.
                job.backup();
                job.repair();
                job.removeTemporary();
            }
            if (c.realLimit) {
                // Going over the size limit raises SIGXFSZ, which ends the process by default.
                // When it is ignored, the write fails with an error instead, and the job can
                // handle that like a full disk.
                signal(SIGXFSZ, SIG_IGN);
                struct rlimit rl {
                    static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)
                };
                setrlimit(RLIMIT_FSIZE, &rl);
            } else {
                testing::failNextWriteAfter(limit);
            }
            try {
                if (c.step == Step::Backup)
                    job.backup();
                else
                    job.compact();
                return 1;
            } catch (const Error& e) {
                std::cerr << c.name << ": " << e.number() << " " << e.description() << "\n";
                // A backup must report DiskFull, also when the cause is the size limit; for the
                // compaction any library error will do. Status 1 means that the step succeeded in
                // spite of the limit.
                return c.step == Step::Backup && e.number() != FileError::DiskFull ? 2 : 0;
            }
        };
        // The size limit applies to the whole process and lowers the hard limit as well, so it is
        // confined to a child. The seam can run here because clearWriteFault() takes it back
        // before the next case.
        const int status = c.realLimit ? runInChild(run) : run();
        testing::clearWriteFault();
        if (status != 0)
            fail(c.name, 0, "status " + std::to_string(status));
        QVERIFY(readFile(path) == sampleLibrary().bytes);
        QVERIFY(!fileExists(names.backupPath() + ".new"));
        QVERIFY(!fileExists(names.temporaryPath()));
        if (c.step == Step::Backup) {
            QVERIFY(readFile(names.backupPath()) == "the old backup");
        } else {
            QVERIFY(readFile(names.backupPath()) == sampleLibrary().bytes);
        }
    }
}

// The rebuilt file cannot be written: the damaged library stays as it was, with no copy or
// half-written file beside it.
void RepairTest::fullDiskDuringRepairLeavesTheDamagedLibrary() {
    TempDir dir;
    const std::string path = writeSample(dir);
    overwrite(path, 0, 100, true);
    const std::string damaged = readFile(path);
    const int status = runInChild([&] {
        RepairJob job(path);
        // The lock is taken before the limit is set, so the failure can only come from the repair
        // itself.
        job.lockExclusive();
        signal(SIGXFSZ, SIG_IGN);
        const auto limit = static_cast<rlim_t>(damaged.size() / 3);
        struct rlimit rl {
            limit, limit
        };
        setrlimit(RLIMIT_FSIZE, &rl);
        try {
            job.repair();
            return 1;
        } catch (const Error& e) {
            std::cerr << "repair, size limit: " << e.number() << " " << e.description() << "\n";
            return 0;
        }
    });
    QCOMPARE(status, 0);
    QVERIFY(readFile(path) == damaged);
    // Only the lock file has been added. A damaged copy, a salvage file or a journal would make
    // the list longer.
    QCOMPARE(filesIn(dir.path()), std::string("vantry.mdb vantry.mdb.lock"));
}

// A library file cut to nothing (a disk that filled at the wrong moment) becomes an empty library.
void RepairTest::emptyFileBecomesAnEmptyLibrary() {
    TempDir dir;
    const std::string path = dir.file("vantry.mdb");
    writeFile(path, "");
    const RepairReport report = RepairDatabase(path);
    // SQLite opens a file of zero bytes as a database without tables. Here it must count as damage
    // and not be refused as NotALibrary, as a database with foreign tables is.
    QVERIFY(report.damaged);
    QCOMPARE(report.routines, 0LL);
    QVERIFY(Database::open(path) != nullptr);
    QVERIFY(readFile(report.damagedCopy).empty());
}

void RepairTest::repairRefusesASoundFileTheProgramWouldRefuse() {
    vantry::test::TempDir dir;
    const std::string path = dir.file("vantry.mdb");
    vantry::CreateLibrary(path);
    // The file stays a sound database with all its tables, but every new routine would now empty
    // Category. The lock is still granted; it is repair() that refuses.
    vantry::test::rawExec(
        path, "CREATE TRIGGER t AFTER INSERT ON Routine BEGIN DELETE FROM Category; END");
    vantry::RepairJob job(path);
    job.lockExclusive();
    VERIFY_ERROR(job.repair(), vantry::Error::NotALibrary);
}

void RepairTest::anIndexThatDisagreesWithItsTableIsDamage() {
    vantry::test::TempDir dir;
    const std::string path = dir.file("vantry.mdb");
    std::vector<vantry::test::RoutineRow> rows;
    // Names from R10 to R59 give 50 rows, and with two digits each no name is the beginning of
    // another, so a search for "R25" finds that key alone.
    for (int i = 10; i < 60; ++i) rows.push_back({"Cat", "R" + std::to_string(i), "d", "s"});
    vantry::test::makeLibrary(path, {"Cat"}, rows);
    long long root = 0, pageSize = 0;
    {
        sqlite3* db = nullptr;
        sqlite3_open(path.c_str(), &db);
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(
            db,
            "SELECT rootpage, (SELECT page_size FROM pragma_page_size) FROM sqlite_schema WHERE name = 'RoutineName'",
            -1, &st, nullptr);
        QVERIFY(sqlite3_step(st) == SQLITE_ROW);
        root = sqlite3_column_int64(st, 0);
        pageSize = sqlite3_column_int64(st, 1);
        sqlite3_finalize(st);
        sqlite3_close(db);
    }
    // One key of the index, and only of the index, changed: "R25" becomes "R2Z", a valid record
    // that no row has and that stands out of order.
    std::string bytes = vantry::test::readFile(path);
    // Pages count from 1: root page 5 with a page size of 4096 starts at byte 16384. The search
    // begins there so that it does not hit the same name in a table page further up.
    const size_t begin = static_cast<size_t>((root - 1) * pageSize);
    const size_t at = bytes.find("R25", begin);
    // The match has to lie within the root page. Beyond it, the bytes could belong to the table,
    // and the test would change a row and not the index.
    QVERIFY(at != std::string::npos && at < begin + static_cast<size_t>(pageSize));
    // One byte replaces another, so the lengths in the record still hold. "R2Z" sorts after "R29"
    // but stays in its place between "R24" and "R26".
    bytes[at + 2] = 'Z';
    vantry::test::writeFile(path, bytes);
    {
        sqlite3* db = nullptr;
        sqlite3_open(path.c_str(), &db);
        std::string problem;
        QVERIFY(vantry::checkOurIndexes(db, problem) == vantry::IndexCheck::Mismatch);
        QVERIFY(!problem.empty());
        sqlite3_close(db);
    }
    const vantry::RepairReport report = vantry::RepairDatabase(path);
    QVERIFY(report.damaged);
    QCOMPARE(report.routines, 50LL);  // every row is still in the table
}

void RepairTest::indexesOtherThanOursAreLeftToTheFullCheck() {
    vantry::test::TempDir dir;
    const std::string path = dir.file("vantry.mdb");
    vantry::test::makeLibrary(path, {"Cat"}, {{"Cat", "R", "d", "s"}});
    // One index that is not the library's own is enough for NotOurs, which is no sign of damage:
    // the repair below still finds the library sound.
    vantry::test::rawExec(path, "CREATE INDEX Theirs ON Routine(Description)");
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    std::string problem;
    QVERIFY(vantry::checkOurIndexes(db, problem) == vantry::IndexCheck::NotOurs);
    sqlite3_close(db);
    QVERIFY(!vantry::RepairDatabase(path).damaged);
}

QTEST_APPLESS_MAIN(RepairTest)
#include "tst_repair.moc"
