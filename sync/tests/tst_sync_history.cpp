#include <cstdlib>
#include <map>
#include <random>
#include <set>

#include "library/Database.h"
#include "library/Error.h"
#include "library/Statement.h"
#include "sync/GitProcess.h"
#include "sync/tests/SyncFixture.h"

using namespace vantry;
using namespace vantry::test;
using namespace vantry::test::sync;

namespace {

// Every routine's code in the tests is "code N", N unique: a text saved once and only once.
std::set<std::string> codesIn(const Content& content) {
    std::set<std::string> codes;
    for (const Routine& routine : content.routines) codes.insert(routine.code.textOrEmpty());
    return codes;
}

// Every file that ever was in the repository's history, as one text.
std::string everythingEverSent(const std::string& repository) {
    const std::string objects = git({"--git-dir=" + repository, "rev-list", "--objects", "--all"});
    std::string ids;
    for (size_t at = 0; at < objects.size();) {
        const size_t end = objects.find('\n', at);
        ids += objects.substr(at, 40) + "\n";
        at = end == std::string::npos ? objects.size() : end + 1;
    }
    return vantry::sync::GitProcess::run({"--git-dir=" + repository, "cat-file", "--batch"}, ids)
        .out;
}

std::vector<std::string> routineNames(const std::string& library) {
    auto database = Database::open(library);
    Statement names(database->handle(), "SELECT Routine FROM Routine ORDER BY Counter");
    std::vector<std::string> all;
    while (names.step()) all.push_back(names.columnText(0).textOrEmpty());
    return all;
}

std::vector<std::string> categoryNames(const std::string& library) {
    auto database = Database::open(library);
    Statement names(database->handle(), "SELECT Category FROM Category ORDER BY Counter");
    std::vector<std::string> all;
    while (names.step()) all.push_back(names.columnText(0).textOrEmpty());
    return all;
}

}  // namespace

// Two machines make 200 random edits (new, changed, renamed, moved and deleted routines, new,
// renamed and deleted categories), each synchronising now and then, in random order. At the
// end both libraries hold the same routines, no routine is there twice, and every code that
// either library held when it synchronised is in a library or in the repository's history.
class SyncHistoryTest : public QObject {
    Q_OBJECT

  private slots:
    void twoHundredRandomEditsOnTwoMachinesEndEqualWithNothingLost();
};

void SyncHistoryTest::twoHundredRandomEditsOnTwoMachinesEndEqualWithNothingLost() {
    const char* seedText = std::getenv("VANTRY_SYNC_SEED");
    const unsigned seed = seedText ? static_cast<unsigned>(std::atoi(seedText)) : 29u;
    std::mt19937 random(seed);
    const auto pick = [&](size_t n) { return static_cast<size_t>(random() % n); };
    World world;
    const std::string machines[2] = {world.makeLibrary("first"), world.library("second")};
    world.sync(machines[0]);
    world.sync(machines[1]);
    std::set<std::string> synced;  // every code a library held when it synchronised
    int next = 0;
    const auto syncMachine = [&](const std::string& library) {
        for (const std::string& code : codesIn(contentOf(library))) synced.insert(code);
        world.sync(library);
    };
    const char* const categoryPool[] = {"Strings", "Maths", "Files", "Dates", "Windows", "Errors"};
    for (int edit = 0; edit < 200; ++edit) {
        const std::string& library = machines[pick(2)];
        const std::vector<std::string> routines = routineNames(library);
        const std::vector<std::string> categories = categoryNames(library);
        const std::string code = "code " + std::to_string(++next);
        try {
            switch (pick(10)) {
                case 0:
                case 1:
                    if (!categories.empty())
                        addRoutine(library, categories[pick(categories.size())],
                                   "R" + std::to_string(next), code);
                    break;
                case 2:
                case 3:
                case 4:
                    if (!routines.empty())
                        editRoutine(library, routines[pick(routines.size())], code);
                    break;
                case 5:
                    if (!routines.empty())
                        editRoutine(library, routines[pick(routines.size())], code,
                                    "N" + std::to_string(next));
                    break;
                case 6:
                    if (!routines.empty())
                        deleteRoutine(library, routines[pick(routines.size())]);
                    break;
                case 7:
                    if (!routines.empty() && !categories.empty())
                        moveRoutine(library, routines[pick(routines.size())],
                                    categories[pick(categories.size())]);
                    break;
                case 8:
                    if (pick(3) == 0 && !categories.empty())
                        renameCategory(
                            library, categories[pick(categories.size())],
                            std::string(categoryPool[pick(6)]) + " " + std::to_string(next));
                    else if (pick(4) == 0 && categories.size() > 2)
                        deleteCategory(library, categories[pick(categories.size())]);
                    else
                        addCategory(library, std::string(categoryPool[pick(6)]) + " " +
                                                 std::to_string(next));
                    break;
                default:
                    syncMachine(library);
                    break;
            }
        } catch (const vantry::Error&) {
            // A name another category has already: the program refuses it too.
        }
    }
    for (int round = 0; round < 2; ++round) {
        syncMachine(machines[0]);
        syncMachine(machines[1]);
    }
    const Content first = contentOf(machines[0]);
    QCOMPARE(first, contentOf(machines[1]));
    std::map<std::string, int> copies;
    for (const Routine& routine : first.routines) ++copies[routine.code.textOrEmpty()];
    for (const auto& [code, count] : copies)
        QVERIFY2(count == 1,
                 ("\"" + code + "\" is there " + std::to_string(count) + " times").c_str());
    const std::string sent = everythingEverSent(world.repository());
    for (const std::string& code : synced) {
        // Each code is on a line of its own in a routine's file.
        QVERIFY2(sent.find("\n" + code + "\n") != std::string::npos || copies.count(code),
                 ("\"" + code + "\" was lost (seed " + std::to_string(seed) + ")").c_str());
    }
    std::fprintf(stderr, "  %zu routines at the end, %zu codes synchronised\n",
                 first.routines.size(), synced.size());
}

QTEST_APPLESS_MAIN(SyncHistoryTest)
#include "tst_sync_history.moc"
