// SIGTERM, SIGHUP and SIGINT during an edit, sent to a real program: it ends as it does at the
// end of the desktop session, after keeping the unsaved edit in the library, and the next start
// offers it back.

#include <signal.h>

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QProcess>
#include <QTest>
#include <QTimer>
#include <cstdio>

#include "library/Database.h"
#include "library/Draft.h"
#include "library/LibraryFile.h"
#include "mainwindow/TextPane.h"
#include "mainwindow/frmMain.h"
#include "mainwindow/tests/EditingSupport.h"
#include "mainwindow/tests/MainWindowFixture.h"
#include "platform/EndSignals.h"
#include "platform/MsgBox.h"
#include "reliability/support/Figures.h"

namespace {

const char kChildOption[] = "--edit-and-wait";

// What the child's window is doing when the signal comes: an edit of routine 1 typed into, a new
// routine in category 1 typed into, an edit of routine 1 with nothing typed, or browsing.
void beginEdit(MainWindowFixture& f, const QString& what) {
    if (what == QLatin1String("new")) {
        f.clickNode(QStringLiteral("Category1"));
        f.button("New")->trigger();
        QTest::mouseClick(nameBox(f.window()), Qt::LeftButton);
        typeText(nameBox(f.window()), QStringLiteral("Fresh"));
    } else {
        f.clickNode(QStringLiteral("Routine1"));
        if (what == QLatin1String("browse"))
            return;
        f.button("Edit")->trigger();
        if (what == QLatin1String("untouched"))
            return;
    }
    clickTab(f.window(), 0);
    clickIntoAtEnd(f.pane(2));
    typeText(f.pane(2), QStringLiteral(" and more"));
}

// The child: a window on the library doing what the test asks, then nothing but the event loop
// until a signal ends it. The window is made from inside the event loop, as the program makes
// its own (from the splash's timer).
int runChild(int argc, char** argv, const std::string& library, const QString& what) {
    QApplication app(argc, argv);
    EndSignals::install();
    std::unique_ptr<MainWindowFixture> window;
    QTimer::singleShot(0, [&] {
        window = std::make_unique<MainWindowFixture>(MainWindowFixture::ExistingLibrary{library});
        beginEdit(*window, what);
        std::printf("ready\n");
        std::fflush(stdout);
    });
    return app.exec();
}

}  // namespace

class EndSignalsTest : public QObject {
    Q_OBJECT

  private slots:
    void anEditSurvivesTheSignalThatEndsTheProgram_data();
    void anEditSurvivesTheSignalThatEndsTheProgram();
    void aDraftNotWantedIsDropped();
    void cleanupTestCase();

  private:
    // For the table of faults in docs/reliability.md: the signals sent, those that held, the
    // routines changed or kept edits lost, and the libraries left with a journal.
    vantry::reliability::OutsideFault fault_;
};

void EndSignalsTest::anEditSurvivesTheSignalThatEndsTheProgram_data() {
    QTest::addColumn<int>("signal");
    QTest::addColumn<QString>("what");
    QTest::addColumn<int>("ignored");  // a signal the child is started ignoring (0: none)
    QTest::addColumn<bool>("kept");
    QTest::newRow("SIGTERM, an edit") << SIGTERM << "edit" << 0 << true;
    QTest::newRow("SIGHUP, an edit") << SIGHUP << "edit" << 0 << true;
    QTest::newRow("SIGINT, an edit") << SIGINT << "edit" << 0 << true;
    QTest::newRow("SIGTERM, a new routine") << SIGTERM << "new" << 0 << true;
    QTest::newRow("SIGTERM, an edit with nothing typed") << SIGTERM << "untouched" << 0 << false;
    QTest::newRow("SIGTERM, browsing") << SIGTERM << "browse" << 0 << false;
    QTest::newRow("SIGHUP ignored from the start (nohup), then SIGTERM")
        << SIGTERM << "edit" << SIGHUP << true;
}

