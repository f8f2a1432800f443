/*
 * Turns measured rows into a terminal table, a markdown report and an SVG chart, and adds the
 * machine's details and checks that compare library sizes. Both tables draw on the same columns of
 * ready-made text, so the terminal and the report show the same figures and verdicts. The checks
 * and the chart pick their rows by exact figure name, so a figure renamed where it is measured
 * drops out of them without an error. No state is kept between calls, and the results go back to
 * the caller as values.
 */
#include "bench/Report.h"

#include <sqlite3.h>
#include <unistd.h>

#include <QtGlobal>
#include <algorithm>
#include <cmath>
#include <ctime>
#include <fstream>
#include <map>
#include <sstream>

#include "bench/Measure.h"

namespace {

// The pattern must take exactly one double. Text beyond 63 characters is cut off, not written past
// the buffer.
std::string format(const char* pattern, double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, pattern, value);
    return buffer;
}

std::string value(double v, const std::string& unit) {
    // NaN stands for a figure that was not measured. It has to be caught here, since every
    // comparison below is false for it and it would reach the last line as a number.
    if (std::isnan(v))
        return "-";
    if (unit == "MB")
        return format("%.1f MB", v);
    if (v >= 1000)
        return format("%.2f s", v / 1000);
    if (v >= 100)
        return format("%.0f ms", v);
    if (v >= 10)
        return format("%.1f ms", v);
    return format("%.3f ms", v);
}

std::string ratio(double r) {
    return std::isnan(r) ? "-" : format("%.2f", r);
}

// A ratio limit wins over an absolute one when a row has both; a limit of zero or less counts as
// not set.
std::string target(const BenchRow& row) {
    if (row.maxRatio > 0)
        return "<= " + format("%.1f", row.maxRatio) + " x raw";
    if (row.maxValue > 0)
        return "<= " + value(row.maxValue, row.unit);
    return "none";
}

std::string verdict(const BenchRow& row) {
    // A row without a target gets an empty cell, so it reads as neither met nor missed.
    if (!row.hasTarget())
        return "";
    return row.met() ? "met" : "MISSED";
}

// One column of the table, its cells in the order of the rows: cells[r] belongs to rows[r].
struct Column {
    std::string title;
    std::vector<std::string> cells;
};

std::vector<Column> columns(const std::vector<BenchRow>& rows) {
    // The order here is shared knowledge: the cells below are listed in the same order, and both
    // tables align columns 2 to 4 to the right as numbers. A column added or moved means changing
    // all of these places.
    std::vector<Column> out{{"figure", {}}, {"size", {}},   {"Vantry", {}}, {"raw limit", {}},
                            {"ratio", {}},  {"target", {}}, {"", {}},       {"note", {}}};
    for (const BenchRow& row : rows) {
        const std::string cells[] = {row.figure,
                                     row.size,
                                     value(row.vantry, row.unit),
                                     value(row.raw, row.unit),
                                     ratio(row.ratio()),
                                     target(row),
                                     verdict(row),
                                     row.note};
        // The loop runs over the titles, so the cells array must hold at least as many entries as
        // there are titles.
        for (size_t i = 0; i < out.size(); ++i) out[i].cells.push_back(cells[i]);
    }
    return out;
}

// Returns the first match, or null when that size was not measured. The pointer leads into the
// caller's vector and holds only as long as that vector is left unchanged.
const BenchRow* find(const std::vector<BenchRow>& rows, const std::string& figure, long long n) {
    for (const BenchRow& row : rows) {
        if (row.figure == figure && row.routines == n)
            return &row;
    }
    return nullptr;
}

// Gives the text after the colon of the first line that starts with the key, or the whole line if
// it has no colon. A file that can't be opened yields no lines and so ends in "unknown" as well.
std::string firstLine(const char* file, const std::string& key) {
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(key, 0) == 0) {
            const auto colon = line.find(':');
            std::string rest = colon == std::string::npos ? line : line.substr(colon + 1);
            // With nothing but blanks after the colon the search returns npos, and the erase then
            // empties the string.
            rest.erase(0, rest.find_first_not_of(" \t"));
            return rest;
        }
    }
    return "unknown";
}

}  // namespace

