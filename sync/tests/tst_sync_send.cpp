/*
 * Each test brings its libraries level with the repository, makes edits and then checks one side
 * of sending them. Two of the tests step into the middle of world.sync through the setBeforeSend
 * and setAfterSend hooks, so that another machine's commit or a file size limit arrives at an
 * exact point. Those two end by synchronising both libraries and comparing their contents.
 */
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>

#include "sync/GitProcess.h"
#include "sync/SyncError.h"
#include "sync/tests/SyncFixture.h"

using namespace vantry;
using namespace vantry::test;
using namespace vantry::test::sync;
namespace fs = std::filesystem;

// Sending the merge: what the commit says, a repository that moves on meanwhile, and a library
// that cannot take the merge once the repository has it.

class SyncSendTest : public QObject {
    Q_OBJECT

  private slots:
    void theCommitSaysWhatChangedAndOnWhichMachine();
    void aRepositoryThatMovesOnMeanwhileIsFetchedAndMergedAgain();
    void aLibraryThatCannotTakeTheMergeSaysSoAndTheNextSynchronisationCompletesIt();
};

void SyncSendTest::theCommitSaysWhatChangedAndOnWhichMachine() {
    World world;
    const std::string here = world.makeLibrary("here");
    // Sends the starting library, so that the next commit holds just the three edits.
    world.sync(here);
    addRoutine(here, "Strings", "Upper", "upper");
    editRoutine(here, "Trim", "trim A");
    deleteRoutine(here, "Gcd");
    world.sync(here);
    // Zeroed and with the last byte held back, since gethostname need not terminate a name it cuts
    // short.
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    const std::string message =
        git({"--git-dir=" + world.repository(), "log", "-1", "--format=%B", "main"});
    // rfind with position 0 matches at the very start or not at all.
    QVERIFY2(message.rfind(
                 "Changes from " + std::string(host) + ": 1 routine added, 1 changed, 1 deleted\n",
                 0) == 0,
             message.c_str());
    // The newlines at both ends make each entry match a whole line.
    for (const char* line :
         {"\nadded Strings/Upper.md\n", "\nchanged Strings/Trim.md\n", "\ndeleted Maths/Gcd.md\n"})
        QVERIFY2(message.find(line) != std::string::npos, message.c_str());
}

void SyncSendTest::aRepositoryThatMovesOnMeanwhileIsFetchedAndMergedAgain() {
    World world;
    const std::string here = world.makeLibrary("here");
    const std::string there = world.library("there");
    world.sync(here);
    world.sync(there);
    editRoutine(here, "Trim", "trim here");
    // Between this machine's fetch and its send, the other machine sends a change.
    vantry::sync::testing::setBeforeSend([&] {
        // Cleared first, because the world.sync below reaches the same hook and would otherwise
        // call it again without end.
        vantry::sync::testing::setBeforeSend(nullptr);
        editRoutine(there, "Gcd", "gcd there");
        world.sync(there);
    });
    const vantry::sync::SyncReport report = world.sync(here);
    // Also cleared here in case the hook was never reached, as it refers to this test's local
    // variables.
    vantry::sync::testing::setBeforeSend(nullptr);
    // The first round meets the other machine's commit when it sends; the second fetches and
    // merges that commit and sends again.
    QCOMPARE(report.rounds, 2);
    world.sync(there);
    const Content content = contentOf(here);
    QCOMPARE(contentOf(there), content);
    QCOMPARE(content.routines.count(
                 {Value("Strings"), Value("Trim"), Value("About Trim"), Value("trim here")}),
             size_t(1));
    QCOMPARE(content.routines.count(
                 {Value("Maths"), Value("Gcd"), Value("About Gcd"), Value("gcd there")}),
             size_t(1));
    // Still Trim, PadLeft and Gcd: the extra round left no duplicate or conflict copy.
    QCOMPARE(content.routines.size(), size_t(3));
}

void SyncSendTest::aLibraryThatCannotTakeTheMergeSaysSoAndTheNextSynchronisationCompletesIt() {
    World world;
    const std::string here = world.makeLibrary("here");
    const std::string there = world.library("there");
    world.sync(here);
    world.sync(there);
    // Code of a megabyte: the library must grow to take it.
    addRoutine(there, "Maths", "Lcm", std::string(1 << 20, 'x'));
    world.sync(there);
    addRoutine(here, "Strings", "Upper", "upper");
    const Content before = contentOf(here);
    // Once the merge is sent, the library's file may grow no more: as on a full disk.
    const int status = runInChild([&] {
        // Set in the child, so the hook and the limit end with it. SIGXFSZ is ignored because by
        // default it kills the process; ignored, it lets the write fail with an error.
        vantry::sync::testing::setAfterSend([&] {
            ::signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{static_cast<rlim_t>(fs::file_size(here)), RLIM_INFINITY};
            ::setrlimit(RLIMIT_FSIZE, &limit);
        });
        // The child ends with 0 for the right message, 2 for another SyncError message and 1 for
        // no error; runInChild gives 99 for other standard exceptions.
        try {
            world.sync(here);
        } catch (const vantry::sync::SyncError& error) {
            const std::string said = error.what();
            return said.find(
                       "The repository has this synchronisation's changes, but the library "
                       "could not be written") != std::string::npos &&
                           said.find("the next synchronisation completes the exchange") !=
                               std::string::npos
                       ? 0
                       : 2;
        }
        return 1;
    });
    QCOMPARE(status, 0);
    QCOMPARE(contentOf(here), before);
    world.sync(here);
    world.sync(there);
    const Content content = contentOf(here);
    QCOMPARE(contentOf(there), content);
    // The three starting routines plus Lcm and Upper.
    QCOMPARE(content.routines.size(), size_t(5));
}

QTEST_APPLESS_MAIN(SyncSendTest)
#include "tst_sync_send.moc"
