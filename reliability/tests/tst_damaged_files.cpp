// Damaged library files, made from a valid library by flipped bits, truncations, overwritten
// pages, a zeroed header, or replaced by other files: each goes through the library's part of
// the start-up (and a look at every routine) and through the repair sequence, each in its own
// process. None may crash or hang; each loads, or fails with a number and a text, or is
// salvaged by the repair into a library that loads.

#include <signal.h>

#include <filesystem>
#include <iostream>
#include <map>

#include "library/Database.h"
#include "library/Error.h"
#include "library/LibraryFile.h"
#include "library/RepairJob.h"
#include "reliability/support/ChildProcess.h"
#include "reliability/support/Figures.h"
#include "reliability/support/LibraryRows.h"
#include "reliability/support/MutatedLibrary.h"
#include "tests/TestChecks.h"
#include "tests/TestSupport.h"

using namespace vantry;
using namespace vantry::reliability;
using vantry::test::fileExists;
using vantry::test::readFile;
using vantry::test::TempDir;

namespace {

// The kinds of the one message a child sends. They start at 1, so a default message with kind 0 is
// none of them. The other fields depend on the kind: Loaded carries the routines walked and the
// number unreadable, Refused a flag and the error number, Repaired two bits and the rows kept.
enum Outcome : uint32_t { Loaded = 1, Refused, Repaired };
// Milliseconds, applied separately to the wait for the message and to the wait for the exit, so a
// child that reports late can take nearly twice this.
constexpr int kChildTimeoutMs = 20000;

// What the start-up reads: the library opened shared, both cursors, the tree's categories and
// the routines filed under each; then every routine shown once, as a user browsing would. An
// error while showing one routine leaves its panes blank and is counted.
int loadAndBrowse(ChildProcess& child, const std::string& path) {
    try {
        auto db = Database::open(path);
        auto rsCategory = db->openCategories();
        auto rsRoutine = db->openRoutines();
        for (; !rsCategory->eof(); rsCategory->moveNext()) {
            // The values read here are dropped; the calls matter because an Error from one ends
            // the whole load as Refused.
            rsCategory->field("Counter").toInteger();
            const Value name = rsCategory->field("Category");
            if (name.isNull())
                continue;
            auto filed = rsRoutine->filter("Category", name.text());
            for (; !filed->eof(); filed->moveNext()) {
                filed->field("Counter").toInteger();
                filed->field("Routine");
            }
        }
        long long routines = 0, unreadable = 0;
        // The comma counts the row even when showing it threw: ten rows with two failures give
        // routines 10 and unreadable 2. The inner try covers one routine only; an Error from
        // moving the cursor itself reaches the outer catch and makes the library Refused.
        for (rsRoutine->moveFirst(); !rsRoutine->eof(); rsRoutine->moveNext(), ++routines) {
            try {
                auto shown = db->openRoutine(rsRoutine->field("Counter").toInteger());
                if (!shown->eof()) {
                    shown->field("Description");
                    shown->field("Snippet");
                }
            } catch (const Error&) {
                ++unreadable;
            }
        }
        child.send({Loaded, 0, static_cast<uint64_t>(routines), unreadable});
    } catch (const Error& e) {
        // The second field is 1 only when the error has both a nonzero number and a text. The
        // parent counts a 0 there as a fault, since a refusal must tell the user something.
        child.send({Refused, e.number() != 0 && !e.description().empty(), 0, e.number()});
    }
    return 0;
}

// The repair window's file steps.
int repairSequence(ChildProcess& child, const std::string& path) {
    // The order matters: the lock comes before the copy, and the backup before repair(), so that
    // the backup holds the library as it was found. An Error in any step skips all later ones and
    // is sent as Refused, so a failed backup means no repair is tried.
    try {
        RepairJob job(path);
        job.lockExclusive();
        job.backup();
        const RepairReport report = job.repair();
        job.removeTemporary();
        job.compact();
        job.replace();
        job.release();
        // Bit 1 says damaged and bit 2 says complete, so 3 is a salvage that kept every row and 1
        // a salvage that lost some.
        child.send({Repaired, (report.damaged ? 1u : 0u) | (report.complete ? 2u : 0u),
                    static_cast<uint64_t>(report.routines), report.categories});
    } catch (const Error& e) {
        child.send({Refused, e.number() != 0 && !e.description().empty(), 0, e.number()});
    }
    return 0;
}

// How a child ended. Status 0 with a result is the only good ending; status -1 is taken as a hang.
// The result is empty when no message came, so it may be read only after that check.
struct Run {
    int status = 0;
    std::optional<ChildMessage> result;
};

// Runs one body in a process of its own and collects its message before its exit status. The
// lambda holds references to body and path, which outlive the child because the wait happens here.
Run runChild(const std::function<int(ChildProcess&, const std::string&)>& body,
             const std::string& path) {
    ChildProcess child([&](ChildProcess& c) { return body(c, path); });
    Run run;
    run.result = child.receive(kChildTimeoutMs);
    // A child that sent nothing in that time has hung, or has died.
    run.status = child.wait(run.result ? kChildTimeoutMs : 1000);
    return run;
}

}  // namespace