MachineInfo describeMachine() {
    MachineInfo machine;
    machine.cpu = firstLine("/proc/cpuinfo", "model name");
    machine.cores = static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN));
    const std::string total = firstLine("/proc/meminfo", "MemTotal");
    // The kernel gives the total in kB, and stod stops at the blank before the unit: "16384000 kB"
    // becomes 15.625 and prints as "15.6 GB". The "unknown" text has to bypass stod, which throws
    // on text without a number.
    machine.memory =
        total == "unknown" ? total : format("%.1f GB", std::stod(total) / (1024.0 * 1024.0));
    const std::time_t now = std::time(nullptr);
    char date[32];
    std::strftime(date, sizeof date, "%Y-%m-%d %H:%M UTC", std::gmtime(&now));
    machine.date = date;
    // Qt and SQLite report the versions loaded at run time, while the compiler version is fixed
    // when this source is built.
    machine.versions = std::string("Qt ") + qVersion() + ", SQLite " + sqlite3_libversion() +
                       ", g++ " + __VERSION__ + ", " + VANTRY_BUILD_TYPE + " build";
    return machine;
}

// A check is added only when the rows it compares are all there, so a run over a single size may
// return none. An absent check therefore means not judged, not met.
std::vector<BenchCheck> crossChecks(const std::vector<BenchRow>& rows) {
    std::vector<BenchCheck> checks;
    const BenchRow* open100k = find(rows, "open end to end, warm", 100000);
    const BenchRow* open1m = find(rows, "open end to end, warm", 1000000);
    if (open100k && open1m) {
        // Compares ratios to the raw limit, not times, so growth that the raw limit shares cancels
        // out: 1.50 at 100,000 and 1.65 at 1,000,000 give 1.10, which is met. If either ratio is
        // NaN the growth is NaN too, the comparison is false and the check counts as missed.
        const double growth = open1m->ratio() / open100k->ratio();
        checks.push_back(
            {"open ratio at 1,000,000 <= 1.2 x the ratio at 100,000",
             ratio(open1m->ratio()) + " / " + ratio(open100k->ratio()) + " = " + ratio(growth),
             growth <= 1.2});
    }
    // The cost follows the categories, not the routines: three times the routines (and the
    // categories) cost no more than half as much again.
    for (const char* figure : {"open, wait beyond the splash, warm",
                               "open, wait beyond the splash, cold", "open, peak memory"}) {
        const BenchRow* at1m = find(rows, figure, 1000000);
        const BenchRow* at3m = find(rows, figure, 3000000);
        if (at1m && at3m) {
            // Here the measured figures themselves are compared, without their raw limits: 200 ms
            // growing to 260 ms gives 1.30 and is met. The row's unit goes along to the formatting
            // because the last of the three figures is a memory size.
            const double growth = at3m->vantry / at1m->vantry;
            checks.push_back({std::string(figure) + " at 3,000,000 <= 1.5 x at 1,000,000",
                              value(at3m->vantry, at1m->unit) + " / " +
                                  value(at1m->vantry, at1m->unit) + " = " + ratio(growth),
                              growth <= 1.5});
        }
    }
    std::vector<const BenchRow*> shows;
    for (const BenchRow& row : rows) {
        if (row.figure == "show a routine, median")
            shows.push_back(&row);
    }
    if (shows.size() >= 2) {
        // Sorting by size puts the smallest library in front and the largest at the back, whatever
        // order the rows came in. Only these two are compared; sizes between them don't count.
        std::sort(shows.begin(), shows.end(),
                  [](const BenchRow* a, const BenchRow* b) { return a->routines < b->routines; });
        const double growth = shows.back()->vantry / shows.front()->vantry;
        checks.push_back({"show flat: median at " + countLabel(shows.back()->routines) +
                              " <= 1.5 x the median at " + countLabel(shows.front()->routines),
                          value(shows.back()->vantry, "ms") + " / " +
                              value(shows.front()->vantry, "ms") + " = " + ratio(growth),
                          growth <= 1.5});
    }
    return checks;
}

