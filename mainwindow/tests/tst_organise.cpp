/*
 * Checks the commands that rename and delete categories, move routines and undo a delete, and the
 * name order of the tree, through the window and against the library file it writes. A test builds
 * its own fixture, usually chooses a node, queues an answer where the command will ask for one,
 * and gives the command by menu, button, key, drag or direct call. It then looks at the messages,
 * the tree and the stored rows. Where nothing may change, or an undo must bring everything back, a
 * dump of both tables from before is compared with one from after. Routines are tied to categories
 * by the stored name, which many of the cases turn on.
 */
#include <sqlite3.h>

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QTest>

#include "mainwindow/TextPane.h"
#include "mainwindow/frmMain.h"
#include "mainwindow/tests/MainWindowFixture.h"
#include "platform/InputBox.h"
#include "platform/MsgBox.h"

using vantry::test::RoutineRow;

namespace {

// Categories: 1 Alpha, 2 Beta, 3 Empty. Routines: 1 Hello and 2 World under Alpha, 3 Gamma
// under Beta.
const std::vector<std::string> kCategories{"Alpha", "Beta", "Empty"};
// The order matters: a routine's counter is its position counted from 1, so Routine3 is
// kRoutines[2]. moveByDrag relies on this to look up the expected code.
const std::vector<RoutineRow> kRoutines{{"Alpha", "Hello", "Says hello", "MsgBox \"Hi\""},
                                        {"Alpha", "World", "The world", "Rem world"},
                                        {"Beta", "Gamma", "Third letter", "Dim g As Long"}};

// Every row of both tables, each value quoted with its type, in counter order.
QByteArray dump(const std::string& path) {
    // A separate read-only connection cannot alter the file, and it sees only what the window has
    // committed, not changes still open in a transaction.
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    QByteArray out;
    // quote() writes a value as an SQL literal, so NULL, an empty text and a blob stay distinct
    // and a NULL does not come back as a null pointer. The three '' pad the category query to five
    // columns, so that one loop can print both tables.
    for (const char* sql :
         {"SELECT Counter, quote(Category), '', '', '' FROM Category ORDER BY Counter",
          "SELECT Counter, quote(Category), quote(Routine), quote(Description), "
          "quote(Snippet) FROM Routine ORDER BY Counter"}) {
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
        while (sqlite3_step(st) == SQLITE_ROW) {
            for (int c = 0; c < 5; ++c)
                out += reinterpret_cast<const char*>(sqlite3_column_text(st, c)) + QByteArray("|");
            out += '\n';
        }
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return out;
}

// Gives the captions in the order shown, so one comparison covers both which routines a category
// holds and how they are sorted.
QStringList texts(const MainWindowFixture& f, const QModelIndex& parent) {
    f.readAll();
    QStringList out;
    for (int i = 0; i < f.model()->rowCount(parent); ++i)
        out << f.model()->index(i, 0, parent).data().toString();
    return out;
}

// An invalid index stands for the root of the model, so without a parent this lists the
// categories. Keys stay with their rows when a name changes, which lets a test follow a renamed
// category to its new place.
QStringList keys(const MainWindowFixture& f, const QModelIndex& parent = {}) {
    f.readAll();
    QStringList out;
    for (int i = 0; i < f.model()->rowCount(parent); ++i)
        out << f.key(f.model()->index(i, 0, parent));
    return out;
}

// Serves as the failure text of QVERIFY2. The conditions it goes with join several comparisons, so
// the recorded text, flags and title are needed to see which one did not hold.
QString describe(const QList<MsgBoxRecord>& shown) {
    QStringList parts;
    for (const MsgBoxRecord& r : shown)
        parts << QStringLiteral("{%1 | %2 | %3}").arg(r.text).arg(r.flags).arg(r.title);
    return parts.join(QStringLiteral(", "));
}

// The routine's Category as stored.
QByteArray filedUnder(const MainWindowFixture& f, long long counter) {
    // The row holds the category's name itself, so this tells whether a rename or a move reached
    // the file and not just the tree.
    return QByteArray::fromStdString(readRoutine(f.libraryPath(), counter).category);
}

// Drags with the left button held from one node to another, as a user does.
void drag(MainWindowFixture& f, const QModelIndex& from, const QModelIndex& to) {
    // visualRect() gives viewport coordinates, so the events go to the viewport and not to the
    // tree. Both nodes have to be on show, because the rectangle is empty for a row inside a
    // collapsed parent.
    QWidget* viewport = f.tree()->viewport();
    const QPoint start = f.tree()->visualRect(from).center();
    const QPoint end = f.tree()->visualRect(to).center();
    QTest::mousePress(viewport, Qt::LeftButton, {}, start);
    // The pointer travels in quarters, as a view starts a drag only after some movement with the
    // button held. For a target 40 pixels below, the offsets are 10, 20, 30 and 40; multiplying
    // before dividing makes the last one land exactly on the end point.
    for (int step = 1; step <= 4; ++step)
        QTest::mouseMove(viewport, start + (end - start) * step / 4);
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, end);
}

}  // namespace

