// A repair and compaction is killed at random points of its sequence; afterwards the library
// is the old file or a complete replacement, it opens, any backup is complete, and running the
// repair again finishes it.

#include <signal.h>
#include <time.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <iostream>

#include "library/Error.h"
#include "library/LibraryFile.h"
#include "library/RepairJob.h"
#include "reliability/support/ChildProcess.h"
#include "reliability/support/Figures.h"
#include "reliability/support/LibraryRows.h"
#include "reliability/support/Random.h"
#include "reliability/support/ReliabilitySample.h"
#include "tests/TestChecks.h"
#include "tests/TestSupport.h"

using namespace vantry;
using namespace vantry::reliability;
using vantry::test::fileExists;
using vantry::test::readFile;
using vantry::test::TempDir;
using vantry::test::writeFile;

namespace {

constexpr uint32_t kStep = 1;
// Steps are numbered 0 to 6. A report of 7 means the last step has ended, which is why the arrays
// of start times hold kSteps + 1 entries.
constexpr int kSteps = 7;
const char* const kStepNames[kSteps] = {"lock",    "backup",  "repair", "remove temporary",
                                        "compact", "replace", "release"};

// The repair window's sequence of file steps, reporting each step as it starts (with the
// microseconds since the start) when a parent listens.
int runSequence(const std::string& path, ChildProcess* child) {
    const auto start = std::chrono::steady_clock::now();
    // Without a child nothing is reported, so the same sequence can also run with no one reading
    // its messages.
    auto mark = [&](int step) {
        if (!child)
            return;
        const auto us = std::chrono::duration_cast<std::chrono::microseconds>(
                            std::chrono::steady_clock::now() - start)
                            .count();
        child->send({kStep, static_cast<uint32_t>(step), 0, us});
    };
    try {
        // The job is constructed before the first report, so its construction is not counted in
        // the length of the lock step.
        RepairJob job(path);
        mark(0);
        job.lockExclusive();
        mark(1);
        job.backup();
        mark(2);
        job.repair();
        mark(3);
        job.removeTemporary();
        mark(4);
        job.compact();
        mark(5);
        job.replace();
        mark(6);
        job.release();
        // No step starts here; this report marks the end of the release, so that its length can be
        // measured like the others.
        mark(7);
    } catch (const Error& e) {
        std::cerr << "repair sequence failed: " << e.number() << " " << e.description()
                  << std::endl;
        // A code of its own lets the parent tell a failed sequence from a finished one (0) and
        // from a killed one (128 + SIGKILL).
        return 4;
    }
    return 0;
}

// A library to repair, and what a repair that is not interrupted makes of it.
struct Variant {
    const char* name;
    std::string bytes;
    LibraryContent repaired;
    // Entry s is where step s starts and the last entry is the length of the whole sequence, so
    // step s lasts stepStart[s + 1] - stepStart[s].
    std::array<long long, kSteps + 1> stepStart{};  // microseconds from the first step
};

// Pages count from 1, so page 3 of 4096 bytes covers the bytes from 8192 up to 12288. The garbage
// is exactly one page long, which keeps the file size and the place of the other pages. A fixed
// seed gives the same damage on each run.
void overwritePage(std::string& bytes, unsigned page, unsigned pageSize, uint64_t seed) {
    Random random(seed);
    const std::string garbage = random.bytes(pageSize);
    bytes.replace(static_cast<size_t>(page - 1) * pageSize, pageSize, garbage);
}

std::vector<Variant> makeVariants(const std::string& folder) {
    const std::string path = folder + "/sample.mdb";
    makeSampleLibrary(path, 700);
    const std::string sound = readFile(path);
    // Must equal the page size of the sample library, or the garbage would straddle pages instead
    // of replacing the chosen one.
    const unsigned pageSize = 4096;
    const std::vector<unsigned> leaves = tablePages(path, "Routine", "leaf");
    const std::vector<unsigned> interior = tablePages(path, "Routine", "internal");
    std::vector<Variant> variants;
    variants.push_back({"sound", sound, {}, {}});
    std::string leaf = sound;
    // Takes a leaf from the middle of the list; at() throws if the list is empty, rather than
    // damaging an arbitrary place.
    overwritePage(leaf, leaves.at(leaves.size() / 2), pageSize, 1);
    variants.push_back({"leaf page overwritten", leaf, {}, {}});
    std::string root = sound;
    overwritePage(root, interior.at(0), pageSize, 2);
    variants.push_back({"table root page overwritten", root, {}, {}});
    std::string header = sound;
    // The first 100 bytes are SQLite's database header; the rest of page 1 and the later pages
    // stay as they were.
    std::fill(header.begin(), header.begin() + 100, '\0');
    variants.push_back({"header zeroed", header, {}, {}});
    return variants;
}

// Runs the sequence to the end on the variant in a scratch folder: the result, and when each
// step starts.
void calibrate(Variant& variant) {
    // Holds the shortest time seen for each step over three runs, with -1 for not yet measured.
    // Taking the shortest keeps a slow run from stretching the waits, which would let more kills
    // land after their step.
    std::array<long long, kSteps> shortest;
    shortest.fill(-1);
    for (int run = 0; run < 3; ++run) {
        TempDir dir;
        const std::string path = LibraryFile(dir.path());
        writeFile(path, variant.bytes);
        // Indexed by the step number in each message. The loop below ends when the child has no
        // more to send, and the exit code then shows whether the sequence finished.
        std::array<long long, kSteps + 1> start{};
        ChildProcess child([&](ChildProcess& c) { return runSequence(path, &c); });
        while (std::optional<ChildMessage> m = child.receive(120000)) start[m->detail] = m->value;
        QCOMPARE(child.wait(), 0);
        for (int s = 0; s < kSteps; ++s) {
            const long long length = start[s + 1] - start[s];
            if (shortest[s] < 0 || length < shortest[s])
                shortest[s] = length;
        }
        // Each run starts from the same bytes in a new folder; the content kept is that of the
        // last run.
        variant.repaired = readContent(path);
    }
    // The starts are sums of the shortest lengths, not times from one run: lengths of 5, 20 and 10
    // give starts 0, 5, 25 and 35.
    variant.stepStart[0] = 0;
    for (int s = 0; s < kSteps; ++s) variant.stepStart[s + 1] = variant.stepStart[s] + shortest[s];
}

std::vector<std::string> filesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    return names;
}

