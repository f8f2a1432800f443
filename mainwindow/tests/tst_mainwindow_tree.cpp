#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>

#include "mainwindow/ImageList.h"
#include "mainwindow/TextPane.h"
#include "mainwindow/frmMain.h"
#include "mainwindow/tests/MainWindowFixture.h"

using vantry::test::rawExec;

namespace {

// The mode picks which picture of the icon is drawn: QIcon::Selected gives the one shown while the
// node is selected. The size is the same as in listImage, so the two results can be compared pixel
// by pixel.
QImage iconImage(const QIcon& icon, QIcon::Mode mode) {
    return icon.pixmap(16, 16, mode).toImage();
}

QImage listImage(int index) {
    return ilsMain::image(index).pixmap(16, 16).toImage();
}

QString counterShown(const MainWindowFixture& f) {
    const auto shown = f.window()->state().shownRoutine();
    return shown ? QString::number(*shown) : QString();
}

// This is not the opposite of buttonsDisabled: when some of the buttons are enabled and others are
// not, both return false. A test that expects all of them to be in one state therefore has to ask
// the matching function.
bool buttonsEnabled(const MainWindowFixture& f, std::initializer_list<const char*> keys) {
    for (const char* key : keys) {
        if (!f.button(key)->isEnabled())
            return false;
    }
    return true;
}

bool buttonsDisabled(const MainWindowFixture& f, std::initializer_list<const char*> keys) {
    for (const char* key : keys) {
        if (f.button(key)->isEnabled())
            return false;
    }
    return true;
}

// Presses and releases a key on the tree as two separate events, so the state between them can
// be looked at.
void pressOnTree(QWidget* tree, Qt::Key key, bool autoRepeat = false) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, QString(), autoRepeat);
    QApplication::sendEvent(tree, &press);
}

void releaseOnTree(QWidget* tree, Qt::Key key, bool autoRepeat = false) {
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, QString(), autoRepeat);
    QApplication::sendEvent(tree, &release);
}

}  // namespace

// Each test builds its own fixture, so a node chosen or a row changed in one does not carry over
// to the next.
class MainWindowTree : public QObject {
    Q_OBJECT
  private slots:
    void treeFollowsLibraryOrder();
    void nodeImages();
    void twoCategoriesOfOneName();
    void showingNodes_data();
    void showingNodes();
    void categoryAfterRoutineForgetsCounter();
    void storedBytesKept();
    void nullFields_data();
    void nullFields();
    void routinesOfOneName();
    void apostrophes();
    void arrowKeysBlankThenShow();
    void modifierAloneKeepsPanes();
    void autoRepeatIgnored();
    void programSelectionRaisesNoNodeClick();
    void focusInRaisesNoNodeClick();
    void expanderClickChoosesNoNode();
    void chosenNodeIsShownNode_data();
    void chosenNodeIsShownNode();
    void dragToAnotherNode();
};

void MainWindowTree::treeFollowsLibraryOrder() {
    // Categories and routines come in name order (ASCII case folded, ties by counter), each
    // routine under its category; a routine filed under a category that does not exist is
    // never shown.
    MainWindowFixture f({"Zeta", "alpha", "Beta"}, {{"Zeta", "second", "d1", "c1"},
                                                    {"alpha", "b routine", "d2", "c2"},
                                                    {"alpha", "A routine", "d3", "c3"},
                                                    {"Missing", "Orphan", "d4", "c4"},
                                                    {"Beta", "only", "d5", "c5"},
                                                    {"Zeta", "First", "d6", "c6"},
                                                    {"alpha", "A routine", "d7", "c7"}});
    QCOMPARE(f.shape(), (QStringList{"Category2[Routine3,Routine7,Routine2]", "Category3[Routine5]",
                                     "Category1[Routine6,Routine1]"}));
    QCOMPARE(f.model()->index(0, 0).data().toString(), QStringLiteral("alpha"));
    QCOMPARE(f.model()->index(0, 0, f.model()->index(2, 0)).data().toString(),
             QStringLiteral("First"));
    QCOMPARE(f.text(QStringLiteral("Routine5")), QStringLiteral("only"));
    QCOMPARE(f.node(QStringLiteral("Routine5")).parent(), f.node(QStringLiteral("Category3")));
    QVERIFY(!f.node(QStringLiteral("Routine4")).isValid());
    QVERIFY(f.model()
                ->match(f.model()->index(0, 0), Qt::DisplayRole, QStringLiteral("Orphan"), -1,
                        Qt::MatchExactly | Qt::MatchRecursive | Qt::MatchWrap)
                .isEmpty());
    // Nothing is chosen yet: no node clicked, New and the routine buttons disabled.
    QVERIFY(f.window()->nodCurrent().isEmpty());
    QVERIFY(buttonsDisabled(f, {"Delete", "Edit", "Copy", "New"}));
}