// Qt Test runs the private slots as tests. A slot ending in _data fills the table for the slot of
// the same name, which then runs once per row with the values read by QFETCH.
class TestOrganise : public QObject {
    Q_OBJECT
  private slots:
    void renameCategory_data();
    void renameCategory();
    void renameChangesNothing_data();
    void renameChangesNothing();
    void renameToTakenName_data();
    void renameToTakenName();
    void renameManyRoutines();
    void deleteCategory_data();
    void deleteCategory();
    void moveByCommand();
    void moveByDrag_data();
    void moveByDrag();
    void undoDeletedRoutine();
    void undoDeletedCategory();
    void undoAfterCrash();
    void nameOrder_data();
    void nameOrder();
    void refusals_data();
    void refusals();
    void sharedNameKeepsRoutines();
};

void TestOrganise::renameCategory_data() {
    QTest::addColumn<QString>("key");  // how the command is given
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QStringList>("order");  // root nodes afterwards
    // Zeta sorts after Beta and Empty, so the renamed Category1 goes last. The keys themselves do
    // not change, only their order.
    const QStringList moved{"Category2", "Category3", "Category1"};
    const QStringList stays{"Category1", "Category2", "Category3"};
    QTest::newRow("menu") << "menu"
                          << "Zeta" << moved;
    QTest::newRow("F2 in the tree") << "F2"
                                    << "Zeta" << moved;
    // Both kinds of quote have to arrive in the library as typed, since the test compares the
    // stored name with the answer.
    QTest::newRow("apostrophe and quotes")
        << "menu"
        << "O'Brien's \"best\"" << QStringList{"Category2", "Category3", "Category1"};
    // The new name differs from the old one only in case. This is no clash, as the only category
    // it matches is the one being renamed.
    QTest::newRow("case only") << "menu"
                               << "ALPHA" << stays;
    // Compared by character code, a small "a" would sort after the capital "B" of Beta; with case
    // folded, aardvark stays first.
    QTest::newRow("before all, letter case folded") << "menu"
                                                    << "aardvark" << stays;
    // Cat belongs after Beta and before Empty, so the node has to land in the middle and not just
    // at an end.
    QTest::newRow("between") << "menu"
                             << "Cat" << QStringList{"Category2", "Category1", "Category3"};
}

void TestOrganise::renameCategory() {
    QFETCH(QString, key);
    QFETCH(QString, answer);
    QFETCH(QStringList, order);
    MainWindowFixture f(kCategories, kRoutines);
    InputBoxHookScope inputs;
    f.clickNode(QStringLiteral("Category1"));
    f.takeMessages();
    // The command asks while it runs, so the answer has to be waiting before the key or the menu
    // item is used.
    InputBoxHook::queueAnswer(answer);
    if (key == QLatin1String("F2"))
        QTest::keyClick(f.tree(), Qt::Key_F2);
    else
        f.menuItem("mnuRenameCategory")->trigger();

    // The prompt offers the current name as its default text, so that a small correction does not
    // need the whole name typed again.
    const QList<InputBoxRecord> asked = InputBoxHook::shown();
    QCOMPARE(asked.size(), 1);
    QCOMPARE(asked[0].prompt, QStringLiteral("Enter the new name of the category"));
    QCOMPARE(asked[0].title, QStringLiteral("Rename category"));
    QCOMPARE(asked[0].defaultText, QStringLiteral("Alpha"));
    QVERIFY2(f.takeMessages().isEmpty(), "no message");
    // Routines 1 and 2 hold the category's name in their own rows, so the rename has to rewrite
    // them too; otherwise they would no longer match their category. Routine 3, under Beta, must
    // stay as it is.
    for (long long routine : {1, 2}) QCOMPARE(filedUnder(f, routine), answer.toUtf8());
    QCOMPARE(filedUnder(f, 3), QByteArray("Beta"));
    // The node is looked up by key after the rename, as an index taken earlier need not survive a
    // change to the model.
    const QModelIndex node = f.node(QStringLiteral("Category1"));
    QCOMPARE(node.data().toString(), answer);
    QCOMPARE(texts(f, node), (QStringList{"Hello", "World"}));
    QCOMPARE(keys(f), order);
    // The renamed node stays selected and chosen even where it moved to another place, so the next
    // command still acts on the same category.
    QCOMPARE(f.tree()->currentIndex(), node);
    QCOMPARE(f.window()->nodCurrent(), QStringLiteral("Category1"));
}

