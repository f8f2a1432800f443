/*
 * Measures how long the main window stops answering, and how much memory it takes, when a routine
 * that is one line of 20 MB is shown, edited and typed into. One window serves the whole
 * benchmark: each run shows the routine, starts the edit, waits for the editors to load, types the
 * keys, checks the stored text and drops the edit again. The order matters, since both memory
 * peaks are counted from a single reading taken before the showing. The runs are then folded into
 * four rows, the stalls by their worst run and the memory by its median.
 */
#include <QApplication>
#include <QFile>
#include <QTabBar>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <functional>

#include "bench/BenchLibrary.h"
#include "bench/Benchmarks.h"
#include "bench/Measure.h"
#include "bench/WindowParts.h"
#include "library/LibraryFile.h"
#include "mainwindow/TextPane.h"
#include "mainwindow/frmMain.h"
#include "platform/MsgBox.h"

namespace {

// The time limit is looked at only on a timer tick, so it ends a wait that never comes true but
// does not interrupt a call that blocks.
constexpr double kLimitMs = 120000;
// Measuring goes on this long after the awaited state is reached, so that a stall coming right
// behind it is still counted.
constexpr double kQuietTailMs = 100;

// The process's resident memory now, and its peak since the last reset, in bytes.
long long statusBytes(const char* field) {
    // A line such as "VmRSS:   2048 kB" is cut after the field's name, trimmed and split at the
    // blank, which leaves 2048, and times 1024 gives 2097152 bytes. The field has to be passed
    // with its colon. The answer is -1 when the file can't be opened or has no such line.
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(static_cast<qsizetype>(std::strlen(field)))
                       .trimmed()
                       .split(' ')
                       .first()
                       .toLongLong() *
                   1024;
    }
    return -1;
}

// The peak is counted from here on (Linux: 5 into clear_refs).
void resetPeak() {
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    if (refs.open(QIODevice::WriteOnly))
        refs.write("5");
}

std::string formatMs(double ms) {
    char buffer[32];
    // Short times keep two decimals and longer ones none: 3.456 gives "3.46 ms", 123.4 gives "123
    // ms".
    std::snprintf(buffer, sizeof buffer, ms < 10 ? "%.2f ms" : "%.0f ms", ms);
    return buffer;
}

// The figures of one run. The memory ones are megabytes of 1048576 bytes above what the process
// held before the showing; correct stays false unless both measurements finished and the text came
// out right.
struct EditRun {
    double openStallMs = 0, typingStallMs = 0, loadedMs = 0, slowestKeyMs = 0;
    double showPeakMb = 0, editPeakMb = 0;
    bool correct = false;
};

// Routine 1 shown, then Ctrl+E's command on it until the editors hold it all, then keys typed
// into the middle of its one line, one per event-loop turn; the peak memory of the showing and
// of the edit over what the window held before.
EditRun editOnce(frmMain* window, const QString& typed, long long size) {
    EditRun out;
    // Read once, ahead of the reset: both peaks below are differences from this value.
    const long long before = statusBytes("VmRSS:");
    resetPeak();
    chooseNode(window, vantry::NodeId::routine(1));
    window->ShowSelectedRoutine();
    waitForPanes(window);
    out.showPeakMb = (statusBytes("VmHWM:") - before) / 1048576.0;
    settle(20);
    BenchClock::time_point start;
    // Negative until both editors are first seen loaded. It stays so if the limit passes, and the
    // run then counts as not correct.
    double loadedAt = -1;
    TextPane* editor = paneOf(window, 3);
    const StallResult open = measureStall(
        [&] {
            // Taken inside the action, because measureStall lets some quiet ticks pass before
            // calling it and those don't belong to the loading time.
            start = BenchClock::now();
            window->EditRoutine();
        },
        [&] {
            if (paneOf(window, 2)->isLoading() || editor->isLoading())
                return false;
            // Only the first tick that finds both editors loaded sets the time. Loaded at 850 ms,
            // the wait ends at the first tick after 950 ms.
            if (loadedAt < 0)
                loadedAt = millisecondsSince(start);
            return millisecondsSince(start) > loadedAt + kQuietTailMs;
        },
        kLimitMs);
    out.openStallMs = open.longestStallMs;
    out.loadedMs = loadedAt;
    // The peak is not reset after the showing, so this figure covers both steps.
    out.editPeakMb = (statusBytes("VmHWM:") - before) / 1048576.0;
    tabsOf(window)->setCurrentIndex(1);
    editor->setFocus();
    // The document may hold the one line as several blocks, so the middle is picked by block
    // number and not by character.
    const int middle = editor->document()->blockCount() / 2;
    QTextCursor at(editor->document()->findBlockByNumber(middle));
    // These 10 characters are the same 10 that the check of the typed text skips.
    at.movePosition(QTextCursor::Right, QTextCursor::MoveAnchor, 10);
    editor->setTextCursor(at);
    editor->ensureCursorVisible();
    settle(50);
    int sent = 0;
    BenchClock::time_point lastKey;
    // Sends one key and queues itself again with a zero timer. Returning to the loop between keys
    // lets the 1 ms timer tick, so the stall seen is that of single keys and not of the whole text
    // sent in one go.
    std::function<void()> sendNext = [&] {
        const auto key = BenchClock::now();
        QTest::keyClick(editor, typed.at(sent).toLatin1());
        // Counts only the time inside keyClick; work the editor puts off to a later turn shows in
        // the stall instead.
        out.slowestKeyMs = std::max(out.slowestKeyMs, millisecondsSince(key));
        lastKey = BenchClock::now();
        if (++sent < typed.size())
            QTimer::singleShot(0, editor, sendNext);
    };
    const StallResult typing = measureStall(
        sendNext, [&] { return sent == typed.size() && millisecondsSince(lastKey) > kQuietTailMs; },
        kLimitMs);
    out.typingStallMs = typing.longestStallMs;
    // Typed where the cursor was, and the line still one line of the text.
    const QByteArray saved = editor->storedText();
    // Four things must hold: neither measurement ran into the limit, the typed text stands at
    // column 10 of the middle block, the stored text grew by exactly the typed length, and no line
    // break got in where the document has its blocks.
    out.correct = open.finished && typing.finished &&
                  editor->document()->findBlockByNumber(middle).text().mid(10).startsWith(typed) &&
                  saved.size() == size + typed.size() && !saved.contains('\n');
    // The next run uses the same window, so the edit is ended and the first two panes emptied
    // before it takes its own starting memory.
    window->Abort();
    paneOf(window, 0)->clearText();
    paneOf(window, 1)->clearText();
    settle(50);
    return out;
}

}  // namespace