void MainWindowTree::nodeImages() {
    MainWindowFixture f({"Cat"}, {{"Cat", "Hello", "d", "c"}});
    const QImage closed = listImage(1), open = listImage(2), code = listImage(3),
                 codered = listImage(4);
    QVERIFY(!closed.isNull() && !code.isNull());
    QVERIFY(closed != open);
    QVERIFY(code != codered);
    const QIcon categoryIcon =
        f.node(QStringLiteral("Category1")).data(Qt::DecorationRole).value<QIcon>();
    const QIcon routineIcon =
        f.node(QStringLiteral("Routine1")).data(Qt::DecorationRole).value<QIcon>();
    QCOMPARE(iconImage(categoryIcon, QIcon::Normal), closed);
    QCOMPARE(iconImage(categoryIcon, QIcon::Selected), open);
    QCOMPARE(iconImage(routineIcon, QIcon::Normal), code);
    QCOMPARE(iconImage(routineIcon, QIcon::Selected), codered);
}

void MainWindowTree::twoCategoriesOfOneName() {
    // "Tools" and "tools" are one name; the routines filed under it appear under the first of
    // the two only, and the window loads.
    MainWindowFixture f({"tools", "Other", "Tools"},
                        {{"Tools", "Saw", "d1", "c1"}, {"tools", "Hammer", "d2", "c2"}});
    QVERIFY(f.window()->isVisible());
    QCOMPARE(f.shape(),
             (QStringList{"Category2[]", "Category1[Routine2,Routine1]", "Category3[]"}));
    f.clickNode(QStringLiteral("Routine1"));
    QCOMPARE(f.pane(1)->storedText(), QByteArray("c1"));
}

void MainWindowTree::showingNodes_data() {
    QTest::addColumn<QString>("key");
    QTest::addColumn<QByteArray>("description");
    QTest::addColumn<QByteArray>("code");
    QTest::addColumn<QString>("counter");
    QTest::addColumn<bool>("routineButtons");

    QTest::newRow("routine") << "Routine2" << QByteArray("Second\r\nline")
                             << QByteArray("Sub B()\r\nEnd Sub") << "2" << true;
    // Category1 and Routine1 both carry the number 1, so only the word in front of it tells which
    // table the node belongs to.
    QTest::newRow("routine sharing its number with a category")
        << "Routine1" << QByteArray("First") << QByteArray("Sub A()") << "1" << true;
    // A category has no text of its own, so both panes and the counter are expected to be empty
    // and the routine buttons disabled.
    QTest::newRow("category") << "Category1" << QByteArray() << QByteArray() << "" << false;
    QTest::newRow("empty category") << "Category2" << QByteArray() << QByteArray() << "" << false;
}

void MainWindowTree::showingNodes() {
    QFETCH(QString, key);
    QFETCH(QByteArray, description);
    QFETCH(QByteArray, code);
    QFETCH(QString, counter);
    QFETCH(bool, routineButtons);

    MainWindowFixture f({"Cat", "Empty"}, {{"Cat", "A", "First", "Sub A()"},
                                           {"Cat", "B", "Second\r\nline", "Sub B()\r\nEnd Sub"}});
    f.clickNode(key);
    QCOMPARE(f.window()->nodCurrent(), key);
    QCOMPARE(f.pane(0)->storedText(), description);
    QCOMPARE(f.pane(1)->storedText(), code);
    QCOMPARE(f.pane(1)->toPlainText(),
             QString::fromUtf8(code).replace(QLatin1String("\r\n"), QLatin1String("\n")));
    QCOMPARE(counterShown(f), counter);
    QCOMPARE(buttonsEnabled(f, {"Delete", "Edit", "Copy"}), routineButtons);
    QCOMPARE(buttonsDisabled(f, {"Delete", "Edit", "Copy"}), !routineButtons);
    QVERIFY(f.button("New")->isEnabled());  // any node clicked enables New
}

