/*
 * Checks the deletion of a routine from the button through the question to the library file, the
 * tree, the panes and the toolbar. The tests share one pattern: reach a state, record the file,
 * the tree's shape and the toolbar, queue an answer, delete, then compare with what was recorded.
 * Two notions of the current routine matter here: the node chosen in the tree and the routine
 * shown in the panes, which differ after a key press without its release. A delete acts on the
 * chosen one. The last test goes on to add routines, to show that the library can still be written
 * to afterwards.
 */
#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QTabBar>
#include <QTest>
#include <map>

#include "mainwindow/TextPane.h"
#include "mainwindow/frmMain.h"
#include "mainwindow/tests/MainWindowFixture.h"
#include "platform/MsgBox.h"

using vantry::test::rawExec;
using vantry::test::readFile;
using vantry::test::RoutineRow;

namespace {

// Category1 Alpha: Routine1 Hello, Routine4 Mid, Routine3 Zed; Category2 Beta: Routine2 Gamma;
// Category3 Empty.
const std::vector<std::string> kCategories{"Alpha", "Beta", "Empty"};
// Keys are numbered by the order of this list, so Zed is Routine3 and Mid is Routine4, but the
// tree sorts by name and shows Hello, Mid, Zed. Counters and positions in the tests depend on
// this, so new rows belong at the end.
const std::vector<RoutineRow> kRoutines{{"Alpha", "Hello", "Says hello", "MsgBox \"Hi\""},
                                        {"Beta", "Gamma", "Third letter", "Dim g As Long"},
                                        {"Alpha", "Zed", "Last one", "Rem z"},
                                        {"Alpha", "Mid", "In between", "Rem m\r\nRem n"}};

// Used to compare the whole toolbar before and after an action, so a button missing here would go
// unchecked.
const char* const kAllButtons[] = {"Exit", "Repair", "Delete", "Edit", "New",
                                   "Copy", "Help",   "Save",   "Stop"};

MsgBoxRecord nothingToDelete() {
    return {QStringLiteral("Please select a routine to delete."), vbExclamation,
            QStringLiteral("Nothing to delete")};
}

// The flags make the second button, No, the default. Enter alone therefore does not delete.
MsgBoxRecord confirmation(const QString& name) {
    return {
        QStringLiteral("Do you really want to delete the ") + name + QStringLiteral(" routine?"),
        vbYesNo | vbQuestion | vbDefaultButton2, QStringLiteral("Confirm delete")};
}

QString describe(const QList<MsgBoxRecord>& shown) {
    QStringList parts;
    for (const MsgBoxRecord& r : shown) {
        parts << QStringLiteral("{%1 | %2 | %3}").arg(r.text).arg(r.flags).arg(r.title);
    }
    return parts.join(QStringLiteral(", "));
}

// Compares number, order and content, so a message that is missing, extra or out of turn fails.
bool sameMessages(const QList<MsgBoxRecord>& shown, const QList<MsgBoxRecord>& expected) {
    if (shown.size() != expected.size())
        return false;
    for (qsizetype i = 0; i < shown.size(); ++i) {
        if (shown[i].text != expected[i].text || shown[i].flags != expected[i].flags ||
            shown[i].title != expected[i].title) {
            return false;
        }
    }
    return true;
}

// Takes any number of expected records. The commas inside a braced record split it into several
// macro arguments, but __VA_ARGS__ joins them again in the initializer list.
#define COMPARE_MESSAGES(shown, ...)                                              \
    do {                                                                          \
        const QList<MsgBoxRecord> vt_shown = (shown);                             \
        const QList<MsgBoxRecord> vt_expected{__VA_ARGS__};                       \
        QVERIFY2(sameMessages(vt_shown, vt_expected),                             \
                 qPrintable(describe(vt_shown) + QStringLiteral("  expected  ") + \
                            describe(vt_expected)));                              \
    } while (0)

// Keys of the tree's nodes, level by level: "Category1[Routine1,Routine4]".
// Enabled and visible state of every toolbar button.
QString toolbarState(const MainWindowFixture& f) {
    // Adds one entry for each button, such as "Delete:ev " when it is enabled and visible or
    // "Delete:-v " when it is visible but disabled. Two states can then be compared as strings,
    // and a failure shows which button differs.
    QString state;
    for (const char* key : kAllButtons) {
        QAction* a = f.button(key);
        state += QStringLiteral("%1:%2%3 ")
                     .arg(QLatin1String(key))
                     .arg(a->isEnabled() ? 'e' : '-')
                     .arg(a->isVisible() ? 'v' : '-');
    }
    return state;
}

// Every routine row, as one comparable text per counter.
std::map<long long, std::string> rows(const std::string& path) {
    // Looks up counters 1 to 16 and skips the gaps that deletes leave. The tests here use counters
    // up to 6; one that added routines beyond 16 would need a higher limit.
    std::map<long long, std::string> all;
    for (long long counter = 1; counter <= 16; ++counter) {
        const StoredRoutine r = readRoutine(path, counter);
        // Counter 1 gives "Alpha|Hello|Says hello|MsgBox "Hi"", for example. Keeping the counter
        // as the map's key means that a routine stored under a different number also shows up as a
        // difference.
        if (r.exists)
            all[counter] = r.category + "|" + r.routine + "|" + r.description + "|" + r.snippet;
    }
    return all;
}

QLineEdit* nameBox(const MainWindowFixture& f) {
    return f.window()->findChild<QLineEdit*>(QStringLiteral("txtRoute"));
}

// Reads the routine whose text is in the panes, which is not necessarily the chosen node. The
// result is empty when none is shown.
QString counterShown(const MainWindowFixture& f) {
    const auto shown = f.window()->state().shownRoutine();
    return shown ? QString::number(*shown) : QString();
}

void pressOnly(QWidget* target, Qt::Key key) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(target, &press);
}