// Records one fault twice: it adds 1 to the named figure and reports a test failure that says
// which round and variant it came from. The figures object is only referred to, so it must outlive
// this one.
struct Faults {
    Figures& figures;
    std::string where;
    void operator()(const char* figure, const std::string& what) {
        figures.add(figure, 1);
        ::vantry::test::fail(__FILE__, __LINE__, where + ": " + figure + ": " + what);
    }
};

// The library is its old self or a complete replacement that opens.
void checkLibrary(const std::string& path, const Variant& variant, bool oldAllowed, Faults& fault) {
    // With oldAllowed, a file identical to the variant passes at once. That has to come before any
    // opening, because an untouched damaged variant need not open. Any other file must open, pass
    // the integrity check and hold the rows of the uninterrupted repair.
    if (!fileExists(path)) {
        fault("libraries lost", "no library file");
        return;
    }
    if (oldAllowed && readFile(path) == variant.bytes)
        return;
    // Read on its own first, so that a library which cannot be read at all is counted apart from
    // one whose damage shows up later.
    try {
        readRoutines(path);
    } catch (const Error& e) {
        fault("libraries that do not open", std::to_string(e.number()) + " " + e.description());
        return;
    }
    const std::string integrity = integrityCheck(path);
    // No return here: the rows are still compared, so one round can report both damage and lost
    // rows.
    if (integrity != "ok")
        fault("libraries damaged", integrity);
    LibraryContent content;
    try {
        content = readContent(path);
    } catch (const Error& e) {
        fault("libraries damaged", e.description());
        return;
    }
    // A row counts once whether it is missing or differs in content.
    long long lost = 0;
    for (const auto& [counter, row] : variant.repaired.routines) {
        auto it = content.routines.find(counter);
        lost += it == content.routines.end() || it->second != row;
    }
    for (const auto& [counter, row] : variant.repaired.categories) {
        auto it = content.categories.find(counter);
        lost += it == content.categories.end() || it->second != row;
    }
    if (lost)
        fault("rows lost", std::to_string(lost) + " rows missing or changed");
    // The loops above look only for expected rows, so extra ones show up only in the counts. A
    // missing row changes the counts as well and is then reported under both figures.
    if (content.routines.size() != variant.repaired.routines.size() ||
        content.categories.size() != variant.repaired.categories.size()) {
        fault("rows from nowhere", "row counts differ from a finished repair");
    }
}

}  // namespace

