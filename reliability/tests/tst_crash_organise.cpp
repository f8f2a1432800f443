// A program reorganising the library (renaming categories, moving routines, deleting categories
// and routines and taking the delete back) is killed at random moments. After every kill the
// library passes SQLite's integrity check, no change is half applied (every routine is filed
// under a category that exists, every row is either in its table or kept for undo, never both
// and never neither), no text changed, and a search index that says it is current matches the
// rows. The child calls the same library functions as the main window's commands.

#include <signal.h>
#include <sqlite3.h>
#include <time.h>

#include <iostream>
#include <map>
#include <set>

#include "library/Database.h"
#include "library/Error.h"
#include "library/LibraryFile.h"
#include "library/Organise.h"
#include "library/SearchIndex.h"
#include "library/Statement.h"
#include "reliability/support/ChildProcess.h"
#include "reliability/support/Figures.h"
#include "reliability/support/Random.h"
#include "tests/LibraryFixture.h"
#include "tests/TestChecks.h"
#include "tests/TestSupport.h"

using namespace vantry;
using namespace vantry::reliability;
using vantry::test::TempDir;

namespace {

constexpr int kCategories = 6;
constexpr int kRoutines = 120;
constexpr uint32_t kDone = 1;

std::string routineText(int i, const char* what) {
    return std::string(what) + " " + std::to_string(i) + " caf\xc3\xa9 " +
           std::string(i % 7 * 40, 'x');
}

// The child: one organising step after another until killed.
int organiseUntilKilled(ChildProcess& child, const std::string& path, int round) {
    auto db = Database::open(path);
    Random random(static_cast<uint64_t>(round) * 104729 + 3);
    for (int step = 0; step < 100000; ++step) {
        const long long category = static_cast<long long>(random.between(1, kCategories));
        const long long routine = static_cast<long long>(random.between(1, kRoutines));
        switch (random.between(0, 3)) {
            case 0:
                renameCategory(*db, category,
                               "Category " + std::to_string(category) + " take " +
                                   std::to_string(round * 100000 + step));
                break;
            case 1:
                moveRoutine(*db, routine, category);
                break;
            case 2:
                deleteCategory(*db, category);
                undoDelete(*db);
                break;
            default:
                deleteRoutine(*db, routine);
                undoDelete(*db);
                break;
        }
        child.send({kDone, 0, static_cast<uint64_t>(step), 0});
    }
    return 0;
}

struct Snapshot {
    std::map<long long, std::string> categories;  // name
    std::map<long long, std::string> routines;    // category name
    std::map<long long, std::string> texts;       // name, description, code
    std::map<long long, std::string> keptCategories, keptRoutines, keptTexts;
};

std::string text(const Statement& row, int column) {
    const Value value = row.columnText(column);
    return value.isNull() ? std::string("<null>") : value.text();
}

Snapshot read(sqlite3* db) {
    Snapshot s;
    Statement categories(db, "SELECT Counter, Category FROM Category");
    while (categories.step()) s.categories[categories.columnInt64(0)] = text(categories, 1);
    Statement routines(
        db,
        "SELECT Counter, Category, Routine || '|' || Description || '|' || Snippet FROM Routine");
    while (routines.step()) {
        s.routines[routines.columnInt64(0)] = text(routines, 1);
        s.texts[routines.columnInt64(0)] = text(routines, 2);
    }
    Statement table(db, "SELECT 1 FROM sqlite_schema WHERE name = 'VantryUndo'");
    if (!table.step())
        return s;
    Statement kept(db,
                   "SELECT Kind, Counter, Category, Routine || '|' || Description || '|' || "
                   "Snippet FROM VantryUndo");
    while (kept.step()) {
        if (kept.columnInt64(0) == 1) {
            s.keptCategories[kept.columnInt64(1)] = text(kept, 2);
        } else {
            s.keptRoutines[kept.columnInt64(1)] = text(kept, 2);
            s.keptTexts[kept.columnInt64(1)] = text(kept, 3);
        }
    }
    return s;
}

}  // namespace

class CrashOrganiseTest : public QObject {
    Q_OBJECT

  private slots:
    void killedWhileOrganisingLeavesNothingHalfApplied();
};