void MainWindowTree::categoryAfterRoutineForgetsCounter() {
    MainWindowFixture f({"Cat"}, {{"Cat", "A", "First", "Sub A()"}});
    // A routine is shown first and its counter checked, so that the empty label afterwards proves
    // the category click cleared it.
    f.clickNode(QStringLiteral("Routine1"));
    QCOMPARE(counterShown(f), QStringLiteral("1"));
    f.clickNode(QStringLiteral("Category1"));
    QCOMPARE(counterShown(f), QString());
    QVERIFY(f.pane(0)->isEmptyText() && f.pane(1)->isEmptyText());
    QVERIFY(f.pane(1)->toPlainText().isEmpty());
    QVERIFY(buttonsDisabled(f, {"Delete", "Edit", "Copy"}));
}

void MainWindowTree::storedBytesKept() {
    // What the panes hold is the stored text byte for byte, whatever the widget makes of it.
    const std::string description = "lone\rCR, line\xe2\x80\xa8separator, bad \xff byte";
    // The literal is split after the no-break space because a hex escape takes in as many hex
    // digits as follow, and "b" is one of them.
    const std::string code =
        "a\xc2\xa0"
        "b\r\nc\n\td\r\n";
    MainWindowFixture f({"Cat"}, {{"Cat", "Odd", description, code}});
    f.clickNode(QStringLiteral("Routine1"));
    QCOMPARE(f.pane(0)->storedText(), QByteArray::fromStdString(description));
    QCOMPARE(f.pane(1)->storedText(), QByteArray::fromStdString(code));
    QVERIFY(f.pane(1)->toPlainText().contains(QStringLiteral("\nc\n\td")));
}

void MainWindowTree::nullFields_data() {
    // Each row sets one of the two columns to NULL and leaves the other filled, so both panes
    // being blank below is a result of the single missing field.
    QTest::addColumn<QString>("column");
    QTest::newRow("description") << "Description";
    QTest::newRow("snippet") << "Snippet";
}

void MainWindowTree::nullFields() {
    QFETCH(QString, column);
    MainWindowFixture f({"Cat"},
                        {{"Cat", "Fine", "Shown", "Sub Fine()"}, {"Cat", "Holey", "d", "c"}});
    rawExec(f.libraryPath(),
            "UPDATE Routine SET " + column.toStdString() + " = NULL WHERE Counter = 2");
    f.load();
    f.clickNode(QStringLiteral("Routine1"));
    QCOMPARE(f.pane(1)->storedText(), QByteArray("Sub Fine()"));
    f.clickNode(QStringLiteral("Routine2"));
    QVERIFY(f.pane(0)->isEmptyText() && f.pane(1)->isEmptyText());
    QVERIFY(f.pane(0)->toPlainText().isEmpty() && f.pane(1)->toPlainText().isEmpty());
    QVERIFY(buttonsDisabled(f, {"Delete", "Edit", "Copy"}));
    // A routine node is chosen, so the Edit menu's items still follow it.
    QCOMPARE(f.window()->nodCurrent(), QStringLiteral("Routine2"));
    for (const char* item : {"mnuEditRoutine", "mnuDeleteRoutine", "mnuCopy"}) {
        QVERIFY2(f.menuItem(item)->isEnabled(), item);
    }
    QVERIFY(f.takeMessages().isEmpty());  // the failure shows no message
}

void MainWindowTree::routinesOfOneName() {
    MainWindowFixture f({"One", "Two"}, {{"One", "Same", "first text", "Sub First()"},
                                         {"Two", "Same", "second text", "Sub Second()"},
                                         {"One", "Same", "third text", "Sub Third()"}});
    const struct {
        const char* key;
        const char* description;
        const char* code;
        const char* counter;
    } expected[] = {{"Routine2", "second text", "Sub Second()", "2"},
                    {"Routine3", "third text", "Sub Third()", "3"},
                    {"Routine1", "first text", "Sub First()", "1"}};
    // The name is the same each time, so only the number in the key can lead to the right row. The
    // order 2, 3, 1 moves between the categories and goes back to the first routine, so a lookup
    // that stops at the first match or leaves the previous text would fail.
    for (const auto& row : expected) {
        f.clickNode(QString::fromLatin1(row.key));
        QCOMPARE(f.pane(0)->storedText(), QByteArray(row.description));
        QCOMPARE(f.pane(1)->storedText(), QByteArray(row.code));
        QCOMPARE(counterShown(f), QString::fromLatin1(row.counter));
    }
}