std::string textTable(const std::vector<BenchRow>& rows, const std::vector<BenchCheck>& checks) {
    const std::vector<Column> table = columns(rows);
    std::vector<size_t> widths;
    for (const Column& column : table) {
        size_t width = column.title.size();
        // Widths are counted in bytes, so a cell with characters outside ASCII takes up fewer
        // places on screen than are reserved for it.
        for (const std::string& cell : column.cells) width = std::max(width, cell.size());
        widths.push_back(width);
    }
    std::ostringstream out;
    // Writes one line of the table. The caller passes a function from column index to text, so
    // titles, dashes and rows share the same padding.
    auto line = [&](auto cellOf) {
        std::string text;
        for (size_t i = 0; i < table.size(); ++i) {
            std::string cell = cellOf(i);
            // Numbers line up on the right, words on the left.
            const bool numeric = i >= 2 && i <= 4;
            // The subtraction is unsigned and must not go below zero. It can't, because each width
            // is the longest of the title and all cells of that column.
            const std::string pad(widths[i] - cell.size(), ' ');
            text += (numeric ? pad + cell : cell + pad) + (i + 1 < table.size() ? "  " : "");
        }
        // Cuts the padding after the last word. For a line of blanks the search gives npos, which
        // plus one is 0, so the whole text goes.
        text.erase(text.find_last_not_of(' ') + 1);
        out << text << "\n";
    };
    line([&](size_t i) { return table[i].title; });
    line([&](size_t i) { return std::string(widths[i], '-'); });
    for (size_t r = 0; r < rows.size(); ++r) line([&](size_t i) { return table[i].cells[r]; });
    // Each check starts with a line break instead of ending with one: the first break leaves a
    // blank line under the table, the later ones end the check before. The last check is ended
    // after the loop.
    for (const BenchCheck& check : checks) {
        out << "\n"
            << check.target << ": " << check.figures << "  " << (check.met ? "met" : "MISSED");
    }
    if (!checks.empty())
        out << "\n";
    return out.str();
}