void TestOrganise::renameChangesNothing_data() {
    QTest::addColumn<bool>("cancel");
    QTest::addColumn<QString>("answer");
    // Cancel, an empty answer and the unchanged name all end silently. The last one must not be
    // reported as a name already taken, although a category of that name exists.
    QTest::newRow("cancel") << true << "";
    QTest::newRow("empty") << false << "";
    QTest::newRow("the same name") << false << "Alpha";
}

void TestOrganise::renameChangesNothing() {
    QFETCH(bool, cancel);
    QFETCH(QString, answer);
    MainWindowFixture f(kCategories, kRoutines);
    InputBoxHookScope inputs;
    f.clickNode(QStringLiteral("Category1"));
    f.takeMessages();
    // Taken after the click, so that the comparison covers the rename command alone.
    const QByteArray before = dump(f.libraryPath());
    if (cancel)
        InputBoxHook::queueCancel();
    else
        InputBoxHook::queueAnswer(answer);
    f.menuItem("mnuRenameCategory")->trigger();
    QCOMPARE(InputBoxHook::shown().size(), 1);
    QVERIFY2(f.takeMessages().isEmpty(), "no message");
    QCOMPARE(dump(f.libraryPath()), before);
    QCOMPARE(f.text(QStringLiteral("Category1")), QStringLiteral("Alpha"));
}

void TestOrganise::renameToTakenName_data() {
    QTest::addColumn<QString>("answer");
    QTest::newRow("same name") << "Beta";
    // Names are matched without regard to case, so bETA clashes with Beta just as the exact name
    // does.
    QTest::newRow("same but for case") << "bETA";
}

void TestOrganise::renameToTakenName() {
    QFETCH(QString, answer);
    MainWindowFixture f(kCategories, kRoutines);
    InputBoxHookScope inputs;
    f.clickNode(QStringLiteral("Category1"));
    f.takeMessages();
    const QByteArray before = dump(f.libraryPath());
    InputBoxHook::queueAnswer(answer);
    f.menuItem("mnuRenameCategory")->trigger();
    const QList<MsgBoxRecord> shown = f.takeMessages();
    // The message repeats the name as it was typed, so the second row expects "bETA" in it and not
    // the stored "Beta".
    QVERIFY2(shown.size() == 1 &&
                 shown[0].text == QStringLiteral("There is already a category named ") + answer +
                                      QStringLiteral(".\r\nPlease enter another name.") &&
                 shown[0].flags == vbExclamation &&
                 shown[0].title == QStringLiteral("Rename category"),
             qPrintable(describe(shown)));
    // The refusal has to come before anything is written: neither the category nor its routines
    // may carry the new name.
    QCOMPARE(dump(f.libraryPath()), before);
    QCOMPARE(f.text(QStringLiteral("Category1")), QStringLiteral("Alpha"));
    QCOMPARE(keys(f), (QStringList{"Category1", "Category2", "Category3"}));
}