void MainWindowTree::apostrophes() {
    MainWindowFixture f({"Bob's tools"}, {{"Bob's tools", "O'Brien's 'quoted' routine", "It's here",
                                           "MsgBox \"Don't\" ' comment"}});
    QCOMPARE(f.shape(), QStringList{"Category1[Routine1]"});
    QCOMPARE(f.text(QStringLiteral("Routine1")), QStringLiteral("O'Brien's 'quoted' routine"));
    f.clickNode(QStringLiteral("Routine1"));
    QCOMPARE(f.pane(0)->storedText(), QByteArray("It's here"));
    QCOMPARE(f.pane(1)->storedText(), QByteArray("MsgBox \"Don't\" ' comment"));
    QVERIFY(buttonsEnabled(f, {"Delete", "Edit", "Copy"}));
}

void MainWindowTree::arrowKeysBlankThenShow() {
    MainWindowFixture f({"Cat"},
                        {{"Cat", "A", "first", "Sub A()"}, {"Cat", "B", "second", "Sub B()"}});
    f.clickNode(QStringLiteral("Routine1"));
    QCOMPARE(f.pane(1)->storedText(), QByteArray("Sub A()"));

    pressOnTree(f.tree(), Qt::Key_Down);
    // Held down: the panes are blank, and the node the key moved to is the chosen one.
    QVERIFY(f.pane(0)->isEmptyText() && f.pane(1)->isEmptyText());
    QVERIFY(f.pane(1)->toPlainText().isEmpty());
    QCOMPARE(f.window()->nodCurrent(), QStringLiteral("Routine2"));
    releaseOnTree(f.tree(), Qt::Key_Down);
    QCOMPARE(f.pane(0)->storedText(), QByteArray("second"));
    QCOMPARE(f.pane(1)->storedText(), QByteArray("Sub B()"));
    QCOMPARE(counterShown(f), QStringLiteral("2"));

    // Up twice: to the other routine, then to the category.
    QTest::keyClick(f.tree(), Qt::Key_Up);
    QCOMPARE(f.window()->nodCurrent(), QStringLiteral("Routine1"));
    QCOMPARE(f.pane(1)->storedText(), QByteArray("Sub A()"));
    QTest::keyClick(f.tree(), Qt::Key_Up);
    QCOMPARE(f.window()->nodCurrent(), QStringLiteral("Category1"));
    QVERIFY(f.pane(1)->isEmptyText());
    QVERIFY(buttonsDisabled(f, {"Delete", "Edit", "Copy"}));
    QVERIFY(!f.menuItem("mnuCopy")->isEnabled());
}

void MainWindowTree::modifierAloneKeepsPanes() {
    MainWindowFixture f({"Cat"}, {{"Cat", "A", "first", "Sub A()"}});
    f.clickNode(QStringLiteral("Routine1"));
    // A modifier does not move the current node, so neither its press nor its release may disturb
    // the shown texts. The panes are checked after each half.
    for (Qt::Key modifier : {Qt::Key_Control, Qt::Key_Shift, Qt::Key_Alt}) {
        pressOnTree(f.tree(), modifier);
        // The key's name is the failure message, since the loop would not otherwise tell which
        // modifier blanked the pane.
        QVERIFY2(f.pane(1)->storedText() == "Sub A()",
                 qPrintable(QKeySequence(modifier).toString()));
        QCOMPARE(f.pane(0)->storedText(), QByteArray("first"));
        releaseOnTree(f.tree(), modifier);
        QCOMPARE(f.pane(1)->storedText(), QByteArray("Sub A()"));
    }
    // A real key does blank them, so the check above can tell.
    pressOnTree(f.tree(), Qt::Key_End);
    QVERIFY(f.pane(1)->isEmptyText());
}