// Cell texts go into the markdown as they are, so a figure, size or note must not contain a
// vertical bar, which would split its cell.
std::string markdownReport(const std::vector<BenchRow>& rows, const std::vector<BenchCheck>& checks,
                           const MachineInfo& machine, const std::string& command) {
    std::ostringstream out;
    out << "# Benchmarks\n\n"
        << "Measured on " << machine.date << " with `" << command << "`.\n\n"
        << "Machine: " << machine.cpu << ", " << machine.cores << " cores, " << machine.memory
        << " memory; " << machine.versions << ". The libraries sit on the local disk; figures "
        << "other than the cold open read them from the page cache.\n\n";
    const std::vector<Column> table = columns(rows);
    out << "|";
    for (const Column& column : table) out << " " << column.title << " |";
    out << "\n|";
    // The colon after the dashes aligns a markdown column to the right; the index range must stay
    // the same as in the text table.
    for (size_t i = 0; i < table.size(); ++i) out << (i >= 2 && i <= 4 ? "---:|" : "---|");
    out << "\n";
    // The columns hold the cells, but markdown is written row by row, so the outer loop takes the
    // row and the inner one picks that row's cell from each column.
    for (size_t r = 0; r < rows.size(); ++r) {
        out << "|";
        for (const Column& column : table) out << " " << column.cells[r] << " |";
        out << "\n";
    }
    if (!checks.empty()) {
        out << "\nAcross sizes:\n\n";
        for (const BenchCheck& check : checks) {
            out << "- " << check.target << ": " << check.figures << ", "
                << (check.met ? "met" : "**missed**") << "\n";
        }
    }
    // This description is fixed text and doesn't follow the rows. It repeats details set in the
    // benches, such as the 10 ms pauses of the repair window, so a change there needs the matching
    // change here. The picture shows only if the chart is stored beside the report as
    // benchmarks.svg.
    out << "\n![Open time against library size](benchmarks.svg)\n\n"
        << "## What is measured\n\n"
        << "Each figure stands beside its raw limit, measured in the same run on the same file.\n\n"
        << "- **open end to end**: the real `vantry` executable started as a child process on "
           "the library (Qt's offscreen platform), a small probe loaded into it (`LD_PRELOAD`) "
           "noting when its windows are painted. The time is process start until the splash is "
           "painted plus the splash's timer firing (its fixed two seconds over) until the tree "
           "is painted with its nodes: the fixed wait is left out. The library is opened and "
           "its categories read on a thread of its own while the splash shows, so what is left "
           "after the splash (**wait beyond the splash**) is building and painting the window, "
           "or the rest of a read that takes longer than two seconds. The raw limit is a "
           "minimal Qt program measured the same way: it paints a first window, whose timer of "
           "no wait then shows the same first screen, the categories read by one SQLite query "
           "with whether each has routines, in a bare `QTreeView` over the least model. "
           "**beside a bulk fill** compares the same figure with the raw limit of the load as "
           "it was before the tree read a category only when opened: both tables read by two "
           "ordered queries and a bare `QTreeWidget` filled in bulk with every routine. Warm "
           "runs follow an untimed one; before each cold run the library file is dropped from "
           "the page cache (`posix_fadvise(POSIX_FADV_DONTNEED)`; the programs and Qt stay "
           "cached). Peak memory is the process's peak resident size when the tree is painted. "
           "**exit** is from the Yes to the exit question until the process has ended. **library "
           "read behind the splash** is that read in this process (the window's state made: the "
           "library opened with its checks, the categories read) beside the bare query.\n"
        << "- **open a category**: the expander of a category of 100,000 routines used in a "
           "fresh window until the view has painted its first routines, beside one query of a "
           "batch of them on a fresh connection given to a bare `QTreeWidget` as it opens; "
           "cold, the library's pages are dropped from the page cache once the window or the "
           "bare tree is shown.\n"
        << "- **find**: the find window on a copy of the library without an index: from the end "
           "of the typing pause until the first results are in the list (the part indexed so "
           "far), until the index is built and the last results are shown (beside a bare FTS5 "
           "`rebuild` of the same definition), and the window's longest stall meanwhile; then, "
           "with the index built, from the typing pause to the first results for a word nearly "
           "every routine holds and for two words, and the full ranking of every match as the "
           "worker runs it beside the bare FTS5 query.\n"
        << "- **show**: `ShowSelectedRoutine` on routines spread evenly through the tree, against "
           "one prepared point query of the same row and two bare text panes set.\n"
        << "- **save**: `Save` of a new routine and of an edit, typed into the editors first, "
           "against the same insert or update in one transaction on a connection with the same "
           "settings (rollback journal, `synchronous=FULL`); and, up to 100,000 routines, the "
           "window's longest stall while it saves a new routine into a copy of the library made "
           "just before, whose pages the save's sync writes out (as after a backup put back).\n"
        << "- **repair and compact**: the repair window's file steps (exclusive lock, backup, "
           "integrity check, compaction into the temporary file, replacement), without the "
           "one-second pauses, against a plain file copy plus a bare `VACUUM INTO`; and the "
           "repair window itself (pauses of 10 ms), its longest stall while the file work "
           "runs.\n"
        << "- **stalls**: the longest gap between ticks of a 1 ms timer while a routine with 10 MB "
           "of code lines is shown in the code view until it is all in, while 50 keys are typed "
           "one per event-loop turn into the middle of a 100,000-line code editor, and while a "
           "routine whose code is one 1 MB line is shown; and, for a routine whose code is one "
           "20 MB line, from Ctrl+E's command until the editors hold it all (the longest of each "
           "run, the row giving the longest of the runs and the note their median), then while "
           "21 keys are typed into the middle of that line, with the peak memory of showing it "
           "and of showing and editing it over what the window held before.\n\n"
        << "Every library has the same shape: categories of about 20 routines, descriptions of "
           "200 to 500 bytes and code of 1 to 2 KB, with every 997th routine's code 64 to 256 KB "
           "(about 2.7 KB a routine on disk). The texts are pseudo-random and the same on every "
           "run. Verdicts are taken on the median; the notes give the spread (min-max).\n";
    return out.str();
}

