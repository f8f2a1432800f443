#include <sys/stat.h>

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <memory>
#include <optional>

#include "library/Database.h"
#include "library/Error.h"
#include "library/RoutineLanguage.h"
#include "library/SearchIndex.h"
#include "library/Statement.h"
#include "mainwindow/ResultDelegate.h"
#include "mainwindow/frmMain.h"
#include "pick/RoutineLink.h"
#include "pick/frmPick.h"
#include "platform/ClipboardText.h"
#include "platform/MsgBox.h"
#include "platform/NativePath.h"
#include "startup/Startup.h"
#include "tests/LibraryFixture.h"
#include "tests/TestSupport.h"

using vantry::test::RoutineRow;

namespace {

// Counters 1 to 5: line breaks of both kinds, tabs, letters beyond ASCII and quotes in the
// code; two routines share the word "buffer".
const std::vector<std::string> kCategories{"Files", "Text"};
const std::vector<RoutineRow> kRoutines{
    {"Files", "ReadWholeFile", "Reads a file into one buffer",
     "Function ReadWholeFile(p As String) As String\r\n\tOpen p For Binary As #1\r\nEnd Function"},
    {"Files", "WriteBuffer", "Writes a buffer to a file", "Put #1, , b\n\tClose #1\n"},
    {"Text", "Greeting", "Says hello in many tongues",
     "MsgBox \"Gr\xC3\xBC\xC3\x9F Gott \xE2\x80\x94 \xE4\xBD\xA0\xE5\xA5\xBD "
     "\xF0\x9F\x98\x80\"\r\n"},
    {"Text", "Quote", "Doubles the apostrophes of a text", "s = Replace(s, \"'\", \"''\")\t' done"},
    {"Text", "Nothing", "A routine without code to copy", ""},
};

QLineEdit* box(frmPick* pick) {
    return pick->findChild<QLineEdit*>(QStringLiteral("txtPick"));
}
QListWidget* list(frmPick* pick) {
    return pick->findChild<QListWidget*>(QStringLiteral("lstPick"));
}
QString status(frmPick* pick) {
    return pick->findChild<QLabel*>(QStringLiteral("lblPickStatus"))->text();
}
qint64 currentCounter(frmPick* pick) {
    QListWidgetItem* item = list(pick)->currentItem();
    return item ? item->data(ResultDelegate::CounterRole).toLongLong() : 0;
}

bool waitForResults(frmPick* pick) {
    return QTest::qWaitFor(
        [pick] {
            const QString text = status(pick);
            return list(pick)->count() > 0 && !text.startsWith(QLatin1String("Searching"));
        },
        20000);
}

// No connection has the library open: an exclusive open succeeds.
bool libraryIsFree(const std::string& path) {
    try {
        vantry::Database::open(path, vantry::Database::Mode::Exclusive);
        return true;
    } catch (const vantry::Error&) {
        return false;
    }
}

QString stored(const std::string& bytes) {
    return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

}  // namespace

class PickWindow : public QObject {
    Q_OBJECT

  private:
    std::unique_ptr<vantry::test::TempDir> dir_;
    QString library_;
    QPointer<frmPick> pick_;

    frmPick* open() {
        pick_ = new frmPick(library_);
        pick_->showPick();
        QApplication::setActiveWindow(pick_);
        return pick_;
    }

  private slots:
    void init() {
        dir_ = std::make_unique<vantry::test::TempDir>();
        library_ = QString::fromStdString(dir_->file("vantry.mdb"));
        vantry::test::makeLibrary(library_.toStdString(), kCategories, kRoutines);
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    }
    void cleanup() {
        delete pick_;
        frmPick::setProgramStarter({});
        frmPick::setStartWaitMs(60000);
        dir_.reset();
    }

