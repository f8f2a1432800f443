// Faults that come from outside the program: journals left by crashed writers (of this library
// and of others), other programs writing while a repair runs, links, devices and FIFOs where
// files should be, a folder name that is not UTF-8, a file-size limit, a full disk, read-only
// folders, malformed import files and hostile export names. Each kind is tried several ways;
// every one must be refused or handled with nothing lost and no file changed that should not be.

#include <fcntl.h>
#include <linux/capability.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <set>

#include "library/Database.h"
#include "library/EditCheck.h"
#include "library/Error.h"
#include "library/FileOps.h"
#include "library/InUseLock.h"
#include "library/LibraryFile.h"
#include "library/LibraryWrite.h"
#include "library/Organise.h"
#include "library/RepairJob.h"
#include "library/SearchIndex.h"
#include "library/Statement.h"
#include "library/WriteFault.h"
#include "reliability/support/Figures.h"
#include "reliability/support/LibraryRows.h"
#include "reliability/support/ReliabilitySample.h"
#include "tests/LibraryFixture.h"
#include "tests/TestChecks.h"
#include "tests/TestSupport.h"

using namespace vantry;
using namespace vantry::reliability;
using vantry::test::fileExists;
using vantry::test::readFile;
using vantry::test::TempDir;
using vantry::test::writeFile;
namespace fs = std::filesystem;

namespace {

// One kind of fault: how often it was tried, how often the program held (refused it or
// handled it as it should), the rows lost and the files changed that should not have been.
struct Kind {
    // The name and the description are set where a test declares its Kind; the four counts start
    // at zero and grow through record() or are added to directly.
    const char* name;
    const char* what;
    long long tried = 0, held = 0, rowsLost = 0, filesChanged = 0;