// Types into an editor after clicking its tab and into it, as a user does.
void typeInto(MainWindowFixture& f, int tab, const QString& text) {
    // Tabs 0 and 1 belong to the editors for description and code, which are panes 2 and 3. Panes
    // 0 and 1 are the ones that show the same two texts when browsing, hence the added 2.
    auto* tabs = f.window()->findChild<QTabBar*>(QStringLiteral("tabCode"));
    QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(tab).center());
    TextPane* editor = f.pane(tab + 2);
    QTest::mouseClick(editor->viewport(), Qt::LeftButton, {}, QPoint(5, 5));
    QTest::keyClicks(editor, text);
}

// In new mode: types a routine and saves it.
void typeAndSave(MainWindowFixture& f, const QString& name, const QString& description,
                 const QString& code) {
    // The keys are added to whatever the boxes hold, so this expects empty fields. Two calls in a
    // row work only if saving clears them and stays in new mode.
    QTest::mouseClick(nameBox(f), Qt::LeftButton);
    QTest::keyClicks(nameBox(f), name);
    typeInto(f, 0, description);
    typeInto(f, 1, code);
    f.button("Save")->trigger();
}

}  // namespace

class TestDelete : public QObject {
    Q_OBJECT
  private slots:
    void refusedWithoutRoutine_data();
    void refusedWithoutRoutine();
    void noToConfirmation_data();
    void noToConfirmation();
    void yesDeletesChosenRoutine_data();
    void yesDeletesChosenRoutine();
    void deletedMeanwhile();
    void secondDeleteAfterDelete();
    void newRoutineAfterDelete_data();
    void newRoutineAfterDelete();
};