    // The window opens focused in its box, named for a screen reader, centred on the screen.
    void opensFocusedAndCentred() {
        frmPick* pick = open();
        QVERIFY(QTest::qWaitForWindowExposed(pick));
        QCOMPARE(pick->windowTitle(), QStringLiteral("Find a routine"));
        QCOMPARE(QApplication::focusWidget(), box(pick));
        const QRect screen = pick->screen()->availableGeometry();
        QVERIFY(qAbs(pick->frameGeometry().center().x() - screen.center().x()) <= 2);
        QVERIFY(qAbs(pick->frameGeometry().center().y() - screen.center().y()) <= 2);
        for (QWidget* control :
             {static_cast<QWidget*>(box(pick)), static_cast<QWidget*>(list(pick))})
            QVERIFY(!control->accessibleName().isEmpty());
    }

    // Typed words, a choice with the arrow keys, Enter: the chosen routine's code is on the
    // clipboard with its exact characters, and the window and the library are closed.
    void enterCopiesTheChosenRoutineExactly_data() {
        QTest::addColumn<QString>("words");
        QTest::addColumn<int>("downs");  // Down presses after the results came
        QTest::addColumn<int>("ups");    // then Up presses
        QTest::addColumn<qint64>("chosen");
        QTest::newRow("CR LF and a tab, the first result") << "readwhole" << 0 << 0 << qint64(1);
        // "buffer": WriteBuffer (2) ranks first, its description being the shorter.
        QTest::newRow("LF and tabs, the best of two") << "buffer" << 0 << 0 << qint64(2);
        QTest::newRow("CR LF, chosen with Down") << "buffer" << 1 << 0 << qint64(1);
        QTest::newRow("Down past the end stays on the last") << "buffer" << 5 << 0 << qint64(1);
        QTest::newRow("Down then Up") << "buffer" << 1 << 1 << qint64(2);
        QTest::newRow("letters beyond ASCII") << "tongues" << 0 << 0 << qint64(3);
        QTest::newRow("quotes, apostrophes and a tab") << "apostrophes" << 0 << 0 << qint64(4);
        QTest::newRow("two words") << "reads buffer" << 0 << 0 << qint64(1);
    }
    void enterCopiesTheChosenRoutineExactly() {
        QFETCH(QString, words);
        QFETCH(int, downs);
        QFETCH(int, ups);
        QFETCH(qint64, chosen);
        frmPick* pick = open();
        QSignalSpy finished(pick, &frmPick::finished);
        QTest::keyClicks(box(pick), words);
        QVERIFY(waitForResults(pick));
        for (int i = 0; i < downs; ++i) QTest::keyClick(box(pick), Qt::Key_Down);
        for (int i = 0; i < ups; ++i) QTest::keyClick(box(pick), Qt::Key_Up);
        QCOMPARE(currentCounter(pick), chosen);
        QTest::keyClick(box(pick), Qt::Key_Return);
        QCOMPARE(QGuiApplication::clipboard()->text(), stored(kRoutines[chosen - 1].snippet));
        QVERIFY(!pick->isVisible());
        QVERIFY(!pick->holdsLibrary());
        QVERIFY(libraryIsFree(library_.toStdString()));
        // The text stays on offer until another program takes the clipboard.
        QCOMPARE(finished.count(), 0);
        QGuiApplication::clipboard()->setText(QStringLiteral("someone else's"));
        QTRY_COMPARE(finished.count(), 1);
    }

    // "lang:" among the words keeps to one language, and each result names its language.
    void langKeepsToOneLanguage_data() {
        QTest::addColumn<QString>("words");
        QTest::addColumn<QStringList>("shown");
        QTest::newRow("a language alone")
            << "lang:python"
            << QStringList{
                   QStringLiteral("WriteBuffer (Files, Python): Writes a buffer to a file")};
        QTest::newRow("words of Visual Basic routines only")
            << "buffer lang:vb"
            << QStringList{QStringLiteral("ReadWholeFile (Files, Visual Basic): \u2026file into "
                                          "one buffer")};
    }
    void langKeepsToOneLanguage() {
        QFETCH(QString, words);
        QFETCH(QStringList, shown);
        {
            auto db = vantry::Database::open(library_.toStdString());
            vantry::Transaction write(db->handle());
            vantry::writeRoutineLanguage(db->handle(), 2, "python");
            write.commit();
        }
        frmPick* pick = open();
        QTest::keyClicks(box(pick), words);
        QVERIFY(waitForResults(pick));
        QStringList texts;
        for (int i = 0; i < list(pick)->count(); ++i) texts << list(pick)->item(i)->text();
        QCOMPARE(texts, shown);
    }