std::vector<BenchRow> largeRoutineRows(const BenchSettings& settings) {
    const std::string folder = twentyMegabyteLineLibrary(settings.dataFolder);
    const long long size = static_cast<long long>(twentyMegabyteLineCode().size());
    // Declared before the window, so it outlives it and is still there while the window is
    // destroyed.
    MsgBoxHookScope hook;
    frmMain window(QString::fromStdString(vantry::LibraryFile(folder)));
    showWindow(&window);
    settle(20);
    const QString typed = QStringLiteral("Rem twenty keys typed");
    std::vector<double> openStall, typingStall, loaded, slowestKey, showPeak, editPeak;
    bool correct = true;
    // Between 3 and 5 runs whatever the settings say: repeats of 1 gives 3, of 10 gives 5.
    const int runs = std::max(3, std::min(settings.repeats, 5));
    for (int run = 0; run < runs; ++run) {
        const EditRun one = editOnce(&window, typed, size);
        openStall.push_back(one.openStallMs);
        typingStall.push_back(one.typingStallMs);
        loaded.push_back(one.loadedMs);
        slowestKey.push_back(one.slowestKeyMs);
        showPeak.push_back(one.showPeakMb);
        editPeak.push_back(one.editPeakMb);
        // One wrong run is enough to mark both stall rows as broken.
        correct = correct && one.correct;
    }
    // Stands as the comparison value of the memory rows, which makes their ratio bytes of memory
    // per byte of text.
    const double megabytes = size / 1048576.0;
    // The row's value is the worst run, since a single long freeze is what a user notices; the
    // median goes into the note. NAN stands where there is no raw figure to compare with.
    BenchRow open{"longest stall, editing a routine (Ctrl+E until it is in)",
                  "one 20 MB line",
                  0,
                  *std::max_element(openStall.begin(), openStall.end()),
                  NAN,
                  "ms"};
    open.maxValue = 100;
    open.broken = !correct;
    open.note = std::to_string(runs) + " runs, the longest of each: median " +
                formatMs(median(openStall)) + ", " + spreadMs(openStall) +
                "; in the editors after " + formatMs(median(loaded)) + " (median)" +
                (correct ? "" : "; EDITED WRONG");
    BenchRow keys{"longest stall, typing " + std::to_string(typed.size()) + " keys into it",
                  "one 20 MB line",
                  0,
                  *std::max_element(typingStall.begin(), typingStall.end()),
                  NAN,
                  "ms"};
    keys.maxValue = 100;
    keys.broken = !correct;
    keys.note = "median " + formatMs(median(typingStall)) + ", " + spreadMs(typingStall) +
                "; slowest key " +
                formatMs(*std::max_element(slowestKey.begin(), slowestKey.end()));
    // Memory beside the text's own size: the window's check before showing or editing a routine
    // counts 10 and 20 bytes per byte of its text.
    BenchRow shown{"memory, showing a routine (peak over before)",
                   "one 20 MB line",
                   0,
                   median(showPeak),
                   megabytes,
                   "MB"};
    // For a text of 20 MB this ratio puts the limit at 200 MB.
    shown.maxRatio = 10;
    shown.note = std::to_string(runs) +
                 " runs: " + std::to_string(*std::min_element(showPeak.begin(), showPeak.end())) +
                 " to " + std::to_string(*std::max_element(showPeak.begin(), showPeak.end())) +
                 " MB";
    BenchRow edited{"memory, showing and editing a routine (peak over before)",
                    "one 20 MB line",
                    0,
                    median(editPeak),
                    megabytes,
                    "MB"};
    // Twice the ratio for showing alone, as this peak includes the showing as well as the edit.
    edited.maxRatio = 20;
    edited.note = std::to_string(runs) +
                  " runs: " + std::to_string(*std::min_element(editPeak.begin(), editPeak.end())) +
                  " to " + std::to_string(*std::max_element(editPeak.begin(), editPeak.end())) +
                  " MB";
    return {open, keys, shown, edited};
}
