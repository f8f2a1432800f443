// A program saving routines is killed at random moments; after every kill the library passes
// SQLite's integrity check, every acknowledged save is there byte for byte, no row is half
// written, and a search index that says it is current matches the rows. The child saves through
// the same library write as the main window's Save, search index patch and all.

#include <signal.h>
#include <sqlite3.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <map>

#include "library/Database.h"
#include "library/Error.h"
#include "library/LibraryFile.h"
#include "library/LibraryWrite.h"
#include "library/SearchIndex.h"
#include "reliability/support/ChildProcess.h"
#include "reliability/support/Figures.h"
#include "reliability/support/LibraryRows.h"
#include "reliability/support/Random.h"
#include "reliability/support/RoutineText.h"
#include "tests/LibraryFixture.h"
#include "tests/TestChecks.h"
#include "tests/TestSupport.h"

using namespace vantry;
using namespace vantry::reliability;
using vantry::test::TempDir;

namespace {

enum MessageKind : uint32_t { BeginNew = 1, BeginEdit, Saved, Failed };

const std::vector<std::string> kCategories = {"Strings", "Files", "Maths", "Forms",
                                              "Caf\xc3\xa9 \xe2\x82\xac"};
constexpr int kInitialRoutines = 20;
constexpr int kMaxSavesPerRound = 5000;

// What the parent knows of a row: the id of the save that last wrote it, and its category.
struct Known {
    uint64_t id;
    std::string category;
};
using Model = std::map<long long, Known>;

uint64_t saveId(int round, int sequence) {
    return static_cast<uint64_t>(round + 1) * 100000 + static_cast<uint64_t>(sequence);
}

// The child: the library opened as the window opens it, then Save's library write, alternating
// new and edit, reporting each save before it starts and once the program would show "Code
// saved".
int saveUntilKilled(ChildProcess& child, const std::string& path, int round,
                    std::vector<long long> counters) {
    auto dbLibrary = Database::open(path);
    Random random(static_cast<uint64_t>(round) * 7919 + 1);
    for (int sequence = 0; sequence < kMaxSavesPerRound; ++sequence) {
        const uint64_t id = saveId(round, sequence);
        const RoutineText text = routineText(id, kCategories);
        const RoutineTexts texts{text.routine, text.description, text.snippet};
        try {
            if (sequence % 2 == 0) {
                child.send({BeginNew, 0, id, 0});
                const long long counter = saveNewRoutine(*dbLibrary, {text.category, texts});
                child.send({Saved, 0, id, counter});
                counters.push_back(counter);
            } else {
                const long long counter = counters[random.next() % counters.size()];
                child.send({BeginEdit, 0, id, counter});
                saveChangedRoutine(*dbLibrary, {counter, texts});
                child.send({Saved, 0, id, counter});
            }
        } catch (const Error& e) {
            std::cerr << "save " << id << " failed: " << e.number() << " " << e.description()
                      << std::endl;
            child.send({Failed, static_cast<uint32_t>(e.number()), id, 0});
            return 3;
        }
    }
    return 0;
}

// Builds the search index of the library until it is current.
void buildIndex(SearchIndex& index) {
    for (int step = 0; step < 100000 && !index.update(); ++step) {
    }
}

void sleepMicroseconds(long long us) {
    const timespec pause{static_cast<time_t>(us / 1000000), static_cast<long>(us % 1000000) * 1000};
    nanosleep(&pause, nullptr);
}

// Reports a fault once per kind and round, with what was seen.
struct Faults {
    Figures& figures;
    int round;
    int printed = 0;
    void operator()(const char* figure, const std::string& what) {
        figures.add(figure, 1);
        if (printed++ < 20) {
            ::vantry::test::fail(__FILE__, __LINE__,
                                 "round " + std::to_string(round) + ": " + figure + ": " + what);
        }
    }
};

// The texts of a save, each made once: a library of hundreds of rows is checked after every
// round.
const RoutineText& expectedText(uint64_t id) {
    static std::map<uint64_t, RoutineText> made;
    auto it = made.find(id);
    if (it == made.end())
        it = made.emplace(id, routineText(id, kCategories)).first;
    return it->second;
}

// The search index after a kill: when it says it is current it must match the rows (FTS5's own
// check against the Routine table); one left out of date is counted and built again, so the
// next round's saves patch an exact index once more.
void checkIndex(const std::string& path, Figures& figures, Faults& fault) {
    try {
        auto db = Database::open(path);
        SearchIndex index(db->handle());
        if (index.isCurrent()) {
            const int rc = sqlite3_exec(
                db->handle(),
                "INSERT INTO VantrySearch(VantrySearch, rank) VALUES('integrity-check', 1)",
                nullptr, nullptr, nullptr);
            if (rc != SQLITE_OK)
                fault("search indexes current but wrong", sqlite3_errmsg(db->handle()));
        } else {
            figures.add("search indexes left to rebuild", 1);
            buildIndex(index);
        }
    } catch (const Error& e) {
        fault("search indexes current but wrong",
              std::to_string(e.number()) + " " + e.description());
    }
}

// Checks the library after a kill against what the parent was told, and brings the model up to
// date with the one save that may have been committed without being acknowledged.
void checkAfterKill(const std::string& path, const std::vector<ChildMessage>& messages,
                    Model& model, Figures& figures, Faults& fault) {
    const std::string journal = path + "-journal";
    std::error_code ec;
    if (std::filesystem::exists(journal, ec) && std::filesystem::file_size(journal, ec) > 0) {
        figures.add("kills with a write in flight (journal left)", 1);
    }

    // The save begun last and not yet acknowledged (kind 0 when there is none).
    ChildMessage inFlight;
    for (const ChildMessage& m : messages) {
        if (m.kind == BeginNew || m.kind == BeginEdit) {
            inFlight = m;
        } else if (m.kind == Saved) {
            figures.add("saves acknowledged", 1);
            if (inFlight.kind == BeginNew) {
                model[m.value] = {m.id, expectedText(m.id).category};
            } else if (model.count(m.value)) {
                model[m.value].id = m.id;
            }
            inFlight = {};
        }
    }
    if (messages.empty())
        figures.add("kills during the start-up", 1);

    RoutineRows rows;
    try {
        rows = readRoutines(path);
    } catch (const Error& e) {
        fault("libraries that do not open", std::to_string(e.number()) + " " + e.description());
        return;
    }
    const std::string integrity = integrityCheck(path);
    if (integrity != "ok")
        fault("libraries damaged", integrity);
    checkIndex(path, figures, fault);

    for (const auto& [counter, row] : rows) {
        const std::optional<uint64_t> id = routineId(row.routine);
        if (!id) {
            fault("rows no save wrote", "row " + std::to_string(counter));
            continue;
        }
        auto known = model.find(counter);
        if (known == model.end()) {
            if (inFlight.kind == BeginNew && inFlight.id == *id) {
                figures.add("unacknowledged saves found committed", 1);
                known = model.emplace(counter, Known{*id, expectedText(*id).category}).first;
            } else {
                fault("rows no save wrote",
                      "row " + std::to_string(counter) + " of save " + std::to_string(*id));
                continue;
            }
        } else if (known->second.id != *id) {
            if (inFlight.kind == BeginEdit && inFlight.value == counter && inFlight.id == *id) {
                figures.add("unacknowledged saves found committed", 1);
                known->second.id = *id;
            } else {
                fault("acknowledged saves lost", "row " + std::to_string(counter) + " holds save " +
                                                     std::to_string(*id) + " instead of " +
                                                     std::to_string(known->second.id));
                continue;
            }
        }
        const RoutineText& expected = expectedText(*id);
        if (row.hasNull || row.routine != expected.routine ||
            row.description != expected.description || row.snippet != expected.snippet ||
            row.category != known->second.category) {
            fault("half-written rows",
                  "row " + std::to_string(counter) + " of save " + std::to_string(*id));
        }
    }
    for (const auto& [counter, known] : model) {
        if (!rows.count(counter)) {
            fault("acknowledged saves lost", "row " + std::to_string(counter) + " of save " +
                                                 std::to_string(known.id) + " is missing");
        }
    }
}

}  // namespace