void TestOrganise::renameManyRoutines() {
    std::vector<RoutineRow> routines;
    // Every third routine, from i = 0, is filed under "BIG" and the others under "Big", which
    // gives 167 and 333 rows. All belong to Category1, so the rename has to find them without
    // regard to case.
    for (int i = 0; i < 500; ++i)
        routines.push_back({i % 3 ? "Big" : "BIG", "R" + std::to_string(1000 + i), "d", "c"});
    routines.push_back({"Other", "Stays", "d", "c"});
    MainWindowFixture f({"Big", "Other"}, routines);
    InputBoxHookScope inputs;
    f.clickNode(QStringLiteral("Category1"));
    InputBoxHook::queueAnswer(QStringLiteral("Huge"));
    f.menuItem("mnuRenameCategory")->trigger();
    // Counters start at 1, so the 500 rows of the loop above are 1 to 500 and the one under Other
    // is 501. The failure text names the first row that was missed.
    for (long long counter = 1; counter <= 500; ++counter) {
        if (filedUnder(f, counter) != "Huge")
            QFAIL(qPrintable(QStringLiteral("routine %1 is not renamed").arg(counter)));
    }
    QCOMPARE(filedUnder(f, 501), QByteArray("Other"));
    // All 500 must still hang under the one node, whichever spelling they were filed with.
    QCOMPARE(f.model()->rowCount(f.node(QStringLiteral("Category1"))), 500);
    QCOMPARE(f.text(QStringLiteral("Category1")), QStringLiteral("Huge"));
}

void TestOrganise::deleteCategory_data() {
    QTest::addColumn<QString>("key");  // the chosen category
    QTest::addColumn<QString>("how");
    QTest::addColumn<int>("answer");
    QTest::addColumn<QString>("question");
    QTest::addColumn<QList<long long>>("routinesGone");
    // The question depends on how many routines would go: none are mentioned for an empty
    // category, one is "the routine", and two are counted as "the 2 routines". routinesGone lists
    // the counters expected to vanish, so it is empty in the No rows even where the category has
    // routines.
    QTest::newRow("empty, No") << "Category3"
                               << "menu" << int(vbNo)
                               << "Do you really want to delete the Empty category?"
                               << QList<long long>{};
    QTest::newRow("empty, Yes") << "Category3"
                                << "menu" << int(vbYes)
                                << "Do you really want to delete the Empty category?"
                                << QList<long long>{};
    QTest::newRow("one routine, Delete key")
        << "Category2"
        << "Delete" << int(vbYes)
        << "Do you really want to delete the Beta category and the routine filed under it?"
        << QList<long long>{3};
    QTest::newRow("two routines, Yes")
        << "Category1"
        << "menu" << int(vbYes)
        << "Do you really want to delete the Alpha category and the 2 routines filed under it?"
        << QList<long long>{1, 2};
    QTest::newRow("two routines, No")
        << "Category1"
        << "menu" << int(vbNo)
        << "Do you really want to delete the Alpha category and the 2 routines filed under it?"
        << QList<long long>{};
}

void TestOrganise::deleteCategory() {
    QFETCH(QString, key);
    QFETCH(QString, how);
    QFETCH(int, answer);
    QFETCH(QString, question);
    QFETCH(QList<long long>, routinesGone);
    MainWindowFixture f(kCategories, kRoutines);
    f.clickNode(key);
    f.takeMessages();
    const QByteArray before = dump(f.libraryPath());
    // Queued before the command, which waits for the answer to its question.
    MsgBoxHook::queueAnswer(answer);
    if (how == QLatin1String("Delete"))
        QTest::keyClick(f.tree(), Qt::Key_Delete);
    else
        f.menuItem("mnuDeleteCategory")->trigger();
    const QList<MsgBoxRecord> shown = f.takeMessages();
    // vbDefaultButton2 makes No the default of the two buttons, so pressing Enter by habit deletes
    // nothing.
    QVERIFY2(shown.size() == 1 && shown[0].text == question &&
                 shown[0].flags == (vbYesNo | vbQuestion | vbDefaultButton2) &&
                 shown[0].title == QStringLiteral("Confirm delete"),
             qPrintable(describe(shown)));
    // After No the file and the node are as before, and there is nothing to undo, so that menu
    // item stays disabled.
    if (answer == vbNo) {
        QCOMPARE(dump(f.libraryPath()), before);
        QVERIFY(f.node(key).isValid());
        QVERIFY(!f.menuItem("mnuUndoDelete")->isEnabled());
        return;
    }
    QCOMPARE(countRows(f.libraryPath(), "Category"), 2LL);
    // For Alpha this is 3 - 2 = 1 row left, for Beta 3 - 1 = 2, and for Empty all 3.
    QCOMPARE(countRows(f.libraryPath(), "Routine"), 3LL - routinesGone.size());
    for (long long routine : routinesGone) {
        QVERIFY(!readRoutine(f.libraryPath(), routine).exists);
        QVERIFY(!f.node(QStringLiteral("Routine%1").arg(routine)).isValid());
    }
    QVERIFY(!f.node(key).isValid());
    QCOMPARE(f.model()->rowCount(), 2);
    // The views are emptied, and Rename is disabled because the category it would act on is gone.
    // Undo is what becomes available.
    QVERIFY(f.pane(0)->isEmptyText());
    QVERIFY(f.pane(1)->isEmptyText());
    QVERIFY(!f.menuItem("mnuRenameCategory")->isEnabled());
    QVERIFY(f.menuItem("mnuUndoDelete")->isEnabled());
}