std::string openTimeChart(const std::vector<BenchRow>& rows) {
    std::vector<const BenchRow*> points;
    // Rows without a routine count are left out, since the logarithm of zero has no place on the
    // axis.
    for (const BenchRow& row : rows) {
        if (row.figure == "open end to end, warm" && row.routines > 0)
            points.push_back(&row);
    }
    std::sort(points.begin(), points.end(),
              [](const BenchRow* a, const BenchRow* b) { return a->routines < b->routines; });
    const double width = 640, height = 400, left = 80, right = 150, top = 40, bottom = 60;
    double minX = 1e18, maxX = 0, minY = 1e18, maxY = 0;
    for (const BenchRow* p : points) {
        minX = std::min(minX, double(p->routines));
        maxX = std::max(maxX, double(p->routines));
        const BenchRow* bulk = find(rows, "open end to end beside a bulk fill, warm", p->routines);
        // Without a bulk fill row the raw figure is taken a second time, which leaves the range as
        // it was. A NaN leaves it too, because min and max return their first argument when the
        // comparison is false; swapping the arguments would let NaN through.
        for (double v : {p->vantry, p->raw, bulk ? bulk->raw : p->raw}) {
            minY = std::min(minY, v);
            maxY = std::max(maxY, v);
        }
    }
    // With no points the start values would give a meaningless range, so the chart is drawn as an
    // empty grid from 1 to 10 on both axes.
    if (points.empty())
        minX = maxX = minY = maxY = 1;
    // The axis covers whole powers of ten: 10,000 to 3,000,000 routines gives exponents 4 to 7. It
    // is at least one power long, so a single size of 10,000 gives 4 to 5 and the scaling below
    // doesn't divide by zero.
    const double x0 = std::floor(std::log10(minX)),
                 x1 = std::max(x0 + 1, std::ceil(std::log10(maxX)));
    const double y0 = std::floor(std::log10(std::max(minY, 1e-3)));
    const double y1 = std::max(y0 + 1, std::ceil(std::log10(std::max(maxY, 1e-3))));
    // Maps a routine count to a horizontal position in the 410 units between the margins. With
    // exponents 4 to 7, 100,000 lies a third of the way along, at about 216.7.
    auto sx = [&](double x) {
        return left + (std::log10(x) - x0) / (x1 - x0) * (width - left - right);
    };
    // SVG counts downwards, so the position is taken off the bottom edge: the lowest power of ten
    // lies at 340 and the highest at 40. Times under 0.001 ms are raised to that value, as zero
    // has no logarithm.
    auto sy = [&](double y) {
        return height - bottom -
               (std::log10(std::max(y, 1e-3)) - y0) / (y1 - y0) * (height - top - bottom);
    };
    auto msLabel = [](double ms) {
        if (ms >= 1000)
            return format("%.0f s", ms / 1000);
        if (ms >= 1)
            return format("%.0f ms", ms);
        return format("%g ms", ms);
    };
    std::ostringstream svg;
    svg << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << width << "\" height=\"" << height
        << "\" viewBox=\"0 0 " << width << " " << height << "\" font-family=\"sans-serif\" "
        << "font-size=\"12\">\n"
        << "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n"
        << "<text x=\"" << width / 2 - right / 2 + left / 2 << "\" y=\"22\" text-anchor=\"middle\" "
        << "font-size=\"15\">Open time against library size</text>\n";
    // The exponents are whole numbers held in doubles, so stepping by one is exact and the line at
    // the far end is drawn too.
    for (double e = x0; e <= x1; ++e) {
        const double x = sx(std::pow(10, e));
        svg << "<line x1=\"" << x << "\" y1=\"" << top << "\" x2=\"" << x << "\" y2=\""
            << height - bottom << "\" stroke=\"#ddd\"/>\n"
            << "<text x=\"" << x << "\" y=\"" << height - bottom + 18
            << "\" text-anchor=\"middle\">" << countLabel(static_cast<long long>(std::pow(10, e)))
            << "</text>\n";
    }
    for (double e = y0; e <= y1; ++e) {
        const double y = sy(std::pow(10, e));
        svg << "<line x1=\"" << left << "\" y1=\"" << y << "\" x2=\"" << width - right << "\" y2=\""
            << y << "\" stroke=\"#ddd\"/>\n"
            << "<text x=\"" << left - 8 << "\" y=\"" << y + 4 << "\" text-anchor=\"end\">"
            << msLabel(std::pow(10, e)) << "</text>\n";
    }
    svg << "<text x=\"" << (left + width - right) / 2 << "\" y=\"" << height - 15
        << "\" text-anchor=\"middle\">routines in the library (log scale)</text>\n"
        << "<text transform=\"translate(18 " << (top + height - bottom) / 2
        << ") rotate(-90)\" text-anchor=\"middle\">open time (log scale)</text>\n";
    struct Series {
        const char* name;
        const char* colour;
        bool vantry;
    };
    const Series series[] = {{"Vantry", "#1f6fb4", true},
                             {"raw limit", "#d9661f", false},
                             {"bulk fill", "#888888", false}};
    for (size_t s = 0; s < 3; ++s) {
        // The bulk fill's figure is the raw limit of its own row at each size.
        auto at = [&](const BenchRow* p) -> double {
            // Vantry and the raw limit both come from the point's own row; only the third series
            // needs a look-up, and it gives NaN for a size without a bulk fill.
            if (s < 2)
                return series[s].vantry ? p->vantry : p->raw;
            const BenchRow* bulk =
                find(rows, "open end to end beside a bulk fill, warm", p->routines);
            return bulk ? bulk->raw : NAN;
        };
        std::ostringstream path;
        // Sizes without a figure are skipped, so the line joins the neighbours on either side of
        // the gap.
        for (const BenchRow* p : points) {
            if (!std::isnan(at(p)))
                path << sx(double(p->routines)) << "," << sy(at(p)) << " ";
        }
        svg << "<polyline fill=\"none\" stroke=\"" << series[s].colour << "\" stroke-width=\"2\" "
            << "points=\"" << path.str() << "\"/>\n";
        // The circles mark the sizes really measured. They also keep a series with a single point
        // visible, as a line through one point draws nothing.
        for (const BenchRow* p : points) {
            if (std::isnan(at(p)))
                continue;
            svg << "<circle cx=\"" << sx(double(p->routines)) << "\" cy=\"" << sy(at(p))
                << "\" r=\"3.5\" fill=\"" << series[s].colour << "\"/>\n";
        }
        // The legend stands in the right margin, one entry every 22 units: at 50, 72 and 94. Its
        // text starts at 536, so a longer name needs a wider margin.
        const double ly = top + 10 + 22 * static_cast<double>(s);
        svg << "<line x1=\"" << width - right + 15 << "\" y1=\"" << ly << "\" x2=\""
            << width - right + 40 << "\" y2=\"" << ly << "\" stroke=\"" << series[s].colour
            << "\" stroke-width=\"2\"/>\n"
            << "<text x=\"" << width - right + 46 << "\" y=\"" << ly + 4 << "\">" << series[s].name
            << "</text>\n";
    }
    svg << "</svg>\n";
    return svg.str();
}
