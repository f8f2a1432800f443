/*
 * Exercises the repair command on a library that cannot be loaded, one held by another program and
 * one with nothing wrong. Each test builds a library in its own temporary folder, runs the command
 * on it, then checks the exit status, the printed text and the files left beside the library. Byte
 * snapshots taken before the run show what was kept or left alone.
 */
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>

#include "cli/Commands.h"
#include "cli/tests/ToolTestSupport.h"
#include "library/Database.h"
#include "library/Error.h"
#include "tests/LibraryFixture.h"
#include "tests/TestChecks.h"
#include "tests/TestSupport.h"

using namespace vantry;
using namespace vantry::test;

namespace {

// Opens the library afresh, so the count comes from the file on disk. The cast gives QCOMPARE the
// same type as the LL literals it is compared with.
long long routineCount(const std::string& path) {
    auto db = Database::open(path);
    return static_cast<long long>(db->openRoutines()->recordCount());
}

}  // namespace

class RepairCommandTest : public QObject {
    Q_OBJECT

  private slots:
    void repair_brings_back_a_library_the_program_cannot_load();
    void repair_refuses_a_library_in_use_and_changes_nothing();
    void repair_of_a_sound_library_backs_up_and_compacts();
};

void RepairCommandTest::repair_brings_back_a_library_the_program_cannot_load() {
    TempDir dir;
    const std::string path = dir.file("my.mdb");
    std::vector<RoutineRow> rows;
    // 200 rows of 900 characters put about 180,000 characters of text in the file, so zeroing 100
    // bytes leaves the records themselves to be recovered.
    for (int i = 0; i < 200; ++i) {
        rows.push_back(
            {"Cat", "R" + std::to_string(i), std::string(300, 'd'), std::string(600, 'c')});
    }
    makeLibrary(path, {"Cat"}, rows);
    std::string bytes = readFile(path);
    const std::string original = bytes;
    std::fill(bytes.begin(), bytes.begin() + 100, '\0');  // the header zeroed
    writeFile(path, bytes);
    // Opening and reading sit in one try block, since either step may be the one that throws.
    bool loads = true;  // the program cannot load it
    try {
        Database::open(path)->openRoutines();
    } catch (const Error&) {
        loads = false;
    }
    QVERIFY(!loads);
    const auto result = runCommand(runRepairCommand, {path});
    QCOMPARE(result.status, 0);
    QVERIFY(result.out.find("recovered 200 routines and 1 categories") != std::string::npos);
    QCOMPARE(routineCount(path), 200LL);
    // Files named after the library's stem, and the damaged original kept byte for byte.
    QVERIFY(readFile(dir.file("my.bak")) == bytes);
    QVERIFY(!fileExists(dir.file("my.tmp")));
    bool keptDamaged = false;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        const std::string name = entry.path().filename().string();
        // With a start position of 0, rfind can match only at the front, which makes this a prefix
        // test. The folder is searched because the rest of the name is not known here.
        if (name.rfind("my-damaged-", 0) == 0)
            keptDamaged = readFile(entry.path().string()) == bytes;
    }
    QVERIFY(keptDamaged);
}

void RepairCommandTest::repair_refuses_a_library_in_use_and_changes_nothing() {
    TempDir dir;
    const std::string path = dir.file("vantry.mdb");
    makeLibrary(path, {"Cat"}, {{"Cat", "R", "d", "s"}});
    const std::string before = readFile(path);
    OtherProgram holder(path);
    QVERIFY(holder.held());
    const auto result = runCommand(runRepairCommand, {path});
    // The library stays held for the whole run of the command and is let go before its bytes are
    // read back.
    holder.release();
    QCOMPARE(result.status, 3);
    QVERIFY(result.err.find("open in another program") != std::string::npos);
    QVERIFY(readFile(path) == before);
    // No backup either: the refusal has to come before the command writes anything.
    QVERIFY(!fileExists(dir.file("vantry.bak")));
}

void RepairCommandTest::repair_of_a_sound_library_backs_up_and_compacts() {
    TempDir dir;
    const std::string path = dir.file("vantry.mdb");
    makeLibrary(path, {"Cat"}, {{"Cat", "R", "d", "s"}});
    const std::string before = readFile(path);
    const auto result = runCommand(runRepairCommand, {path});
    QCOMPARE(result.status, 0);
    QVERIFY(result.out.find("was sound: 1 routines and 1 categories") != std::string::npos);
    // Only the backup is compared byte for byte. The library itself may be rewritten by the
    // command, so it is checked by its routine count.
    QVERIFY(readFile(dir.file("vantry.bak")) == before);
    QCOMPARE(routineCount(path), 1LL);
    // A missing path is a usage error with status 2, distinct from the 3 given when a library is
    // refused.
    QCOMPARE(runCommand(runRepairCommand, {}).status, 2);
}

QTEST_APPLESS_MAIN(RepairCommandTest)
#include "tst_RepairCommand.moc"