void MainWindowTree::autoRepeatIgnored() {
    MainWindowFixture f({"Cat"}, {{"Cat", "A", "first", "Sub A()"},
                                  {"Cat", "B", "second", "Sub B()"},
                                  {"Cat", "C", "third", "Sub C()"}});
    f.clickNode(QStringLiteral("Routine1"));
    // Key held: the first press is real, the rest come as auto-repeated press/release pairs.
    pressOnTree(f.tree(), Qt::Key_Down);
    QVERIFY(f.pane(1)->isEmptyText());
    releaseOnTree(f.tree(), Qt::Key_Down, true);
    QVERIFY2(f.pane(1)->isEmptyText(), "an auto-repeated release showed a routine");
    pressOnTree(f.tree(), Qt::Key_Down, true);
    QCOMPARE(f.window()->nodCurrent(), QStringLiteral("Routine3"));
    QVERIFY(f.pane(1)->isEmptyText());
    releaseOnTree(f.tree(), Qt::Key_Down);
    QCOMPARE(f.pane(1)->storedText(), QByteArray("Sub C()"));

    // An auto-repeated press while a routine is shown does not blank it.
    pressOnTree(f.tree(), Qt::Key_Up, true);
    QCOMPARE(f.pane(0)->storedText(), QByteArray("third"));
    QCOMPARE(f.window()->nodCurrent(), QStringLiteral("Routine2"));
}

void MainWindowTree::programSelectionRaisesNoNodeClick() {
    MainWindowFixture f({"Cat", "Other"},
                        {{"Cat", "A", "first", "Sub A()"}, {"Cat", "B", "second", "Sub B()"}});
    f.clickNode(QStringLiteral("Routine1"));
    f.tree()->setCurrentIndex(f.node(QStringLiteral("Routine2")));
    QCOMPARE(f.tree()->currentIndex(), f.node(QStringLiteral("Routine2")));
    QCOMPARE(f.window()->nodCurrent(), QStringLiteral("Routine1"));

    // Stop selects the target category by program: the chosen node stays as it was.
    f.clickNode(QStringLiteral("Category2"));
    f.menuItem("mnuNewRoutine")->trigger();
    QVERIFY(!f.window()->blnViewMode());
    f.button("Stop")->trigger();
    QVERIFY(f.window()->blnViewMode());
    QCOMPARE(f.window()->nodCurrent(), QStringLiteral("Category2"));

    // A click on the node that is already current raises NodeClick again.
    f.clickNode(QStringLiteral("Routine1"));
    QSignalSpy clicks(f.tree(), &TreeView::nodeClick);
    f.clickNode(QStringLiteral("Routine1"));
    QCOMPARE(clicks.count(), 1);
    QCOMPARE(f.window()->nodCurrent(), QStringLiteral("Routine1"));
}

void MainWindowTree::focusInRaisesNoNodeClick() {
    // The tree makes its first node current when it gets the focus (at load, or by Tab); that
    // is not the user choosing a node.
    MainWindowFixture f({"Cat", "Dog"}, {{"Cat", "A", "first", "Sub A()"}});
    if (!f.tree()->hasFocus())
        f.tree()->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY(f.tree()->hasFocus());
    QCOMPARE(f.tree()->currentIndex(), f.node(QStringLiteral("Category1")));
    QVERIFY(f.window()->nodCurrent().isEmpty());
    QVERIFY(!f.button("New")->isEnabled());
    QTest::keyClick(f.tree(), Qt::Key_Down);
    QCOMPARE(f.window()->nodCurrent(), QStringLiteral("Category2"));
    QVERIFY(f.button("New")->isEnabled());
}

