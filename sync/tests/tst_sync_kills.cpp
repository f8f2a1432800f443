#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <thread>

#include "sync/tests/SyncFixture.h"

using namespace vantry;
using namespace vantry::test;
using namespace vantry::test::sync;
namespace fs = std::filesystem;

namespace {

using Edit = std::function<void(const std::string& library)>;

// Runs a synchronisation of the library in a child process; stop, when given, runs in the child
// after the merge has been sent and before the library's transaction is committed.
int syncInChild(const World& world, const std::string& library, bool killAfterSend) {
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        if (killAfterSend)
            vantry::sync::testing::setAfterSend([] { ::raise(SIGKILL); });
        try {
            world.sync(library);
        } catch (...) {
            ::_exit(1);
        }
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return status;
}

// The same library and repository elsewhere, synchronised to the end there: what the library
// holds after a synchronisation that is not stopped.
Content synchronisedCopy(const World& world, const std::string& library, const TempDir& scratch) {
    const std::string repository = scratch.file("repository.git");
    const std::string copy = scratch.file("copy.mdb");
    fs::remove_all(repository);
    fs::remove_all(copy + ".git");
    fs::remove(copy);
    fs::copy(world.repository(), repository, fs::copy_options::recursive);
    fs::copy_file(library, copy);
    vantry::sync::SyncOptions options;
    options.conflictMark = " (conflict)";
    vantry::sync::synchronise(copy, repository, options);
    return contentOf(copy);
}

struct StopCase {
    const char* name;
    Edit there;  // synchronised before
    Edit here;   // the synchronisation stopped
};

const Edit none = [](const std::string&) {};

const StopCase kStops[] = {
    {"a changed routine", none, [](auto& l) { editRoutine(l, "Trim", "trim A"); }},
    {"a new routine", none, [](auto& l) { addRoutine(l, "Strings", "Upper", "upper"); }},
    {"a deleted routine", none, [](auto& l) { deleteRoutine(l, "Trim"); }},
    {"a conflict", [](auto& l) { editRoutine(l, "Trim", "trim B"); },
     [](auto& l) { editRoutine(l, "Trim", "trim A"); }},
    {"a renamed category", [](auto& l) { addRoutine(l, "Strings", "Lower", "lower"); },
     [](auto& l) { renameCategory(l, "Strings", "Text"); }},
    {"a new category with a routine", none,
     [](auto& l) {
         addCategory(l, "Files");
         addRoutine(l, "Files", "Open", "open");
     }},
};

}  // namespace

class SyncKillsTest : public QObject {
    Q_OBJECT

  private slots:
    void aSynchronisationStoppedAfterSendingIsCompletedByTheNext_data();
    void aSynchronisationStoppedAfterSendingIsCompletedByTheNext();
    void aSynchronisationKilledAtAnyMomentLeavesTheLibraryWholeAndIsCompleted();
};

void SyncKillsTest::aSynchronisationStoppedAfterSendingIsCompletedByTheNext_data() {
    QTest::addColumn<int>("stop");
    for (size_t i = 0; i < std::size(kStops); ++i)
        QTest::newRow(kStops[i].name) << static_cast<int>(i);
}

// Stopped after the repository has the merge and before the library has it: the library is as
// it was, and the next synchronisation completes the exchange without a routine twice.
void SyncKillsTest::aSynchronisationStoppedAfterSendingIsCompletedByTheNext() {
    QFETCH(int, stop);
    {
        const StopCase& c = kStops[stop];
        World world;
        TempDir scratch;
        const std::string here = world.makeLibrary("here");
        const std::string there = world.library("there");
        world.sync(here);
        world.sync(there);
        c.there(there);
        world.sync(there);
        c.here(here);
        const Content before = contentOf(here);
        const Content expected = synchronisedCopy(world, here, scratch);

        const int status = syncInChild(world, here, true);
        QVERIFY(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
        QCOMPARE(contentOf(here), before);
        world.sync(here);
        QCOMPARE(contentOf(here), expected);
        world.sync(there);
        QCOMPARE(contentOf(there), expected);
    }
}

// Killed at any moment, a synchronisation leaves the library as it was or fully synchronised,
// and the next one ends where an uninterrupted one would have.
void SyncKillsTest::aSynchronisationKilledAtAnyMomentLeavesTheLibraryWholeAndIsCompleted() {
    const char* rounds = std::getenv("VANTRY_SYNC_KILL_ROUNDS");
    const int count = rounds ? std::atoi(rounds) : 16;
    std::mt19937 random(20270102);
    World world;
    TempDir scratch;
    const std::string here = world.makeLibrary("here");
    const std::string there = world.library("there");
    world.sync(here);
    world.sync(there);
    int killedBefore = 0, killedAfter = 0;
    for (int round = 0; round < count; ++round) {
        const std::string token = std::to_string(round);
        editRoutine(there, "Gcd", "gcd there " + token);
        addRoutine(there, "Maths", "There" + token, "made there " + token);
        world.sync(there);
        editRoutine(here, "Gcd", "gcd here " + token);
        addRoutine(here, "Strings", "Here" + token, "made here " + token);
        if (round % 3 == 0)
            deleteRoutine(here, "Here" + token);
        const Content before = contentOf(here);
        const auto start = std::chrono::steady_clock::now();
        const Content expected = synchronisedCopy(world, here, scratch);
        // A moment within the time an uninterrupted synchronisation takes.
        const auto took = std::chrono::duration_cast<std::chrono::microseconds>(
            std::chrono::steady_clock::now() - start);

        std::fflush(nullptr);
        const pid_t child = ::fork();
        if (child == 0) {
            try {
                world.sync(here);
            } catch (...) {
                ::_exit(1);
            }
            ::_exit(0);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(random() % (took.count() + 1)));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        const Content now = contentOf(here);
        if (WIFSIGNALED(status))
            ++(now == before ? killedBefore : killedAfter);
        QVERIFY2(now == before || now == expected,
                 ("round " + token + ": left half synchronised:" + describe(now)).c_str());
        world.sync(here);
        QCOMPARE(contentOf(here), expected);
        world.sync(there);
        QCOMPARE(contentOf(there), expected);
    }
    std::fprintf(
        stderr,
        "  %d rounds; killed with the library as it was: %d, killed once it was synchronised: %d\n",
        count, killedBefore, killedAfter);
    QVERIFY(killedBefore > 0);
}

QTEST_APPLESS_MAIN(SyncKillsTest)
#include "tst_sync_kills.moc"