void TestOrganise::moveByCommand() {
    MainWindowFixture f(kCategories, kRoutines);
    InputBoxHookScope inputs;
    f.clickNode(QStringLiteral("Routine1"));
    f.takeMessages();
    // First a cancelled move, which must leave the routine where it is; the same prompt then
    // serves to check the wording and the offered list.
    InputBoxHook::queueCancel();
    f.menuItem("mnuMoveRoutine")->trigger();
    QCOMPARE(filedUnder(f, 1), QByteArray("Alpha"));
    QList<InputBoxRecord> asked = InputBoxHook::shown();
    QCOMPARE(asked.size(), 1);
    QCOMPARE(asked[0].prompt, QStringLiteral("Move the Hello routine to the category:"));
    QCOMPARE(asked[0].title, QStringLiteral("Move routine"));
    QCOMPARE(asked[0].items, (QStringList{"Beta", "Empty"}));  // its own category is not offered

    InputBoxHook::queueAnswer(QStringLiteral("Empty"));
    f.menuItem("mnuMoveRoutine")->trigger();
    QVERIFY2(f.takeMessages().isEmpty(), "no message");
    QCOMPARE(filedUnder(f, 1), QByteArray("Empty"));
    // Looked up after the move, since the routine's node now hangs under another parent.
    const QModelIndex node = f.node(QStringLiteral("Routine1"));
    QCOMPARE(node.parent(), f.node(QStringLiteral("Category3")));
    QCOMPARE(texts(f, f.node(QStringLiteral("Category1"))), QStringList{"World"});
    // The moved routine stays selected and chosen with its code on show, so the user can go on
    // working with it in its new place.
    QCOMPARE(f.tree()->currentIndex(), node);
    QCOMPARE(f.window()->nodCurrent(), QStringLiteral("Routine1"));
    QCOMPARE(f.pane(1)->storedText(), QByteArray("MsgBox \"Hi\""));
    QVERIFY(f.menuItem("mnuEditRoutine")->isEnabled());

    // A category node is not moved.
    f.clickNode(QStringLiteral("Category2"));
    QVERIFY(!f.menuItem("mnuMoveRoutine")->isEnabled());
}

void TestOrganise::moveByDrag_data() {
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("onto");
    QTest::addColumn<bool>("moves");
    // Only a drop of a routine on a different category moves anything. A drop on a routine does
    // not count as a drop on that routine's category: Routine3 is under Beta, yet Routine1 stays
    // under Alpha.
    QTest::newRow("onto another category") << "Routine1"
                                           << "Category2" << true;
    QTest::newRow("onto an empty category") << "Routine2"
                                            << "Category3" << true;
    QTest::newRow("onto its own category") << "Routine1"
                                           << "Category1" << false;
    QTest::newRow("onto a routine") << "Routine1"
                                    << "Routine3" << false;
    QTest::newRow("a category dragged") << "Category3"
                                        << "Category2" << false;
}

