/*
 * Measures the longest stall of the window's event loop while it shows very large routines and
 * while keys are typed into a long text. responsivenessRows runs the cases one after another on a
 * single frmMain, so each helper settles the loop before it returns. showLarge and typeInEditor
 * each hand measureStall an action and an end test, then check the text that results. A failed
 * check marks the row as broken, so a quick but wrong display does not pass for a good figure.
 */
#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QTabBar>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTimer>

#include "bench/BenchLibrary.h"
#include "bench/Benchmarks.h"
#include "bench/Measure.h"
#include "bench/WindowParts.h"
#include "library/LibraryFile.h"
#include "mainwindow/TextPane.h"
#include "mainwindow/frmMain.h"
#include "platform/MsgBox.h"

namespace {

constexpr double kLimitMs = 120000;
constexpr double kQuietTailMs = 100;  // the loop keeps being watched this long after the end
constexpr int kShowRuns = 3;

// The clipboard gives line ends as a bare LF while the stored code has CRLF, so the expected text
// is converted before the two are compared: "a\r\nb" becomes "a\nb".
QString shownForm(const std::string& stored) {
    return QString::fromStdString(stored).replace(QLatin1String("\r\n"), QLatin1String("\n"));
}

// Two decimals below 10 ms, whole milliseconds from there on: 3.456 gives "3.46 ms" and 12.6 gives
// "13 ms".
std::string formatMs(double ms) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, ms < 10 ? "%.2f ms" : "%.0f ms", ms);
    return buffer;
}

struct ShowResult {
    double longestStallMs = 0;  // over all runs
    double loadedMs = 0;        // median over runs
    double leaveMs = 0;         // median time to blank the panes afterwards
    // Starts true, and one bad run turns it false for good.
    bool correct = true;
};

// Shows routine `counter` in the code view kShowRuns times, each time watching the event loop
// from the call until the panes hold the whole text and a little after.
ShowResult showLarge(frmMain* window, long long counter, const std::string& expectedCode) {
    ShowResult out;
    const QString expected = shownForm(expectedCode);
    TextPane* view = paneOf(window, 1);
    std::vector<double> loaded, leave;
    for (int run = 0; run < kShowRuns; ++run) {
        // The node is chosen and the loop left to settle before the clock starts, so the cost of
        // moving the selection is not part of the stall.
        chooseNode(window, vantry::NodeId::routine(counter));
        settle(20);
        BenchClock::time_point start;
        // Negative until the panes have loaded. The first check that finds both idle sets it, and
        // later checks leave it alone.
        double loadedAt = -1;
        const StallResult stall = measureStall(
            [&] {
                start = BenchClock::now();
                window->ShowSelectedRoutine();
            },
            [&] {
                if (paneOf(window, 0)->isLoading() || view->isLoading())
                    return false;
                if (loadedAt < 0)
                    loadedAt = millisecondsSince(start);
                // With the text loaded at 400 ms the test stays false until 500 ms have passed, so
                // a stall from work queued behind the load still counts.
                return millisecondsSince(start) > loadedAt + kQuietTailMs;
            },
            kLimitMs);
        if (!stall.finished)
            throw std::runtime_error("the routine did not finish loading");
        out.longestStallMs = std::max(out.longestStallMs, stall.longestStallMs);
        loaded.push_back(loadedAt);
        // What the pane keeps, and what the user gets by selecting it all and copying.
        view->selectAll();
        view->copy();
        view->moveCursor(QTextCursor::Start);
        // The pane must give back the stored text with its CRLFs intact, while the clipboard is
        // held against the LF form.
        out.correct = out.correct && view->storedText().toStdString() == expectedCode &&
                      QGuiApplication::clipboard()->text() == expected;
        const auto blank = BenchClock::now();
        paneOf(window, 0)->clearText();
        view->clearText();
        leave.push_back(millisecondsSince(blank));
        settle(20);
    }
    out.loadedMs = median(loaded);
    out.leaveMs = median(leave);
    return out;
}

struct TypingResult {
    double longestStallMs = 0;
    double slowestKeyMs = 0;
    // False until the typed text has been found in the document.
    bool correct = false;
};