void TestDelete::refusedWithoutRoutine_data() {
    // The second column is the node that must be chosen when the delete is tried, and still be
    // chosen after it.
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("expectedChosen");
    // Before any node was chosen the button and menu item are disabled; the procedure itself
    // still answers with the message.
    QTest::newRow("no node chosen yet") << "none"
                                        << "";
    // The arrow key's press chose the category; its release never came, so the routine's
    // buttons are still enabled.
    QTest::newRow("category by key press") << "keypress"
                                           << "Category1";
    // Stop leaves the toolbar enabled with the category chosen for the new routine.
    QTest::newRow("category, then New and Stop") << "newstop"
                                                 << "Category2";
    QTest::newRow("category clicked") << "click"
                                      << "Category3";
}

void TestDelete::refusedWithoutRoutine() {
    QFETCH(QString, how);
    QFETCH(QString, expectedChosen);
    MainWindowFixture f(kCategories, kRoutines);
    frmMain* w = f.window();
    if (how == QLatin1String("none")) {
        // This state is checked explicitly because it decides which branch is taken further down.
        QVERIFY(!f.button("Delete")->isEnabled());
        QVERIFY(!f.menuItem("mnuDeleteRoutine")->isEnabled());
    } else if (how == QLatin1String("keypress")) {
        f.clickNode(QStringLiteral("Routine1"));
        // Routine1 is the first under Alpha, so one step up lands on the category itself.
        pressOnly(f.tree(), Qt::Key_Up);
    } else if (how == QLatin1String("newstop")) {
        f.clickNode(QStringLiteral("Category2"));
        f.button("New")->trigger();
        f.button("Stop")->trigger();
    } else {
        f.clickNode(QStringLiteral("Category3"));
    }
    QCOMPARE(w->nodCurrent(), expectedChosen);
    // The file is compared byte by byte, which also catches a write that leaves the rows as they
    // were.
    const std::string bytes = readFile(f.libraryPath());
    const QStringList shape = f.shape();
    const QString toolbar = toolbarState(f);
    f.takeMessages();

    // A disabled action ignores trigger(), so the procedure is called directly when the button is
    // off. Either way the same message is expected.
    if (f.button("Delete")->isEnabled()) {
        f.button("Delete")->trigger();
    } else {
        w->DeleteRoutine();
    }
    COMPARE_MESSAGES(f.takeMessages(), nothingToDelete());
    QVERIFY(readFile(f.libraryPath()) == bytes);
    QCOMPARE(f.shape(), shape);
    QCOMPARE(toolbarState(f), toolbar);
    QCOMPARE(w->nodCurrent(), expectedChosen);
}

void TestDelete::noToConfirmation_data() {
    // False means that no answer is queued. The question must then end as its default button does,
    // which is No, and the outcome has to be the same as for an explicit No.
    QTest::addColumn<bool>("answerNo");
    QTest::newRow("No") << true;
    QTest::newRow("default button (Esc, Enter)") << false;
}

void TestDelete::noToConfirmation() {
    QFETCH(bool, answerNo);
    MainWindowFixture f(kCategories, kRoutines);
    f.clickNode(QStringLiteral("Routine3"));
    const std::string bytes = readFile(f.libraryPath());
    const QStringList shape = f.shape();
    const QString toolbar = toolbarState(f);
    f.takeMessages();
    if (answerNo)
        MsgBoxHook::queueAnswer(vbNo);

    f.button("Delete")->trigger();
    // Just the question and nothing after it: declining is not followed by a further message.
    COMPARE_MESSAGES(f.takeMessages(), confirmation(QStringLiteral("Zed")));
    QVERIFY(readFile(f.libraryPath()) == bytes);
    QCOMPARE(f.shape(), shape);
    // The tree, both panes and the toolbar must look as if the button had never been pressed.
    QCOMPARE(f.tree()->currentIndex(), f.node(QStringLiteral("Routine3")));
    QCOMPARE(f.pane(1)->storedText(), QByteArray("Rem z"));
    QCOMPARE(f.pane(0)->storedText(), QByteArray("Last one"));
    QCOMPARE(toolbarState(f), toolbar);
    QCOMPARE(f.window()->nodCurrent(), QStringLiteral("Routine3"));
}