class CrashSavesTest : public QObject {
    Q_OBJECT

  private slots:
    void killedWhileSavingLosesNoAcknowledgedSave();
};

void CrashSavesTest::killedWhileSavingLosesNoAcknowledgedSave() {
    const int rounds = countFromEnvironment("VANTRY_CRASH_ROUNDS", 200);
    TempDir dir;
    const std::string path = LibraryFile(dir.path());

    std::vector<test::RoutineRow> initial;
    Model model;
    for (int i = 1; i <= kInitialRoutines; ++i) {
        const RoutineText t = routineText(static_cast<uint64_t>(i), kCategories);
        initial.push_back({t.category, t.routine, t.description, t.snippet});
        model[i] = {static_cast<uint64_t>(i), t.category};
    }
    test::makeLibrary(path, kCategories, initial);
    {
        // The index is there from the start, as after the first search in the program.
        auto db = Database::open(path);
        SearchIndex index(db->handle());
        buildIndex(index);
    }

    Figures figures("Kill during saves");
    for (const char* name :
         {"rounds killed", "saves acknowledged", "kills with a write in flight (journal left)",
          "unacknowledged saves found committed", "kills during the start-up",
          "acknowledged saves lost", "half-written rows", "rows no save wrote", "libraries damaged",
          "libraries that do not open", "children that ended by themselves",
          "search indexes current but wrong", "search indexes left to rebuild"}) {
        figures.set(name, 0);
    }
    Random random(20240611);
    double saveMicroseconds = 5000;  // a running mean of the time between two saves
    for (int round = 0; round < rounds; ++round) {
        Faults fault{figures, round};
        std::vector<long long> counters;
        for (const auto& entry : model) counters.push_back(entry.first);

        ChildProcess child(
            [&](ChildProcess& c) { return saveUntilKilled(c, path, round, counters); });
        const int savesBeforeKill = static_cast<int>(random.between(0, 6));
        std::vector<ChildMessage> messages;
        int saved = 0;
        auto last = std::chrono::steady_clock::now();
        while (saved < savesBeforeKill) {
            std::optional<ChildMessage> m = child.receive(60000);
            if (!m)
                break;
            messages.push_back(*m);
            if (m->kind != Saved)
                continue;
            const auto now = std::chrono::steady_clock::now();
            if (saved > 0) {
                const double us = std::chrono::duration<double, std::micro>(now - last).count();
                saveMicroseconds = 0.9 * saveMicroseconds + 0.1 * us;
            }
            last = now;
            ++saved;
        }
        // A moment anywhere in the next two saves: inside a transaction, during its commit, or
        // between two saves.
        sleepMicroseconds(
            static_cast<long long>(random.between(0, static_cast<uint64_t>(2 * saveMicroseconds))));
        child.kill();
        const int status = child.wait();
        while (std::optional<ChildMessage> m = child.receive(0)) messages.push_back(*m);
        if (status != 128 + SIGKILL) {
            fault("children that ended by themselves", "status " + std::to_string(status));
        } else {
            figures.add("rounds killed", 1);
        }
        checkAfterKill(path, messages, model, figures, fault);
    }
    figures.set("rows in the library at the end", static_cast<long long>(model.size()));
    figures.set("mean time between saves (us)", static_cast<long long>(saveMicroseconds));
    figures.write();
    std::cout << "rounds " << rounds << ", saves acknowledged "
              << figures.value("saves acknowledged") << ", kills with a write in flight "
              << figures.value("kills with a write in flight (journal left)") << ", rows "
              << model.size() << std::endl;
}

QTEST_APPLESS_MAIN(CrashSavesTest)
#include "tst_crash_saves.moc"