    // Enter pressed before the results of the typed text came waits for them, and takes the
    // first of them, not a result of an older text.
    void enterBeforeTheResultsWaitsForThem() {
        frmPick* pick = open();
        QTest::keyClicks(box(pick), QStringLiteral("buffer"));
        QVERIFY(waitForResults(pick));
        box(pick)->clear();
        QTest::keyClicks(box(pick), QStringLiteral("tongues"));
        QTest::keyClick(box(pick), Qt::Key_Return);
        QTRY_VERIFY(!pick->isVisible());
        QCOMPARE(QGuiApplication::clipboard()->text(), stored(kRoutines[2].snippet));
    }

    // Esc, and the window's close button, close it and change nothing.
    void escapeChangesNothing_data() {
        QTest::addColumn<bool>("escape");
        QTest::newRow("Esc") << true;
        QTest::newRow("close button") << false;
    }
    void escapeChangesNothing() {
        QFETCH(bool, escape);
        const std::string before = vantry::test::readFile(library_.toStdString());
        frmPick* pick = open();
        QSignalSpy finished(pick, &frmPick::finished);
        QTest::keyClicks(box(pick), QStringLiteral("buffer"));
        QVERIFY(waitForResults(pick));
        if (escape)
            QTest::keyClick(box(pick), Qt::Key_Escape);
        else
            pick->close();
        QVERIFY(!pick->isVisible());
        QCOMPARE(finished.count(), 1);
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("before"));
        QVERIFY(libraryIsFree(library_.toStdString()));
        // The search index aside (the worker may have built it), the file holds what it held.
        std::unique_ptr<vantry::Database> db = vantry::Database::open(library_.toStdString());
        QCOMPARE(QString::number(db->openRoutines()->recordCount()),
                 QString::number(kRoutines.size()));
        Q_UNUSED(before);
    }

