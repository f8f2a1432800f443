/*
 * Drives a main window over its own small library, changes that library mostly from outside,
 * through raw SQL or the synchroniser, and checks what the tree, the chosen node and the text
 * panes show afterwards. Calling followChanges() directly stands in for the periodic check, so
 * only the case about noticing by itself has to wait. A QSignalSpy on modelReset tells whether the
 * whole tree was read again. Each spy is made after the first click and before the change under
 * test, so its count covers that change alone.
 */
#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <cstdlib>

#include "mainwindow/TextPane.h"
#include "mainwindow/frmMain.h"
#include "mainwindow/tests/EditingSupport.h"
#include "mainwindow/tests/MainWindowFixture.h"
#include "platform/MsgBox.h"
#include "sync/GitProcess.h"
#include "sync/Synchronise.h"
#include "tests/LibraryFixture.h"

using vantry::test::rawExec;
using vantry::test::RoutineRow;

// The window follows what other programs write to its library (another Vantry, the command
// line's synchronisation, the sqlite3 shell), and synchronises the library itself.

namespace {

// Categories 1 Alpha (routines 1 Hello, 2 World) and 2 Beta (routine 3 Sorter).
std::unique_ptr<MainWindowFixture> makeFixture() {
    // Row order gives the counters behind the node keys, so the next routine inserted becomes
    // Routine4, as several cases expect.
    return std::make_unique<MainWindowFixture>(
        std::vector<std::string>{"Alpha", "Beta"},
        std::vector<RoutineRow>{{"Alpha", "Hello", "Says hello", "MsgBox \"Hi\""},
                                {"Alpha", "World", "Greets the world", "Print \"World\""},
                                {"Beta", "Sorter", "Sorts", "Rem sort"}});
}

// Compares by key rather than by index, because a model reset invalidates indexes while a key such
// as Routine1 still names the same row.
QString currentKey(const MainWindowFixture& f) {
    return f.key(f.tree()->currentIndex());
}

// git in these tests sees no configuration of the machine's user.
struct HermeticGit {
    // Must run before the first git process starts, since child processes inherit these variables.
    HermeticGit() {
        ::setenv("HOME", home.path().c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", home.path().c_str(), 1);
        ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    }
    // As a member it is built before the constructor body, so its path is ready for the setenv
    // calls.
    vantry::test::TempDir home;
};

}  // namespace

class FollowChanges : public QObject {
    Q_OBJECT

