// What a library's path can be besides a plain file: a symbolic link to the library, a device
// or a folder, and a planted link or FIFO in the lock file's place.

#include <signal.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>

#include "library/Database.h"
#include "library/Error.h"
#include "library/InUseLock.h"
#include "library/RepairJob.h"
#include "library/tests/RepairFixture.h"
#include "tests/LibraryFixture.h"
#include "tests/TestChecks.h"
#include "tests/TestSupport.h"

using namespace vantry;
using namespace vantry::test;
namespace fs = std::filesystem;

namespace {

std::string filesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    std::string joined;
    for (const std::string& name : names) joined += (joined.empty() ? "" : " ") + name;
    return joined;
}

bool isLink(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// "program/vantry.mdb", a link to "shared/lib.mdb", a library of 200 routines.
struct LinkedLibrary {
    TempDir dir;
    std::string target = dir.file("shared/lib.mdb");
    std::string link = dir.file("program/vantry.mdb");
    StoredRows rows;
    LinkedLibrary() {
        fs::create_directory(dir.file("shared"));
        fs::create_directory(dir.file("program"));
        rows = makeLibrary(target, 1024, "UTF-8", 200);
        fs::create_symlink("../shared/lib.mdb", link);
    }
};

}  // namespace

class LibraryPathsTest : public QObject {
    Q_OBJECT

  private slots:
    void libraryThroughALinkIsSeenAsInUse();
    void hardLinkedLibraryIsOneLibrary();
    void repairThroughALinkRepairsTheTargetAndKeepsTheLink();
    void deviceOrFolderIsRefusedBeforeAnyCopy();
    void lockFileMustBeARegularFile();
};

// Opened through one path and repaired through the other: the repair sees the library in use.
void LibraryPathsTest::libraryThroughALinkIsSeenAsInUse() {
    for (const bool openThroughLink : {true, false}) {
        LinkedLibrary l;
        OtherProgram other(openThroughLink ? l.link : l.target);
        QVERIFY(other.held());
        const std::string before = readFile(l.target);
        RepairJob job(openThroughLink ? l.target : l.link);
        VERIFY_ERROR(job.lockExclusive(), Error::InUse);
        QVERIFY(readFile(l.target) == before);
        QVERIFY(isLink(l.link));
        // And the other way round: an open while the repair holds the library.
        other.release();
        RepairJob holder(openThroughLink ? l.link : l.target);
        holder.lockExclusive();
        VERIFY_ERROR(Database::open(openThroughLink ? l.target : l.link), Error::InUse);
    }
}

// Two names of one file (a hard link, here in another folder, so no lock file beside either
// name is shared): the in-use lock goes by the file itself. A window of another program or of
// this one on one name keeps a repair of the other name out, and a repair keeps every open of
// the other name out.
void LibraryPathsTest::hardLinkedLibraryIsOneLibrary() {
    for (const bool otherProcess : {true, false}) {
        std::cerr << "case: " << (otherProcess ? "another program" : "this program") << "\n";
        TempDir dir;
        fs::create_directory(dir.file("a"));
        fs::create_directory(dir.file("b"));
        const std::string first = dir.file("a/vantry.mdb"), second = dir.file("b/other-name.mdb");
        makeLibrary(first, {"A"}, {{"A", "r", "d", "s"}});
        QVERIFY(::link(first.c_str(), second.c_str()) == 0);
        const std::string before = readFile(first);
        {
            std::unique_ptr<OtherProgram> other;
            std::unique_ptr<Database> mine;
            if (otherProcess) {
                other = std::make_unique<OtherProgram>(first);
                QVERIFY(other->held());
            } else {
                mine = Database::open(first);
            }
            RepairJob job(second);
            VERIFY_ERROR(job.lockExclusive(), Error::InUse);
            VERIFY_ERROR(Database::open(second, Database::Mode::Exclusive), Error::InUse);
            // Further shared opens of either name are fine.
            Database::open(second)->close();
            Database::open(first, Database::Mode::ReadOnly)->close();
        }
        {
            std::unique_ptr<OtherProgram> other;
            std::unique_ptr<RepairJob> job;
            if (otherProcess) {
                other = std::make_unique<OtherProgram>(second, Database::Mode::Exclusive);
                QVERIFY(other->held());
            } else {
                job = std::make_unique<RepairJob>(second);
                job->lockExclusive();
            }
            VERIFY_ERROR(Database::open(first), Error::InUse);
            VERIFY_ERROR(Database::open(first, Database::Mode::ReadOnly), Error::InUse);
        }
        QVERIFY(readFile(first) == before);
        struct stat a, b;
        QVERIFY(::stat(first.c_str(), &a) == 0 && ::stat(second.c_str(), &b) == 0 &&
                a.st_ino == b.st_ino);
        // Free again once every holder has gone.
        RepairJob job(second);
        job.lockExclusive();
    }
}