void TestOrganise::moveByDrag() {
    QFETCH(QString, from);
    QFETCH(QString, onto);
    QFETCH(bool, moves);
    MainWindowFixture f(kCategories, kRoutines);
    // Routine nodes must be on show for drag() to find their position, so both categories that
    // have routines are opened first.
    f.tree()->expand(f.node(QStringLiteral("Category1")));
    f.tree()->expand(f.node(QStringLiteral("Category2")));
    const QByteArray before = dump(f.libraryPath());
    drag(f, f.node(from), f.node(onto));
    QVERIFY2(f.takeMessages().isEmpty(), "no message");
    // A drop that moves nothing is ignored without a message, and the file stays the same.
    if (!moves) {
        QCOMPARE(dump(f.libraryPath()), before);
        return;
    }
    // "Routine" has seven letters, so mid(7) leaves the number: "Routine2" gives 2, and the
    // expected code is that of kRoutines[1], World.
    const long long counter = from.mid(7).toLongLong();
    const QModelIndex category = f.node(onto);
    QCOMPARE(filedUnder(f, counter), category.data().toString().toUtf8());
    const QModelIndex node = f.node(from);
    QCOMPARE(node.parent(), category);
    QCOMPARE(f.tree()->currentIndex(), node);
    // Nothing was clicked before the drag, so the drop itself has to make the routine the chosen
    // one and fill the views.
    QCOMPARE(f.window()->nodCurrent(), from);
    QCOMPARE(f.pane(1)->storedText(), QByteArray::fromStdString(kRoutines[counter - 1].snippet));
    if (onto == QLatin1String("Category2"))  // in name order: Gamma, Hello
        QCOMPARE(texts(f, category), (QStringList{"Gamma", "Hello"}));
}

void TestOrganise::undoDeletedRoutine() {
    MainWindowFixture f(kCategories, kRoutines);
    // Taken before the delete. The dump includes the counters, so the undo must bring the row back
    // under its old number; a fresh insert with counter 4 would differ.
    const QByteArray before = dump(f.libraryPath());
    QVERIFY(!f.menuItem("mnuUndoDelete")->isEnabled());
    f.clickNode(QStringLiteral("Routine1"));
    MsgBoxHook::queueAnswer(vbYes);
    f.menuItem("mnuDeleteRoutine")->trigger();
    QVERIFY(!readRoutine(f.libraryPath(), 1).exists);
    QVERIFY(f.menuItem("mnuUndoDelete")->isEnabled());
    // Takes away the delete question, so that the next check sees only what the undo might show.
    f.takeMessages();

    QTest::keyClick(f.tree(), Qt::Key_Z, Qt::ControlModifier);
    QVERIFY2(f.takeMessages().isEmpty(), "no message");
    QCOMPARE(dump(f.libraryPath()), before);
    const QModelIndex node = f.node(QStringLiteral("Routine1"));
    QVERIFY(node.isValid());
    // The routine returns to its place in name order, Hello before World, and not to the end of
    // the list.
    QCOMPARE(keys(f, f.node(QStringLiteral("Category1"))), (QStringList{"Routine1", "Routine2"}));
    QCOMPARE(f.tree()->currentIndex(), node);
    QCOMPARE(f.pane(1)->storedText(), QByteArray("MsgBox \"Hi\""));
    // The undo uses up the kept delete, so the menu item is disabled again.
    QVERIFY(!f.menuItem("mnuUndoDelete")->isEnabled());

    // Nothing more to undo: the key does nothing.
    QTest::keyClick(f.tree(), Qt::Key_Z, Qt::ControlModifier);
    QVERIFY(f.takeMessages().isEmpty());
    QCOMPARE(dump(f.libraryPath()), before);
}

void TestOrganise::undoDeletedCategory() {
    MainWindowFixture f(kCategories, kRoutines);
    const QByteArray before = dump(f.libraryPath());
    f.clickNode(QStringLiteral("Category1"));
    MsgBoxHook::queueAnswer(vbYes);
    f.menuItem("mnuDeleteCategory")->trigger();
    // Alpha takes its two routines along, which leaves Gamma alone in the table.
    QCOMPARE(countRows(f.libraryPath(), "Routine"), 1LL);
    f.takeMessages();

    // A single undo has to restore the category and both routines together, with their old
    // counters and all their texts.
    f.menuItem("mnuUndoDelete")->trigger();
    QVERIFY2(f.takeMessages().isEmpty(), "no message");
    QCOMPARE(dump(f.libraryPath()), before);
    QCOMPARE(keys(f), (QStringList{"Category1", "Category2", "Category3"}));
    const QModelIndex node = f.node(QStringLiteral("Category1"));
    QCOMPARE(keys(f, node), (QStringList{"Routine1", "Routine2"}));
    // The restored category becomes the selected and chosen node again, as it was before the
    // delete.
    QCOMPARE(f.tree()->currentIndex(), node);
    QCOMPARE(f.window()->nodCurrent(), QStringLiteral("Category1"));
    QVERIFY(!f.menuItem("mnuUndoDelete")->isEnabled());
}

