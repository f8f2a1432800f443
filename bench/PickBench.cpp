/*
 * Measures how long the program's pick window takes from process start until the results for a
 * typed word are painted, beside a raw program doing the same on the same library. An indexed copy
 * of the bench library is prepared first, or reused if its index is still current, so that
 * building the index is not in the times. The two programs then run in turn with a probe library
 * preloaded, which gets the word through the environment and reports to a text file. The medians,
 * ranges and result counts end up in a single row.
 */
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <thread>

#include "bench/BenchLibrary.h"
#include "bench/Benchmarks.h"
#include "bench/Measure.h"
#include "library/Database.h"
#include "library/LibraryFile.h"
#include "library/SearchIndex.h"

extern char** environ;

namespace {

// A word of the bench library's vocabulary, as a user types it into the pick window.
const char* const kWord = "file";
// The pick window's target for its first results with a built index, at 1,000,000 routines.
constexpr double kTargetMs = 300;

// Must be on the same clock as the probe's times, which are subtracted from it.
long long nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               BenchClock::now().time_since_epoch())
        .count();
}

std::string binFile(const char* name) {
    return QCoreApplication::applicationDirPath().toStdString() + "/" + name;
}

// One run: program started with the probe loaded in pick mode, until it ends (the probe ends it
// once the results are painted). Milliseconds from the process's start to the results painted,
// and how many results the list held.
struct PickRun {
    double resultsMs = NAN;
    long long results = 0;
};

PickRun runPick(const std::string& program, const std::vector<std::string>& arguments,
                const std::string& workFolder) {
    const std::string out = workFolder + "/pick-probe.txt";
    // A file left by an earlier run would otherwise pass for this run's results.
    std::filesystem::remove(out);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        // Settings of the caller that would clash with those added below are left out, so each
        // name is there once.
        const std::string entry = *e;
        if (entry.rfind("LD_PRELOAD=", 0) == 0 || entry.rfind("VANTRY_PROBE", 0) == 0 ||
            entry.rfind("QT_QPA_PLATFORM=", 0) == 0) {
            continue;
        }
        env.push_back(entry);
    }
    env.push_back("QT_QPA_PLATFORM=" +
                  qEnvironmentVariable("QT_QPA_PLATFORM", "offscreen").toStdString());
    env.push_back("LD_PRELOAD=" + binFile("libvantry-bench-probe.so"));
    env.push_back("VANTRY_PROBE_OUT=" + out);
    // This variable carries the word to the probe.
    env.push_back(std::string("VANTRY_PROBE_PICK=") + kWord);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    // Only now, with env complete, do the pointers into its strings stay valid.
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    // Creating the process counts as part of the start.
    const long long started = nowNs();
    const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        throw std::runtime_error("cannot start " + program);
    int status = 0;
    // Two minutes in nanoseconds. The loop asks without blocking, so a program that never paints
    // its results is killed and reaped instead of holding up the benchmark.
    const long long deadline = started + 120LL * 1000 * 1000 * 1000;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (nowNs() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            throw std::runtime_error(program + " painted no results within two minutes");
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    std::map<std::string, long long> seen;
    std::ifstream in(out);
    std::string key;
    long long value = 0;
    while (in >> key >> value) seen[key] = value;
    // The time is used only if the program ended normally and the probe reported the painting.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || !seen.count("results-painted"))
        throw std::runtime_error(program + ": the probe saw no results painted");
    // A missing "results" entry reads as 0 here, and a count of 0 from Vantry marks the row as
    // broken.
    return {(seen["results-painted"] - started) / 1e6, seen["results"]};
}

