#include <QCoreApplication>
#include <QTabBar>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextLayout>
#include <QTimer>
#include <algorithm>
#include <cmath>

#include "bench/BenchLibrary.h"
#include "bench/Benchmarks.h"
#include "bench/LanguageCode.h"
#include "bench/Measure.h"
#include "bench/WindowParts.h"
#include "library/Languages.h"
#include "library/LibraryFile.h"
#include "mainwindow/CodeHighlighter.h"
#include "mainwindow/TextPane.h"
#include "mainwindow/frmMain.h"
#include "platform/MsgBox.h"

namespace {

constexpr double kLimitMs = 120000;
constexpr double kQuietTailMs = 100;  // the loop keeps being watched this long after the end
constexpr int kSettleMs = 200;        // between runs: a text taken down goes in the meantime

bool colouring(TextPane* pane) {
    const auto* highlighter = pane->document()->findChild<CodeHighlighter*>();
    return highlighter && highlighter->isPending();
}

// Whether the end of the text was coloured: one of its last lines has a colour.
bool endColoured(TextPane* pane) {
    int lines = 0;
    for (QTextBlock block = pane->document()->lastBlock(); block.isValid() && lines < 200;
         block = block.previous(), ++lines) {
        if (block.layout() && !block.layout()->formats().isEmpty())
            return true;
    }
    return false;
}

std::string name(const std::string& language) {
    return vantry::languageName(language);
}

struct ShowRun {
    double stallMs = 0;
    double loadedMs = 0;    // until the text is all in
    double colouredMs = 0;  // until its last line is coloured (the same for a plain pane)
    bool correct = false;
};

// Shows routine counter in the code view, watching the event loop from the call until the text
// is all in and coloured, and a little after.
ShowRun showOnce(frmMain* window, long long counter, const std::string& code, bool highlighted) {
    TextPane* view = paneOf(window, 1);
    chooseNode(window, vantry::NodeId::routine(counter));
    settle(20);
    BenchClock::time_point start;
    ShowRun run;
    run.loadedMs = run.colouredMs = -1;
    const StallResult stall = measureStall(
        [&] {
            start = BenchClock::now();
            window->ShowSelectedRoutine();
        },
        [&] {
            if (paneOf(window, 0)->isLoading() || view->isLoading())
                return false;
            if (run.loadedMs < 0)
                run.loadedMs = millisecondsSince(start);
            if (colouring(view))
                return false;
            if (run.colouredMs < 0)
                run.colouredMs = millisecondsSince(start);
            return millisecondsSince(start) > run.colouredMs + kQuietTailMs;
        },
        kLimitMs);
    if (!stall.finished)
        throw std::runtime_error("the routine was not shown and coloured in time");
    run.stallMs = stall.longestStallMs;
    run.correct = view->storedText().toStdString() == code && endColoured(view) == highlighted;
    paneOf(window, 0)->clearText();
    view->clearText();
    settle(kSettleMs);
    return run;
}

struct TypingRun {
    double stallMs = 0;
    double slowestKeyMs = 0;
    double doneMs = 0;  // from the first key until the text is typed in and coloured again
    bool correct = false;
};

// Types into the middle of routine counter's code editor once it is in and coloured, one key
// per event-loop turn as keys come from a user, and watches the loop until every line the keys
// changed the colours of is coloured again.
TypingRun typeOnce(frmMain* window, long long counter, const QString& typed, bool highlighted) {
    chooseNode(window, vantry::NodeId::routine(counter));
    window->ShowSelectedRoutine();  // as the button's release does: Edit takes what is shown
    waitForPanes(window);
    window->EditRoutine();
    waitForPanes(window);
    tabsOf(window)->setCurrentIndex(1);
    TextPane* editor = paneOf(window, 3);
    const auto readyBy = BenchClock::now();
    while (colouring(editor) && millisecondsSince(readyBy) < kLimitMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    editor->setFocus();
    const int line = editor->document()->blockCount() / 2;
    editor->setTextCursor(QTextCursor(editor->document()->findBlockByNumber(line)));
    editor->ensureCursorVisible();
    settle(50);
    TypingRun run;
    int sent = 0;
    BenchClock::time_point first, lastKey;
    std::function<void()> sendNext = [&] {
        const auto start = BenchClock::now();
        if (sent == 0)
            first = start;
        QTest::keyClick(editor, typed.at(sent).toLatin1());
        run.slowestKeyMs = std::max(run.slowestKeyMs, millisecondsSince(start));
        lastKey = BenchClock::now();
        if (++sent < typed.size())
            QTimer::singleShot(0, editor, sendNext);
    };
    double doneAt = -1;
    const StallResult stall = measureStall(
        sendNext,
        [&] {
            if (sent < typed.size() || colouring(editor))
                return false;
            if (doneAt < 0)
                doneAt = millisecondsSince(first);
            return millisecondsSince(lastKey) > kQuietTailMs &&
                   millisecondsSince(first) > doneAt + kQuietTailMs;
        },
        kLimitMs);
    run.stallMs = stall.longestStallMs;
    run.doneMs = doneAt;
    const bool coloured = editor->document()->findChild<CodeHighlighter*>() != nullptr;
    run.correct = stall.finished && coloured == highlighted &&
                  editor->document()->findBlockByNumber(line).text().startsWith(typed);
    window->Abort();
    settle(kSettleMs);
    return run;
}

std::string spreadOf(const std::vector<double>& values) {
    return spreadMs(values);
}

}  // namespace

std::vector<BenchRow> languageRows(const BenchSettings& settings) {
    const std::string folder = languageLibrary(settings.dataFolder);
    MsgBoxHookScope hook;
    frmMain window(QString::fromStdString(vantry::LibraryFile(folder)));
    showWindow(&window);
    tabsOf(&window)->setCurrentIndex(1);  // the code view in front
    settle(20);
    const int repeats = std::max(1, settings.repeats);
    std::vector<BenchRow> rows;
    long long counter = 1;
    for (const std::string& language : measuredLanguages()) {
        const std::string code = languageCode(language, 1024 * 1024);
        std::vector<double> stalls, plainStalls, coloured, loaded, plainLoaded;
        bool correct = true;
        // The highlighted routine and its plain twin in turn, so both meet the same machine.
        for (int run = 0; run < repeats; ++run) {
            const ShowRun ours = showOnce(&window, counter, code, true);
            const ShowRun plain = showOnce(&window, counter + 1, code, false);
            stalls.push_back(ours.stallMs);
            coloured.push_back(ours.colouredMs);
            loaded.push_back(ours.loadedMs);
            plainStalls.push_back(plain.stallMs);
            plainLoaded.push_back(plain.loadedMs);
            correct = correct && ours.correct && plain.correct;
        }
        counter += 2;
        BenchRow row{"longest stall, showing a routine",
                     "1 MB of " + name(language),
                     0,
                     median(stalls),
                     median(plainStalls),
                     "ms"};
        row.maxValue = 50;
        row.broken = !correct;
        row.note = std::to_string(repeats) +
                   " runs beside the same text in a plain pane: " + spreadOf(stalls) + ", plain " +
                   spreadOf(plainStalls) + "; all coloured in " + spreadOf(coloured) +
                   " (text in after " + spreadOf(loaded) + ", plain " + spreadOf(plainLoaded) +
                   ")" + (correct ? "" : "; SHOWN OR COLOURED WRONG");
        rows.push_back(row);
    }
    const QString typed = QStringLiteral("let typed = 'x'; /* fifty keys, typed in here. */");
    std::vector<double> stalls, plainStalls, slowest, done;
    bool correct = true;
    for (int run = 0; run < repeats; ++run) {
        const TypingRun ours = typeOnce(&window, counter, typed, true);
        const TypingRun plain = typeOnce(&window, counter + 1, typed, false);
        stalls.push_back(ours.stallMs);
        slowest.push_back(ours.slowestKeyMs);
        done.push_back(ours.doneMs);
        plainStalls.push_back(plain.stallMs);
        correct = correct && ours.correct && plain.correct;
    }
    BenchRow keys{"longest stall, typing " + std::to_string(typed.size()) + " keys",
                  "100,000 lines of " + name(kTypingLanguage),
                  0,
                  median(stalls),
                  median(plainStalls),
                  "ms"};
    keys.maxValue = 50;
    keys.broken = !correct;
    keys.note = std::to_string(repeats) + " runs beside a plain editor: " + spreadOf(stalls) +
                ", plain " + spreadOf(plainStalls) + "; slowest key " + spreadOf(slowest) +
                "; a comment typed opens and closes again; from the first key until every line is "
                "coloured again: " +
                spreadOf(done) + (correct ? "" : "; TEXT NOT TYPED IN OR NOT COLOURED");
    rows.push_back(keys);
    return rows;
}