void TestOrganise::undoAfterCrash() {
    // A window that goes without the program's end (as after a crash) leaves its delete kept.
    // That delete is the gone window's: the next window does not offer it, and removes it.
    auto f = std::make_unique<MainWindowFixture>(kCategories, kRoutines);
    f->clickNode(QStringLiteral("Routine2"));
    MsgBoxHook::queueAnswer(vbYes);
    f->menuItem("mnuDeleteRoutine")->trigger();
    // The state after the delete is the one that must last: neither loading a new window nor
    // pressing Ctrl+Z there may bring World back.
    const QByteArray deleted = dump(f->libraryPath());
    // Loads the window anew on the same library, without the steps of a normal program end.
    f->load();
    QVERIFY(!f->node(QStringLiteral("Routine2")).isValid());
    QVERIFY(!f->menuItem("mnuUndoDelete")->isEnabled());
    f->clickNode(QStringLiteral("Routine1"));
    QTest::keyClick(f->tree(), Qt::Key_Z, Qt::ControlModifier);
    QVERIFY(!f->node(QStringLiteral("Routine2")).isValid());
    QCOMPARE(dump(f->libraryPath()), deleted);
    // The dump covers only the two library tables, so the table of kept deletes is counted
    // separately to show that it was emptied.
    QCOMPARE(countRows(f->libraryPath(), "VantryUndo"), 0LL);
}

void TestOrganise::nameOrder_data() {
    QTest::addColumn<bool>("edit");  // rename Routine2 (World) rather than add a routine
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("order");
    QTest::newRow("new, first") << false << "Apple" << QStringList{"Apple", "Hello", "World"};
    // By character code a small "m" would come after the "W" of World; with case folded, middle
    // stands between the two.
    QTest::newRow("new, between, case folded")
        << false << "middle" << QStringList{"Hello", "middle", "World"};
    QTest::newRow("new, last") << false << "zz" << QStringList{"Hello", "World", "zz"};
    // Hello and HELLO are equal once case is folded, so the counter decides: the old row has 1 and
    // the new one 4.
    QTest::newRow("new, same name: by counter")
        << false << "HELLO" << QStringList{"Hello", "HELLO", "World"};
    // The underscore's code lies between the capitals and the small letters. It sorts before "h"
    // when letters fold to lower case, but would come after "W" if they folded to upper case.
    QTest::newRow("new, underscore: letters fold to lower case")
        << false << "_x" << QStringList{"_x", "Hello", "World"};
    // World no longer appears in these rows, because Routine2 itself carries the new name.
    QTest::newRow("renamed, first") << true << "Aardvark" << QStringList{"Aardvark", "Hello"};
    QTest::newRow("renamed, stays") << true << "Zebra" << QStringList{"Hello", "Zebra"};
}

void TestOrganise::nameOrder() {
    QFETCH(bool, edit);
    QFETCH(QString, name);
    QFETCH(QStringList, order);
    MainWindowFixture f(kCategories, kRoutines);
    // Renaming needs the routine chosen, adding only the category that the new routine is to go
    // under.
    f.clickNode(edit ? QStringLiteral("Routine2") : QStringLiteral("Category1"));
    f.menuItem(edit ? "mnuEditRoutine" : "mnuNewRoutine")->trigger();
    auto* box = f.window()->findChild<QLineEdit*>(QStringLiteral("txtRoute"));
    box->setText(name);
    // A new routine starts with empty editors, so both get a letter. An edited one already has its
    // stored texts.
    if (!edit) {
        QTest::keyClicks(f.pane(2), QStringLiteral("d"));
        QTest::keyClicks(f.pane(3), QStringLiteral("c"));
    }
    f.button("Save")->trigger();
    // Here the node was placed by the save into a tree already on show; the second check, after a
    // load, has to find the same order, or a routine would jump at the next start.
    QCOMPARE(texts(f, f.node(QStringLiteral("Category1"))), order);
    // The next load orders them the same way.
    f.load();
    QCOMPARE(texts(f, f.node(QStringLiteral("Category1"))), order);
}

