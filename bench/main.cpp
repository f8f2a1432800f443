// vantry-bench: Vantry's speed and memory on large libraries, each figure beside its raw limit.
#include <QApplication>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>

#include "bench/BenchLibrary.h"
#include "bench/Benchmarks.h"
#include "bench/Report.h"
#include "library/Error.h"
#include "startup/Startup.h"

namespace fs = std::filesystem;

namespace {

// The size that only the open and the showing of a routine are measured on: the other
// figures would need copies of 8 GB and an index of as much again.
constexpr long long kHugeLibrary = 3000000;

// Printed on standard output for --help and on standard error after a bad option. The defaults
// named here are written out by hand, so a change to the initial values in Options needs the same
// change in this text.
const char* const kUsage =
    "usage: vantry-bench [--large] [--huge] [--sizes N,N,...] [--out FOLDER] [--data FOLDER]\n"
    "                    [--repeats N] [--only FIGURES]\n"
    "  --sizes    library sizes in routines (default 1000,10000,100000)\n"
    "  --large    also 1,000,000 routines (a 2.7 GB library; takes many minutes)\n"
    "  --huge     also 3,000,000 routines (an 8 GB library; open and show only)\n"
    "  --out      where benchmarks.md and benchmarks.svg go (default the source tree's docs/)\n"
    "  --data     where the generated libraries are kept between runs (default bench/data/)\n"
    "  --repeats  timed runs per figure (default 7; 5 at 1,000,000, 3 for repair)\n"
    "  --only     some of the figures: open,show,save,repair,find,pick,sync,expand,\n"
    "             stalls,languages,resize (default all)\n";

// The initial values are what a run without arguments uses. parse() replaces sizes and only as a
// whole, while large and huge each add one more size to whatever list is there.
struct Options {
    std::vector<long long> sizes{1000, 10000, 100000};
    bool large = false;
    std::string out = VANTRY_SOURCE_DIR "/docs";
    std::string data = VANTRY_SOURCE_DIR "/bench/data";
    int repeats = 7;
    bool huge = false;
    // main looks each figure up here by name, so a new figure runs by default only if its name is
    // in this set as well.
    std::set<std::string> only{"open", "show",   "save",   "repair",    "find",  "pick",
                               "sync", "expand", "stalls", "languages", "resize"};
};

// Splits at commas, so "1000,20000" gives 1000 and 20000 in that order. An item without a leading
// number makes std::stoll throw, as does one too big for a long long; main catches both as
// std::exception and prints the usage.
std::vector<long long> parseSizes(const std::string& text) {
    std::vector<long long> sizes;
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, ',')) {
        const long long n = std::stoll(item);
        if (n < 20)
            throw std::invalid_argument("a library size must be at least 20 routines");
        sizes.push_back(n);
    }
    return sizes;
}

// Goes through the arguments once and throws on an unknown option, a missing value or a bad
// number. A later option overrides an earlier one of the same name.
Options parse(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Captures i by reference, so taking a value also moves the loop past it. For "--out docs"
        // i stands on --out, next() returns "docs" and leaves i there, and the loop goes on with
        // the argument after it.
        auto next = [&]() -> std::string {
            if (i + 1 >= argc)
                throw std::invalid_argument(arg + " needs a value");
            return argv[++i];
        };
        if (arg == "--large") {
            options.large = true;
        } else if (arg == "--huge") {
            options.huge = true;
        } else if (arg == "--sizes") {
            options.sizes = parseSizes(next());
        } else if (arg == "--out") {
            options.out = next();
        } else if (arg == "--data") {
            options.data = next();
        } else if (arg == "--only") {
            // The default set holds every figure, so it must be emptied first or naming some would
            // leave the others in.
            options.only.clear();
            std::stringstream in(next());
            std::string item;
            while (std::getline(in, item, ',')) options.only.insert(item);
        } else if (arg == "--repeats") {
            // Zero or a negative count becomes 1, so a figure is never asked for with no runs.
            options.repeats = std::max(1, std::stoi(next()));
        } else {
            throw std::invalid_argument("unknown option " + arg);
        }
    }
    // Added after the loop so that the order of the options does not matter: "--large --sizes
    // 1000" gives 1000 and 1000000, though --sizes replaces the list after --large was seen.
    if (options.large)
        options.sizes.push_back(1000000);
    if (options.huge)
        options.sizes.push_back(kHugeLibrary);
    return options;
}

// Replaces the file's contents. A failed open leaves the stream in a failed state and a failed
// write may show only when the buffer is flushed, so the one test after flush() catches both.
void writeFile(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    if (!out.flush())
        throw std::runtime_error("cannot write " + path.string());
}

// The offscreen platform's notes about what it cannot do are no news here.
QtMessageHandler defaultHandler = nullptr;
// Drops a message that contains either text, whatever its type, and hands the rest to the handler
// that was there before.
void quietHandler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (message.contains(QLatin1String("propagateSizeHints")) ||
        message.contains(QLatin1String("XDG_RUNTIME_DIR"))) {
        return;
    }
    defaultHandler(type, context, message);
}

// The command as the report shows it: the plain program name in place of the path in argv[0], then
// the arguments in their order.
std::string commandLine(int argc, char** argv) {
    std::string command = "vantry-bench";
    for (int i = 1; i < argc; ++i) command += std::string(" ") + argv[i];
    return command;
}

}  // namespace

