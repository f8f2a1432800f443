/*
 * Measures opening and closing the real program from outside, as a child process with a probe
 * library preloaded that writes the times of certain events to a text file. The same launch is
 * done for a raw program in two modes, which gives the figures to compare with. The launches go in
 * groups of three, first with a warm file cache and then with the library dropped from it before
 * each start. Medians of the timed runs become the rows, and the exit and memory rows use the warm
 * runs alone. A last row times the library read inside this process against a bare query.
 */
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <thread>

#include "bench/Benchmarks.h"
#include "bench/Measure.h"
#include "library/LibraryFile.h"
#include "mainwindow/state/MainWindowState.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

// The probe's times are subtracted from these directly, so the two have to count on the same
// clock.
long long nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               BenchClock::now().time_since_epoch())
        .count();
}

// What the probe saw in one run of a program, in milliseconds.
struct Launch {
    double startToFirstMs = NAN;  // process start until the splash (first window) is painted
    double afterFirstMs = NAN;    // the splash's wait over (its timer) until the tree is painted
    // Leaves out the splash's own wait. With the splash painted at 300 ms, its timer over at 2300
    // and the tree painted at 2340, the total is 300 + 40 = 340 ms.
    double totalMs() const { return startToFirstMs + afterFirstMs; }
    double exitMs = NAN;  // the exit answered until the process has ended
    long long peakKb = -1;
};

std::string probePath() {
    return QCoreApplication::applicationDirPath().toStdString() + "/libvantry-bench-probe.so";
}

// Starts program as a child process with the probe loaded into it, waits for its end, and
// reads what the probe wrote.
Launch launch(const std::string& program, const std::vector<std::string>& arguments,
              const std::string& workFolder, bool exitToo) {
    const std::string out = workFolder + "/probe.txt";
    // What an earlier run wrote must not be taken for this run's result.
    fs::remove(out);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        // These are dropped from the inherited environment because they are set anew below;
        // otherwise a name could stand there twice.
        if (entry.rfind("LD_PRELOAD=", 0) == 0 || entry.rfind("VANTRY_PROBE", 0) == 0 ||
            entry.rfind("QT_QPA_PLATFORM=", 0) == 0) {
            continue;
        }
        env.push_back(entry);
    }
    // The caller's platform is kept if one is set, else the program runs without a display.
    env.push_back("QT_QPA_PLATFORM=" +
                  qEnvironmentVariable("QT_QPA_PLATFORM", "offscreen").toStdString());
    env.push_back("LD_PRELOAD=" + probePath());
    env.push_back("VANTRY_PROBE_OUT=" + out);
    if (exitToo)
        env.push_back("VANTRY_PROBE_EXIT=1");
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // Built only when env is complete: the pointers lead into its strings, and a later push_back
    // could move them.
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Keeps the program's output from mixing with the benchmark's own.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    // Taken before the spawn, so that creating the process is part of the measured start.
    const long long started = nowNs();
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        throw std::runtime_error("cannot start " + program);
    // Its end is looked for every fifth of a millisecond; a run that hangs is ended.
    int status = 0;
    const long long deadline = started + 600LL * 1000 * 1000 * 1000;
    // With WNOHANG the call returns 0 while the child is still running, which keeps the deadline
    // in reach; a blocking wait would never get to it.
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (nowNs() > deadline) {
            kill(pid, SIGKILL);
            // Waited for after the kill as well, so that no zombie process is left behind.
            waitpid(pid, &status, 0);
            throw std::runtime_error(program + " did not end within ten minutes");
        }
        // This pause is also about the finest step the exit time can have.
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    // Read right after the loop, since the exit time is counted up to here.
    const long long ended = nowNs();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error(program + " did not end normally");

    // The probe's file is pairs of a name and a number; if a name comes more than once, the last
    // value holds.
    std::map<std::string, long long> seen;
    std::ifstream in(out);
    std::string key;
    long long value = 0;
    while (in >> key >> value) seen[key] = value;
    // Checked before the map is read, because operator[] would quietly make a 0 of a missing name
    // and give a senseless time.
    for (const char* needed : {"splash-shown", "splash-timer", "tree-painted", "peak-kb"}) {
        if (!seen.count(needed))
            throw std::runtime_error(program + ": the probe saw no " + needed);
    }
    Launch result;
    // Nanoseconds to milliseconds. The first span starts at this side's clock reading, the second
    // lies between two of the probe's.
    result.startToFirstMs = (seen["splash-shown"] - started) / 1e6;
    result.afterFirstMs = (seen["tree-painted"] - seen["splash-timer"]) / 1e6;
    result.peakKb = seen["peak-kb"];
    if (exitToo) {
        if (!seen.count("exit-answered"))
            throw std::runtime_error(program + ": the probe did not answer the exit question");
        result.exitMs = (ended - seen["exit-answered"]) / 1e6;
    }
    return result;
}