void CrashOrganiseTest::killedWhileOrganisingLeavesNothingHalfApplied() {
    const int rounds = countFromEnvironment("VANTRY_CRASH_ROUNDS", 200);
    TempDir dir;
    const std::string path = LibraryFile(dir.path());
    std::vector<std::string> categories;
    for (int c = 1; c <= kCategories; ++c) categories.push_back("Category " + std::to_string(c));
    std::vector<test::RoutineRow> routines;
    std::map<long long, std::string> texts;
    for (int i = 1; i <= kRoutines; ++i) {
        routines.push_back({categories[static_cast<size_t>(i % kCategories)], routineText(i, "R"),
                            routineText(i, "Description"), routineText(i, "Sub")});
        texts[i] = routines.back().routine + "|" + routines.back().description + "|" +
                   routines.back().snippet;
    }
    test::makeLibrary(path, categories, routines);
    {
        auto db = Database::open(path);
        SearchIndex index(db->handle());
        while (!index.update()) {
        }
    }

    Random random(20261220);
    long long steps = 0, leftToRebuild = 0, keptAtKill = 0;
    for (int round = 0; round < rounds; ++round) {
        ChildProcess child([&](ChildProcess& c) { return organiseUntilKilled(c, path, round); });
        const int before = static_cast<int>(random.between(1, 12));
        for (int done = 0; done < before;) {
            std::optional<ChildMessage> m = child.receive(60000);
            if (!m)
                break;
            ++done;
            ++steps;
        }
        const long long pause = static_cast<long long>(random.between(0, 3000));
        const timespec wait{0, static_cast<long>(pause) * 1000};
        nanosleep(&wait, nullptr);
        child.kill();
        const int status = child.wait();
        QCOMPARE(status, 128 + SIGKILL);

        auto db = Database::open(path);  // rolls back a write the kill cut short
        Statement integrity(db->handle(), "PRAGMA integrity_check");
        QVERIFY(integrity.step() && integrity.columnText(0).text() == "ok");
        integrity.reset();
        const Snapshot s = read(db->handle());
        if (!s.keptCategories.empty() || !s.keptRoutines.empty())
            ++keptAtKill;

        // Every row is in its table or kept for undo, exactly once.
        std::set<long long> allCategories, allRoutines;
        for (const auto& [c, name] : s.categories) allCategories.insert(c);
        for (const auto& [c, name] : s.keptCategories) QVERIFY(allCategories.insert(c).second);
        for (const auto& [c, name] : s.routines) allRoutines.insert(c);
        for (const auto& [c, name] : s.keptRoutines) QVERIFY(allRoutines.insert(c).second);
        QCOMPARE(allCategories.size(), static_cast<size_t>(kCategories));
        QCOMPARE(allRoutines.size(), static_cast<size_t>(kRoutines));

        // Every routine is filed under a category that exists (or that is kept with it), so no
        // rename or move stopped half way; names stay unique.
        std::set<std::string> names;
        for (const auto& [c, name] : s.categories) QVERIFY(names.insert(name).second);
        for (const auto& [c, name] : s.keptCategories) QVERIFY(names.insert(name).second);
        for (const auto& [c, category] : s.routines) QVERIFY(names.count(category) == 1);
        for (const auto& [c, category] : s.keptRoutines) QVERIFY(names.count(category) == 1);

        // The texts are what they always were.
        for (const auto& [c, t] : s.texts) QVERIFY(t == texts[c]);
        for (const auto& [c, t] : s.keptTexts) QVERIFY(t == texts[c]);

        SearchIndex index(db->handle());
        if (index.isCurrent()) {
            QVERIFY(sqlite3_exec(
                        db->handle(),
                        "INSERT INTO VantrySearch(VantrySearch, rank) VALUES('integrity-check', 1)",
                        nullptr, nullptr, nullptr) == SQLITE_OK);
        } else {
            ++leftToRebuild;
            while (!index.update()) {
            }
        }
        // The next start would offer the kept delete; taking it back brings the library whole.
        if (undoAvailable(db->handle())) {
            undoDelete(*db);
            const Snapshot whole = read(db->handle());
            QCOMPARE(whole.categories.size(), static_cast<size_t>(kCategories));
            QCOMPARE(whole.routines.size(), static_cast<size_t>(kRoutines));
        }
    }
    Figures figures("Kill while organising");
    figures.set("rounds killed", rounds);
    figures.set("steps completed (renames, moves, deletes taken back)", steps);
    figures.set("kills with a delete kept for undo", keptAtKill);
    figures.set("search indexes left to rebuild", leftToRebuild);
    figures.write();
    std::cout << "rounds " << rounds << ", steps " << steps << ", kills with a delete kept "
              << keptAtKill << ", search indexes left to rebuild " << leftToRebuild << std::endl;
}

QTEST_APPLESS_MAIN(CrashOrganiseTest)
#include "tst_crash_organise.moc"