void TestOrganise::refusals_data() {
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("title");
    QTest::newRow("rename, nothing chosen") << ""
                                            << "rename"
                                            << "Please select a category to rename."
                                            << "Nothing to rename";
    QTest::newRow("rename, a routine") << "Routine1"
                                       << "rename"
                                       << "Please select a category to rename."
                                       << "Nothing to rename";
    QTest::newRow("delete, a routine") << "Routine1"
                                       << "delete"
                                       << "Please select a category to delete."
                                       << "Nothing to delete";
    QTest::newRow("move, a category") << "Category1"
                                      << "move"
                                      << "Please select a routine to move."
                                      << "Nothing to move";
    // "only" is not a node key. It asks for a library whose single category is Alpha, with
    // Routine1 chosen.
    QTest::newRow("move, no other category") << "only"
                                             << "move"
                                             << "There is no other category to move the routine to."
                                             << "Move routine";
    QTest::newRow("undo, nothing deleted") << "Routine1"
                                           << "undo"
                                           << "There is no delete to undo."
                                           << "Nothing to undo";
}

void TestOrganise::refusals() {
    // The commands run directly, as a disabled menu item never runs them: each says why it
    // does nothing, and nothing changes.
    QFETCH(QString, chosen);
    QFETCH(QString, command);
    QFETCH(QString, text);
    QFETCH(QString, title);
    // Worked out before chosen is replaced by a real key below, as the fixture and the click both
    // depend on it.
    const bool only = chosen == QLatin1String("only");
    // With "only", Gamma is still filed under Beta although there is no such category. The move
    // must be refused all the same, so the choice goes by the categories themselves and not by
    // names found in routine rows.
    MainWindowFixture f(only ? std::vector<std::string>{"Alpha"} : kCategories, kRoutines);
    InputBoxHookScope inputs;
    if (only)
        chosen = QStringLiteral("Routine1");
    // An empty key stands for a window in which nothing was clicked yet.
    if (!chosen.isEmpty())
        f.clickNode(chosen);
    f.takeMessages();
    const QByteArray before = dump(f.libraryPath());
    frmMain* w = f.window();
    if (command == QLatin1String("rename"))
        w->RenameCategory();
    else if (command == QLatin1String("delete"))
        w->DeleteCategory();
    else if (command == QLatin1String("move"))
        w->MoveRoutine();
    else
        w->UndoDelete();
    const QList<MsgBoxRecord> shown = f.takeMessages();
    QVERIFY2(shown.size() == 1 && shown[0].text == text && shown[0].flags == vbExclamation &&
                 shown[0].title == title,
             qPrintable(describe(shown)));
    // The refusal has to come before the prompt, so the user is not asked for a name or a category
    // that cannot be used.
    QVERIFY(InputBoxHook::shown().isEmpty());
    QCOMPARE(dump(f.libraryPath()), before);
}

void TestOrganise::sharedNameKeepsRoutines() {
    // Two categories of one name: the routines filed under it show under the first. Deleting
    // that one leaves them in the library, now under the other; the question names none.
    MainWindowFixture f({"Alpha", "alpha"}, {{"Alpha", "Hello", "d", "c"}});
    // Both categories match the stored "Alpha" once case is folded; the one with the lower counter
    // shows the routine.
    QCOMPARE(f.node(QStringLiteral("Routine1")).parent(), f.node(QStringLiteral("Category1")));
    f.clickNode(QStringLiteral("Category1"));
    f.takeMessages();
    MsgBoxHook::queueAnswer(vbYes);
    f.menuItem("mnuDeleteCategory")->trigger();
    const QList<MsgBoxRecord> shown = f.takeMessages();
    // The question is the one for an empty category, although a routine is shown under the node,
    // because that routine will not be deleted.
    QVERIFY2(
        shown.size() == 1 &&
            shown[0].text == QStringLiteral("Do you really want to delete the Alpha category?"),
        qPrintable(describe(shown)));
    QVERIFY(readRoutine(f.libraryPath(), 1).exists);
    // The row still says "Alpha", which now matches the remaining category "alpha", so the node
    // moves there instead of vanishing from the tree.
    QCOMPARE(f.node(QStringLiteral("Routine1")).parent(), f.node(QStringLiteral("Category2")));
}

QTEST_MAIN(TestOrganise)
#include "tst_organise.moc"