  private slots:
    void anotherProgramsChangesAppearKeepingTheChosenNode_data();
    void anotherProgramsChangesAppearKeepingTheChosenNode();
    void theShownRoutinesTextsFollowWithoutTheTreeReadAgain();
    void theWindowNoticesByItselfWithinAFewSeconds();
    void anEditIsLeftAloneUntilItEnds();
    void theWindowsOwnWritesReadNothingAgain();
    void synchroniseIsOfferedOnceARepositoryIsSetAndBringsTheChanges();
};

// Qt Test pairs this table with the slot of the same name without _data, so rename both together.
// The values of a row are streamed in the order of the columns.
void FollowChanges::anotherProgramsChangesAppearKeepingTheChosenNode_data() {
    QTest::addColumn<QString>("sql");
    // One string per category in display order, its routines' keys in brackets. Names decide the
    // order, not counters.
    QTest::addColumn<QStringList>("shape");
    QTest::addColumn<QString>("current");  // the node the user is on afterwards
    QTest::addColumn<QString>("shownCode");

    // Added sorts before Hello, so the new Routine4 comes ahead of the chosen Routine1, and a
    // selection kept by row position would land on the wrong node.
    QTest::newRow("a routine added")
        << "INSERT INTO Routine(Category, Routine, Description, Snippet) VALUES('Alpha', 'Added', 'd', 'c')"
        << QStringList{"Category1[Routine4,Routine1,Routine2]", "Category2[Routine3]"} << "Routine1"
        << "MsgBox \"Hi\"";
    QTest::newRow("another routine deleted")
        << "DELETE FROM Routine WHERE Counter = 2"
        << QStringList{"Category1[Routine1]", "Category2[Routine3]"} << "Routine1"
        << "MsgBox \"Hi\"";
    QTest::newRow("a routine renamed")
        << "UPDATE Routine SET Routine = 'Aaa' WHERE Counter = 2"
        << QStringList{"Category1[Routine2,Routine1]", "Category2[Routine3]"} << "Routine1"
        << "MsgBox \"Hi\"";
    // Routines refer to their category by name, so both tables are updated before the window
    // looks. Zeta sorts after Beta, which puts Category1 last with its key unchanged.
    QTest::newRow("the chosen routine's category renamed")
        << "UPDATE Category SET Category = 'Zeta' WHERE Counter = 1; UPDATE Routine SET Category = 'Zeta' "
           "WHERE Category = 'Alpha'"
        << QStringList{"Category2[Routine3]", "Category1[Routine1,Routine2]"} << "Routine1"
        << "MsgBox \"Hi\"";
    // An empty category still appears, with nothing between its brackets.
    QTest::newRow("a category added")
        << "INSERT INTO Category(Category) VALUES('Aardvark')"
        << QStringList{"Category3[]", "Category1[Routine1,Routine2]", "Category2[Routine3]"}
        << "Routine1"
        << "MsgBox \"Hi\"";
    // With the chosen key gone the selection falls back to the parent, and the code pane must be
    // emptied rather than keep the deleted text.
    QTest::newRow("the chosen routine deleted: its category is chosen")
        << "DELETE FROM Routine WHERE Counter = 1"
        << QStringList{"Category1[Routine2]", "Category2[Routine3]"} << "Category1"
        << "";
    // Hello sorts before Sorter, so Routine1 comes first under its new parent and stays chosen
    // there.
    QTest::newRow("the chosen routine moved")
        << "UPDATE Routine SET Category = 'Beta' WHERE Counter = 1"
        << QStringList{"Category1[Routine2]", "Category2[Routine1,Routine3]"} << "Routine1"
        << "MsgBox \"Hi\"";
}

void FollowChanges::anotherProgramsChangesAppearKeepingTheChosenNode() {
    QFETCH(QString, sql);
    QFETCH(QStringList, shape);
    QFETCH(QString, current);
    QFETCH(QString, shownCode);
    auto f = makeFixture();
    f->clickNode(QStringLiteral("Routine1"));
    // Shows that the pane was filled before the change, so the later comparison tests following
    // and not first loading.
    QCOMPARE(f->pane(1)->storedText(), QByteArray("MsgBox \"Hi\""));
    rawExec(f->libraryPath(), sql.toStdString());
    f->window()->followChanges();
    QCOMPARE(f->shape(), shape);
    QCOMPARE(currentKey(*f), current);
    QCOMPARE(QString::fromUtf8(f->pane(1)->storedText()), shownCode);
    // The routine's commands follow what is chosen.
    QCOMPARE(f->menuItem("mnuEditRoutine")->isEnabled(),
             current.startsWith(QLatin1String("Routine")));
}

void FollowChanges::theShownRoutinesTextsFollowWithoutTheTreeReadAgain() {
    auto f = makeFixture();
    f->clickNode(QStringLiteral("Routine3"));
    QSignalSpy resets(f->model(), &QAbstractItemModel::modelReset);
    rawExec(
        f->libraryPath(),
        "UPDATE Routine SET Description = 'Sorts fast', Snippet = 'Rem quick' WHERE Counter = 3");
    f->window()->followChanges();
    // A change to texts alone leaves names and categories as they were, so the panes are refreshed
    // with no reset.
    QCOMPARE(resets.count(), 0);
    QCOMPARE(f->pane(0)->storedText(), QByteArray("Sorts fast"));
    QCOMPARE(f->pane(1)->storedText(), QByteArray("Rem quick"));
    QCOMPARE(currentKey(*f), QStringLiteral("Routine3"));
}

void FollowChanges::theWindowNoticesByItselfWithinAFewSeconds() {
    auto f = makeFixture();
    f->clickNode(QStringLiteral("Routine3"));
    rawExec(
        f->libraryPath(),
        "INSERT INTO Routine(Category, Routine, Description, Snippet) VALUES('Beta', 'Aaa', 'd', 'c')");
    // The change may land just after a check and wait almost a full interval for the next one; the
    // second interval is slack. The macro keeps the event loop running meanwhile.
    QTRY_VERIFY_WITH_TIMEOUT(f->node(QStringLiteral("Routine4")).isValid(),
                             2 * frmMain::kFollowIntervalMs);
    QCOMPARE(currentKey(*f), QStringLiteral("Routine3"));
}

void FollowChanges::anEditIsLeftAloneUntilItEnds() {
    auto f = makeFixture();
    f->clickNode(QStringLiteral("Routine1"));
    f->button("Edit")->trigger();
    QVERIFY(f->window()->blnEditMode());
    QSignalSpy resets(f->model(), &QAbstractItemModel::modelReset);
    rawExec(f->libraryPath(), "UPDATE Routine SET Routine = 'Zed' WHERE Counter = 2");
    f->window()->followChanges();
    QCOMPARE(resets.count(), 0);
    f->button("Stop")->trigger();
    QVERIFY(f->window()->blnViewMode());
    // The change skipped during the edit must still count as unseen: had the earlier call marked
    // it as read, the reset count would stay 0 here.
    f->window()->followChanges();
    QCOMPARE(resets.count(), 1);
    QCOMPARE(f->text(QStringLiteral("Routine2")), QStringLiteral("Zed"));
}

void FollowChanges::theWindowsOwnWritesReadNothingAgain() {
    auto f = makeFixture();
    f->clickNode(QStringLiteral("Category2"));
    QSignalSpy resets(f->model(), &QAbstractItemModel::modelReset);
    f->button("New")->trigger();
    typeText(nameBox(f->window()), QStringLiteral("Fresh"));
    clickIntoAtEnd(f->pane(2));
    typeText(f->pane(2), QStringLiteral("About it"));
    clickIntoAtEnd(f->pane(3));
    typeText(f->pane(3), QStringLiteral("Rem fresh"));
    f->button("Save")->trigger();
    // Ends the entry first, so that a count of zero cannot be put down to an edit in progress.
    f->button("Stop")->trigger();
    f->window()->followChanges();
    QCOMPARE(resets.count(), 0);
    // Present without a reset, so the save itself put the node into the tree.
    QVERIFY(f->node(QStringLiteral("Routine4")).isValid());
}

void FollowChanges::synchroniseIsOfferedOnceARepositoryIsSetAndBringsTheChanges() {
    // Declared first so that it is destroyed last, after the window and every git run.
    const HermeticGit hermetic;
    auto f = makeFixture();
    QAction* synchronise = f->menuItem("mnuSynchronise");
    f->window()->followChanges();
    QVERIFY(!synchronise->isEnabled());
    const std::string repository = (f->folder() + QStringLiteral("/routines.git")).toStdString();
    // Bare, so it has no checked-out branch that would refuse a push.
    QCOMPARE(vantry::sync::GitProcess::run({"init", "--quiet", "--bare", repository}).status, 0);
    // The command line synchronises the library once: from then on the window offers it.
    vantry::sync::synchronise(f->libraryPath(), repository);
    f->window()->followChanges();
    QVERIFY(synchronise->isEnabled());

    // Another machine adds a routine and sends it.
    const std::string other = (f->folder() + QStringLiteral("/other.mdb")).toStdString();
    // Leaves a library at this path holding the shared routines, which the insert below needs.
    vantry::sync::synchronise(other, repository);
    rawExec(
        other,
        "INSERT INTO Routine(Category, Routine, Description, Snippet) VALUES('Beta', 'Merge', 'd', 'Rem merge')");
    // No repository is given, so the one set by the previous call is used.
    vantry::sync::synchronise(other, std::nullopt);
    f->window()->followChanges();

    f->clickNode(QStringLiteral("Routine3"));
    // Empties the record of messages, so the count below covers only what the synchronisation
    // shows.
    f->takeMessages();
    synchronise->trigger();
    const QList<MsgBoxRecord> shown = f->takeMessages();
    QCOMPARE(shown.size(), 1);
    QCOMPARE(shown[0].title, QStringLiteral("Synchronise"));
    QVERIFY2(shown[0].text.contains(QStringLiteral("This library: 1 routine added.")),
             qPrintable(shown[0].text));
    QCOMPARE(shown[0].flags, vbInformation);
    QVERIFY(f->node(QStringLiteral("Routine4")).isValid());
    QCOMPARE(f->text(QStringLiteral("Routine4")), QStringLiteral("Merge"));
    // Merge sorts ahead of Sorter, so the chosen node has moved down a row and must be found again
    // by key.
    QCOMPARE(currentKey(*f), QStringLiteral("Routine3"));

    // In new mode there is nothing to synchronise.
    f->button("New")->trigger();
    QVERIFY(!synchronise->isEnabled());
}

// Supplies main() and the application object that widgets need. The moc include below is required
// because the Q_OBJECT class is defined in a source file.
QTEST_MAIN(FollowChanges)
#include "tst_followchanges.moc"