// Types into the code editor of routine `counter`, in the middle of its text, one key per
// event-loop turn, as keys come from a user.
TypingResult typeInEditor(frmMain* window, long long counter, const QString& typed) {
    TypingResult out;
    chooseNode(window, vantry::NodeId::routine(counter));
    window->EditRoutine();
    waitForPanes(window);
    tabsOf(window)->setCurrentIndex(1);
    TextPane* editor = paneOf(window, 3);
    editor->setFocus();
    const int line = editor->document()->blockCount() / 2;
    editor->setTextCursor(QTextCursor(editor->document()->findBlockByNumber(line)));
    editor->ensureCursorVisible();
    settle(50);
    int sent = 0;
    BenchClock::time_point lastKey;
    // Sends one key and queues itself on a zero timer, so the loop gets a turn between keys. A
    // plain loop over the keys would show up as one long stall.
    std::function<void()> sendNext = [&] {
        const auto start = BenchClock::now();
        // The key goes out as a single Latin-1 character, so the typed text has to stay within
        // that set.
        QTest::keyClick(editor, typed.at(sent).toLatin1());
        out.slowestKeyMs = std::max(out.slowestKeyMs, millisecondsSince(start));
        lastKey = BenchClock::now();
        if (++sent < typed.size())
            QTimer::singleShot(0, editor, sendNext);
    };
    const StallResult stall = measureStall(
        sendNext, [&] { return sent == typed.size() && millisecondsSince(lastKey) > kQuietTailMs; },
        kLimitMs);
    out.longestStallMs = stall.longestStallMs;
    out.correct =
        stall.finished && editor->document()->findBlockByNumber(line).text().startsWith(typed);
    window->Abort();
    settle(20);
    return out;
}

}  // namespace

std::vector<BenchRow> responsivenessRows(const BenchSettings& settings) {
    const std::string folder = responsivenessLibrary(settings.dataFolder);
    // Declared before the window and so destroyed after it, which keeps the hook in place while
    // the window goes away.
    MsgBoxHookScope hook;
    frmMain window(QString::fromStdString(vantry::LibraryFile(folder)));
    showWindow(&window);
    tabsOf(&window)->setCurrentIndex(1);  // the code view in front
    settle(20);

    // Routines 1 and 2 of the library must hold exactly these two texts, since showLarge compares
    // against them.
    const ShowResult big = showLarge(&window, 1, tenMegabyteCode());
    const ShowResult line = showLarge(&window, 2, oneLineCode());
    const QString typed = QStringLiteral("Dim strTyped As String ' fifty keys typed in here.");
    const TypingResult typing = typeInEditor(&window, 3, typed);

    auto correctness = [](bool ok) { return std::string(ok ? "shown correctly" : "SHOWN WRONG"); };
    // NAN stands where other benchmarks put their raw figure; nothing is measured to compare with
    // here.
    BenchRow showBig{"longest stall, showing a routine",
                     "10 MB of code lines",
                     0,
                     big.longestStallMs,
                     NAN,
                     "ms"};
    showBig.maxValue = 50;
    showBig.broken = !big.correct;
    showBig.note = "loaded in " + formatMs(big.loadedMs) + ", " + correctness(big.correct) +
                   "; blanking it after: " + formatMs(big.leaveMs);
    BenchRow keys{"longest stall, typing " + std::to_string(typed.size()) + " keys",
                  "100,000-line editor",
                  0,
                  typing.longestStallMs,
                  NAN,
                  "ms"};
    keys.maxValue = 100;
    keys.broken = !typing.correct;
    keys.note = "slowest key " + formatMs(typing.slowestKeyMs) +
                (typing.correct ? "" : ", TEXT NOT TYPED IN");
    BenchRow showLine{
        "longest stall, showing a routine", "one 1 MB line", 0, line.longestStallMs, NAN, "ms"};
    showLine.maxValue = 50;
    showLine.broken = !line.correct;
    showLine.note = "loaded in " + formatMs(line.loadedMs) + ", " + correctness(line.correct) +
                    " (copied whole); blanking it after: " + formatMs(line.leaveMs);
    return {showBig, keys, showLine};
}