// The real executable in a program folder of its own beside the library, since the program
// opens the library of its own folder.
std::string placeProgram(const std::string& programFolder) {
    // A hard link saves copying the executable for each library; where one can't be made, as
    // across file systems, the file is copied. The old target is removed first because a link
    // can't replace an existing name.
    const fs::path bin = QCoreApplication::applicationDirPath().toStdString();
    for (const char* name : {"vantry", "vantry.HLP"}) {
        const fs::path target = fs::path(programFolder) / name;
        std::error_code ec;
        fs::remove(target, ec);
        fs::create_hard_link(bin / name, target, ec);
        if (ec)
            fs::copy_file(bin / name, target);
    }
    return (fs::path(programFolder) / "vantry").string();
}

// The fields stay NAN when there are no values.
struct Spread {
    double min = NAN, median = NAN, max = NAN;
};

Spread spread(const std::vector<double>& values) {
    Spread s;
    if (values.empty())
        return s;
    s.min = *std::min_element(values.begin(), values.end());
    s.max = *std::max_element(values.begin(), values.end());
    s.median = median(values);
    return s;
}

std::string ms(double v) {
    char buffer[32];
    // One decimal below 100 and none from there on: 45.67 gives "45.7", 123.4 gives "123". The
    // unit is left to the caller.
    std::snprintf(buffer, sizeof buffer, v >= 100 ? "%.0f" : "%.1f", v);
    return buffer;
}

std::string spreadMb(const std::vector<double>& values) {
    const Spread s = spread(values);
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, "%.1f-%.1f MB", s.min, s.max);
    return buffer;
}

std::string range(const Spread& s) {
    return ms(s.min) + "-" + ms(s.max) + " ms";
}

// The window's library read behind the splash (the library opened and its categories read,
// as the main window's state does it) beside the bare query of the same categories.
BenchRow libraryReadRow(const BenchSettings& settings, const std::string& library,
                        long long routines) {
    std::vector<double> ours, raw;
    // Goes one round beyond repeats, as round 0 is not kept: 5 repeats make 6 rounds and 5 values.
    for (int run = 0; run <= settings.repeats; ++run) {  // the first run warms the cache
        auto start = BenchClock::now();
        size_t categories = 0;
        {
            // The inner block ends before the time is taken, so closing the library is timed too,
            // just as sqlite3_close is on the raw side.
            const vantry::MainWindowState state(library);
            categories = state.tree().categoryCount();
        }
        const double oursMs = millisecondsSince(start);
        start = BenchClock::now();
        size_t rows = 0;
        {
            sqlite3* db = nullptr;
            sqlite3_open_v2(library.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
            sqlite3_stmt* query = nullptr;
            // Gives a row for each category, with a flag for whether it has any routine. EXISTS
            // can stop at the first match, so the routines need not be counted.
            sqlite3_prepare_v2(db,
                               "SELECT c.Counter, c.Category, EXISTS (SELECT 1 FROM Routine r "
                               "WHERE r.Category = c.Category COLLATE NOCASE) FROM Category c "
                               "ORDER BY c.Category COLLATE NOCASE, c.Counter",
                               -1, &query, nullptr);
            while (sqlite3_step(query) == SQLITE_ROW) ++rows;
            sqlite3_finalize(query);
            sqlite3_close(db);
        }
        const double rawMs = millisecondsSince(start);
        // The two times can be compared only if both sides read the same categories.
        if (rows != categories)
            throw std::runtime_error("the window read another number of categories");
        if (run > 0) {
            ours.push_back(oursMs);
            raw.push_back(rawMs);
        }
    }
    BenchRow row{"open, library read behind the splash",
                 countLabel(routines) + " routines",
                 routines,
                 median(ours),
                 median(raw),
                 "ms"};
    row.note =
        "the library opened (lock, journal and schema checks) and its categories read, "
        "warm; " +
        spreadMs(ours) + ", the bare query " + spreadMs(raw);
    return row;
}

}  // namespace

