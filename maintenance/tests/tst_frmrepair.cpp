/*
 * Drives the repair window through real runs on libraries built in a temporary folder, then checks
 * the stages it emitted, the message boxes recorded, the files left on disk and the return of the
 * main window. A run starts from the main window's Repairdb or straight from frmRepair::start, and
 * runUntilDone then turns the event loop until the sequence ends. On success the window stays open
 * until Ok is clicked; on failure it closes itself. The pause length is global to the program, so
 * init sets it again before each test.
 */
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QAccessible>
#include <QAccessibleInterface>
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <filesystem>

#include "library/Database.h"
#include "library/LibraryFile.h"
#include "maintenance/frmRepair.h"
#include "mainwindow/frmMain.h"
#include "platform/MsgBox.h"
#include "startup/Startup.h"
#include "tests/LibraryFixture.h"
#include "tests/TestSupport.h"

using namespace vantry;
using namespace vantry::test;

namespace {

// Hidden windows do not count, so null means that no main window is on screen, whether it was
// hidden or destroyed. The tests poll this to see the main window go and come back.
frmMain* mainWindow() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* m = qobject_cast<frmMain*>(w); m && m->isVisible())
            return m;
    }
    return nullptr;
}

// The routines the main window's tree shows under its first category, read as it is opened.
int routinesShown(frmMain* window) {
    QAbstractItemModel* model = window->findChild<QTreeView*>("tvwMain")->model();
    const QModelIndex first = model->index(0, 0);
    while (model->canFetchMore(first)) model->fetchMore(first);
    // A model that loads lazily counts just the rows fetched so far, so without the loop above
    // this could fall short of the real number.
    return model->rowCount(first);
}

// Null when no repair window is visible. The window is deleted once it closes, so a pointer from
// here must not be used after Ok is clicked or after a failed run.
frmRepair* repairWindow() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* r = qobject_cast<frmRepair*>(w); r && r->isVisible())
            return r;
    }
    return nullptr;
}

// The windows are gathered first and deleted afterwards. Should deleting one destroy another in
// the list, its QPointer turns null and the delete does nothing.
void deleteWindows() {
    QList<QPointer<QWidget>> windows;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (qobject_cast<frmMain*>(w) || qobject_cast<frmRepair*>(w))
            windows.append(w);
    }
    for (const QPointer<QWidget>& w : windows) delete w.data();
    // A window that closed itself may still be waiting for its posted deletion. Delivering that
    // now keeps it from living on into the next test.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

struct Stage {
    QString status;
    int progress;
};

}  // namespace

class TestRepairWindow : public QObject {
    Q_OBJECT

    std::unique_ptr<TempDir> dir;
    std::unique_ptr<MsgBoxHookScope> hook;
    std::string library;

    // Call this before events get a chance to run the sequence, since stages emitted before the
    // connection are missed. It returns the stages in the order they were emitted.
    QList<Stage> runUntilDone(frmRepair* repair) {
        // After a failure the window closes and is deleted, perhaps before finished_ can be read.
        // The QPointer then becomes null, which counts as done too.
        QPointer<frmRepair> window(repair);
        QList<Stage> stages;
        // The list is a local held by reference, which relies on no stage being emitted after the
        // return. The sequence runs once per window and emits nothing after finished_ is set.
        connect(window, &frmRepair::stageChanged, this, [&stages](const QString& s, int p) {
            stages.append({s, p});
        });
        // On failure the macro executes a plain return, which does not compile in a function that
        // returns a list, hence the void lambda around it. A timeout is still recorded as a
        // failure, but the caller goes on with the stages collected so far.
        [&] { QTRY_VERIFY_WITH_TIMEOUT(!window || window->sequenceFinished(), 20000); }();
        return stages;
    }

  private slots:
    void init() {
        // Several tests open the repair window directly and still expect a main window afterwards,
        // which needs a done handler to be set.
        connectWindows();
        dir = std::make_unique<TempDir>();
        hook = std::make_unique<MsgBoxHookScope>();
        library = LibraryFile(dir->path());
        makeLibrary(library, {"Cat"}, {{"Cat", "One", "d1", "s1"}, {"Cat", "Two", "d2", "s2"}});
        // Four pauses of 0.01 s add about 40 ms to a run instead of 4 s. This also undoes the 1 s
        // that realPausesMakeAtLeastFourSeconds sets.
        frmRepair::setPauseForTesting(0.01f);
    }
    // Windows go first, while the message hook and the library's folder still exist; the folder
    // goes last.
    void cleanup() {
        deleteWindows();
        hook.reset();
        dir.reset();
    }

