#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>

#include "Commands.h"
#include "Database.h"
#include "Error.h"
#include "LibraryFixture.h"
#include "TestSupport.h"
#include "ToolTestSupport.h"

using namespace vantry;
using namespace vantry::test;

namespace {

long long routineCount(const std::string& path) {
    auto db = Database::open(path);
    return static_cast<long long>(db->openRoutines()->recordCount());
}

}  // namespace

TEST_CASE(repair_brings_back_a_library_the_program_cannot_load) {
    TempDir dir;
    const std::string path = dir.file("my.mdb");
    std::vector<RoutineRow> rows;
    for (int i = 0; i < 200; ++i) {
        rows.push_back({"Cat", "R" + std::to_string(i), std::string(300, 'd'), std::string(600, 'c')});
    }
    makeLibrary(path, {"Cat"}, rows);
    std::string bytes = readFile(path);
    const std::string original = bytes;
    std::fill(bytes.begin(), bytes.begin() + 100, '\0');  // the header zeroed
    writeFile(path, bytes);
    bool loads = true;  // the program cannot load it
    try {
        Database::open(path)->openRoutines();
    } catch (const Error&) {
        loads = false;
    }
    CHECK(!loads);
    const auto result = runCommand(runRepairCommand, {path});
    CHECK_EQ(result.status, 0);
    CHECK(result.out.find("recovered 200 routines and 1 categories") != std::string::npos);
    CHECK_EQ(routineCount(path), 200LL);
    // Files named after the library's stem, and the damaged original kept byte for byte.
    CHECK(readFile(dir.file("my.bak")) == bytes);
    CHECK(!fileExists(dir.file("my.tmp")));
    bool keptDamaged = false;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("my-damaged-", 0) == 0) keptDamaged = readFile(entry.path().string()) == bytes;
    }
    CHECK(keptDamaged);
}

TEST_CASE(repair_refuses_a_library_in_use_and_changes_nothing) {
    TempDir dir;
    const std::string path = dir.file("vantry.mdb");
    makeLibrary(path, {"Cat"}, {{"Cat", "R", "d", "s"}});
    const std::string before = readFile(path);
    OtherProgram holder(path);
    CHECK(holder.held());
    const auto result = runCommand(runRepairCommand, {path});
    holder.release();
    CHECK_EQ(result.status, 3);
    CHECK(result.err.find("open in another program") != std::string::npos);
    CHECK(readFile(path) == before);
    CHECK(!fileExists(dir.file("vantry.bak")));
}

TEST_CASE(repair_of_a_sound_library_backs_up_and_compacts) {
    TempDir dir;
    const std::string path = dir.file("vantry.mdb");
    makeLibrary(path, {"Cat"}, {{"Cat", "R", "d", "s"}});
    const std::string before = readFile(path);
    const auto result = runCommand(runRepairCommand, {path});
    CHECK_EQ(result.status, 0);
    CHECK(result.out.find("was sound: 1 routines and 1 categories") != std::string::npos);
    CHECK(readFile(dir.file("vantry.bak")) == before);
    CHECK_EQ(routineCount(path), 1LL);
    CHECK_EQ(runCommand(runRepairCommand, {}).status, 2);
}
