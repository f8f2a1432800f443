// Two main windows of the program on one library: an edit saved in one never silently undoes
// the other's save, and each window's Ctrl+Z takes back its own last delete only.

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QTest>

#include "mainwindow/TextPane.h"
#include "mainwindow/frmMain.h"
#include "mainwindow/tests/EditingSupport.h"
#include "mainwindow/tests/MainWindowFixture.h"
#include "platform/MsgBox.h"

using vantry::test::RoutineRow;

namespace {

const std::vector<std::string> kCategories{"Alpha", "Beta"};
const std::vector<RoutineRow> kRoutines{{"Alpha", "Hello", "Says hello", "MsgBox \"Hi\""},
                                        {"Beta", "Gamma", "Third letter", "Dim g As Long"},
                                        {"Alpha", "Zed", "Last one", "Rem z"}};

void activate(MainWindowFixture& f) {
    f.window()->activateWindow();
    QApplication::setActiveWindow(f.window());
}

}  // namespace

class TwoWindowsTest : public QObject {
    Q_OBJECT

  private slots:
    void aSaveInOneWindowIsNotUndoneByTheOther_data();
    void aSaveInOneWindowIsNotUndoneByTheOther();
    void eachWindowTakesBackItsOwnDelete();
};

void TwoWindowsTest::aSaveInOneWindowIsNotUndoneByTheOther_data() {
    QTest::addColumn<int>("answer");
    QTest::addColumn<QString>("gamma");  // routine 2's name and code afterwards
    QTest::addColumn<QString>("added");  // the name and code of a routine the save added
    QTest::newRow("Yes: over the other save") << vbYes << "Gamma2|Dim g As Long"
                                              << "";
    QTest::newRow("No: as a new routine") << vbNo << "Gamma|Dim b As Byte"
                                          << "Gamma2|Dim g As Long";
    QTest::newRow("Cancel: go on editing") << vbCancel << "Gamma|Dim b As Byte"
                                           << "";
}

// Window A edits routine 2; window B edits it too and saves new code; A changes only the name
// and saves: A is asked, and B's code is lost only when A says Yes.
void TwoWindowsTest::aSaveInOneWindowIsNotUndoneByTheOther() {
    QFETCH(int, answer);
    QFETCH(QString, gamma);
    QFETCH(QString, added);
    MainWindowFixture a(kCategories, kRoutines);
    MainWindowFixture b(MainWindowFixture::ExistingLibrary{a.libraryPath(), true});
    activate(a);
    a.clickNode(QStringLiteral("Routine2"));
    a.button("Edit")->trigger();
    activate(b);
    b.clickNode(QStringLiteral("Routine2"));
    b.button("Edit")->trigger();
    clickTab(b.window(), 1);
    replaceAllByTyping(b.pane(3), QStringLiteral("Dim b As Byte"));
    b.button("Save")->trigger();
    QCOMPARE(a.takeMessages().size(), 1);  // B's "Code saved"
    QCOMPARE(QString::fromStdString(readRoutine(a.libraryPath(), 2).snippet),
             QStringLiteral("Dim b As Byte"));

    activate(a);
    QTest::mouseClick(nameBox(a.window()), Qt::LeftButton);
    QTest::keyClick(nameBox(a.window()), Qt::Key_End);
    typeText(nameBox(a.window()), QStringLiteral("2"));
    MsgBoxHook::queueAnswer(answer);
    a.button("Save")->trigger();
    const QList<MsgBoxRecord> shown = a.takeMessages();
    QVERIFY(!shown.isEmpty());
    QCOMPARE(shown[0].title, QStringLiteral("Routine changed elsewhere"));
    QVERIFY(shown[0].text.startsWith(
        QStringLiteral("The routine Gamma was changed by another window or program")));
    const StoredRoutine row = readRoutine(a.libraryPath(), 2);
    QCOMPARE(QString::fromStdString(row.routine + "|" + row.snippet), gamma);
    const StoredRoutine made = readRoutine(a.libraryPath(), 4);
    QCOMPARE(made.exists ? QString::fromStdString(made.routine + "|" + made.snippet) : QString(),
             added);
    if (answer == vbCancel) {
        QCOMPARE(shown.size(), 1);
        QVERIFY(a.window()->blnEditMode());
        QCOMPARE(nameBox(a.window())->text(), QStringLiteral("Gamma2"));
    } else {
        QCOMPARE(shown.size(), 2);
        QCOMPARE(shown[1].title, QStringLiteral("Code saved"));
        QVERIFY(a.window()->blnViewMode());
        if (answer == vbNo)
            QVERIFY(a.node(QStringLiteral("Routine4")).isValid());
    }
}

// A deletes routine 2, B deletes routine 3, A presses Ctrl+Z: routine 2 comes back, and B can
// still take back routine 3.
void TwoWindowsTest::eachWindowTakesBackItsOwnDelete() {
    MainWindowFixture a(kCategories, kRoutines);
    MainWindowFixture b(MainWindowFixture::ExistingLibrary{a.libraryPath(), true});
    activate(a);
    a.clickNode(QStringLiteral("Routine2"));
    MsgBoxHook::queueAnswer(vbYes);
    a.menuItem("mnuDeleteRoutine")->trigger();
    activate(b);
    b.clickNode(QStringLiteral("Routine3"));
    MsgBoxHook::queueAnswer(vbYes);
    b.menuItem("mnuDeleteRoutine")->trigger();
    a.takeMessages();
    QVERIFY(!readRoutine(a.libraryPath(), 2).exists);
    QVERIFY(!readRoutine(a.libraryPath(), 3).exists);

    activate(a);
    QVERIFY(a.menuItem("mnuUndoDelete")->isEnabled());
    a.clickNode(QStringLiteral("Routine1"));
    a.pressKey(Qt::Key_Z, Qt::ControlModifier);
    QVERIFY(readRoutine(a.libraryPath(), 2).exists);
    QVERIFY(!readRoutine(a.libraryPath(), 3).exists);
    QVERIFY(a.node(QStringLiteral("Routine2")).isValid());
    QVERIFY(!a.menuItem("mnuUndoDelete")->isEnabled());
    QVERIFY(a.takeMessages().isEmpty());

    activate(b);
    QVERIFY(b.menuItem("mnuUndoDelete")->isEnabled());
    b.menuItem("mnuUndoDelete")->trigger();
    QVERIFY(readRoutine(a.libraryPath(), 3).exists);
    QVERIFY(b.node(QStringLiteral("Routine3")).isValid());
}

QTEST_MAIN(TwoWindowsTest)
#include "tst_two_windows.moc"