void TestDelete::yesDeletesChosenRoutine_data() {
    QTest::addColumn<bool>("byKeyboard");
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("name");  // what the confirmation must name
    // The routine chosen is always Routine4 "Mid", second under Alpha; by keyboard it is
    // reached from Routine1 with the Down arrow.
    for (bool keys : {false, true}) {
        // Used only in the row names, so that a failure tells how the routine was chosen.
        const char* by = keys ? "keyboard" : "mouse";
        QTest::addRow("%s, browsing", by) << keys << "browse"
                                          << "Mid";
        QTest::addRow("%s, New then Stop", by) << keys << "newstop"
                                               << "Mid";
        QTest::addRow("%s, Edit then Stop", by) << keys << "editstop"
                                                << "Mid";
        // The save renames the routine first, so the question must use the new name and not the
        // one it had when it was chosen.
        QTest::addRow("%s, saved in edit mode", by) << keys << "editsave"
                                                    << "Middle";
    }
    // The press of Down chose Routine4 but its release never reached the tree, so the routine
    // shown is still Routine1: the routine named in the question is the one deleted.
    QTest::newRow("keyboard, press without release") << true << "pressonly"
                                                     << "Mid";
}

void TestDelete::yesDeletesChosenRoutine() {
    QFETCH(bool, byKeyboard);
    QFETCH(QString, before);
    QFETCH(QString, name);
    MainWindowFixture f(kCategories, kRoutines);
    frmMain* w = f.window();
    const QString target = QStringLiteral("Routine4");
    if (before == QLatin1String("pressonly")) {
        f.clickNode(QStringLiteral("Routine1"));
        pressOnly(f.tree(), Qt::Key_Down);
        // Confirms the split this row is about: the panes still show routine 1 while the chosen
        // node is already Routine4.
        QCOMPARE(counterShown(f), QStringLiteral("1"));
    } else if (byKeyboard) {
        f.clickNode(QStringLiteral("Routine1"));
        // A full click, press and release, so unlike the case above the panes follow the choice.
        QTest::keyClick(f.tree(), Qt::Key_Down);
    } else {
        f.clickNode(target);
    }
    QCOMPARE(w->nodCurrent(), target);
    if (before == QLatin1String("newstop")) {
        f.button("New")->trigger();
        f.button("Stop")->trigger();
    } else if (before == QLatin1String("editstop")) {
        f.button("Edit")->trigger();
        f.button("Stop")->trigger();
    } else if (before == QLatin1String("editsave")) {
        f.button("Edit")->trigger();
        // With the old name selected, typing replaces it; otherwise the new letters would be added
        // to "Mid".
        nameBox(f)->selectAll();
        QTest::keyClicks(nameBox(f), QStringLiteral("Middle"));
        f.button("Save")->trigger();
    }
    // Whatever was done before, each case must be back in view mode with the same node chosen and
    // the button enabled, or the delete below would test something else.
    QVERIFY(w->blnViewMode());
    QCOMPARE(w->nodCurrent(), target);
    QVERIFY(f.button("Delete")->isEnabled());

    // Taken after the preparations, so a rename made there is not mistaken for an effect of the
    // delete.
    std::map<long long, std::string> expectedRows = rows(f.libraryPath());
    // Erase returns the number of entries removed, so 1 proves that the routine was in the library
    // to begin with.
    QVERIFY(expectedRows.erase(4) == 1);
    QStringList expectedShape = f.shape();
    // Turns Category1[Routine1,Routine4,Routine3] into Category1[Routine1,Routine3]. Taking the
    // comma along works because Routine4 is never the first child, and "Middle" sorts into the
    // same place as "Mid".
    expectedShape.replaceInStrings(QStringLiteral(",Routine4"), QString());
    QCOMPARE(expectedShape.first(), QStringLiteral("Category1[Routine1,Routine3]"));
    const QString toolbar = toolbarState(f);
    f.takeMessages();
    MsgBoxHook::queueAnswer(vbYes);

    f.button("Delete")->trigger();
    COMPARE_MESSAGES(f.takeMessages(), confirmation(name));
    QVERIFY(rows(f.libraryPath()) == expectedRows);
    // Counts the table itself, four rows less one, and so does not depend on the range of counters
    // that rows() looks at.
    QCOMPARE(countRows(f.libraryPath(), "Routine"), 3LL);
    QVERIFY(!f.node(target).isValid());
    QCOMPARE(f.shape(), expectedShape);
    const QModelIndex parent = f.node(QStringLiteral("Category1"));
    // With its node gone, the choice in the tree moves to the category, which must be both current
    // and the only selected index.
    QCOMPARE(f.tree()->currentIndex(), parent);
    QVERIFY(f.tree()->selectionModel()->isSelected(parent));
    QCOMPARE(f.tree()->selectionModel()->selectedIndexes().size(), 1);
    for (int i : {0, 1}) {
        // The stored text and the text on screen are checked separately, as clearing one does not
        // prove that the other was cleared.
        QVERIFY(f.pane(i)->isEmptyText());
        QVERIFY(f.pane(i)->toPlainText().isEmpty());
    }
    QCOMPARE(toolbarState(f), toolbar);
    // The window keeps the key of the deleted routine even though the tree now stands on the
    // category. The second delete in a later test relies on this.
    QCOMPARE(w->nodCurrent(), target);
    // A chosen node that no longer exists counts as none for the Edit menu.
    QVERIFY(!f.menuItem("mnuDeleteRoutine")->isEnabled());
    QVERIFY(!f.menuItem("mnuEditRoutine")->isEnabled());
}

