/*
 * Times the repair of a library on a working copy, which is removed at the end. Each round runs
 * the repair job's steps and then a plain file copy plus a bare VACUUM INTO on the same file, and
 * the medians of both make the first row. The real repair window then works on that copy under the
 * stall meter, and its longest stall makes the second row. The window comes after the rounds, so
 * it meets a library that has already been compacted.
 */
#include <sqlite3.h>

#include <QApplication>
#include <QPointer>
#include <QPushButton>
#include <algorithm>
#include <cmath>
#include <filesystem>

#include "bench/BenchLibrary.h"
#include "bench/Benchmarks.h"
#include "bench/Measure.h"
#include "library/Database.h"
#include "library/LibraryFile.h"
#include "library/RepairJob.h"
#include "library/Statement.h"
#include "maintenance/frmRepair.h"
#include "mainwindow/frmMain.h"

namespace fs = std::filesystem;

std::vector<BenchRow> repairRows(const BenchSettings& settings, const std::string& programFolder,
                                 long long routines) {
    const std::string folder = workingCopy(programFolder, settings.dataFolder, "repair");
    const std::string path = vantry::LibraryFile(folder);
    const std::string copy = path + ".copy";
    const std::string vacuumed = path + ".vacuumed";
    // From a million routines on there are three runs whatever the settings say; below that at
    // least five, so a setting of 2 gives 5 and one of 8 gives 8.
    const int repeats = routines >= 1000000 ? 3 : std::max(5, settings.repeats);
    std::vector<double> repaired, raw;
    for (int i = 0; i < repeats; ++i) {
        // The repair window's steps in its order, without the pauses between them.
        auto start = BenchClock::now();
        vantry::RepairJob job(path);
        job.lockExclusive();
        job.backup();
        const vantry::RepairReport report = job.repair();
        job.removeTemporary();
        job.compact();
        job.replace();
        job.release();
        repaired.push_back(millisecondsSince(start));
        if (report.damaged)
            throw std::runtime_error("the library was found damaged");

        start = BenchClock::now();
        fs::copy_file(path, copy, fs::copy_options::overwrite_existing);
        {
            // The inner block destroys the statement, then the guard, before the clock is read, so
            // the raw time includes their teardown.
            sqlite3* db = vantry::openConnection(path, SQLITE_OPEN_READWRITE);
            vantry::ConnectionGuard guard(db);
            vantry::Statement vacuum(db, "VACUUM INTO ?");
            vacuum.bind(1, vacuumed);
            vacuum.step();
        }
        raw.push_back(millisecondsSince(start));
        fs::remove(copy);
        // VACUUM INTO refuses a target that already holds data, so this file must be gone before
        // the next round.
        fs::remove(vacuumed);
    }
    const auto bytes = fs::file_size(path);

    // The repair window itself, its pauses shortened: its longest stall while the file work runs.
    frmRepair::setPauseForTesting(0.01f);
    QPointer<frmRepair> window = frmRepair::start(QString::fromStdString(path));
    // Offscreen no window manager activates it, which starts its sequence: the bench does.
    const StallResult stall =
        measureStall([&] { QApplication::setActiveWindow(window); },
                     [&] { return window && window->sequenceFinished(); }, 30 * 60 * 1000.0);
    const bool repairedInWindow =
        window && window->findChild<QPushButton*>(QStringLiteral("cmdOkay"))->isVisible();
    if (window) {
        window->findChild<QPushButton*>(QStringLiteral("cmdOkay"))->click();
        // The main window the Ok button loaded goes (deleting it takes its own windows too).
        QList<QPointer<frmMain>> loaded;
        // The windows are gathered before the first is deleted, because a deletion changes the
        // list of top-level windows. A QPointer whose window went along with an earlier one is
        // null, and deleting null does nothing.
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* main = qobject_cast<frmMain*>(w))
                loaded.append(main);
        }
        for (const QPointer<frmMain>& main : loaded) delete main.data();
    }
    frmRepair::setPauseForTesting(1.0f);
    fs::remove_all(folder);
    BenchRow row{"repair and compact",
                 countLabel(routines) + " routines",
                 routines,
                 median(repaired),
                 median(raw),
                 "ms"};
    row.maxRatio = 3;
    char spread[96];
    std::snprintf(spread, sizeof spread, "; %.0f-%.0f ms, raw %.0f-%.0f ms",
                  *std::min_element(repaired.begin(), repaired.end()),
                  *std::max_element(repaired.begin(), repaired.end()),
                  *std::min_element(raw.begin(), raw.end()),
                  *std::max_element(raw.begin(), raw.end()));
    // Whole megabytes, rounded down: 5,767,168 bytes (5.5 MB) are noted as 5 MB.
    row.note = std::to_string(bytes / (1024 * 1024)) + " MB file, " + std::to_string(repeats) +
               (repeats == 1 ? " run" : " runs") + spread;
    BenchRow windowRow{"longest stall, repair window",
                       countLabel(routines) + " routines",
                       routines,
                       stall.longestStallMs,
                       NAN,
                       "ms"};
    windowRow.maxValue = 100;
    // Reaching the half-hour limit, or ending without a visible Ok button, marks the row broken
    // whatever its stall figure was.
    windowRow.broken = !stall.finished || !repairedInWindow;
    windowRow.note = "the window's event loop from its start until the repair is done (" +
                     std::to_string(static_cast<long long>(stall.totalMs)) +
                     " ms, pauses of 10 ms)";
    return {row, windowRow};
}