void EndSignalsTest::anEditSurvivesTheSignalThatEndsTheProgram() {
    QFETCH(int, signal);
    QFETCH(QString, what);
    QFETCH(int, ignored);
    QFETCH(bool, kept);
    const bool newRoutine = what == QLatin1String("new");
    ++fault_.tried;
    vantry::test::TempDir dir;
    const std::string library = vantry::LibraryFile(dir.path());
    vantry::test::makeLibrary(library, {"Alpha"}, {{"Alpha", "Hello", "Says hello", "MsgBox 1"}});
    QProcess child;
    child.setProcessChannelMode(QProcess::SeparateChannels);
    if (ignored != 0)
        child.setChildProcessModifier([ignored] { ::signal(ignored, SIG_IGN); });
    child.start(QCoreApplication::applicationFilePath(),
                {QString::fromLatin1(kChildOption), QString::fromStdString(library), what});
    QByteArray out;
    while (!out.contains("ready") && child.waitForReadyRead(30000))
        out += child.readAllStandardOutput();
    QVERIFY2(out.contains("ready"), child.readAllStandardError().constData());
    if (ignored != 0) {
        // The ignored signal changes nothing: the program goes on, and keeps nothing yet.
        ::kill(static_cast<pid_t>(child.processId()), ignored);
        QVERIFY(!child.waitForFinished(1000));
        QCOMPARE(countRows(library, "VantryDraft"), -1LL);  // no such table
    }
    ::kill(static_cast<pid_t>(child.processId()), signal);
    QVERIFY(child.waitForFinished(30000));
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 0);
    fault_.filesChanged += vantry::test::fileExists(library + "-journal");
    QVERIFY(!vantry::test::fileExists(library + "-journal"));
    QVERIFY2(libraryIsFree(library), "the library is still open");
    fault_.rowsLost +=
        countRows(library, "Routine") != 1 || readRoutine(library, 1).description != "Says hello";
    {
        auto db = vantry::Database::open(library, vantry::Database::Mode::ReadOnly);
        const std::optional<vantry::Draft> draft = vantry::newestDraft(db->handle());
        fault_.rowsLost += kept && !draft;
        QCOMPARE(draft.has_value(), kept);
        if (draft) {
            QCOMPARE(draft->description.textOrEmpty(),
                     std::string(newRoutine ? " and more" : "Says hello and more"));
            QCOMPARE(draft->base.routine, newRoutine ? 0LL : 1LL);
        }
    }
    // Nothing was saved to the routines.
    QCOMPARE(countRows(library, "Routine"), 1LL);
    QCOMPARE(readRoutine(library, 1).description, std::string("Says hello"));
    // The next start offers a kept edit; Yes brings it back where it was, and Save saves it.
    MainWindowFixture f(MainWindowFixture::ExistingLibrary{library, false, {vbYes}});
    if (!kept) {
        QCoreApplication::processEvents();
        QVERIFY(f.takeMessages().isEmpty());
        QVERIFY(f.window()->blnViewMode());
        ++fault_.held;
        return;
    }
    QTRY_VERIFY(!f.window()->blnViewMode());
    const QList<MsgBoxRecord> shown = f.takeMessages();
    QCOMPARE(shown.size(), 1);
    QCOMPARE(shown[0].text, QStringLiteral("An unsaved edit of ") +
                                (newRoutine ? "Fresh" : "Hello") +
                                QStringLiteral(" was kept when Vantry was closed. Restore it?"));
    QCOMPARE(f.window()->blnEditMode(), !newRoutine);
    QCOMPARE(f.window()->treeModel()->node(f.tree()->currentIndex()).key(),
             std::string(newRoutine ? "Category1" : "Routine1"));
    QCOMPARE(f.pane(2)->storedText(), QByteArray(newRoutine ? " and more" : "Says hello and more"));
    QCOMPARE(nameBox(f.window())->text(),
             newRoutine ? QStringLiteral("Fresh") : QStringLiteral("Hello"));
    QCOMPARE(countRows(library, "VantryDraft"), 0LL);
    clickTab(f.window(), 1);
    clickIntoAtEnd(f.pane(3));
    typeText(f.pane(3), QStringLiteral("!"));
    f.button("Save")->trigger();
    const QList<MsgBoxRecord> saved = f.takeMessages();
    QCOMPARE(saved.size(), 1);
    QCOMPARE(saved[0].title, QStringLiteral("Code saved"));
    const StoredRoutine row = readRoutine(library, newRoutine ? 2 : 1);
    QCOMPARE(row.description, std::string(newRoutine ? " and more" : "Says hello and more"));
    QCOMPARE(row.snippet, std::string(newRoutine ? "!" : "MsgBox 1!"));
    ++fault_.held;
}

// No to the offer: the draft is dropped, and the window browses as ever.
void EndSignalsTest::aDraftNotWantedIsDropped() {
    vantry::test::TempDir dir;
    const std::string library = vantry::LibraryFile(dir.path());
    vantry::test::makeLibrary(library, {"Alpha"}, {{"Alpha", "Hello", "Says hello", "MsgBox 1"}});
    {
        auto db = vantry::Database::open(library);
        vantry::Draft draft;
        draft.base = vantry::editBaseOf(db->handle(), 1, 1);
        draft.name = vantry::Value("Hello");
        draft.description = vantry::Value("typed");
        draft.code = vantry::Value("MsgBox 1");
        vantry::keepDraft(*db, draft);
        QVERIFY(vantry::newestDraft(db->handle()).has_value());
    }
    MainWindowFixture f(MainWindowFixture::ExistingLibrary{library, false, {vbNo}});
    QTRY_VERIFY(!MsgBoxHook::shown().isEmpty());
    QCOMPARE(f.takeMessages().size(), 1);
    QVERIFY(f.window()->blnViewMode());
    QCOMPARE(countRows(library, "VantryDraft"), 0LL);
    QCOMPARE(readRoutine(library, 1).description, std::string("Says hello"));
}

void EndSignalsTest::cleanupTestCase() {
    fault_.name = "signals during an edit";
    fault_.what =
        "SIGTERM, SIGHUP and SIGINT sent to the real program during an edit typed into, a "
        "new routine typed into, an edit with nothing typed and while browsing, and SIGTERM "
        "after a SIGHUP the program was started ignoring: it must end by itself (status 0), "
        "the library closed and no routine changed, a typed edit kept, offered back at the "
        "next start and saved from there";
    fault_.write();
}

int main(int argc, char** argv) {
    if (argc == 4 && qstrcmp(argv[1], kChildOption) == 0)
        return runChild(argc, argv, argv[2], QString::fromLatin1(argv[3]));
    QApplication app(argc, argv);
    EndSignalsTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_end_signals.moc"