void TestDelete::deletedMeanwhile() {
    // Another program removed the row after it was shown: the question is still asked, then
    // the message says there is nothing to delete, and the tree stays as it is.
    MainWindowFixture f(kCategories, kRoutines);
    f.clickNode(QStringLiteral("Routine3"));
    // Goes straight to the file and past the window, which therefore still shows the routine and
    // has its node in the tree.
    rawExec(f.libraryPath(), "DELETE FROM Routine WHERE Counter = 3");
    // Recorded after the row was taken out, so it already lacks routine 3 and the delete below
    // must change nothing.
    const std::map<long long, std::string> rowsBefore = rows(f.libraryPath());
    const QStringList shape = f.shape();
    const QString toolbar = toolbarState(f);
    f.takeMessages();
    MsgBoxHook::queueAnswer(vbYes);

    f.button("Delete")->trigger();
    // The order matters: the question comes first, because the missing row is noticed only once
    // the answer is Yes.
    COMPARE_MESSAGES(f.takeMessages(), confirmation(QStringLiteral("Zed")), nothingToDelete());
    QVERIFY(rows(f.libraryPath()) == rowsBefore);
    // Three rows of the original four show that the statement above really removed one. Without it
    // the case could pass with the row still there.
    QCOMPARE(rowsBefore.size(), size_t(3));
    QCOMPARE(f.shape(), shape);
    QCOMPARE(f.tree()->currentIndex(), f.node(QStringLiteral("Routine3")));
    QCOMPARE(f.pane(1)->storedText(), QByteArray("Rem z"));
    QCOMPARE(toolbarState(f), toolbar);
    QCOMPARE(f.window()->nodCurrent(), QStringLiteral("Routine3"));
}

