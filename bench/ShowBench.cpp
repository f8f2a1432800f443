/*
 * Times how long the window takes to show a chosen routine, against fetching the same row with a
 * prepared query and setting it in two plain text editors. showRows goes three times through a set
 * of routines spread over the categories, timing the window and then the raw way for each. For the
 * window, only the call to ShowSelectedRoutine is timed; loading that continues after it is waited
 * for off the clock.
 */
#include <sqlite3.h>

#include <QApplication>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QWidget>

#include "bench/Benchmarks.h"
#include "bench/Measure.h"
#include "bench/WindowParts.h"
#include "library/Database.h"
#include "library/LibraryFile.h"
#include "library/Statement.h"
#include "mainwindow/TextPane.h"
#include "mainwindow/TreeView.h"
#include "mainwindow/frmMain.h"

namespace {

constexpr size_t kNodes = 51;

// The text is asked for before its size, so the byte count is that of the UTF-8 form. The result
// is a copy and outlives the statement's next step or reset; a NULL column gives an empty string.
QString text(sqlite3_stmt* statement, int column) {
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
    return QString::fromUtf8(data, sqlite3_column_bytes(statement, column));
}

}  // namespace

std::vector<BenchRow> showRows(const BenchSettings&, const std::string& programFolder,
                               long long routines) {
    frmMain window(QString::fromStdString(vantry::LibraryFile(programFolder)));
    showWindow(&window);
    const std::vector<vantry::NodeId> nodes = spreadRoutines(&window, kNodes);

    // The raw limit: one prepared point query of the same row, and two bare panes set.
    QWidget rawWindow;
    // Adding the panes to this layout makes them children of rawWindow, which deletes them with
    // itself.
    auto* layout = new QHBoxLayout(&rawWindow);
    auto* description = new QPlainTextEdit;
    auto* code = new QPlainTextEdit;
    code->setLineWrapMode(QPlainTextEdit::NoWrap);
    layout->addWidget(description);
    layout->addWidget(code);
    // The same size as the real window, so the bare panes have a comparable area to lay out and
    // paint.
    rawWindow.resize(window.size());
    rawWindow.show();
    sqlite3* db = vantry::openConnection(vantry::LibraryFile(programFolder), SQLITE_OPEN_READWRITE);
    vantry::ConnectionGuard guard(db);
    sqlite3_stmt* query = nullptr;
    sqlite3_prepare_v2(db, "SELECT Description, Snippet FROM Routine WHERE Counter = ?", -1, &query,
                       nullptr);

    std::vector<double> shown, raw;
    for (int pass = 0; pass < 3; ++pass) {
        for (const vantry::NodeId node : nodes) {
            chooseNode(&window, node);
            QCoreApplication::processEvents();
            auto start = BenchClock::now();
            window.ShowSelectedRoutine();
            shown.push_back(millisecondsSince(start));
            // Loading left over from the window would otherwise run into the raw measurement.
            waitForPanes(&window);
            QCoreApplication::processEvents();

            start = BenchClock::now();
            sqlite3_bind_int64(query, 1, node.counter);
            if (sqlite3_step(query) != SQLITE_ROW)
                throw std::runtime_error("routine not found");
            description->setPlainText(text(query, 0));
            code->setPlainText(text(query, 1));
            // Ends the read and frees the statement for the next bind, which SQLite refuses while
            // a row is still current.
            sqlite3_reset(query);
            raw.push_back(millisecondsSince(start));
            QCoreApplication::processEvents();
        }
    }
    sqlite3_finalize(query);
    BenchRow row{"show a routine, median",
                 countLabel(routines) + " routines",
                 routines,
                 median(shown),
                 median(raw),
                 "ms"};
    row.maxRatio = 2;
    row.note =
        std::to_string(nodes.size()) + " nodes x 3; " + spreadMs(shown) + ", raw " + spreadMs(raw);
    return {row};
}