    void sequenceShowsEachStageThenOnlyOkBringsMainBack() {
        const QString path = QString::fromStdString(library);
        // Leftovers of earlier runs: an old backup is replaced, a temporary file removed.
        writeFile(ProgramFile(dir->path(), kBackupName), "old backup");
        writeFile(ProgramFile(dir->path(), kTemporaryName), "left over");
        // Taken before the repair starts, so comparing the backup with it later proves that the
        // copy was made from the untouched library.
        const std::string before = readFile(library);
        auto* main = new frmMain(path);
        main->show();
        main->Repairdb();
        QTRY_VERIFY(!mainWindow());
        frmRepair* window = repairWindow();
        QVERIFY(window);
        QCOMPARE(window->windowTitle(), QStringLiteral("Repair database"));
        const QList<Stage> stages = runUntilDone(window);
        const QStringList expected = {
            "Opening vantry.mdb for exclusive use", "Making backup of current vantry.mdb",
            "Repairing current vantry.mdb", "Compacting current vantry.mdb",
            "Vantry.mdb repaired and compacted"};
        // Checked before the loop, which uses the same index for both lists.
        QCOMPARE(stages.size(), expected.size());
        const int progress[] = {10, 25, 50, 75};
        for (int i = 0; i < stages.size(); ++i) {
            QCOMPARE(stages[i].status, expected[i]);
            // There are five stages but four values here: the closing stage passes on the bar's
            // current value, 75, and statusAndProgressAreReadable checks that one.
            if (i < 4)
                QCOMPARE(stages[i].progress, progress[i]);
        }
        QVERIFY(window->findChild<QPushButton*>("cmdOkay")->isVisible());
        QVERIFY(!window->findChild<QProgressBar*>("ProgressBar1")->isVisible());
        QCOMPARE(window->findChild<QLabel*>("lblRepair")->text(), expected.last());
        // A notice from the lock step or a report of damage would each have shown a box.
        QVERIFY(MsgBoxHook::shown().isEmpty());
        QCOMPARE(readFile(ProgramFile(dir->path(), kBackupName)), before);
        QVERIFY(!fileExists(ProgramFile(dir->path(), kTemporaryName)));

        // The window waits for the user: closing it does nothing, Esc does nothing.
        window->close();
        QTest::keyClick(window, Qt::Key_Escape);
        // The checks that follow expect nothing to happen, so events get a moment to run in case
        // the close or Esc had an effect.
        QTest::qWait(20);
        QVERIFY(window->isVisible());
        QVERIFY(!mainWindow());
        QTest::mouseClick(window->findChild<QPushButton*>("cmdOkay"), Qt::LeftButton);
        QTRY_VERIFY(mainWindow());
        QCOMPARE(routinesShown(mainWindow()), 2);
    }

    // A library of another name: the stages name it, its backup is named after it, and the
    // main window comes back on it.
    void libraryOfAnyNameIsRepairedUnderItsName() {
        const std::string other = dir->file("my snips.db");
        makeLibrary(other, {"Mine"}, {{"Mine", "Only", "d", "s"}});
        const std::string before = readFile(other);
        frmRepair* window = frmRepair::start(QString::fromStdString(other));
        const QList<Stage> stages = runUntilDone(window);
        QStringList statuses;
        for (const Stage& stage : stages) statuses << stage.status;
        QCOMPARE(
            statuses,
            (QStringList{"Opening my snips.db for exclusive use",
                         "Making backup of current my snips.db", "Repairing current my snips.db",
                         "Compacting current my snips.db", "My snips.db repaired and compacted"}));
        QCOMPARE(readFile(dir->file("my snips.db.bak")), before);
        QVERIFY(!fileExists(dir->file("my snips.db.tmp")));
        // Both libraries share the folder, so a backup under the default name would show that the
        // name was not taken from the library being repaired.
        QVERIFY(!fileExists(ProgramFile(dir->path(), kBackupName)));
        QTest::mouseClick(window->findChild<QPushButton*>("cmdOkay"), Qt::LeftButton);
        QTRY_VERIFY(mainWindow());
        QCOMPARE(mainWindow()->libraryPath(), QString::fromStdString(other));
        QCOMPARE(
            mainWindow()->findChild<QTreeView*>("tvwMain")->model()->index(0, 0).data().toString(),
            QStringLiteral("Mine"));
    }