    // Counts one try and, when it did not hold, prints how on standard error at once. The test
    // goes on after a failed try, so one run shows each case that did not hold and not only the
    // first.
    void record(bool ok, const char* how) {
        ++tried;
        if (ok) {
            ++held;
        } else {
            std::cerr << "  did not hold: " << name << ": " << how << "\n";
        }
    }
    // The figures go out before the comparisons, so they are reported even when the test then
    // fails. A QCOMPARE that fails returns from this method only, not from the test that called
    // it, which is why the tests call write() as their last step.
    void write() const {
        OutsideFault{name, what, tried, held, rowsLost, filesChanged}.write();
        QCOMPARE(held, tried);
        QCOMPARE(rowsLost, 0LL);
        QCOMPARE(filesChanged, 0LL);
    }
};

// The names in a folder as one sorted text, for comparing the folder before and after a try. The
// set does the sorting: directory_iterator gives entries in no set order, so two walks over the
// same files could otherwise differ. Contents are not looked at; folderBytes() does that.
std::string names(const std::string& folder) {
    std::set<std::string> found;
    for (const auto& e : fs::directory_iterator(folder)) found.insert(e.path().filename().string());
    std::string joined;
    for (const auto& n : found) joined += n + " ";
    return joined;
}

// Counts the routines of before that are gone from after or differ there in their row. Rows are
// matched by counter, so a routine that comes back under another counter counts as lost. Routines
// found only in after are not counted: with counters 1, 2, 3 before and 1, 3, 4 after, the result
// is 1.
long long missing(const LibraryContent& before, const LibraryContent& after) {
    long long lost = 0;
    for (const auto& [counter, row] : before.routines) {
        const auto it = after.routines.find(counter);
        // The comparison gives a bool that is added as 0 or 1. The test for end() has to come
        // first, since it->second may not be read when the counter was not found.
        lost += it == after.routines.end() || it->second != row;
    }
    return lost;
}

// Used for files whose full name a test cannot know, such as a copy with something after
// "-before-rollback-". Only the folder itself is searched, not the folders in it.
bool hasFileWith(const std::string& folder, const std::string& part) {
    for (const auto& e : fs::directory_iterator(folder)) {
        if (e.path().filename().string().find(part) != std::string::npos)
            return true;
    }
    return false;
}

// A writer of this library killed in the middle of a save whose changes were already spilled
// into the file: a real hot journal.
// stamped: a save of the program's own (its write transaction, which stamps the library).
void crashMidSave(const std::string& path, int changed, bool stamped = false) {
    // The child sends one byte through this pipe when its changes are made, and the parent kills
    // it only after reading that byte. Killed sooner, it might leave no journal at all.
    int ready[2];
    if (pipe(ready) != 0)
        return;
    const pid_t pid = fork();
    if (pid == 0) {
        sqlite3* db = openConnection(path, SQLITE_OPEN_READWRITE);
        // With room for only five pages in its cache, SQLite must write changed pages into the
        // library file before the commit. It syncs the journal before doing so, which is what
        // makes the journal hot and leaves the file half changed.
        exec(db, "PRAGMA cache_size=5");
        // Declared outside the if so that the transaction is still open at pause(). Inside the
        // block it would end with the block, and there would be no save to interrupt.
        std::optional<Transaction> save;
        if (stamped) {
            save.emplace(db);
        } else {
            exec(db, "BEGIN");
        }
        // The divisor sets how much is changed: 1 touches every routine, 2 those with an even
        // counter, 3 every third counter.
        exec(db, "UPDATE Routine SET Snippet = 'half written' WHERE Counter % " +
                     std::to_string(changed) + " = 0");
        if (write(ready[1], "x", 1) != 1)
            _exit(2);
        // The child waits here with its transaction open. It must not reach an orderly end, since
        // closing the connection would roll the changes back and remove the journal.
        pause();
        _exit(0);
    }
    char c;
    (void)!read(ready[0], &c, 1);
    close(ready[0]);
    close(ready[1]);
    // SIGKILL cannot be caught, so no destructor and no SQLite clean-up runs in the child. The
    // waitpid() after it makes sure that the process is gone, and its file locks with it, before
    // the caller touches the library.
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

// Runs the built tool with args in a child of its own, under a file-size limit when given, with
// SIGXFSZ as the system sets it (the tool's own handling is what is tried). Its exit status, or
// -1 when it did not exit; what it printed on standard error goes to err when given.
// With withoutFileOverride, the tool runs without the capabilities that let root ignore file
// permissions (dropped from the bounding set, so the exec does not give them back).
// With outFile, what it printed on standard output goes there.
int runTool(const std::vector<std::string>& args, rlim_t limit = RLIM_INFINITY,
            std::string* err = nullptr, bool withoutFileOverride = false,
            const std::string& outFile = {});

// A constant of the whole program, made before any fork, so the child can pass its characters
// straight to execv().
const std::string kTool = VANTRY_TEST_BIN_DIR "/vantry-library";

int runTool(const std::vector<std::string>& args, rlim_t limit, std::string* err,
            bool withoutFileOverride, const std::string& outFile) {
    // Holds the tool's standard error in a folder of its own, so that the file does not show up
    // when a test compares the names or bytes in the library's folder.
    TempDir scratch;
    const std::string errFile = scratch.file("err");
    const pid_t pid = fork();
    if (pid == 0) {
        // A signal that is ignored stays ignored across an exec, so the default is set here
        // whatever this process was given.
        signal(SIGXFSZ, SIG_DFL);
        const int devnull = outFile.empty()
                                ? ::open("/dev/null", O_WRONLY)
                                : ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int errFd = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(devnull, 1);
        ::dup2(errFd, 2);
        // Soft and hard limit are set alike, so the tool cannot raise its own limit again. The
        // limit is for each file the process writes, not for the sum of them, and files that are
        // already larger can still be read.
        const rlimit fsize{limit, limit};
        setrlimit(RLIMIT_FSIZE, &fsize);
        // Only root has the capabilities to drop; any other user is bound by permissions anyway.
        if (withoutFileOverride && ::geteuid() == 0) {
            // Tried before the exec because the bounding set takes effect there: root gets its
            // capabilities back at an exec, except those no longer in this set.
            if (::prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE) != 0 ||
                ::prctl(PR_CAPBSET_DROP, CAP_DAC_READ_SEARCH) != 0) {
                // 126 here and 127 after a failed exec are kept apart from the status 3 that tests
                // expect of a refusal, so a child that never became the tool cannot pass for one
                // that refused.
                _exit(126);
            }
        }
        // A pending alarm outlives the exec. Its SIGALRM ends a tool that does not catch it, so
        // the result is -1 and no expected status matches.
        alarm(60);  // a tool that waits for ever (on a pipe, say) is ended, and the try fails
        // execv() takes pointers that are not const but does not change the strings. The list has
        // to end with a null pointer, which is added last.
        std::vector<char*> argv{const_cast<char*>(kTool.c_str())};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(kTool.c_str(), argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // Read only after waitpid(), when the tool has ended and its output is complete, and before
    // scratch goes out of scope.
    if (err)
        *err = readFile(errFile);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

// Each slot is one kind of fault and is run by Qt Test in the order declared. They share no state:
// a slot makes its own Kind, builds a fresh library in a TempDir for its tries, plants the fault,
// runs the library's code or the real tool, and records whether it held. The reported totals and
// the pass or fail both come from Kind::write() at the end, so a return before that call leaves
// the kind without figures.
class OutsideFaultsTest : public QObject {
    Q_OBJECT

  private slots:
    void journalsLeftByCrashedWriters();
    void interruptedBuildsOfTheWordIndex();
    void wordIndexesThatDoNotMatchTheRoutines();
    void undoRowsThatArriveInsideALibrary();
    void logsLeftByOtherPrograms();
    void hardLinks();
    void otherProgramsWritingDuringARepair();
    void linksDevicesAndFifosWhereFilesShouldBe();
    void folderNameThatIsNotUtf8();
    void fileSizeLimitAndFullDisk();
    void readOnlyFolders();
    void malformedImportsAndHostileExportNames();
    void inputsThatAreNoRegularFiles();
    void aSecondWindowsSave();
    void signalsToTheRunningProgram();
};

void OutsideFaultsTest::journalsLeftByCrashedWriters() {
    Kind kind{
        "journals left by crashed writers",
        "a writer of the library killed mid-save, then opened (window) or repaired; the backup "
        "restored over the library after such a crash; a journal of another library put beside it, "
        "and one of a library made by the very same steps"};
    // Twelve rounds give each of the four scenarios three library sizes: scenario 0 gets 200, 360
    // and 520 routines, scenario 3 gets 320, 480 and 640.
    for (int round = 0; round < 12; ++round) {
        TempDir dir;
        const std::string path = dir.file("vantry.mdb");
        makeSampleLibrary(path, 200 + 40 * round);
        const LibraryContent before = readContent(path);
        // The bytes from before any crash. Scenario 1 puts them back as the restored backup, and
        // the scenarios with a foreign journal must end with exactly these.
        const std::string sound = readFile(path);
        const int scenario = round % 4;
        if (scenario == 0) {
            // Here round % 4 is 0, so the divisor is 2 and the routines with an even counter are
            // half written. The journal is the library's own, so the right outcome is a rollback.
            crashMidSave(path, 2 + round % 4);  // every seventh routine was deleted
        } else if (scenario == 1) {
            // The library first moves on from the bytes kept in sound, and the crash comes after
            // that. The journal therefore holds pages of the later state and does not fit the file
            // that is put back below.
            sqlite3* db = openConnection(path, SQLITE_OPEN_READWRITE);
            exec(db, "UPDATE Routine SET Description = 'later' WHERE Counter < 5");
            sqlite3_close(db);
            crashMidSave(path, 2);
            // Writes the old bytes over the library while the journal stays beside it. Rolling
            // that journal back now would put pages of the later state into the older file and mix
            // the two.
            writeFile(path, sound);
            // Restored a minute after the crash.
            const timespec later[2] = {{0, UTIME_OMIT}, {time(nullptr) + 60, 0}};
            ::utimensat(AT_FDCWD, path.c_str(), later, 0);
        } else if (scenario == 2) {
            // A library of another size is crashed and its journal moved beside this one under the
            // name SQLite looks for. SQLite finds a journal by its name, so the rename alone makes
            // it look like this library's own.
            const std::string other = dir.file("other.mdb");
            makeSampleLibrary(other, 30 + round);
            crashMidSave(other, 1);
            fs::rename(other + "-journal", path + "-journal");
        } else {
            // The same call with the same number of routines as for the library itself, so size
            // and rows give no hint that the journal is foreign. The crashed save is the program's
            // own kind, a stamped one.
            const std::string other = dir.file("other.mdb");
            makeSampleLibrary(other, 200 + 40 * round);
            crashMidSave(other, 1, true);
            fs::rename(other + "-journal", path + "-journal");
        }
        // Odd rounds are scenarios 1 and 3, so those go through a repair, while scenarios 0 and 2
        // go through an open as the window does it.
        const bool throughRepair = round % 2 == 1;
        // Stays 0 when nothing is thrown, so 0 stands for success in the checks below.
        long number = 0;
        try {
            if (throughRepair) {
                RepairJob job(path);
                job.lockExclusive();
                job.release();
            } else {
                Database::open(path)->close();
            }
        } catch (const Error& e) {
            number = e.number();
        }
        if (scenario == 0) {
            // Rolled back; the copies kept meanwhile are gone once the library reads as sound.
            kind.record(number == 0 && !hasFileWith(dir.path(), "-before-rollback-") &&
                            !fileExists(path + "-journal"),
                        "own journal");
        } else {
            // A journal that does not belong must be refused with its own error number, the
            // library must keep its bytes, and a file with ".unmatched-" in its name must be in
            // the folder, so the journal was put aside.
            kind.record(number == Error::UnmatchedJournal && readFile(path) == sound &&
                            hasFileWith(dir.path(), ".unmatched-"),
                        "foreign journal");
            kind.filesChanged += readFile(path) != sound;
        }
        // Read last, after the outcome is recorded, because reading opens the library. Own journal
        // or foreign, the routines must be those from before the crash.
        kind.rowsLost += missing(before, readContent(path));
    }
    kind.write();
}

namespace {

// Every file of the folder with its bytes, as one text.
std::string folderBytes(const std::string& folder) {
    // Sorted by name first, as in names(), so that equal folders give equal texts. Both names and
    // bytes are in the result, so a file added, removed, renamed or changed makes a difference.
    std::set<std::string> found;
    for (const auto& e : fs::directory_iterator(folder)) found.insert(e.path().filename().string());
    std::string all;
    for (const auto& n : found) all += n + "\n" + readFile(folder + "/" + n) + "\n";
    return all;
}

// The library's own log (or another's), left by a program that used it in WAL mode and was
// killed: added categories (in place, so the log holds no page 1) or routines (which grow the
// file, so it does).
void leaveLog(const std::string& path, bool pageOne) {
    // The longer statement adds one routine of 2000 zero bytes for each that is there, so the
    // number of routines doubles. The shorter adds a single category. The callers count on both
    // numbers when they check whether the log was applied.
    test::WalProgram other(
        path, {pageOne ? "INSERT INTO Routine(Category, Routine, Snippet) SELECT Category, "
                         "'Added ' || Counter, zeroblob(2000) FROM Routine"
                       : "INSERT INTO Category(Category) VALUES('Added by the other program')"});
    // The program is killed and not closed: the last connection to close in WAL mode would write
    // the log into the library and delete it.
    other.kill();
}

// The cast makes the count signed, so it can be compared with ownCategories + 1 without mixing
// signed and unsigned numbers.
long long categories(const std::string& path) {
    return static_cast<long long>(readContent(path).categories.size());
}

}  // namespace

namespace {

// Routines of many different words, so that a step of the index build writes many pages.
void makeWordyLibrary(const std::string& path, int routines) {
    std::vector<test::RoutineRow> rows;
    for (int i = 0; i < routines; ++i) {
        // Three hundred words for each routine, spread over 50000 by two large steps. Routine 1,
        // word 2 gives 7919 + 209458 = 217377, and the remainder is 17377, so "word17377". The
        // largest sum here is about 44 million, well inside an int, and the same call gives the
        // same library each time.
        std::string code;
        for (int w = 0; w < 300; ++w)
            code += "word" + std::to_string((i * 7919 + w * 104729) % 50000) + " ";
        rows.push_back({"General", "Routine " + std::to_string(i), "Description", code});
    }
    test::makeLibrary(path, {"General"}, rows);
}

}  // namespace

void OutsideFaultsTest::interruptedBuildsOfTheWordIndex() {
    Kind kind{
        "interrupted builds of the word index",
        "the index build killed in the middle of a step whose pages were already written into the "
        "library, then opened (window) with no room left for a copy of the library, which it must "
        "not need; then a save of the program's own killed the same way, which must not be applied "
        "without its copy"};
    for (int round = 0; round < 3; ++round) {
        TempDir dir;
        const std::string path = dir.file("vantry.mdb");
        makeWordyLibrary(path, 1200 + 200 * round);
        const LibraryContent before = readContent(path);
        // Without a step that could be interrupted there is no fault to try. The round is then
        // recorded as not held, so the test cannot pass without having tried it.
        if (!test::killMidIndexBuild(path)) {
            kind.record(false, "no build step to interrupt");
            continue;
        }
        // Armed just before the open, after the library was made and the crash staged, so that it
        // can only meet writes made while opening.
        testing::failNextWriteAfter(0);  // the disk is full
        long number = 0;
        try {
            Database::open(path)->close();
        } catch (const Error& e) {
            number = e.number();
        }
        // The armed fault is used here as a detector. If it can still be taken after the open, no
        // write met it, so no copy was begun; if it is gone, something tried to write a copy.
        const bool copyBegun = !takeWriteFault().has_value();
        // An interrupted index build must be undone without a copy: the open succeeds although the
        // disk is full, the journal is gone, and no "-before-rollback-" file is left.
        kind.record(number == 0 && !copyBegun && !fileExists(path + "-journal") &&
                        !hasFileWith(dir.path(), "-before-rollback-"),
                    "interrupted build");
        kind.rowsLost += missing(before, readContent(path));
        // A save, by contrast, is applied only once its copy is kept.
        crashMidSave(path, 3, true);
        // The state right after the crash, with the spilled pages in it. The refused open below
        // must leave exactly this and the journal, since the two together are what the library can
        // still be restored from.
        const std::string halfWritten = readFile(path);
        // Armed again for the second open, and number is set back to 0, so that neither carries
        // over from the first half of the round.
        testing::failNextWriteAfter(0);
        number = 0;
        try {
            Database::open(path)->close();
        } catch (const Error& e) {
            number = e.number();
        }
        // Cleared here because the open that follows must find room again. A fault left armed
        // would also reach into the next round.
        testing::clearWriteFault();
        // With no room for the copy, the open has to fail and leave both files alone. A rollback
        // that went ahead would show as changed bytes or a missing journal.
        kind.record(number != 0 && readFile(path) == halfWritten && fileExists(path + "-journal"),
                    "interrupted save without room for its copy");
        kind.filesChanged += readFile(path) != halfWritten;
        // With room again the same open has to work. It also rolls the save back, so the rows read
        // after it can be compared with those from before both crashes.
        Database::open(path)->close();
        kind.rowsLost += missing(before, readContent(path));
    }
    kind.write();
}

void OutsideFaultsTest::wordIndexesThatDoNotMatchTheRoutines() {
    Kind kind{
        "word indexes that do not match the routines",
        "the index's state row made to agree with the file after another program added routines (then "
        "searched by vantry-library find) or changed routines' texts (then searched as the find "
        "window's worker searches, with its check of the index when idle) without the index; the "
        "answer must list every routine that holds the word and none that does not"};
    for (int round = 0; round < 4; ++round) {
        TempDir dir;
        const std::string path = dir.file("vantry.mdb");
        makeSampleLibrary(path, 150);
        // Rounds 0 and 2 add routines, rounds 1 and 3 change texts, so each way is tried twice.
        const bool added = round % 2 == 0;
        {
            // The index is first completed and the library closed, so the writes that follow come
            // from a connection that knows nothing of the index.
            auto db = Database::open(path);
            SearchIndex index(db->handle());
            while (!index.update()) {
            }
        }
        {
            sqlite3* db = openConnection(path, SQLITE_OPEN_READWRITE);
            exec(
                db,
                added
                    ? "INSERT INTO Routine(Category, Routine, Description) SELECT Category, 'Added', "
                      "'holds quagga' FROM Routine WHERE Counter % 3 = 0"
                    : "UPDATE Routine SET Routine = 'Renamed', Description = 'quagga', Snippet = '' "
                      "WHERE Counter % 3 = 0");
            // Closed before the bytes are read, so the file holds the finished commit and the
            // change counter in its header is the current one.
            sqlite3_close(db);
            // The state row made to agree again: its own commit moves the counter to the value set.
            const std::string bytes = readFile(path);
            // Through unsigned char, because a plain char may be signed: the byte 0x80 would
            // otherwise widen to 0xFFFFFF80 and spoil the bits above it.
            auto b = [&](size_t i) {
                return static_cast<uint32_t>(static_cast<unsigned char>(bytes[i]));
            };
            // SQLite keeps the file change counter in header bytes 24 to 27, highest byte first.
            // The bytes 0, 0, 1, 5 give 256 + 5 = 261.
            const uint32_t counter = (b(24) << 24) | (b(25) << 16) | (b(26) << 8) | b(27);
            db = openConnection(path, SQLITE_OPEN_READWRITE);
            // The commit of this very update raises the counter by one, so the row is given the
            // value that will hold afterwards. With 261 in the header it stores 262, and the
            // commit then makes the header 262 as well. The index now looks current although it
            // lacks the changes above.
            exec(db, "UPDATE VantrySearchState SET ChangeCounter = " + std::to_string(counter + 1) +
                         ", SchemaVersion = (SELECT schema_version FROM pragma_schema_version)");
            sqlite3_close(db);
        }
        // Taken after the foreign change, because that change is now part of the library. What
        // must not change the routines from here on is the search.
        const LibraryContent before = readContent(path);
        std::set<std::string> holding;  // counters of the routines that hold the word
        {
            sqlite3* db = openConnection(path, SQLITE_OPEN_READONLY);
            ConnectionGuard guard(db);  // closed after the statement is finalized
            // The expected answer comes from the Routine table itself by LIKE, so it does not
            // depend on the index under test.
            Statement rows(db, "SELECT Counter FROM Routine WHERE Description LIKE '%quagga%'");
            while (rows.step()) holding.insert(std::to_string(rows.columnInt64(0)));
        }
        std::set<std::string> listed;
        int status = 0;
        if (added) {
            const std::string out = dir.file("out");
            status = runTool({"find", "--limit", "1000", path, "quagga"}, RLIM_INFINITY, nullptr,
                             false, out);
            const std::string text = readFile(out);
            // Takes the counter from the start of each line, up to the first tab: a line that
            // begins "12", tab, "General" adds "12". A last line without a line break ends the
            // loop as well.
            for (size_t at = 0; at < text.size();) {
                const size_t end = text.find('\n', at);
                listed.insert(text.substr(at, text.find('\t', at) - at));
                at = end == std::string::npos ? text.size() : end + 1;
            }
        } else {
            auto db = Database::open(path);
            // The check runs only while the index claims to be current. When it finds a mismatch
            // the index no longer claims so, and the next steps update it. The loop ends when a
            // check is complete and the index is still current; the bound of 100000 steps keeps an
            // index that never settles from hanging the test.
            SearchIndex index(db->handle());
            // As the worker: brought up to date, checked when idle, built again when found wrong.
            for (int step = 0; step < 100000; ++step) {
                if (!index.isCurrent()) {
                    index.update();
                } else if (index.checkStep() && index.isCurrent()) {
                    break;
                }
            }
            for (const SearchHit& hit : index.search("quagga", 1000).hits)
                listed.insert(std::to_string(hit.counter));
        }
        // An empty expected set would make an empty answer look right, so it counts as not held.
        // In the branch that searches in this process, status stays 0 and has no say.
        kind.record(status == 0 && listed == holding && !holding.empty(),
                    added ? "routines added" : "texts changed");
        kind.filesChanged += !(readContent(path) == before);
    }
    kind.write();
}

void OutsideFaultsTest::undoRowsThatArriveInsideALibrary() {
    Kind kind{
        "undo rows that arrive inside a library",
        "a library whose undo table holds rows no window of this program kept: an older program's, a "
        "crafted counter of 2^63-1, a counter that is text, a view in the table's place; opened as the "
        "window opens it, which must offer no undo, put nothing back, remove them and number new "
        "routines as before; and two windows deleting, each taking back only its own delete"};
    // Each entry is run as SQL on a sound library. The first table has neither the Language nor
    // the Owner column, the second and third have both, and the last is a view, which a DELETE or
    // DROP TABLE does not work on.
    const char* const crafted[] = {
        "CREATE TABLE VantryUndo(Seq INTEGER PRIMARY KEY, Kind INTEGER NOT NULL, Counter INTEGER NOT NULL, Category, "
        "Routine, Description, Snippet); INSERT INTO VantryUndo(Kind, Counter, Category, Routine) VALUES(2, 5000, "
        "'General', 'Never deleted')",
        "CREATE TABLE VantryUndo(Seq INTEGER PRIMARY KEY, Kind INTEGER NOT NULL, Counter INTEGER NOT NULL, Category, "
        "Routine, Description, Snippet, Language, Owner); INSERT INTO VantryUndo(Kind, Counter, Category, Routine, "
        "Owner) VALUES(2, 9223372036854775807, 'General', 'Crafted', 42)",
        "CREATE TABLE VantryUndo(Seq INTEGER PRIMARY KEY, Kind INTEGER NOT NULL, Counter INTEGER NOT NULL, Category, "
        "Routine, Description, Snippet, Language, Owner); INSERT INTO VantryUndo(Kind, Counter, Category, Routine, "
        "Owner) VALUES(2, 'abc', 'General', 'Crafted', 'abc')",
        "CREATE VIEW VantryUndo AS SELECT 1 AS Seq, 2 AS Kind, 77 AS Counter, 'General' AS Category"};
    for (const char* rows : crafted) {
        TempDir dir;
        const std::string path = dir.file("vantry.mdb");
        makeSampleLibrary(path, 50);
        test::rawExec(path, rows);
        // Read after the crafted rows are planted and before the library is opened, so whatever
        // settling them does to the routines shows up in rowsLost.
        const LibraryContent before = readContent(path);
        auto db = Database::open(path);
        // A new window's id, which none of the planted rows was given. settleUndo() has to run
        // before the questions that follow, since they ask what is left after it.
        UndoOwner window;
        settleUndo(*db);
        // The result builds up in held: no undo offered, an undo that throws, no view left, and
        // the right next counter. One failed step makes the whole try not held.
        bool held = !undoAvailable(db->handle(), window.id());
        try {
            // Must throw. Reaching the next line means that something was put back, so that line
            // marks the try as not held.
            undoDelete(*db, window.id());
            held = false;
        } catch (const Error&) {
        }
        Statement left(
            db->handle(),
            "SELECT count(*) FROM sqlite_schema WHERE name = 'VantryUndo' AND type = 'view'");
        held = held && left.step() && left.columnInt64(0) == 0;
        // Reset at once, so that no read is left open on this connection when the library is
        // written below.
        left.reset();
        // Worked out in a lambda so that its statement is finalized before the save. An empty
        // table still gives a row, with null in it; 0 is only for no row at all.
        const long long highest = [&] {
            Statement max(db->handle(), "SELECT max(Counter) FROM Routine");
            return max.step() ? max.columnInt64(0) : 0;
        }();
        saveNewRoutine(
            *db, NewRoutine{Value("General"), RoutineTexts{Value("New"), Value("d"), Value("c")}});
        Statement newest(db->handle(), "SELECT max(Counter) FROM Routine");
        // The new routine must get the number after the highest real one. With 50 as the highest
        // it is 51, not 5001 from the first crafted row, and 2^63-1 must not use up the numbers
        // either.
        held = held && newest.step() && newest.columnInt64(0) == highest + 1;
        newest.reset();
        db->close();
        kind.record(held, "crafted undo rows");
        kind.rowsLost += missing(before, readContent(path));
    }
    for (int round = 0; round < 2; ++round) {
        TempDir dir;
        const std::string path = dir.file("vantry.mdb");
        makeSampleLibrary(path, 50);
        // Two connections to one library stand for two windows. Each delete is kept under its own
        // owner's id, and both are there before either is undone.
        auto first = Database::open(path), second = Database::open(path);
        UndoOwner a, b;
        deleteRoutine(*first, 2, a.id());
        deleteRoutine(*second, 3, b.id());
        // Round 0 undoes a's delete through the connection that made it, round 1 through the
        // other. Both must bring back routine 2, so what counts is the owner's id and not the
        // connection.
        const Restored byA = undoDelete(*(round == 0 ? first : second), a.id());
        // Asked between the two undos: a's undo must leave what was kept for b, or the second undo
        // would have nothing to put back.
        const bool bStillKept = undoAvailable(second->handle(), b.id());
        const Restored byB = undoDelete(*second, b.id());
        kind.record(byA.routines.size() == 1 && byA.routines[0].counter == 2 && bStillKept &&
                        byB.routines.size() == 1 && byB.routines[0].counter == 3,
                    "two windows' deletes");
    }
    kind.write();
}

void OutsideFaultsTest::logsLeftByOtherPrograms() {
    Kind kind{
        "logs (-wal, -shm) left by other programs",
        "another library's log beside a library in rollback and in WAL mode, opened (window), repaired "
        "and exported; the backup restored over a library whose program was killed in WAL mode, then "
        "repaired; the library's own log, with and without its first page; the log of a program that "
        "still runs, exported and opened; every export (a read-only command) must change no byte"};
    // Rounds 0 to 2 plant another library's log, round 3 is a restored backup, rounds 4 and 5 are
    // the library's own log with and without page 1, and round 6 is a program that still runs.
    for (int round = 0; round < 7; ++round) {
        TempDir dir;
        const std::string path = dir.file("vantry.mdb");
        makeSampleLibrary(path, 200 + 20 * round);
        const LibraryContent before = readContent(path);
        const long long ownCategories = static_cast<long long>(before.categories.size());
        if (round <= 2) {
            if (round == 2)
                test::rawExec(path, "PRAGMA journal_mode=WAL");
            const std::string other = dir.file("other.mdb");
            makeSampleLibrary(other, 10);
            leaveLog(other, true);
            // Both files move together and get the names SQLite derives from the library's, so
            // SQLite would take them for this library's own log.
            fs::rename(other + "-wal", path + "-wal");
            fs::rename(other + "-shm", path + "-shm");
            // Taken after the files are planted and before the export. The export's target lies in
            // the same folder, so a refused export that left a started out.json behind would be
            // noticed too.
            const std::string bytes = folderBytes(dir.path());
            const int exported = runTool({"export", "--json", path, dir.file("out.json")});
            const bool untouched = exported != 0 && folderBytes(dir.path()) == bytes;
            kind.filesChanged += folderBytes(dir.path()) != bytes;
            // Round 1 meets the log through a repair, rounds 0 and 2 through an open as the window
            // does it. Either way exactly one notice must tell the user of it.
            size_t notices = 0;
            if (round == 1) {
                RepairJob job(path);
                job.lockExclusive();
                notices = job.notices().size();
            } else {
                notices = Database::open(path)->notices().size();
            }
            kind.record(untouched && notices == 1 && !fileExists(path + "-wal") &&
                            hasFileWith(dir.path(), "-wal.unmatched-") &&
                            readContent(path) == before,
                        "another library's log");
        } else if (round == 3) {
            // The order matters: the backup is taken, the library then changes and gets a log, and
            // the backup is written back last. The log then belongs to a state that the file no
            // longer has.
            const std::string backup = readFile(path);
            test::rawExec(path, "UPDATE Routine SET Description = 'later' WHERE Counter < 5");
            leaveLog(path, true);
            writeFile(path, backup);
            RepairJob job(path);
            job.lockExclusive();
            job.backup();
            const RepairReport report = job.repair();
            job.release();
            // The repair must find the restored file sound and leave it byte for byte, with the
            // stale log out of the way. Applying the log would bring back "later" and the doubled
            // routines.
            kind.record(!report.damaged && readFile(path) == backup && !fileExists(path + "-wal"),
                        "log of the file the backup replaced");
            kind.filesChanged += readFile(path) != backup;
        } else if (round <= 5) {
            const bool pageOne = round == 4;
            leaveLog(path, pageOne);
            auto db = Database::open(path);
            const size_t notices = db->notices().size();
            db->close();
            const LibraryContent after = readContent(path);
            // A log with page 1 comes from the statement that doubles the routines, one without
            // from the single added category. Seeing that effect after the open shows that the
            // log's commits were taken in and not dropped.
            const bool applied = pageOne ? after.routines.size() == 2 * before.routines.size()
                                         : categories(path) == ownCategories + 1;
            // A log with page 1 is taken in without a notice or a copy. One without it must give
            // one notice and leave a "-before-wal-" copy in the folder.
            kind.record(applied && !fileExists(path + "-wal") && notices == (pageOne ? 0u : 1u) &&
                            hasFileWith(dir.path(), "-before-wal-") == !pageOne,
                        "own log");
        } else {
            // This program stays alive through the checks, so its log is in use. It is only
            // released after them, and the last count shows that its committed category is still
            // there.
            test::WalProgram running(
                path, {"INSERT INTO Category(Category) VALUES('Added by the other program')"});
            const std::string wal = readFile(path + "-wal");
            const int exported = runTool({"export", "--json", path, dir.file("out.json")});
            const bool read = exported == 0 &&
                              readFile(dir.file("out.json")).find("Added by the other program") !=
                                  std::string::npos;
            auto db = Database::open(path);
            // While the other program runs, an open must not report the log, copy it or move it
            // away: that program still reads and writes through those files.
            const bool leftAlone = db->notices().empty() && fileExists(path + "-wal") &&
                                   !hasFileWith(dir.path(), "-before-wal-") &&
                                   !hasFileWith(dir.path(), "unmatched");
            db->close();
            running.release();
            kind.record(read && leftAlone && categories(path) == ownCategories + 1,
                        "log of a running program");
        }
        kind.rowsLost += missing(before, readContent(path));
    }
    kind.write();
}

void OutsideFaultsTest::hardLinks() {
    Kind kind{
        "hard links",
        "a library opened under one name and repaired under another name of the same file in another "
        "folder, by a window of another program and of this one, and with vantry-library repair; "
        "opened under one name while a repair holds the other"};
    for (int round = 0; round < 4; ++round) {
        TempDir dir;
        fs::create_directory(dir.file("a"));
        fs::create_directory(dir.file("b"));
        const std::string first = dir.file("a/vantry.mdb"), second = dir.file("b/other-name.mdb");
        makeSampleLibrary(first, 100);
        // Both names now lead to the same file. Neither folder nor file name is shared, so the
        // paths themselves do not show that the two belong together.
        QVERIFY(::link(first.c_str(), second.c_str()) == 0);
        const std::string sound = readFile(first);
        const LibraryContent before = readContent(first);
        long number = 0;
        if (round == 0 || round == 1) {
            // Declared out here so that the library stays open under its first name while the
            // repair is tried. Only one of the two is filled: round 0 uses another process, round
            // 1 this one.
            std::unique_ptr<test::OtherProgram> other;
            std::unique_ptr<Database> mine;
            if (round == 0) {
                other = std::make_unique<test::OtherProgram>(first);
            } else {
                mine = Database::open(first);
            }
            try {
                // The job is a temporary, gone at the end of the statement. The error has to come
                // from its constructor or from lockExclusive(); if neither throws, number stays 0
                // and the try does not hold.
                RepairJob(second).lockExclusive();
            } catch (const Error& e) {
                number = e.number();
            }
            kind.record(number == Error::InUse,
                        round == 0 ? "another program's window" : "this program's window");
        } else if (round == 2) {
            test::OtherProgram other(first);
            std::string err;
            const int status = runTool({"repair", second}, RLIM_INFINITY, &err);
            // The wording is checked as well as the status, since a repair may fail for other
            // reasons and the user must be told the real one.
            kind.record(status != 0 && err.find("open in another program") != std::string::npos,
                        "vantry-library repair");
        } else {
            // The roles are turned round: the other program holds the file exclusively under the
            // second name, and an ordinary open under the first must be refused.
            test::OtherProgram repair(second, Database::Mode::Exclusive);
            try {
                Database::open(first)->close();
            } catch (const Error& e) {
                number = e.number();
            }
            kind.record(number == Error::InUse, "an open while a repair holds the other name");
        }
        kind.filesChanged += readFile(first) != sound;
        kind.rowsLost += missing(before, readContent(second));
    }
    kind.write();
}

void OutsideFaultsTest::otherProgramsWritingDuringARepair() {
    Kind kind{
        "other programs writing during a repair",
        "another program's open write transaction when the repair starts (the repair must refuse, "
        "the commit land); another program trying to write at each step of a repair"};
    for (int round = 0; round < 3; ++round) {
        TempDir dir;
        const std::string path = dir.file("vantry.mdb");
        makeSampleLibrary(path, 150);
        // One pipe tells the parent that the transaction is open, the other tells the child to
        // commit. The repair is tried between the two, so it is sure to meet the open transaction.
        int ready[2], go[2];
        if (pipe(ready) != 0 || pipe(go) != 0)
            return;
        const pid_t pid = fork();
        if (pid == 0) {
            // Uses the SQLite calls directly, as a foreign program would, with none of this
            // library's own locking or stamping. BEGIN IMMEDIATE takes the write lock at once.
            sqlite3* db = nullptr;
            sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
            sqlite3_exec(
                db, "BEGIN IMMEDIATE; UPDATE Routine SET Description = 'theirs' WHERE Counter = 1",
                nullptr, nullptr, nullptr);
            char c;
            if (write(ready[1], "x", 1) != 1 || read(go[0], &c, 1) != 1)
                _exit(2);
            // The exit status carries the result of the commit to the parent: 0 only when SQLite
            // accepted it. A repair that had kept a lock would show here.
            _exit(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK ? 0 : 1);
        }
        char c;
        (void)!read(ready[0], &c, 1);
        bool refused = false;
        try {
            // The job is gone when the try block ends, before the child is told to commit, so
            // nothing of the refused repair can be in the way of that commit.
            RepairJob job(path);
            job.lockExclusive();
        } catch (const Error& e) {
            refused = e.number() == Error::InUse;
        }
        (void)!write(go[1], "x", 1);
        int status = 0;
        waitpid(pid, &status, 0);
        for (int fd : {ready[0], ready[1], go[0], go[1]}) close(fd);
        const auto rows = readRoutines(path);
        // A refusal is not enough: the other program's change to routine 1 must be in the library
        // afterwards. count() is asked first because at() throws when the routine is missing.
        const bool landed = rows.count(1) && rows.at(1).description == "theirs";
        kind.record(refused && WIFEXITED(status) && WEXITSTATUS(status) == 0 && landed,
                    "open transaction");
        kind.rowsLost += !landed;
    }
    // A write tried at each step: it must fail as busy while the repair holds the library.
    TempDir dir;
    const std::string path = dir.file("vantry.mdb");
    makeSampleLibrary(path, 150);
    // The writer exists before the repair takes the library, as a program would that was already
    // running, and it tries again after each step. The answer has to be busy each time: a write
    // let in after the backup would be missing from it.
    test::ForeignWriter writer(path);
    auto tryWrite = [&] { return writer.write(); };
    RepairJob job(path);
    job.lockExclusive();
    kind.record(tryWrite() == test::ForeignWriter::Busy, "write after the exclusive test");
    job.backup();
    kind.record(tryWrite() == test::ForeignWriter::Busy, "write after the backup");
    job.repair();
    kind.record(tryWrite() == test::ForeignWriter::Busy, "write after the repair");
    // Nothing is recorded for this step by itself; the next try comes after the compaction and
    // covers both.
    job.removeTemporary();
    job.compact();
    kind.record(tryWrite() == test::ForeignWriter::Busy, "write after the compaction");
    job.replace();
    job.release();
    kind.write();
}

void OutsideFaultsTest::linksDevicesAndFifosWhereFilesShouldBe() {
    Kind kind{
        "links, devices and FIFOs where files should be",
        "the library reached through a symbolic link while open through its real path and the other "
        "way round, and repaired through it; a character device and a folder named as the library; "
        "a dangling link, a link to a file and a FIFO in the lock file's place"};
    for (const bool openThroughLink : {true, false}) {
        TempDir dir;
        fs::create_directory(dir.file("shared"));
        fs::create_directory(dir.file("program"));
        // The library and the link lie in different folders, so files kept beside the one path are
        // not beside the other.
        const std::string target = dir.file("shared/lib.mdb"),
                          link = dir.file("program/vantry.mdb");
        makeSampleLibrary(target, 100);
        // A relative target is resolved from the folder that holds the link: from program,
        // "../shared/lib.mdb" leads to shared/lib.mdb.
        fs::create_symlink("../shared/lib.mdb", link);
        test::OtherProgram other(openThroughLink ? link : target);
        long number = 0;
        try {
            // The other program came in by one path and the repair comes by the other. It can only
            // see that the library is in use if both paths lead to the same lock.
            RepairJob(openThroughLink ? target : link).lockExclusive();
        } catch (const Error& e) {
            number = e.number();
        }
        kind.record(number == Error::InUse, "in use through another path");
        other.release();
        const LibraryContent before = readContent(target);
        // Runs all steps of a repair in their order, with the link as the path. The other program
        // had to be released first, or lockExclusive() would refuse.
        RepairJob job(link);
        job.lockExclusive();
        job.backup();
        job.repair();
        job.removeTemporary();
        job.compact();
        job.replace();
        job.release();
        // The link must still be a link. A replacement put at the path as given would turn it into
        // a plain file and leave the real library in shared as it was.
        kind.record(fs::is_symlink(link) && integrityCheck(target) == "ok",
                    "repair through the link");
        kind.rowsLost += missing(before, readContent(target));
    }
    for (const char* what : {"device", "folder"}) {
        TempDir dir;
        const std::string path = dir.file("vantry.mdb");
        if (std::string(what) == "folder") {
            fs::create_directory(path);
        } else if (::mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 5)) != 0) {
            // Making a device node needs a right that an ordinary user lacks. On a developer's
            // machine this try is then left out, while with CI set it fails the test, so it cannot
            // go missing there unnoticed.
            QVERIFY(std::getenv("CI") == nullptr);
            continue;
        }
        const std::string listed = names(dir.path());
        // Runs in a child because the limit and the ignored signal would otherwise stay with the
        // test process and affect the tests after it.
        const int status = test::runInChild([&] {
            signal(SIGXFSZ, SIG_IGN);
            // 1 MiB for each file. A device can deliver bytes without end, so a program that
            // copied it would fill the disk; here the write fails at the limit, and because
            // SIGXFSZ is ignored it comes back as an error and does not kill the child.
            const rlimit limit{1 << 20, 1 << 20};
            setrlimit(RLIMIT_FSIZE, &limit);
            try {
                RepairJob(path).lockExclusive();
                return 1;
            } catch (const Error& e) {
                // The child's status says which way it went: 0 for the right refusal, 1 for no
                // refusal, 2 for an error with another number.
                return e.number() == Error::NotALibrary ? 0 : 2;
            }
        });
        kind.record(status == 0 && names(dir.path()) == listed, what);
        kind.filesChanged += names(dir.path()) != listed;
    }
    // Case 0 is a link to a file that does not exist, case 1 a link to an empty file, case 2 a
    // FIFO.
    for (int planted = 0; planted < 3; ++planted) {
        TempDir dir;
        const std::string path = dir.file("vantry.mdb");
        makeSampleLibrary(path, 20);
        const std::string lock = InUseLock::lockPath(path);
        if (planted == 2) {
            ::mkfifo(lock.c_str(), 0600);
        } else {
            if (planted == 1)
                writeFile(dir.file("pointed"), "");
            // In case 0 a lock file created through the link would appear as "pointed" in the
            // folder, which the comparison of names notices.
            fs::create_symlink(dir.file("pointed"), lock);
        }
        const std::string listed = names(dir.path());
        long number = 0;
        try {
            RepairJob(path).lockExclusive();
        } catch (const Error& e) {
            number = e.number();
        }
        kind.record(number == Error::LockUnavailable && names(dir.path()) == listed,
                    "planted lock file");
        // In case 1 the file exists already, so the names alone would not show a write through the
        // link. Its contents are checked as well and must still be empty.
        kind.filesChanged +=
            names(dir.path()) != listed || (planted == 1 && !readFile(dir.file("pointed")).empty());
    }
    kind.write();
}

void OutsideFaultsTest::folderNameThatIsNotUtf8() {
    Kind kind{
        "a program folder whose name is not UTF-8",
        "the program run from such a folder holding a file that is no library: its message must "
        "name that file, not /vantry.mdb"};
    // None of the three is valid UTF-8: E9 announces two more bytes that do not come, FF and FE do
    // not occur in UTF-8, and C0 AF is an overlong form. The last literal is split because "\xAFb"
    // would be read as one longer hex escape.
    for (const std::string& name : {std::string("caf\xE9"), std::string("\xFF\xFE-x"),
                                    std::string("a\xC0\xAF"
                                                "b")}) {
        TempDir dir;
        const std::string folder = dir.file(name);
        ::mkdir(folder.c_str(), 0700);
        // 4096 equal bytes do not begin with the header SQLite needs, so the file is there and
        // readable but no library. The message shows whether the program looked in the right
        // folder, since only this file can bring it about.
        writeFile(LibraryFile(folder), std::string(4096, '\x7f'));
        const std::string said =
            vantry::test::startupErrorOfCopyIn(VANTRY_TEST_BIN_DIR "/vantry", folder, 30);
        kind.record(said.find("is not a Vantry library") != std::string::npos, said.c_str());
    }
    kind.write();
}

void OutsideFaultsTest::fileSizeLimitAndFullDisk() {
    Kind kind{
        "a file-size limit and a full disk",
        "vantry-library repair under ulimit -f smaller than the library; an import into a library "
        "on a disk that fills up midway (three sizes of room left)"};
    {
        TempDir dir;
        const std::string path = dir.file("vantry.mdb");
        makeSampleLibrary(path, 1500);
        const std::string before = readFile(path);
        const std::string listed = names(dir.path());
        // Half the library's size, so a full copy of it can never be written. The repair has to
        // stop with status 3 and leave neither a partial nor a finished backup behind.
        const int status = runTool({"repair", path}, before.size() / 2);
        kind.record(status == 3 && !fileExists(dir.file("vantry.bak.new")) &&
                        !fileExists(dir.file("vantry.bak")),
                    "repair under a file-size limit");
        kind.filesChanged += readFile(path) != before;
    }
    // The limit is the library's present size plus the room. A library of 100 KiB may grow to 108,
    // 160 or 400 KiB, so the import fails at a different point each time.
    for (const long roomKb : {8L, 60L, 300L}) {
        TempDir dir;
        const std::string path = dir.file("vantry.mdb");
        makeSampleLibrary(path, 50);
        // Opened once before the measurements, so whatever a first open writes is already part of
        // the size and the contents compared later.
        Database::open(path)->close();
        const std::string before = readFile(path);
        const LibraryContent content = readContent(path);
        std::string json = "{\"routines\": [";
        // 1500 routines of 1000 characters each are about 1.5 MB of code, far more than the
        // largest room of 300 KiB, so all three imports must run out of it.
        for (int i = 1; i <= 1500; ++i) {
            json += std::string(i > 1 ? "," : "") + "{\"category\": \"C\", \"name\": \"r" +
                    std::to_string(i) + "\", \"code\": \"" + std::string(1000, 'x') + "\"}";
        }
        // The input lies in the same folder and is larger than the limit, which does no harm: the
        // limit holds for writing only.
        writeFile(dir.file("in.json"), json + "]}");
        const std::string listed = names(dir.path());
        const int status = runTool({"import", "--json", dir.file("in.json"), path},
                                   before.size() + static_cast<rlim_t>(roomKb) * 1024);
        // The rollback puts back every page the import changed; pages it took from the free
        // list hold what it wrote there, free again, so the rows are compared, not the bytes.
        const bool same = readContent(path) == content && integrityCheck(path) == "ok";
        kind.record(status == 3 && same && names(dir.path()) == listed, "import, full disk");
        kind.filesChanged += !same;
    }
    kind.write();
}

void OutsideFaultsTest::readOnlyFolders() {
    Kind kind{
        "read-only folders",
        "a repair in a folder that cannot be written, with and without a lock file; an import into "
        "a read-only library"};
    for (const bool lockFileExists : {false, true}) {
        TempDir dir;
        const std::string path = dir.file("vantry.mdb");
        makeSampleLibrary(path, 50);
        // With a lock file already there, the repair need not create one and so can get further
        // before the folder stops it. Both ways must end in an error and not in a half-made
        // backup.
        if (lockFileExists)
            writeFile(InUseLock::lockPath(path), "");
        // The state to compare with is taken while the folder can still be written. The mode is
        // set back to 0755 before the checks, which also lets the TempDir be cleared away.
        const std::string before = readFile(path);
        const std::string listed = names(dir.path());
        ::chmod(dir.path().c_str(), 0555);
        // Root may write in spite of the mode bits, so the attempt runs without that right.
        // Otherwise the folder would not be read-only for it at all.
        const int status = test::runWithoutFileOverride([&] {
            try {
                RepairJob job(path);
                job.lockExclusive();
                job.backup();
                return 1;
            } catch (const Error& e) {
                // Being unable to write must not be reported as being in use: that error gives 2,
                // and no error gives 1. Any other error is accepted with 0.
                return e.number() == Error::InUse ? 2 : 0;
            }
        });
        ::chmod(dir.path().c_str(), 0755);
        kind.record(status == 0 && names(dir.path()) == listed, "read-only folder");
        kind.filesChanged += readFile(path) != before;
    }
    TempDir dir;
    const std::string path = dir.file("vantry.mdb");
    makeSampleLibrary(path, 50);
    writeFile(dir.file("in.json"), "{\"routines\": [{\"category\": \"C\", \"name\": \"r\"}]}");
    const std::string before = readFile(path);
    ::chmod(path.c_str(), 0444);
    // The last argument drops root's right to ignore permissions for the tool, so the mode 0444
    // really binds it.
    const int status =
        runTool({"import", "--json", dir.file("in.json"), path}, RLIM_INFINITY, nullptr, true);
    kind.record(status == 3 && readFile(path) == before, "read-only library");
    kind.filesChanged += readFile(path) != before;
    kind.write();
}

void OutsideFaultsTest::malformedImportsAndHostileExportNames() {
    Kind kind{
        "malformed imports and hostile export names",
        "Markdown files with unclosed, mismatched or trailing fences, a link out of the folder; CSV "
        "files without required columns or with broken quotes; JSON with syntax errors; then an export "
        "of names that collide under case folding and normalisation, reserved and forbidden names, "
        "and an import of that export back"};
    // A correct beginning for the Markdown cases, so that what is wrong with each file lies after
    // it and not in its head.
    const std::string head = "---\nname: \"r\"\n---\n\n# r\n";
    // Each entry is one import, as file names with their bytes. The Markdown cases are a fence
    // never closed, a fence of four closed by three, text after the closing fence, and a closing
    // line with more on it. Then come a CSV without the Snippet column, a CSV with a quote left
    // open, and a JSON object with a comma before its end.
    const std::vector<std::vector<std::pair<std::string, std::string>>> inputs = {
        {{"md/C/r.md", head + "\ndesc\n\n```vb\nSub A()\n"}},
        {{"md/C/r.md", head + "\ndesc\n\n````vb\nx\n```\n"}},
        {{"md/C/r.md", head + "\ndesc\n\n```vb\nx\n```\ntext after\n"}},
        {{"md/C/r.md", head + "\n```vb\nx\n```vb"}},
        {{"c.csv", "Category\r\nA\r\n"}, {"r.csv", "Category,Routine,Description\r\nA,r,d\r\n"}},
        {{"c.csv", "Category\r\nA\r\n"},
         {"r.csv", "Category,Routine,Description,Snippet\r\nA,\"r,d,c\r\n"}},
        {{"in.json", "{\"routines\": [{\"name\": \"x\",}]}"}},
    };
    for (const auto& files : inputs) {
        TempDir dir;
        for (const auto& [name, bytes] : files) {
            fs::create_directories(fs::path(dir.file(name)).parent_path());
            writeFile(dir.file(name), bytes);
        }
        const std::string path = dir.file("vantry.mdb");
        makeSampleLibrary(path, 30);
        // The first open may write to the file, so it happens before the bytes are taken. A
        // difference found later then comes from the import.
        Database::open(path)->close();
        const std::string before = readFile(path);
        // The name of the first file decides the format, so a new entry has to begin with a file
        // under "md/", with "in.json", or with "c.csv" followed by "r.csv".
        const std::string first = files.front().first;
        std::vector<std::string> args = {"import"};
        if (first.rfind("md/", 0) == 0) {
            args.insert(args.end(), {"--markdown", dir.file("md")});
        } else if (first == "in.json") {
            args.insert(args.end(), {"--json", dir.file("in.json")});
        } else {
            args.insert(args.end(), {"--csv", dir.file("c.csv"), dir.file("r.csv")});
        }
        args.push_back(path);
        std::string err;
        const int status = runTool(args, RLIM_INFINITY, &err);
        // Refusing is half of it; the message must also name a line, so that the user can find the
        // mistake in the file. The bytes show that not even the part before the mistake was
        // imported.
        kind.record(
            status == 3 && err.find(": line ") != std::string::npos && readFile(path) == before,
            err.c_str());
        kind.filesChanged += readFile(path) != before;
    }
    {
        TempDir dir;
        fs::create_directories(dir.file("md/C"));
        fs::create_directories(dir.file("out"));
        writeFile(dir.file("out/secret.md"), head);
        // From md/C the link leads to out/secret.md, which exists and starts like a proper routine
        // file. A refusal therefore cannot come from a missing or broken target, only from where
        // the link leads.
        fs::create_symlink("../../out/secret.md", dir.file("md/C/r.md"));
        const int status = runTool({"import", "--markdown", dir.file("md"), dir.file("new.mdb")});
        // The library named here did not exist before, so a refused import must not leave a new
        // one behind either.
        kind.record(status == 3 && !fileExists(dir.file("new.mdb")), "link out of the folder");
    }
    {
        TempDir dir;
        const std::string path = dir.file("vantry.mdb");
        std::vector<test::RoutineRow> rows;
        // Many of the names come in pairs that are different bytes but may meet in one file name:
        // "café" is there composed and decomposed, and "Straße" folds to the same letters as
        // "STRASSE". Others cannot be file names as they stand: "..", the empty name, names with a
        // slash, and 300 letters where Linux commonly allows 255 bytes.
        const std::vector<std::string> hostile = {"\xE1\xBA\xA0",
                                                  "\xE1\xBA\xA1",
                                                  "\xC7\x8D",
                                                  "\xC7\x8E",
                                                  "\xEF\xBC\xA1",
                                                  "\xEF\xBD\x81",
                                                  "\xD4\xB1",
                                                  "\xD5\xA1",
                                                  "caf\xC3\xA9",
                                                  "cafe\xCC\x81",
                                                  "CON",
                                                  "con.txt",
                                                  "a/b",
                                                  "a\\b",
                                                  "a:b",
                                                  "..",
                                                  ".hidden",
                                                  "trailing. ",
                                                  "x?*<>|\"",
                                                  std::string(300, 'n'),
                                                  "",
                                                  "Stra\xC3\x9F"
                                                  "e",
                                                  "STRASSE"};
        for (const std::string& name : hostile) rows.push_back({"C", name, "d", "c"});
        test::makeLibrary(path, {"C"}, rows);
        const bool exported = runTool({"export", "--markdown", path, dir.file("md")}) == 0;
        size_t files = 0;
        if (exported) {
            // Counts the regular files in the category's folder. Two names that ended up in one
            // file would make the number too small.
            for (const auto& e : fs::directory_iterator(dir.file("md/C")))
                files += e.is_regular_file();
        }
        const bool imported =
            runTool({"import", "--markdown", dir.file("md"), dir.file("copy.mdb")}) == 0;
        const LibraryContent original = readContent(path);
        // When the import failed, an empty content stands in, so all the original routines count
        // as lost and the figures show it.
        const LibraryContent copy = imported ? readContent(dir.file("copy.mdb")) : LibraryContent{};
        // The 23 names must give 24 files, one more than there are names. The comparison of
        // contents then shows that each original name came back from whatever file name it was
        // given.
        kind.record(exported && files == hostile.size() + 1 && imported && copy == original,
                    "hostile names");
        kind.rowsLost += missing(original, copy);
    }
    kind.write();
}

void OutsideFaultsTest::inputsThatAreNoRegularFiles() {
    Kind kind{
        "inputs that are no regular files",
        "vantry-library import from a FIFO no program writes to, from a device, from a folder, and of "
        "an export folder holding a FIFO: each must be refused at once, naming it, with nothing read "
        "and nothing imported"};
    for (int round = 0; round < 4; ++round) {
        TempDir dir;
        const std::string path = dir.file("vantry.mdb");
        makeSampleLibrary(path, 20);
        const std::string sound = readFile(path);
        std::vector<std::string> args;
        std::string named;
        if (round == 0) {
            // Opening a FIFO for reading normally waits until some program opens it for writing,
            // and none does here. A tool that tried would hang until the alarm in runTool() ends
            // it, and the status would be -1.
            named = dir.file("fifo");
            ::mkfifo(named.c_str(), 0600);
            args = {"import", "--json", named, path};
        } else if (round == 1) {
            // This device never comes to an end, so reading it whole would use up memory or time.
            // It has to be refused for what it is, before any reading.
            named = "/dev/zero";
            args = {"import", "--json", named, path};
        } else if (round == 2) {
            named = dir.file("folder");
            fs::create_directory(named);
            // The folder stands for both CSV files, so whichever is opened first is the wrong
            // kind.
            args = {"import", "--csv", named, named, path};
        } else {
            const std::string folder = dir.file("export");
            // A real export makes the folder, so the FIFO put in afterwards is the one thing in it
            // that does not belong there.
            runTool({"export", "--markdown", path, folder});
            named = folder + "/fifo.md";
            ::mkfifo(named.c_str(), 0600);
            args = {"import", "--markdown", folder, path};
        }
        std::string err;
        const int status = runTool(args, RLIM_INFINITY, &err);
        // The message must name the very path that was refused. In the Markdown case that is the
        // FIFO inside the folder and not the folder given as the argument.
        kind.record(status == 3 && err.find(named) != std::string::npos, args[1].c_str());
        kind.filesChanged += readFile(path) != sound;
    }
    kind.write();
}

void OutsideFaultsTest::aSecondWindowsSave() {
    Kind kind{
        "another window's save during an edit",
        "a routine being edited changed (its code, its name, its language), deleted, or its category "
        "deleted by another connection before the edit's save, through the save's write: each save "
        "must refuse to write over it, changing nothing, until the user says so"};
    // Each entry is one thing the other window may have done to routine 2 or to what belongs to
    // it. The language is kept in a table of its own and the category in another, so a check of
    // the Routine row alone would miss those two.
    const char* const changes[] = {
        "UPDATE Routine SET Snippet = 'theirs' WHERE Counter = 2",
        "UPDATE Routine SET Routine = 'Theirs' WHERE Counter = 2",
        "CREATE TABLE IF NOT EXISTS VantryLanguage(Counter INTEGER PRIMARY KEY, Language TEXT NOT NULL) WITHOUT "
        "ROWID; INSERT OR REPLACE INTO VantryLanguage VALUES(2, 'python')",
        "DELETE FROM Routine WHERE Counter = 2",
        "DELETE FROM Category WHERE Counter = (SELECT c.Counter FROM Category c JOIN Routine r ON r.Category = "
        "c.Category WHERE r.Counter = 2)"};
    for (const char* change : changes) {
        TempDir dir;
        const std::string path = dir.file("vantry.mdb");
        makeSampleLibrary(path, 30);
        auto mine = Database::open(path);
        auto other = Database::open(path);
        // Stays empty if no category row matches the routine. The statement has a block of its own
        // so that it is finished before the other connection writes.
        std::optional<long long> category;
        {
            Statement filed(mine->handle(),
                            "SELECT c.Counter FROM Category c JOIN Routine r ON r.Category = "
                            "c.Category WHERE r.Counter = 2 ORDER BY c.Counter LIMIT 1");
            if (filed.step())
                category = filed.columnInt64(0);
        }
        // Notes what the editing window saw when the edit began. It must be taken before the other
        // connection's change, as it is what the save compares against.
        const EditBase base = editBaseOf(mine->handle(), 2, category);
        exec(other->handle(), change);
        // Read after the other window's change and before the save: the refused save must keep
        // that change, not bring back what was there earlier.
        const LibraryContent before = readContent(path);
        long number = 0;
        try {
            saveEditedRoutine(*mine, {2, RoutineTexts{Value("Mine"), Value("d"), Value("c")}},
                              base);
        } catch (const Error& e) {
            number = e.number();
        }
        const bool unchanged = readContent(path) == before;
        // Asked again after the refusal, changeSince() must still report a change, so the failed
        // save did not quietly take over the other window's version as its base.
        kind.record(number == Error::ChangedElsewhere && unchanged &&
                        changeSince(mine->handle(), base) != EditChange::None,
                    change);
        kind.filesChanged += !unchanged;
    }
    kind.write();
}

namespace {

// Whether another process holds the library's in-use lock (the program has it open).
bool heldByAnotherProcess(const std::string& path) {
    // Finds out by taking a reading lock of its own and asking whether someone else holds one too.
    // If the lock cannot be had at all, the answer is false, the same as for a library nobody has
    // open.
    InUseLock lock;
    return lock.acquire(path, InUseLock::Kind::Reading) == InUseLock::Result::Locked &&
           lock.heldElsewhere();
}

}  // namespace

void OutsideFaultsTest::signalsToTheRunningProgram() {
    Kind kind{
        "signals to the running program",
        "SIGTERM, SIGHUP and SIGINT sent to the real program while its window shows the library, and "
        "while it is still starting: with its window up it must end by itself (status 0) as at the end "
        "of the desktop session, the library closed; either way no routine may change and no journal "
        "be left"};
    const int endings[] = {SIGTERM, SIGHUP, SIGINT};
    // Rounds 0 to 2 send each signal to a program with its window up, rounds 3 to 5 the same
    // signals to one that has just been started.
    for (int round = 0; round < 6; ++round) {
        TempDir dir;
        const std::string path = dir.file("vantry.mdb");
        makeSampleLibrary(path, 120);
        const LibraryContent before = readContent(path);
        // Inside the loop this name hides the function signal(), which is why the child calls it
        // as ::signal.
        const int signal = endings[round % 3];
        const bool windowUp = round < 3;
        // A pipe closed by the exec, so that no signal reaches the child before it is the program.
        int execed[2];
        // Both ends close by themselves at a successful exec. The parent's read then returns with
        // end of file, which tells it that the child is now the real program.
        QVERIFY(::pipe2(execed, O_CLOEXEC) == 0);
        const pid_t pid = fork();
        if (pid == 0) {
            // The program starts with the three signals as a session gives them: not blocked, not
            // caught (the test harness's own handlers are not the program's).
            sigset_t all;
            // The signal mask and ignored signals pass through an exec, so without these two steps
            // the program could start with a signal blocked or ignored and never notice it.
            sigemptyset(&all);
            ::sigprocmask(SIG_SETMASK, &all, nullptr);
            for (const int s : endings) ::signal(s, SIG_DFL);
            const int devnull = ::open("/dev/null", O_WRONLY);
            ::dup2(devnull, 1);
            ::dup2(devnull, 2);
            ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
            ::execl(VANTRY_TEST_BIN_DIR "/vantry", "vantry", "--library", path.c_str(),
                    static_cast<char*>(nullptr));
            _exit(127);
        }
        ::close(execed[1]);
        // The parent closed its own writing end first; while that was open, this read would not
        // have ended even after the exec. No byte ever comes, only the end of file.
        char none;
        (void)!::read(execed[0], &none, 1);
        ::close(execed[0]);
        if (windowUp) {
            // The library open (behind the splash), the splash's two seconds over and the window
            // up.
            for (int wait = 0; wait < 600 && !heldByAnotherProcess(path); ++wait) ::usleep(50000);
            ::sleep(4);
        }
        ::kill(pid, signal);
        int status = 0;
        pid_t ended = 0;
        // 600 looks at 50 ms apart, so the program has about 30 seconds to end. With WNOHANG,
        // waitpid() returns 0 while it still runs, and ended stays 0 if it never stops.
        for (int wait = 0; wait < 600 && (ended = ::waitpid(pid, &status, WNOHANG)) == 0; ++wait)
            ::usleep(50000);
        // A program that did not end is killed and collected, so that it does not hold the library
        // during the checks. ended stays 0, and the round is recorded as not held.
        if (ended == 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
        }
        const bool endedByItself = ended == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
        // Accepted only while the program is starting: it may not have set up its own handling
        // yet, and the signal then ends it in the system's way.
        const bool endedAsBefore =
            ended == pid && WIFSIGNALED(status) && WTERMSIG(status) == signal;
        const long long lost = missing(before, readContent(path));
        kind.rowsLost += lost;
        // Puts the round, the signal and the way the program ended into one line, because six
        // rounds share this kind and the printed message has to tell them apart.
        const std::string how =
            std::string(windowUp ? "window up" : "starting") + ", signal " +
            std::to_string(signal) + ": " +
            (ended != pid        ? std::string("did not end")
             : WIFEXITED(status) ? "status " + std::to_string(WEXITSTATUS(status))
                                 : "ended by signal " + std::to_string(WTERMSIG(status))) +
            ", " + std::to_string(lost) + " routines changed";
        // However the program ended, the library must be left in order: the same routines, no
        // journal, and no process that still holds it in use.
        kind.record((windowUp ? endedByItself : endedByItself || endedAsBefore) && lost == 0 &&
                        !fileExists(path + "-journal") && !heldByAnotherProcess(path),
                    how.c_str());
    }
    kind.write();
}

// A main without an application object. The tests need none: they work on files and child
// processes, and the programs that need a window are started on their own.
QTEST_APPLESS_MAIN(OutsideFaultsTest)
#include "tst_outside_faults.moc"