class DamagedFilesTest : public QObject {
    Q_OBJECT

  private slots:
    void damagedFilesLoadFailCleanlyOrAreSalvaged();
};

// Takes each file through start-up, repair and start-up again, comparing its bytes between the
// steps. A fault is counted and the run goes on; a child that ended badly skips the remaining
// steps for that file only.
void DamagedFilesTest::damagedFilesLoadFailCleanlyOrAreSalvaged() {
    const int count = countFromEnvironment("VANTRY_MUTATED_FILES", 525);
    TempDir scratch;
    const MutationBase base = makeMutationBase(scratch.path());
    // Read after makeMutationBase has written the file and kept as the reference that repaired
    // rows are compared with.
    const LibraryContent original = readContent(scratch.path() + "/mutation-base.mdb");

    Figures figures("Damaged files: library and repair");
    // Set to zero first, so that a figure that never occurs is still written as 0.
    for (const char* name : {"files",
                             "loaded",
                             "loaded, some routines unreadable",
                             "refused with a number and a text",
                             "repair: sound, left as it was",
                             "repair: salvaged with every row",
                             "repair: salvaged, rows lost",
                             "repair: refused with a number and a text",
                             "loads after the repair",
                             "refused after the repair",
                             "crashes",
                             "hangs",
                             "failures without a number or a text",
                             "salvaged libraries that do not load",
                             "refused files changed",
                             "incomplete backups",
                             "routines in the valid library",
                             "routines recovered intact",
                             "routines recovered changed",
                             "routines lost",
                             "deleted routines brought back"}) {
        figures.set(name, 0);
    }
    std::map<std::string, int> perKind;
    // Shared by the whole run: every fault is counted, but only the first 30 are reported in full.
    int printed = 0;
    for (int index = 0; index < count; ++index) {
        // A fresh directory for each file, so a backup or journal from an earlier one cannot be
        // mistaken for this one's.
        TempDir dir;
        const std::string path = LibraryFile(dir.path());
        const MutatedFile file = writeMutation(base, index, dir.path());
        ++perKind[file.kind];
        figures.add("files", 1);
        const std::string what = "file " + std::to_string(index) + " (" + file.kind +
                                 (file.detail.empty() ? "" : ": " + file.detail) + ")";
        auto fault = [&](const char* figure, const std::string& detail) {
            figures.add(figure, 1);
            if (printed++ < 30)
                ::vantry::test::fail(__FILE__, __LINE__, what + ": " + figure + " " + detail);
        };
        // A crash, a hang or a sanitizer report ends the child some other way than by its
        // own return.
        auto ended = [&](const Run& run, const char* step) {
            if (run.status == -1)
                fault("hangs", step);
            else if (run.status != 0 || !run.result) {
                fault(run.status == 99 ? "failures without a number or a text" : "crashes",
                      std::string(step) + ": status " + std::to_string(run.status));
            } else {
                return true;
            }
            return false;
        };

        const std::string before = readFile(path);
        const Run load = runChild(loadAndBrowse, path);
        if (!ended(load, "start-up"))
            continue;
        if (load.result->kind == Loaded) {
            figures.add(load.result->value ? "loaded, some routines unreadable" : "loaded", 1);
        } else if (load.result->detail) {
            figures.add("refused with a number and a text", 1);
            // A refused file must keep its bytes. One with a journal is exempt, because SQLite may
            // roll the journal back on opening and so rewrite the file.
            if (!file.journal && readFile(path) != before)
                fault("refused files changed", "");
        } else {
            fault("failures without a number or a text", "start-up");
        }
        // A valid file has to load with no unreadable routine, so an outcome that is acceptable
        // for a damaged file is a fault here.
        if (file.valid && (load.result->kind != Loaded || load.result->value)) {
            fault("failures without a number or a text", "a sound library did not load");
        }

        // Read again because the start-up may have changed the file. The backup and a refused
        // repair are judged against what the repair found.
        const std::string beforeRepair = fileExists(path) ? readFile(path) : std::string();
        const Run repair = runChild(repairSequence, path);
        if (!ended(repair, "repair"))
            continue;
        const ChildMessage& r = *repair.result;
        if (r.kind == Refused) {
            if (!r.detail)
                fault("failures without a number or a text", "repair");
            figures.add("repair: refused with a number and a text", 1);
            if (readFile(path) != beforeRepair)
                fault("refused files changed", "by the repair");
            continue;
        }
        const bool damaged = r.detail & 1, complete = r.detail & 2;
        // Complete counts only when damaged is set: detail 0 or 2 is sound, 3 kept every row, 1
        // lost some.
        figures.add(!damaged   ? "repair: sound, left as it was"
                    : complete ? "repair: salvaged with every row"
                               : "repair: salvaged, rows lost",
                    1);
        const std::string backup = ProgramFile(dir.path(), kBackupName);
        if (!file.journal && (!fileExists(backup) || readFile(backup) != beforeRepair)) {
            fault("incomplete backups", "vantry.bak is not the library the repair found");
        }

        const Run after = runChild(loadAndBrowse, path);
        if (!ended(after, "start-up after the repair"))
            continue;
        // Stricter than the first load: a single unreadable routine puts the file in the other
        // branch. That is a fault only if the repair reported damage; otherwise just a note is
        // printed.
        if (after.result->kind == Loaded && after.result->value == 0) {
            figures.add("loads after the repair", 1);
        } else {
            figures.add("refused after the repair", 1);
            if (damaged)
                fault("salvaged libraries that do not load", "");
            std::cout << "note: " << what << " is still refused after the repair (error "
                      << after.result->value << ")" << std::endl;
        }

        // What the repair kept of the rows of a file made from the valid library.
        if (file.kind.find("file named") != std::string::npos ||
            file.kind == "other SQLite database")
            continue;
        // Added once per file that gets this far, so it equals the sum of intact, changed and
        // lost: two files of 100 routines give 200.
        figures.add("routines in the valid library",
                    static_cast<long long>(original.routines.size()));
        // Stays empty if reading throws, and every original routine then counts as lost.
        LibraryContent now;
        try {
            now = readContent(path);
        } catch (const Error&) {
        }
        for (const auto& [counter, row] : original.routines) {
            auto it = now.routines.find(counter);
            figures.add(it == now.routines.end() ? "routines lost"
                        : it->second == row      ? "routines recovered intact"
                                                 : "routines recovered changed",
                        1);
        }
        // A counter divisible by 7 is taken as a deleted routine: 14 is counted if it turns up, 15
        // is not. Such rows are noted, not reported as faults.
        for (const auto& entry : now.routines) {
            if (entry.first % 7 != 0)
                continue;
            figures.add("deleted routines brought back", 1);
            std::cout << "note: " << what << ": deleted routine " << entry.first << " is back"
                      << std::endl;
        }
    }
    figures.write();
    // A separate table, whose numbers add up to the count of files, since each file's kind was
    // counted before any child ran.
    Figures kinds("Damaged files: kinds of damage");
    for (const auto& [kind, n] : perKind) kinds.set(kind, n);
    kinds.write();
    std::cout << "files " << count << ":";
    for (const char* name :
         {"loaded", "loaded, some routines unreadable", "refused with a number and a text",
          "repair: sound, left as it was", "repair: salvaged with every row",
          "repair: salvaged, rows lost", "repair: refused with a number and a text",
          "routines recovered intact", "routines recovered changed", "routines lost",
          "deleted routines brought back"}) {
        std::cout << "\n  " << name << ": " << figures.value(name);
    }
    std::cout << std::endl;
}

QTEST_APPLESS_MAIN(DamagedFilesTest)
#include "tst_damaged_files.moc"