std::vector<BenchRow> openRows(const BenchSettings& settings, const std::string& programFolder,
                               long long routines) {
    const std::string library = vantry::LibraryFile(programFolder);
    // Has to come before the launches: the program finds its library by its own folder, so it is
    // started from the folder that holds the library.
    const std::string vantry = placeProgram(programFolder);
    const std::string raw =
        QCoreApplication::applicationDirPath().toStdString() + "/vantry-bench-raw";
    // At least five timed rounds, even when the settings ask for fewer.
    const int repeats = std::max(5, settings.repeats);
    const std::string size = countLabel(routines) + " routines";
    // The fixed limits in milliseconds and megabytes are given only from a million routines up.
    const bool large = routines >= 1000000;

    std::vector<BenchRow> rows;
    std::vector<double> exits;
    std::vector<double> peakOurs, peakFirst, peakBulk;
    // Picks one figure out of each launch, so the same runs can feed several rows.
    auto collect = [](const std::vector<Launch>& runs, auto what) {
        std::vector<double> values;
        for (const Launch& l : runs) values.push_back(what(l));
        return values;
    };
    const auto totalOf = [](const Launch& l) { return l.totalMs(); };
    const auto afterOf = [](const Launch& l) { return l.afterFirstMs; };
    for (const bool cold : {false, true}) {
        // Vantry, the minimal program showing the same first screen, and the one filling the
        // whole tree in bulk (the raw limit of the load as it was), one after the other.
        std::vector<Launch> ours, first, bulk;
        // One round starts the three programs in turn, so that a slow spell of the machine falls
        // on all of them alike and not on one program's whole series.
        auto run = [&](bool timed) {
            auto start = [&](const std::string& program, const std::vector<std::string>& arguments,
                             bool exitToo) {
                // Done before each single start and not once a round, since the first program's
                // reading would put the library back into the cache for the other two. Only the
                // library's pages are dropped, not those of the programs.
                if (cold)
                    evictFromPageCache(library);
                return launch(program, arguments, programFolder, exitToo);
            };
            // The exit question is answered in the warm runs only, as the exit row is made from
            // those; the raw program is not asked for it.
            const Launch a = start(vantry, {}, !cold);
            const Launch b = start(raw, {"--first-screen", library}, false);
            const Launch c = start(raw, {"--bulk", library}, false);
            if (timed) {
                ours.push_back(a);
                first.push_back(b);
                bulk.push_back(c);
            }
        };
        if (!cold)
            run(false);  // the warm runs start with the file, the program and Qt in the cache
        for (int i = 0; i < repeats; ++i) run(true);
        const std::string how = cold ? "cold" : "warm";
        const std::string runs = " over " + std::to_string(repeats) + " runs";
        const Spread total = spread(collect(ours, totalOf));
        const Spread firstTotal = spread(collect(first, totalOf));
        const Spread bulkTotal = spread(collect(bulk, totalOf));
        const Spread start =
            spread(collect(ours, [](const Launch& l) { return l.startToFirstMs; }));
        const Spread after = spread(collect(ours, afterOf));
        const Spread firstAfter = spread(collect(first, afterOf));

        // The medians of the totals are compared. The start and after medians in the note are
        // taken separately, so they need not add up to this value.
        BenchRow row{"open end to end, " + how, size, routines, total.median,
                     firstTotal.median,         "ms"};
        // The ratio is held to 1.3 from 100,000 routines up.
        row.maxRatio = routines >= 100000 ? 1.3 : 0;
        row.note = "start to splash " + ms(start.median) +
                   " + splash's wait over to tree painted " + ms(after.median) + " ms; Vantry " +
                   range(total) + ", raw " + range(firstTotal) + runs;
        rows.push_back(row);

        // What the user waits for once the splash's two seconds are over: the library is read
        // behind the splash, the raw program reads the same after its first window.
        BenchRow beyond{"open, wait beyond the splash, " + how,
                        size,
                        routines,
                        after.median,
                        firstAfter.median,
                        "ms"};
        beyond.maxValue = large ? 100 : 0;
        beyond.note = "splash's timer to tree painted; Vantry " + range(after) + ", raw " +
                      range(firstAfter) + runs;
        rows.push_back(beyond);

        // The same value as in the first row, set beside the raw program in its bulk mode.
        BenchRow before{"open end to end beside a bulk fill, " + how,
                        size,
                        routines,
                        total.median,
                        bulkTotal.median,
                        "ms"};
        before.note =
            "the raw limit of the load as it was, every routine a node of a bare tree "
            "filled in bulk: " +
            range(bulkTotal) + runs;
        rows.push_back(before);
        // Kept from the warm pass for the rows after the loop, because the run lists end with each
        // pass. The probe's kilobytes become megabytes here.
        if (!cold) {
            exits = collect(ours, [](const Launch& l) { return l.exitMs; });
            peakOurs = collect(ours, [](const Launch& l) { return l.peakKb / 1024.0; });
            peakFirst = collect(first, [](const Launch& l) { return l.peakKb / 1024.0; });
            peakBulk = collect(bulk, [](const Launch& l) { return l.peakKb / 1024.0; });
        }
    }
    // Beside the minimal first screen the window's own fixed cost shows (its menus, toolbar,
    // panes and highlighter); beside the bulk fill, as before, what the tree costs.
    BenchRow memory{"open, peak memory", size, routines, median(peakOurs), median(peakFirst), "MB"};
    memory.maxValue = large ? 120 : 0;
    memory.note = "whole process when the tree is painted, beside the first screen alone; " +
                  spreadMb(peakOurs) + ", raw " + spreadMb(peakFirst) + " over " +
                  std::to_string(peakOurs.size()) + " warm runs";
    rows.push_back(memory);
    BenchRow memoryBefore{"open, peak memory beside a bulk fill",
                          size,
                          routines,
                          median(peakOurs),
                          median(peakBulk),
                          "MB"};
    // At most a fifth more memory than the raw program needs with its bare tree filled.
    memoryBefore.maxRatio = 1.2;
    memoryBefore.note =
        "the same beside the raw limit of the load as it was: " + spreadMb(peakBulk);
    rows.push_back(memoryBefore);
    const Spread exit = spread(exits);
    // There is no raw figure for the exit, hence NAN for the comparison.
    BenchRow exitRow{"exit", size, routines, exit.median, NAN, "ms"};
    exitRow.maxValue = large ? 100 : 0;
    exitRow.note = "Yes to the exit question until the process has ended; " + range(exit);
    rows.push_back(exitRow);
    rows.push_back(libraryReadRow(settings, library, routines));
    return rows;
}