class CrashRepairTest : public QObject {
    Q_OBJECT

  private slots:
    void killedRepairLeavesOldOrCompleteLibrary();
};

// Each round starts the sequence in a child on a fresh copy of a variant, kills it inside a chosen
// step and checks the library, the backup and the damaged copies. It then runs the sequence again
// without a kill and checks that the result is complete and no stray files remain.
void CrashRepairTest::killedRepairLeavesOldOrCompleteLibrary() {
    const int rounds = countFromEnvironment("VANTRY_REPAIR_CRASH_ROUNDS", 100);
    TempDir scratch;
    std::vector<Variant> variants = makeVariants(scratch.path());
    // Must come before the rounds, which take their waits from stepStart and their expected rows
    // from repaired.
    for (Variant& v : variants) calibrate(v);
    // A sound library comes out of the sequence with every row as it was.
    QVERIFY(variants[0].repaired == readContent(scratch.path() + "/sample.mdb"));
    // Differs from every variant, so a backup left alone can be told from a new one, and a mixture
    // of the two matches neither.
    const std::string previousBackup = variants[0].bytes.substr(0, 8192) + "an older backup";

    Figures figures("Kill during repair and compaction");
    for (const char* name :
         {"rounds killed", "runs that finished before the kill", "libraries lost",
          "libraries that do not open", "libraries damaged", "rows lost", "rows from nowhere",
          "incomplete backups", "damaged copies changed", "repair runs that failed",
          "leftover files after a rerun"}) {
        // Starting at zero makes a fault that never happens appear in the figures as 0 instead of
        // being absent.
        figures.set(name, 0);
    }
    std::array<long long, kSteps> killedIn{};
    // The fixed seed repeats the chosen steps and waits, but where a kill lands still depends on
    // how fast the child runs.
    Random random(77);
    // A run that ends before its kill is checked as well, and another round is run in its place.
    for (int round = 0; figures.value("rounds killed") < rounds && round < 2 * rounds; ++round) {
        const Variant& variant = variants[static_cast<size_t>(round) % variants.size()];
        Faults fault{figures, "round " + std::to_string(round) + " (" + variant.name + ")"};
        TempDir dir;
        const std::string path = LibraryFile(dir.path());
        const std::string backup = ProgramFile(dir.path(), kBackupName);
        writeFile(path, variant.bytes);
        const bool hadBackup = round % 2 == 1;
        if (hadBackup)
            writeFile(backup, previousBackup);

        // A point inside a step chosen at random: once the step has started, a wait of up to
        // what that step took in a finished run. Removing the temporary file and releasing the
        // lock take microseconds; kills meet them only by chance.
        const int targets[] = {0, 1, 2, 4, 5};
        const int step = targets[random.between(0, std::size(targets) - 1)];
        const long long length = variant.stepStart[static_cast<size_t>(step) + 1] -
                                 variant.stepStart[static_cast<size_t>(step)];
        const long long wait =
            static_cast<long long>(random.between(0, static_cast<uint64_t>(length)));

        // Stays -1 if the child ends or goes silent before its first report; such a kill is not
        // credited to a step.
        int reached = -1;
        bool killed = false;
        {
            ChildProcess child([&](ChildProcess& c) { return runSequence(path, &c); });
            while (reached < step) {
                std::optional<ChildMessage> m = child.receive(60000);
                if (!m)
                    break;
                reached = static_cast<int>(m->detail);
            }
            // Splits microseconds into seconds and nanoseconds: 2500000 becomes 2 s and 500000000
            // ns, since nanosleep rejects a nanosecond part of a full second or more.
            const timespec pause{static_cast<time_t>(wait / 1000000),
                                 static_cast<long>(wait % 1000000) * 1000};
            nanosleep(&pause, nullptr);
            child.kill();
            const int status = child.wait();
            // Picks up reports sent between the last receive and the kill, so the kill is credited
            // to the step the child had really reached, which may be later than the chosen one.
            while (std::optional<ChildMessage> m = child.receive(0))
                reached = static_cast<int>(m->detail);
            killed = status == 128 + SIGKILL;
            if (killed) {
                figures.add("rounds killed", 1);
            } else if (status == 0) {
                figures.add("runs that finished before the kill", 1);
            } else {
                fault("repair runs that failed",
                      "the sequence ended with " + std::to_string(status));
            }
        }
        // A kill after the last step's report still meets the end of the release.
        if (killed && reached >= 0)
            ++killedIn[static_cast<size_t>(std::min(reached, kSteps - 1))];

        checkLibrary(path, variant, true, fault);
        // No backup at all is accepted, since the kill may come before one is made. The older
        // backup is accepted only in rounds that began with one.
        if (fileExists(backup)) {
            const std::string kept = readFile(backup);
            if (kept != variant.bytes && !(hadBackup && kept == previousBackup)) {
                fault("incomplete backups", "vantry.bak is neither the library nor the old backup");
            }
        }
        // A copy set aside as damaged must hold the variant's bytes exactly; names containing
        // "journal" are left out of the comparison.
        for (const std::string& name : filesIn(dir.path())) {
            if (name.find("-damaged-") != std::string::npos &&
                name.find("journal") == std::string::npos &&
                readFile(dir.file(name)) != variant.bytes) {
                fault("damaged copies changed", name);
            }
        }

        // Running the repair again, as the user would, finishes the job.
        const std::string before = readFile(path);
        ChildProcess rerun([&](ChildProcess&) { return runSequence(path, nullptr); });
        if (rerun.wait(120000) != 0) {
            fault("repair runs that failed", "the second run did not finish");
            // The checks below hold only for a finished run, so the rest of this round is skipped.
            continue;
        }
        // The old file no longer passes on its bytes alone; it must open and hold the repaired
        // rows.
        checkLibrary(path, variant, false, fault);
        if (!fileExists(backup) || readFile(backup) != before) {
            fault("incomplete backups", "the second run's backup is not the library it found");
        }
        for (const std::string& name : filesIn(dir.path())) {
            const bool expected = name == kLibraryName || name == kBackupName ||
                                  name == std::string(kLibraryName) + ".lock" ||
                                  (name.find("-damaged-") != std::string::npos &&
                                   name.find("journal") == std::string::npos);
            if (!expected)
                fault("leftover files after a rerun", name);
        }
    }
    // Fails if too many runs finished before their kill: 100 wanted kills allow at most 200
    // rounds.
    QCOMPARE(figures.value("rounds killed"), static_cast<long long>(rounds));
    for (int s = 0; s < kSteps; ++s) {
        figures.set(std::string("killed during: ") + kStepNames[s],
                    killedIn[static_cast<size_t>(s)]);
    }
    // The entry at kSteps is the end of the last step, in microseconds.
    figures.set("sequence length (ms, sound library)", variants[0].stepStart[kSteps] / 1000);
    figures.write();
    std::cout << "rounds " << rounds << ", killed " << figures.value("rounds killed") << std::endl;
    for (int s = 0; s < kSteps; ++s)
        std::cout << "  in " << kStepNames[s] << ": " << killedIn[static_cast<size_t>(s)]
                  << std::endl;
}

QTEST_APPLESS_MAIN(CrashRepairTest)
#include "tst_crash_repair.moc"