// A repair through the link repairs the file it points to, keeps its files beside it, and
// leaves the link a link.
void LibraryPathsTest::repairThroughALinkRepairsTheTargetAndKeepsTheLink() {
    LinkedLibrary l;
    overwrite(l.target, 1024ull * 6 + 40, 300, false);
    RepairJob job(l.link);
    QCOMPARE(job.backupPath(), l.dir.file("shared/lib.bak"));
    job.lockExclusive();
    job.backup();
    const RepairReport report = job.repair();
    QVERIFY(report.damaged);
    job.removeTemporary();
    job.compact();
    job.replace();
    job.release();
    QVERIFY(isLink(l.link));
    QCOMPARE(fs::read_symlink(l.link).string(), std::string("../shared/lib.mdb"));
    QCOMPARE(integrityCheck(l.target), std::string("ok"));
    QCOMPARE(filesIn(l.dir.file("program")), std::string("vantry.mdb"));
    QVERIFY(fileExists(l.dir.file("shared/lib.bak")));
    QVERIFY(!readRows(l.link, "Routine").empty());
    Database::open(l.link)->close();
}

// A device or a folder named as the library is refused before anything is copied or created.
// The child runs under a small file-size limit, so a copy that did start fails instead of
// filling the disk.
void LibraryPathsTest::deviceOrFolderIsRefusedBeforeAnyCopy() {
    for (const char* kind : {"character device", "folder"}) {
        std::cerr << "case: " << kind << "\n";
        TempDir dir;
        const std::string path = dir.file("vantry.mdb");
        if (std::string(kind) == "folder") {
            fs::create_directory(path);
        } else if (::mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 5)) != 0) {  // as /dev/zero
            QVERIFY(std::getenv("CI") == nullptr);
            std::cerr << "  cannot make a device here (not root); case skipped\n";
            continue;
        }
        const std::string before = filesIn(dir.path());
        const int status = runInChild([&] {
            signal(SIGXFSZ, SIG_IGN);
            struct rlimit limit {
                1 << 20, 1 << 20
            };
            setrlimit(RLIMIT_FSIZE, &limit);
            RepairJob job(path);
            try {
                job.lockExclusive();
                job.backup();
                return 3;
            } catch (const Error& e) {
                std::cerr << "  " << e.number() << " " << e.description() << "\n";
                return e.number() == Error::NotALibrary ? 0 : 2;
            }
        });
        QCOMPARE(status, 0);
        QCOMPARE(filesIn(dir.path()), before);
    }
}

// A link in the lock file's place, dangling or not, and a FIFO there: never followed or used.
// An open goes on without the lock (as in a folder where no lock file can be made), the repair
// refuses, and nothing is created where the link points.
void LibraryPathsTest::lockFileMustBeARegularFile() {
    for (const char* kind : {"dangling link", "link to a file", "fifo"}) {
        std::cerr << "case: " << kind << "\n";
        TempDir dir;
        const std::string path = dir.file("vantry.mdb");
        makeLibrary(path, {"A"}, {});
        const std::string lock = InUseLock::lockPath(path);
        const std::string pointed = dir.file("elsewhere");
        if (std::string(kind) == "fifo") {
            QVERIFY(::mkfifo(lock.c_str(), 0600) == 0);
        } else {
            if (std::string(kind) == "link to a file")
                writeFile(pointed, "");
            fs::create_symlink(pointed, lock);
        }
        const std::string before = filesIn(dir.path());
        auto db = Database::open(path);
        db->close();
        RepairJob job(path);
        VERIFY_ERROR(job.lockExclusive(), Error::LockUnavailable);
        QCOMPARE(filesIn(dir.path()), before);
        if (std::string(kind) == "link to a file")
            QVERIFY(readFile(pointed).empty());
    }
}

QTEST_APPLESS_MAIN(LibraryPathsTest)
#include "tst_library_paths.moc"