    // What a screen reader reads at each stage: the status label's own text as its name, and
    // the progress bar's value; at the end the Ok button.
    void statusAndProgressAreReadable() {
        auto* main = new frmMain(QString::fromStdString(library));
        main->show();
        main->Repairdb();
        QTRY_VERIFY(!mainWindow());
        frmRepair* window = repairWindow();
        QVERIFY(window);
        QAccessibleInterface* status =
            QAccessible::queryAccessibleInterface(window->findChild<QLabel*>("lblRepair"));
        QAccessibleInterface* progress =
            QAccessible::queryAccessibleInterface(window->findChild<QProgressBar*>("ProgressBar1"));
        QVERIFY(status && progress);
        QCOMPARE(status->role(), QAccessible::StaticText);
        QCOMPARE(progress->role(), QAccessible::ProgressBar);
        QCOMPARE(progress->text(QAccessible::Name), QStringLiteral("Progress"));
        QVERIFY(progress->valueInterface());
        QCOMPARE(progress->valueInterface()->maximumValue().toInt(), 100);
        QStringList read;
        // The label and bar are set before the signal is emitted, so reading them here gives the
        // values of the stage being announced.
        connect(window, &frmRepair::stageChanged, this, [&](const QString&, int) {
            read << status->text(QAccessible::Name) + QStringLiteral(" | ") +
                        progress->valueInterface()->currentValue().toString();
        });
        runUntilDone(window);
        QCOMPARE(read, (QStringList{"Opening vantry.mdb for exclusive use | 10",
                                    "Making backup of current vantry.mdb | 25",
                                    "Repairing current vantry.mdb | 50",
                                    "Compacting current vantry.mdb | 75",
                                    "Vantry.mdb repaired and compacted | 75"}));
        QAccessibleInterface* ok =
            QAccessible::queryAccessibleInterface(window->findChild<QPushButton*>("cmdOkay"));
        QVERIFY(ok);
        QCOMPARE(ok->role(), QAccessible::Button);
        QCOMPARE(ok->text(QAccessible::Name), QStringLiteral("Ok"));
        QVERIFY(ok->state().focused);
        QVERIFY(progress->state().invisible);
        QAccessibleInterface* dialog = QAccessible::queryAccessibleInterface(window);
        QCOMPARE(dialog->role(), QAccessible::Dialog);
        QCOMPARE(dialog->text(QAccessible::Name), QStringLiteral("Repair database"));
    }

    void libraryInUseStopsAtFirstStageWithNothingChanged() {
        const QString path = QString::fromStdString(library);
        const std::string before = readFile(library);
        // Must outlive the run: the library has to be in use when the sequence tries to lock it.
        OtherProgram other(library);
        frmRepair* window = frmRepair::start(path);
        const QList<Stage> stages = runUntilDone(window);
        // The lock is tried right after the first stage is shown, and an InUse error returns
        // before the backup stage.
        QCOMPARE(stages.size(), 1);
        const QList<MsgBoxRecord> shown = MsgBoxHook::shown();
        QCOMPARE(shown.size(), 1);
        QCOMPARE(
            shown[0].text,
            QStringLiteral(
                "Unable to open database for exclusive use.\r\nAll other users must be logged off!"));
        QCOMPARE(shown[0].title, QStringLiteral("Unable to repair database"));
        QCOMPARE(shown[0].flags, vbCritical);
        QTRY_VERIFY(mainWindow());
        QVERIFY(!repairWindow());
        QCOMPARE(readFile(library), before);
        QVERIFY(!fileExists(ProgramFile(dir->path(), kBackupName)));
    }