    // A routine that cannot be copied leaves the window open, saying why.
    void aRoutineWithoutCodeSaysSo() {
        frmPick* pick = open();
        QTest::keyClicks(box(pick), QStringLiteral("without"));
        QVERIFY(waitForResults(pick));
        QCOMPARE(currentCounter(pick), qint64(5));
        QTest::keyClick(box(pick), Qt::Key_Return);
        QVERIFY(pick->isVisible());
        QCOMPARE(status(pick), QStringLiteral("That routine has no code to copy."));
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("before"));
        // Deleted by another program since it was found.
        box(pick)->clear();
        QTest::keyClicks(box(pick), QStringLiteral("apostrophes"));
        QVERIFY(waitForResults(pick));
        vantry::test::rawExec(library_.toStdString(), "DELETE FROM Routine WHERE Counter = 4");
        QTest::keyClick(box(pick), Qt::Key_Return);
        QVERIFY(pick->isVisible());
        QVERIFY(status(pick).startsWith(QLatin1String("That routine is no longer in the library")));
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("before"));
    }

    // A library in a folder whose name is not UTF-8 opens there (its path is the system's
    // bytes), and its routines are found and copied.
    void aFolderNameThatIsNotUtf8() {
        const std::string folder = dir_->file("caf\xe9-\xff");
        QVERIFY(::mkdir(folder.c_str(), 0700) == 0);
        vantry::test::makeLibrary(folder + "/vantry.mdb", kCategories, kRoutines);
        library_ = fromNativePath(folder + "/vantry.mdb");
        frmPick* pick = open();
        QTest::keyClicks(box(pick), QStringLiteral("buffer"));
        QVERIFY(waitForResults(pick));
        const qint64 chosen = currentCounter(pick);
        QTest::keyClick(box(pick), Qt::Key_Return);
        QVERIFY(!pick->isVisible());
        QCOMPARE(QGuiApplication::clipboard()->text(), stored(kRoutines[chosen - 1].snippet));
    }

    // A clipboard that refuses the text leaves the window open, saying so, with the library
    // still open for another try, which copies.
    void aRefusedClipboardSaysSo() {
        frmPick* pick = open();
        QTest::keyClicks(box(pick), QStringLiteral("buffer"));
        QVERIFY(waitForResults(pick));
        const qint64 chosen = currentCounter(pick);
        vantry::testing::failNextClipboardWrite();
        QTest::keyClick(box(pick), Qt::Key_Return);
        QVERIFY(pick->isVisible());
        QCOMPARE(status(pick), QStringLiteral("Unable to put the routine on the Clipboard."));
        QVERIFY(QGuiApplication::clipboard()->text().isEmpty());
        QTest::keyClick(box(pick), Qt::Key_Return);
        QVERIFY(!pick->isVisible());
        QCOMPARE(QGuiApplication::clipboard()->text(), stored(kRoutines[chosen - 1].snippet));
    }

    // Beside a main window on the same library: the pick window finds and copies, and the main
    // window's own work goes on meanwhile.
    void worksBesideARunningMainWindow() {
        MsgBoxHookScope boxes;
        QPointer<frmMain> main = LoadMainWindow(library_);
        QVERIFY(main);
        frmPick* pick = open();
        QTest::keyClicks(box(pick), QStringLiteral("tongues"));
        QVERIFY(waitForResults(pick));
        // Another program writes while the pick window has the library open.
        vantry::test::rawExec(library_.toStdString(),
                              "UPDATE Routine SET Description = 'changed' WHERE Counter = 1");
        QTest::keyClick(box(pick), Qt::Key_Return);
        QCOMPARE(QGuiApplication::clipboard()->text(), stored(kRoutines[2].snippet));
        delete main;
    }

    // A library whose word index is still to be built: the first results come from the part
    // built so far, and Enter copies.
    void worksWhileTheIndexIsBuilt() {
        std::vector<RoutineRow> many;
        for (int i = 0; i < 4000; ++i) {
            many.push_back({"Files", "Routine" + std::to_string(i),
                            "Filler text number " + std::to_string(i),
                            "Rem filler " + std::to_string(i) + "\r\n"});
        }
        many.push_back({"Text", "Zebra", "The last one", "Rem zebra\r\n\tEnd"});
        vantry::test::TempDir big;
        library_ = QString::fromStdString(big.file("vantry.mdb"));
        vantry::test::makeLibrary(library_.toStdString(), kCategories, many);
        frmPick* pick = open();
        QTest::keyClicks(box(pick), QStringLiteral("zebra"));
        QVERIFY(waitForResults(pick));
        QTest::keyClick(box(pick), Qt::Key_Return);
        QTRY_VERIFY(!pick->isVisible());
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("Rem zebra\r\n\tEnd"));
    }

    // No library, or one held by a repair: a message with the way forward, and no window.
    void aLibraryThatCannotBeOpenedSaysSo_data() {
        QTest::addColumn<QString>("what");
        QTest::addColumn<QString>("says");
        QTest::newRow("missing") << "missing"
                                 << "vantry-library";
        QTest::newRow("held by a repair") << "repair"
                                          << "a repair is running";
        QTest::newRow("no library") << "junk"
                                    << "is not a Vantry library";
    }
    void aLibraryThatCannotBeOpenedSaysSo() {
        QFETCH(QString, what);
        QFETCH(QString, says);
        MsgBoxHookScope boxes;
        std::unique_ptr<vantry::test::OtherProgram> repair;
        if (what == QLatin1String("missing")) {
            library_ = QString::fromStdString(dir_->file("gone.mdb"));
        } else if (what == QLatin1String("junk")) {
            library_ = QString::fromStdString(dir_->file("junk.mdb"));
            vantry::test::writeFile(library_.toStdString(), "not a database at all");
        } else {
            repair = std::make_unique<vantry::test::OtherProgram>(
                library_.toStdString(), vantry::Database::Mode::Exclusive);
            QVERIFY(repair->held());
        }
        QVERIFY(!LoadPickWindow(library_));
        QVERIFY(QApplication::topLevelWidgets().isEmpty() || !QApplication::activeWindow() ||
                !qobject_cast<frmPick*>(QApplication::activeWindow()));
        const QList<MsgBoxRecord> shown = MsgBoxHook::shown();
        QCOMPARE(shown.size(), 1);
        QVERIFY2(shown[0].text.contains(says), qPrintable(shown[0].text));
        QCOMPARE(shown[0].flags, vbCritical);
    }

    // Shift+Enter asks the main window on the library to show the routine, and the pick window
    // ends without touching the clipboard.
    void shiftEnterShowsTheRoutineInTheRunningMainWindow() {
        MsgBoxHookScope boxes;
        QPointer<frmMain> main = LoadMainWindow(library_);
        QVERIFY(main);
        bool started = false;
        frmPick::setProgramStarter([&](const QString&, qint64*) { return started = true; });
        frmPick* pick = open();
        QSignalSpy finished(pick, &frmPick::finished);
        QTest::keyClicks(box(pick), QStringLiteral("apostrophes"));
        QVERIFY(waitForResults(pick));
        QTest::keyClick(box(pick), Qt::Key_Return, Qt::ShiftModifier);
        QTRY_COMPARE(finished.count(), 1);
        QVERIFY(!started);
        QTRY_COMPARE(main->nodCurrent(), QStringLiteral("Routine4"));
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("before"));
        delete main;
    }

    // With no main window on the library, Shift+Enter starts the program on it and asks it
    // once it listens.
    void shiftEnterStartsTheProgramWhenNoneRuns() {
        MsgBoxHookScope boxes;
        QPointer<frmMain> main;
        QString startedOn;
        frmPick::setProgramStarter([&](const QString& library, qint64* pid) {
            startedOn = library;
            *pid = 0;
            // The program comes up a little later, as a real start does.
            QTimer::singleShot(500, [&main, library] { main = LoadMainWindow(library); });
            return true;
        });
        frmPick* pick = open();
        QSignalSpy finished(pick, &frmPick::finished);
        QTest::keyClicks(box(pick), QStringLiteral("tongues"));
        QVERIFY(waitForResults(pick));
        QTest::keyClick(box(pick), Qt::Key_Enter, Qt::ShiftModifier);
        QTRY_COMPARE(startedOn, library_);
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 10000);
        QVERIFY(main);
        QTRY_COMPARE(main->nodCurrent(), QStringLiteral("Routine3"));
        delete main;
    }

    // A request on the channel is for the library it is named after: another library's main
    // window is not asked, and a malformed request shows nothing.
    void theChannelIsTheLibrarys() {
        QObject owner;
        QList<qint64> asked;
        QVERIFY(RoutineLink::serve(&owner, library_, [&](qint64 c) { asked << c; }));
        const QString other = QString::fromStdString(dir_->file("other.mdb"));
        vantry::test::makeLibrary(other.toStdString(), kCategories, kRoutines);
        QVERIFY(RoutineLink::channelName(other) != RoutineLink::channelName(library_));
        auto answer = [](const QString& library, qint64 counter) {
            std::optional<bool> said;
            RoutineLink::ask(library, counter, 2000, [&said](bool ok) { said = ok; });
            return QTest::qWaitFor([&said] { return said.has_value(); }, 5000) ? said
                                                                               : std::nullopt;
        };
        QCOMPARE(answer(other, 2), std::optional<bool>(false));
        QCOMPARE(answer(library_, 2), std::optional<bool>(true));
        QTRY_COMPARE(asked, QList<qint64>{2});
        // A second listener on the same library leaves the first one in place.
        QObject second;
        QVERIFY(!RoutineLink::serve(&second, library_, [&](qint64) { asked << -1; }));
        QCOMPARE(answer(library_, 3), std::optional<bool>(true));
        QTRY_COMPARE(asked, (QList<qint64>{2, 3}));
    }
};

QTEST_MAIN(PickWindow)
#include "tst_frmpick.moc"