void MainWindowTree::expanderClickChoosesNoNode() {
    // A click on a category's expand arrow opens or closes it and chooses nothing, also when
    // the category is the current node that the tree made current on getting the focus.
    MainWindowFixture f({"Cat", "Dog"},
                        {{"Cat", "A", "first", "Sub A()"}, {"Dog", "B", "second", "Sub B()"}});
    if (!f.tree()->hasFocus())
        f.tree()->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY(f.tree()->hasFocus());
    const QModelIndex cat = f.node(QStringLiteral("Category1"));
    QCOMPARE(f.tree()->currentIndex(), cat);
    auto arrowOf = [&](const QModelIndex& item) {
        const QRect rect = f.tree()->visualRect(item);
        return QPoint(rect.left() - f.tree()->indentation() / 2, rect.center().y());
    };
    QTest::mouseClick(f.tree()->viewport(), Qt::LeftButton, {}, arrowOf(cat));
    QVERIFY(f.tree()->isExpanded(cat));
    QVERIFY(f.window()->nodCurrent().isEmpty());
    QVERIFY(!f.button("New")->isEnabled());
    QTest::mouseClick(f.tree()->viewport(), Qt::LeftButton, {}, arrowOf(cat));
    QVERIFY(!f.tree()->isExpanded(cat));
    QVERIFY(f.window()->nodCurrent().isEmpty());
    f.takeMessages();
    f.menuItem("mnuNewRoutine")->trigger();
    const QList<MsgBoxRecord> shown = f.takeMessages();
    QCOMPARE(shown.size(), 1);
    QCOMPARE(shown[0].text, QStringLiteral("Please select a category."));
    QVERIFY(f.window()->blnViewMode());

    // With a routine chosen, another category's arrow leaves it chosen.
    f.clickNode(QStringLiteral("Routine1"));
    const QModelIndex dog = f.node(QStringLiteral("Category2"));
    QTest::mouseClick(f.tree()->viewport(), Qt::LeftButton, {}, arrowOf(dog));
    QVERIFY(f.tree()->isExpanded(dog));
    QCOMPARE(f.window()->nodCurrent(), QStringLiteral("Routine1"));
}

void MainWindowTree::chosenNodeIsShownNode_data() {
    QTest::addColumn<Qt::MouseButton>("button");
    QTest::newRow("left") << Qt::LeftButton;
    QTest::newRow("right") << Qt::RightButton;
    QTest::newRow("middle") << Qt::MiddleButton;
}

void MainWindowTree::chosenNodeIsShownNode() {
    // Whatever button makes a node current, the chosen node (which Edit and Delete act on) is
    // the node whose routine the panes show.
    QFETCH(Qt::MouseButton, button);
    MainWindowFixture f({"Cat"},
                        {{"Cat", "A", "first", "Sub A()"}, {"Cat", "B", "second", "Sub B()"}});
    f.clickNode(QStringLiteral("Routine1"));
    const QModelIndex other = f.node(QStringLiteral("Routine2"));
    QTest::mouseClick(f.tree()->viewport(), button, {}, f.tree()->visualRect(other).center());
    const QString shown = QStringLiteral("Routine") + counterShown(f);
    QCOMPARE(f.key(f.tree()->currentIndex()), shown);
    QCOMPARE(f.window()->nodCurrent(), shown);
}

void MainWindowTree::dragToAnotherNode() {
    // Pressing on one node and releasing on another makes the second current, and so chosen.
    MainWindowFixture f({"Cat"},
                        {{"Cat", "A", "first", "Sub A()"}, {"Cat", "B", "second", "Sub B()"}});
    f.clickNode(QStringLiteral("Category1"));
    f.tree()->expand(f.node(QStringLiteral("Category1")));
    const QPoint from = f.tree()->visualRect(f.node(QStringLiteral("Routine1"))).center();
    const QPoint to = f.tree()->visualRect(f.node(QStringLiteral("Routine2"))).center();
    QTest::mousePress(f.tree()->viewport(), Qt::LeftButton, {}, from);
    QTest::mouseMove(f.tree()->viewport(), (from + to) / 2);
    QTest::mouseMove(f.tree()->viewport(), to);
    QTest::mouseRelease(f.tree()->viewport(), Qt::LeftButton, {}, to);
    QCOMPARE(f.tree()->currentIndex(), f.node(QStringLiteral("Routine2")));
    QCOMPARE(f.pane(1)->storedText(), QByteArray("Sub B()"));
    QCOMPARE(f.window()->nodCurrent(), QStringLiteral("Routine2"));
}

// The moc include has to stay in this .cpp, as the class with Q_OBJECT is defined here and its
// generated code needs the full definition.
QTEST_MAIN(MainWindowTree)
#include "tst_mainwindow_tree.moc"