    void failureOfALaterStepShowsCompactingFailed() {
        // A library whose compaction target cannot be written: the temporary path is a folder.
        std::filesystem::create_directory(ProgramFile(dir->path(), kTemporaryName));
        // A file inside keeps the folder from being empty, so a plain remove of the leftover path
        // cannot clear it away.
        writeFile(ProgramFile(dir->path(), kTemporaryName) + "/keep", "x");
        const std::string before = readFile(library);
        frmRepair* window = frmRepair::start(QString::fromStdString(library));
        runUntilDone(window);
        const QList<MsgBoxRecord> shown = MsgBoxHook::shown();
        QCOMPARE(shown.size(), 1);
        // The error's number and description depend on the step that failed, so the fixed start
        // and end of the text are checked instead.
        QVERIFY2(shown[0].text.startsWith(QStringLiteral("Error ")), qPrintable(shown[0].text));
        QVERIFY(shown[0].text.endsWith(QStringLiteral("\r\nUnable to compact database.")));
        QCOMPARE(shown[0].title, QStringLiteral("Compacting database failed"));
        QCOMPARE(shown[0].flags, vbCritical);
        QTRY_VERIFY(mainWindow());
        QCOMPARE(readFile(library), before);  // the sound library is as it was
        QCOMPARE(readFile(ProgramFile(dir->path(), kBackupName)), before);  // the backup stays
    }

    void damagedLibraryIsSalvagedAndTheLossReported() {
        std::vector<RoutineRow> rows;
        // At one byte a character, 2000 rows of 1200 characters take some 2,400,000 bytes. The
        // range overwritten below, from 1,228,800 up to 1,269,760, then falls near the middle.
        for (int i = 0; i < 2000; ++i) {
            rows.push_back(
                {"Cat", "R" + std::to_string(i), std::string(400, 'd'), std::string(800, 'c')});
        }
        std::filesystem::remove(library);
        makeLibrary(library, {"Cat"}, rows);
        std::string bytes = readFile(library);
        // Garbage over a run of pages in the middle of the Routine table.
        for (size_t i = 300 * 4096; i < 310 * 4096 && i < bytes.size(); ++i)
            bytes[i] = char(i * 7919 % 251);
        writeFile(library, bytes);
        frmRepair* window = frmRepair::start(QString::fromStdString(library));
        runUntilDone(window);
        const QList<MsgBoxRecord> shown = MsgBoxHook::shown();
        QCOMPARE(shown.size(), 1);
        QCOMPARE(shown[0].title, QStringLiteral("Repair database"));
        QCOMPARE(shown[0].flags, vbExclamation);
        QVERIFY2(shown[0].text.contains(QStringLiteral(" routines and 1 categories.")),
                 qPrintable(shown[0].text));
        QVERIFY(shown[0].text.contains(QStringLiteral("-damaged-")));
        // The damaged original is kept byte for byte; the repaired library loads.
        bool kept = false;
        // The exact name of the kept copy is not known here, so the folder is searched for the
        // marker in it.
        for (const auto& entry : std::filesystem::directory_iterator(dir->path())) {
            if (entry.path().filename().string().find("-damaged-") != std::string::npos) {
                kept = readFile(entry.path().string()) == bytes;
            }
        }
        QVERIFY(kept);
        QTest::mouseClick(window->findChild<QPushButton*>("cmdOkay"), Qt::LeftButton);
        QTRY_VERIFY(mainWindow());
        const int shownRoutines = routinesShown(mainWindow());
        // The 40,960 overwritten bytes equal the text of about 34 rows, so well over 1000 should
        // survive. Staying below 2000 shows that the loss is real and matches the warning.
        QVERIFY(shownRoutines > 1000 && shownRoutines < 2000);
    }

    // The sequence pauses before locking, backing up, repairing and compacting, so 4 × 1 s is the
    // least it can take; the file work comes on top.
    void realPausesMakeAtLeastFourSeconds() {
        frmRepair::setPauseForTesting(1.0f);
        QElapsedTimer clock;
        clock.start();
        frmRepair* window = frmRepair::start(QString::fromStdString(library));
        runUntilDone(window);
        QVERIFY2(clock.elapsed() >= 4000, qPrintable(QString::number(clock.elapsed())));
    }

    void pauseWaitsOnAForwardClockWhileEventsRun() {
        bool fired = false;
        // Due long before the 100 ms pause ends, but it can fire only if Pause lets events run.
        QTimer::singleShot(10, [&] { fired = true; });
        QElapsedTimer clock;
        clock.start();
        frmRepair::Pause(0.1f);
        QVERIFY(clock.elapsed() >= 100);
        QVERIFY(fired);
    }
};

// Creates the application object that widgets need and runs the test slots in order, with init
// before and cleanup after each.
QTEST_MAIN(TestRepairWindow)
#include "tst_frmrepair.moc"