void TestDelete::secondDeleteAfterDelete() {
    MainWindowFixture f(kCategories, kRoutines);
    f.clickNode(QStringLiteral("Routine2"));
    MsgBoxHook::queueAnswer(vbYes);
    f.button("Delete")->trigger();
    COMPARE_MESSAGES(f.takeMessages(), confirmation(QStringLiteral("Gamma")));
    QVERIFY(!f.node(QStringLiteral("Routine2")).isValid());
    QCOMPARE(f.tree()->currentIndex(), f.node(QStringLiteral("Category2")));

    // The button is still enabled, but the chosen routine is gone: nothing is asked or deleted.
    const std::string bytes = readFile(f.libraryPath());
    const QStringList shape = f.shape();
    // A Yes is kept waiting, so if the question were asked after all it would be accepted, and the
    // checks below would show it.
    MsgBoxHook::queueAnswer(vbYes);
    QVERIFY(f.button("Delete")->isEnabled());
    f.button("Delete")->trigger();
    COMPARE_MESSAGES(f.takeMessages(), nothingToDelete());
    QVERIFY(readFile(f.libraryPath()) == bytes);
    QCOMPARE(f.shape(), shape);
    // The key stays that of the routine already deleted, and the refused attempt does not reset
    // it.
    QCOMPARE(f.window()->nodCurrent(), QStringLiteral("Routine2"));
}

void TestDelete::newRoutineAfterDelete_data() {
    QTest::addColumn<bool>("rowGoneMeanwhile");
    // In the second case the row is removed behind the window's back, so the window's own delete
    // finds nothing. Adding has to work after either outcome.
    QTest::newRow("after a delete") << false;
    QTest::newRow("after a delete that found no row") << true;
}

void TestDelete::newRoutineAfterDelete() {
    // New routines go in through the cursor the delete left behind.
    QFETCH(bool, rowGoneMeanwhile);
    MainWindowFixture f(kCategories, kRoutines);
    f.clickNode(QStringLiteral("Routine3"));
    if (rowGoneMeanwhile)
        rawExec(f.libraryPath(), "DELETE FROM Routine WHERE Counter = 3");
    MsgBoxHook::queueAnswer(vbYes);
    f.button("Delete")->trigger();
    f.takeMessages();
    // In both cases the row is gone by now, so the rest of the test starts from the same three
    // rows.
    QVERIFY(!readRoutine(f.libraryPath(), 3).exists);

    std::map<long long, std::string> expectedRows = rows(f.libraryPath());
    // New rows continue after the highest counter, 4, and so get 5 and 6. The free number 3 is not
    // used again.
    expectedRows[5] = "Beta|First new|first text|Rem 1";
    expectedRows[6] = "Beta|Second new|second text|Rem 2";
    f.clickNode(QStringLiteral("Category2"));
    f.button("New")->trigger();
    typeAndSave(f, QStringLiteral("First new"), QStringLiteral("first text"),
                QStringLiteral("Rem 1"));
    // Saved without pressing New again, which shows that one save leaves the window ready for the
    // next routine.
    typeAndSave(f, QStringLiteral("Second new"), QStringLiteral("second text"),
                QStringLiteral("Rem 2"));
    COMPARE_MESSAGES(f.takeMessages(),
                     {QStringLiteral("The First new code snippet has been added to Vantry."),
                      vbInformation, QStringLiteral("Code saved")},
                     {QStringLiteral("The Second new code snippet has been added to Vantry."),
                      vbInformation, QStringLiteral("Code saved")});
    // Compares the full set, so the older routines must also have come through both saves
    // unchanged.
    QVERIFY(rows(f.libraryPath()) == expectedRows);
    const QModelIndex first = f.node(QStringLiteral("Routine5"));
    const QModelIndex second = f.node(QStringLiteral("Routine6"));
    QVERIFY(first.isValid() && second.isValid());
    // The new nodes must hang under the category that was chosen before New was pressed.
    QCOMPARE(first.parent(), f.node(QStringLiteral("Category2")));
    QCOMPARE(second.parent(), f.node(QStringLiteral("Category2")));
    QCOMPARE(first.data().toString(), QStringLiteral("First new"));
    QCOMPARE(second.data().toString(), QStringLiteral("Second new"));
    // The delete that found no row left the tree as it was.
    QCOMPARE(f.node(QStringLiteral("Routine3")).isValid(), rowGoneMeanwhile);
}

QTEST_MAIN(TestDelete)
#include "tst_delete.moc"