int main(int argc, char** argv) {
    // Offscreen, as in the tests: no display needed, and no window manager in the figures.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Installed before QApplication is made, so that what the platform says while starting is
    // filtered too. The handler it replaces is kept because quietHandler passes messages on to it.
    defaultHandler = qInstallMessageHandler(quietHandler);
    // Looked for before parse(), so --help works even beside an option that parse() would refuse.
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--help" || std::string(argv[i]) == "-h") {
            std::cout << kUsage;
            return 0;
        }
    }
    Options options;
    try {
        options = parse(argc, argv);
    } catch (const std::exception& error) {
        std::cerr << "vantry-bench: " << error.what() << "\n" << kUsage;
        // 2 means a bad command line; a run that starts and then fails returns 1.
        return 2;
    }
    // Made only after the options are accepted, so a usage error or --help never starts the
    // platform.
    QApplication app(argc, argv);
    connectWindows();
    try {
        fs::create_directories(options.data);
        std::vector<BenchRow> rows;
        // Shows each row on standard error as soon as it is measured, since a run can take long,
        // and keeps it for the report. The rows come by value so that they can be moved into the
        // list.
        auto add = [&](std::vector<BenchRow> more) {
            for (BenchRow& row : more) {
                std::cerr << "  " << row.figure << ": " << row.vantry << " / " << row.raw << " "
                          << row.unit << std::endl;
                rows.push_back(std::move(row));
            }
        };
        // The libraries of each size are made only for the figures measured on them.
        const bool bySize = options.only.count("open") || options.only.count("show") ||
                            options.only.count("save") || options.only.count("repair") ||
                            options.only.count("find") || options.only.count("pick") ||
                            options.only.count("sync");
        // With no figure measured by size the list is empty and no library is made. The
        // conditional gives a temporary vector, which the range-based for keeps alive until the
        // loop ends.
        for (long long n : bySize ? options.sizes : std::vector<long long>{}) {
            const bool large = n >= 1000000;
            // The cap only lowers the count: at 1,000,000 routines the default 7 becomes 5, while
            // --repeats 3 stays 3.
            BenchSettings settings{options.data,
                                   large ? std::min(options.repeats, 5) : options.repeats};
            const std::string folder = benchLibrary(options.data, n);
            std::cerr << "measuring " << n << " routines" << std::endl;
            if (options.only.count("open"))
                add(openRows(settings, folder, n));
            if (options.only.count("show"))
                add(showRows(settings, folder, n));
            // The test is on the size and not on --huge, so a size of 3,000,000 or more given with
            // --sizes also stops after open and show.
            if (n >= kHugeLibrary)
                continue;
            if (options.only.count("save"))
                add(saveRows(settings, folder, n));
            if (options.only.count("repair"))
                add(repairRows(settings, folder, n));
            if (options.only.count("find"))
                add(findRows(settings, folder, n));
            if (options.only.count("pick"))
                add(pickRows(settings, folder, n));
            // A first synchronisation of a million routines takes many minutes: up to 100,000.
            if (options.only.count("sync") && n <= 100000)
                add(syncRows(settings, folder, n));
        }
        // From here on the figures do not depend on the library sizes: each group runs once, with
        // the repeats as given and without the cap for large libraries.
        if (options.only.count("expand")) {
            std::cerr << "measuring the opening of a large category" << std::endl;
            add(expandRows(BenchSettings{options.data, options.repeats}));
        }
        if (options.only.count("stalls")) {
            std::cerr << "measuring the event loop with huge routines" << std::endl;
            add(responsivenessRows(BenchSettings{options.data, options.repeats}));
            add(largeRoutineRows(BenchSettings{options.data, options.repeats}));
        }
        if (options.only.count("resize")) {
            std::cerr << "measuring the event loop while the window is resized" << std::endl;
            add(resizeRows(BenchSettings{options.data, options.repeats}));
        }
        if (options.only.count("languages")) {
            std::cerr << "measuring the event loop with code of other languages" << std::endl;
            add(languageRows(BenchSettings{options.data, options.repeats}));
        }
        // Only the work folder goes; the rest of the data folder stays for the next run. This
        // waits until the last figure is measured, and a missing folder is no error for
        // remove_all.
        fs::remove_all(fs::path(options.data) / "work");

        // Needs the rows of all figures, so it comes after the last add().
        const std::vector<BenchCheck> checks = crossChecks(rows);
        // Only the table goes to standard output, as progress goes to standard error, so it can be
        // redirected by itself.
        std::cout << textTable(rows, checks) << std::flush;
        fs::create_directories(options.out);
        writeFile(fs::path(options.out) / "benchmarks.md",
                  markdownReport(rows, checks, describeMachine(), commandLine(argc, argv)));
        writeFile(fs::path(options.out) / "benchmarks.svg", openTimeChart(rows));
        std::cerr << "wrote " << (fs::path(options.out) / "benchmarks.md").string() << " and "
                  << (fs::path(options.out) / "benchmarks.svg").string() << std::endl;
        // Times are reported, never judged here; a figure whose work went wrong fails the run.
        for (const BenchRow& row : rows) {
            // Checked after the reports are written, so they are there to look at even when the
            // run fails. The first broken row ends the run with its note.
            if (row.broken) {
                std::cerr << "vantry-bench: " << row.figure << " (" << row.size << "): " << row.note
                          << "\n";
                return 1;
            }
        }
    } catch (const vantry::Error& error) {
        std::cerr << "vantry-bench: error " << error.number() << ": " << error.description()
                  << "\n";
        return 1;
    } catch (const std::exception& error) {
        std::cerr << "vantry-bench: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