// A copy of the bench library whose word index is built and exact, kept between runs beside
// the others (the index goes into the file; the other figures measure the library without it).
std::string indexedCopy(const std::string& programFolder, const std::string& dataFolder,
                        long long routines) {
    namespace fs = std::filesystem;
    // One folder for each library size, so the copies of different sizes are kept side by side.
    const fs::path folder = fs::path(dataFolder) / ("indexed-" + std::to_string(routines));
    const std::string library = vantry::LibraryFile(folder.string());
    // Tells whether the kept copy can be used: the file is there, the index is stored in the
    // library itself and it matches the contents. It is asked again after a build.
    auto current = [&] {
        if (!fs::exists(library))
            return false;
        auto db = vantry::Database::open(library, vantry::Database::Mode::ReadOnly);
        vantry::SearchIndex index(db->handle());
        return index.storage() == vantry::SearchIndex::Storage::Library && index.isCurrent();
    };
    if (current())
        return folder.string();
    // The index is built in a working copy that takes its final name only when done, so a build
    // broken off halfway is not found under that name.
    const std::string work = workingCopy(programFolder, dataFolder, "indexing");
    {
        // The block closes the index and then the database before the folder is renamed.
        auto db = vantry::Database::open(vantry::LibraryFile(work));
        vantry::SearchIndex index(db->handle());
        // Each call does a part of the work, and the loop goes on until one returns true.
        while (!index.update()) {
        }
    }
    // A folder that still has files in it can't be replaced by a rename, so the outdated copy goes
    // first.
    fs::remove_all(folder);
    fs::rename(work, folder);
    if (!current())
        throw std::runtime_error("the index built for the pick window is not current");
    return folder.string();
}

std::string msText(double v) {
    char buffer[32];
    // 87.25 is written with one decimal, 245.3 as "245".
    std::snprintf(buffer, sizeof buffer, v >= 100 ? "%.0f" : "%.1f", v);
    return buffer;
}

}  // namespace

std::vector<BenchRow> pickRows(const BenchSettings& settings, const std::string& programFolder,
                               long long routines) {
    // Both programs open this one copy, so they search the same routines with the same index.
    const std::string folder = indexedCopy(programFolder, settings.dataFolder, routines);
    const std::string library = vantry::LibraryFile(folder);
    const std::string vantry = binFile("vantry");
    const std::string raw = binFile("vantry-bench-raw-pick");
    const int repeats = std::max(5, settings.repeats);
    std::vector<double> ours, bare;
    long long shown = 0, rawShown = 0;
    // Alternating, the first pair warming the cache.
    for (int i = 0; i <= repeats; ++i) {
        // With 5 repeats this makes 6 pairs, of which the last 5 are kept. Running the two in turn
        // spreads changes in the machine's load over both.
        const PickRun a = runPick(vantry, {"--library", library, "--pick"}, folder);
        const PickRun b = runPick(raw, {library}, folder);
        if (i == 0)
            continue;
        ours.push_back(a.resultsMs);
        bare.push_back(b.resultsMs);
        // The counts come from the last pair; they go into the note and are not averaged.
        shown = a.results;
        rawShown = b.results;
    }
    BenchRow row{"vantry --pick, start to first results painted",
                 countLabel(routines) + " routines",
                 routines,
                 median(ours),
                 median(bare),
                 "ms"};
    // The target is set only for libraries of a million routines or more.
    row.maxValue = routines >= 1000000 ? kTargetMs : 0;
    // A fast time means nothing if the list was empty. Only Vantry's count decides this; the raw
    // program's is just shown in the note.
    row.broken = shown == 0;
    row.note = "\"" + std::string(kWord) + "\" typed when the window is painted, index built; " +
               std::to_string(shown) + " results shown (raw " + std::to_string(rawShown) +
               "); Vantry " + msText(*std::min_element(ours.begin(), ours.end())) + "-" +
               msText(*std::max_element(ours.begin(), ours.end())) + " ms, raw " +
               msText(*std::min_element(bare.begin(), bare.end())) + "-" +
               msText(*std::max_element(bare.begin(), bare.end())) + " ms over " +
               std::to_string(repeats) + " runs";
    return {row};
}
