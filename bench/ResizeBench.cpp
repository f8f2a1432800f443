#include <QApplication>
#include <QMainWindow>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QTabBar>
#include <QTimer>

#include "bench/BenchLibrary.h"
#include "bench/Benchmarks.h"
#include "bench/Measure.h"
#include "bench/WindowParts.h"
#include "library/LibraryFile.h"
#include "mainwindow/TextPane.h"
#include "mainwindow/frmMain.h"
#include "platform/MsgBox.h"

// The window's size dragged from the designed 632 x 458 to 1920 x 1080 with a 10 MB routine
// shown in the code pane, one size per event-loop turn as a window manager sends them, the
// longest stall of the event loop meanwhile; beside the same drag of a bare window holding only
// a plain text box with the same text, alternating run by run.

namespace {

constexpr double kLimitMs = 120000;
constexpr int kSteps = 120;  // sizes on the way: two seconds of a drag at 60 per second
const QSize kFrom(632, 458);
const QSize kTo(1920, 1080);

// Drags the window's size from kFrom to kTo and back to kFrom, each size painted before the
// next is sent.
double dragSize(QWidget* window) {
    window->resize(kFrom);
    settle(30);
    int step = 0;
    bool waiting = false;
    std::function<void()> next = [&] {
        const int along = step <= kSteps ? step : 2 * kSteps - step;
        const QSize size = kFrom + (kTo - kFrom) * along / kSteps;
        window->resize(size);
        window->repaint();  // drawn at this size before the next one comes
        if (++step <= 2 * kSteps)
            QTimer::singleShot(0, window, next);
        else
            waiting = false;
    };
    waiting = true;
    const StallResult stall = measureStall(
        next, [&] { return !waiting; }, kLimitMs);
    if (!stall.finished)
        throw std::runtime_error("the window's size did not follow the drag");
    return stall.longestStallMs;
}

}  // namespace

std::vector<BenchRow> resizeRows(const BenchSettings& settings) {
    const std::string folder = responsivenessLibrary(settings.dataFolder);
    MsgBoxHookScope hook;
    frmMain window(QString::fromStdString(vantry::LibraryFile(folder)));
    showWindow(&window);
    tabsOf(&window)->setCurrentIndex(1);  // the code view in front
    chooseNode(&window, vantry::NodeId::routine(1));
    window.ShowSelectedRoutine();
    waitForPanes(&window);
    const bool shown =
        paneOf(&window, 1)->storedText().size() == static_cast<qsizetype>(tenMegabyteCode().size());

    QMainWindow bare;
    auto* box = new QPlainTextEdit(&bare);
    box->setLineWrapMode(QPlainTextEdit::NoWrap);
    box->setReadOnly(true);
    box->setPlainText(QString::fromStdString(tenMegabyteCode()));
    bare.setCentralWidget(box);
    bare.menuBar()->addMenu(QStringLiteral("&File"));
    bare.show();
    settle(50);

    std::vector<double> vantry, raw;
    for (int run = 0; run < settings.repeats; ++run) {
        vantry.push_back(dragSize(&window));
        raw.push_back(dragSize(&bare));
    }
    BenchRow row{"longest stall, dragging the window's size",
                 "632 x 458 to 1920 x 1080 and back, 10 MB routine shown",
                 0,
                 median(vantry),
                 median(raw),
                 "ms"};
    row.maxValue = 50;
    row.broken = !shown;
    row.note = "median of " + std::to_string(settings.repeats) + " drags of " +
               std::to_string(2 * kSteps) + " sizes; spread " + spreadMs(vantry) +
               " (bare window with a plain text box: " + spreadMs(raw) + ")" +
               (shown ? "" : "; THE ROUTINE WAS NOT SHOWN WHOLE");
    return {row};
}
