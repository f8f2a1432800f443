#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTabBar>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>

#include "mainwindow/TextPane.h"
#include "mainwindow/frmMain.h"
#include "mainwindow/tests/EditingSupport.h"
#include "mainwindow/tests/MainWindowFixture.h"
#include "platform/MsgBox.h"

using vantry::test::RoutineRow;

namespace {

// Category1 Alpha: Routine2 Add, Routine1 Sort; Category2 Beta (empty).
std::unique_ptr<MainWindowFixture> makeFixture() {
    return std::make_unique<MainWindowFixture>(
        std::vector<std::string>{"Alpha", "Beta"},
        std::vector<RoutineRow>{
            {"Alpha", "Sort", "Sorts a list", "Sub Sort()\r\nEnd Sub"},
            {"Alpha", "Add", "Adds two numbers", "Function Add()\r\nEnd Function"}});
}

QTabBar* tabs(frmMain* window) {
    return window->findChild<QTabBar*>(QStringLiteral("tabCode"));
}

QString mode(frmMain* window) {
    if (window->blnViewMode())
        return QStringLiteral("browse");
    return window->blnEditMode() ? QStringLiteral("edit") : QStringLiteral("new");
}

QString describe(const QList<MsgBoxRecord>& shown) {
    QStringList parts;
    for (const MsgBoxRecord& r : shown) parts << QStringLiteral("{%1 | %2}").arg(r.text, r.title);
    return parts.join(QStringLiteral(", "));
}

// What has the focus, by object name (a pane's viewport counts as the pane).
QString focusName() {
    QWidget* focus = QApplication::focusWidget();
    while (focus && focus->objectName().startsWith(QLatin1String("qt_")))
        focus = focus->parentWidget();
    return focus ? focus->objectName() : QString();
}

// Brings the window to a state as a user does, with the keyboard where it can.
void reach(MainWindowFixture& f, const QString& state) {
    if (state == QLatin1String("nothing chosen"))
        return;
    if (state.startsWith(QLatin1String("category"))) {
        f.clickNode(QStringLiteral("Category1"));
    } else {
        f.clickNode(QStringLiteral("Routine1"));
    }
    if (state.endsWith(QLatin1String("code view"))) {
        tabs(f.window())->setCurrentIndex(1);
        f.pane(1)->setFocus(Qt::TabFocusReason);
    } else if (state.endsWith(QLatin1String("description view"))) {
        f.pane(0)->setFocus(Qt::TabFocusReason);
    } else if (state.contains(QLatin1String("edit mode"))) {
        f.menuItem("mnuEditRoutine")->trigger();
    } else if (state.contains(QLatin1String("new mode"))) {
        f.menuItem("mnuNewRoutine")->trigger();
    } else if (state.endsWith(QLatin1String("after Stop"))) {
        f.menuItem("mnuEditRoutine")->trigger();
        f.button("Stop")->trigger();
    }
    if (state.contains(QLatin1String("code editor"))) {
        tabs(f.window())->setCurrentIndex(1);
        f.pane(3)->setFocus(Qt::TabFocusReason);
    }
}

}  // namespace

class TestKeyboard : public QObject {
    Q_OBJECT
  private slots:
    void commandKeys_data();
    void commandKeys();
    void deleteKeyAsksFirst_data();
    void deleteKeyAsksFirst();
    void editBegunWithF2SavedWithCtrlS();
    void newStoppedWithEsc();
    void saveKeyValidatesAsTheButton();
    void tabChainHoldsOnlyWhatIsInFront_data();
    void tabChainHoldsOnlyWhatIsInFront();
    void switchingTabsTakesTheFocusAlong();
    void tabKeysSwitchTheTab_data();
    void tabKeysSwitchTheTab();
    void zoomKeys_data();
    void zoomKeys();
    void ctrlWheelZoomsBothPanesOfItsKind();
    void typingNeverReachesACoveredPane();
    void escInAMessageBoxAnswersIt_data();
    void escInAMessageBoxAnswersIt();
};

void TestKeyboard::commandKeys_data() {
    QTest::addColumn<QString>("state");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<QString>("modeAfter");
    QTest::addColumn<QString>("category");  // the target category's caption afterwards

    const int none = Qt::NoModifier;
    const int ctrl = Qt::ControlModifier;
    QTest::newRow("Ctrl+N, routine in the tree") << "routine" << int(Qt::Key_N) << ctrl << "new"
                                                 << "Alpha";
    QTest::newRow("Ctrl+N, category in the tree") << "category" << int(Qt::Key_N) << ctrl << "new"
                                                  << "Alpha";
    QTest::newRow("Ctrl+N, code view") << "routine, code view" << int(Qt::Key_N) << ctrl << "new"
                                       << "Alpha";
    QTest::newRow("Ctrl+N, in edit mode: Insert is disabled")
        << "routine, edit mode" << int(Qt::Key_N) << ctrl << "edit"
        << "Alpha";
    QTest::newRow("Ctrl+E, routine in the tree") << "routine" << int(Qt::Key_E) << ctrl << "edit"
                                                 << "Alpha";
    QTest::newRow("Ctrl+E, description view")
        << "routine, description view" << int(Qt::Key_E) << ctrl << "edit"
        << "Alpha";
    QTest::newRow("Ctrl+E, category: Edit is disabled")
        << "category" << int(Qt::Key_E) << ctrl << "browse"
        << "";
    QTest::newRow("Ctrl+E, nothing chosen")
        << "nothing chosen" << int(Qt::Key_E) << ctrl << "browse"
        << "";
    QTest::newRow("F2, routine in the tree") << "routine" << int(Qt::Key_F2) << none << "edit"
                                             << "Alpha";
    // F2 and Delete on a category node rename and delete the category (tst_organise).
    // Stop leaves the category selected and the routine chosen: the key does not act on a
    // routine the user no longer sees selected.
    QTest::newRow("F2, category selected after Stop")
        << "routine, after Stop" << int(Qt::Key_F2) << none << "browse"
        << "Alpha";
    QTest::newRow("F2, code view: a tree key only")
        << "routine, code view" << int(Qt::Key_F2) << none << "browse"
        << "";
    QTest::newRow("F2, in edit mode") << "routine, edit mode" << int(Qt::Key_F2) << none << "edit"
                                      << "Alpha";
    QTest::newRow("Delete, code view: a tree key only")
        << "routine, code view" << int(Qt::Key_Delete) << none << "browse"
        << "";
    QTest::newRow("Esc, browsing") << "routine" << int(Qt::Key_Escape) << none << "browse"
                                   << "";
    QTest::newRow("Esc, edit mode")
        << "routine, edit mode" << int(Qt::Key_Escape) << none << "browse"
        << "Alpha";
    QTest::newRow("Esc, new mode, code editor")
        << "category, new mode, code editor" << int(Qt::Key_Escape) << none << "browse"
        << "Alpha";
    QTest::newRow("Ctrl+S, browsing") << "routine" << int(Qt::Key_S) << ctrl << "browse"
                                      << "";
}

// Each key runs its command where the command applies, under its menu item's or button's rule,
// and does nothing (no message either) where it does not.
void TestKeyboard::commandKeys() {
    QFETCH(QString, state);
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(QString, modeAfter);
    QFETCH(QString, category);
    auto f = makeFixture();
    reach(*f, state);
    const long long routines = countRows(f->libraryPath(), "Routine");
    f->takeMessages();

    f->pressKey(Qt::Key(key), Qt::KeyboardModifiers(modifiers));

    QVERIFY2(f->takeMessages().isEmpty(), "no message");
    QCOMPARE(mode(f->window()), modeAfter);
    QCOMPARE(label(f->window(), "lblCategory_0")->text(), category);
    QCOMPARE(countRows(f->libraryPath(), "Routine"), routines);
    if (modeAfter != QLatin1String("browse"))
        QCOMPARE(focusName(), QStringLiteral("txtRoute"));
    // A key that started nothing leaves the shown routine shown.
    if (modeAfter == QLatin1String("browse") && state == QLatin1String("routine"))
        QCOMPARE(f->pane(0)->storedText(), QByteArray("Sorts a list"));
}

void TestKeyboard::deleteKeyAsksFirst_data() {
    QTest::addColumn<int>("answer");
    QTest::newRow("No") << int(vbNo);
    QTest::newRow("Yes") << int(vbYes);
}

void TestKeyboard::deleteKeyAsksFirst() {
    QFETCH(int, answer);
    auto f = makeFixture();
    f->clickNode(QStringLiteral("Routine1"));
    f->takeMessages();
    MsgBoxHook::queueAnswer(answer);
    QTest::keyClick(f->tree(), Qt::Key_Delete);
    const QList<MsgBoxRecord> shown = f->takeMessages();
    QVERIFY2(shown.size() == 1 &&
                 shown[0].text == "Do you really want to delete the Sort routine?" &&
                 shown[0].flags == (vbYesNo | vbQuestion | vbDefaultButton2) &&
                 shown[0].title == "Confirm delete",
             qPrintable(describe(shown)));
    if (answer == vbNo) {
        QVERIFY(readRoutine(f->libraryPath(), 1).exists);
        QVERIFY(f->node(QStringLiteral("Routine1")).isValid());
        // The key press did not blank the panes before asking.
        QCOMPARE(f->pane(1)->storedText(), QByteArray("Sub Sort()\r\nEnd Sub"));
    } else {
        QVERIFY(!readRoutine(f->libraryPath(), 1).exists);
        QVERIFY(!f->node(QStringLiteral("Routine1")).isValid());
        QCOMPARE(f->tree()->currentIndex(), f->node(QStringLiteral("Category1")));
        QVERIFY(f->pane(1)->isEmptyText());
    }
}

// An edit made with the keyboard alone: F2 in the tree, the name typed over, the code editor
// reached through the tab strip, Ctrl+S.
void TestKeyboard::editBegunWithF2SavedWithCtrlS() {
    auto f = makeFixture();
    f->tree()->setFocus();
    // Down from the first category reaches its first routine, Add (Routine2).
    f->tree()->setCurrentIndex(f->node(QStringLiteral("Category1")));
    f->tree()->expand(f->node(QStringLiteral("Category1")));
    f->pressKey(Qt::Key_Down);
    QCOMPARE(f->window()->nodCurrent(), QStringLiteral("Routine2"));
    QCOMPARE(f->pane(0)->storedText(), QByteArray("Adds two numbers"));

    f->pressKey(Qt::Key_F2);
    QCOMPARE(mode(f->window()), QStringLiteral("edit"));
    QCOMPARE(focusName(), QStringLiteral("txtRoute"));
    replaceAllByTyping(QApplication::focusWidget(), QStringLiteral("Sum"));
    f->pressKey(Qt::Key_Tab);
    QCOMPARE(focusName(), QStringLiteral("cboLanguage"));
    f->pressKey(Qt::Key_Tab);
    QCOMPARE(focusName(), QStringLiteral("tabCode"));
    f->pressKey(Qt::Key_Right);
    QCOMPARE(tabs(f->window())->currentIndex(), 1);
    f->pressKey(Qt::Key_Tab);
    QCOMPARE(focusName(), QStringLiteral("txtCodeWindow_3"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_End, Qt::ControlModifier);
    typeText(QApplication::focusWidget(), QStringLiteral("\n' sums"));
    f->takeMessages();

    f->pressKey(Qt::Key_S, Qt::ControlModifier);

    const QList<MsgBoxRecord> shown = f->takeMessages();
    QVERIFY2(shown.size() == 1 && shown[0].text == "The Sum code snippet has been saved." &&
                 shown[0].title == "Code saved" && shown[0].flags == vbInformation,
             qPrintable(describe(shown)));
    QCOMPARE(mode(f->window()), QStringLiteral("browse"));
    const StoredRoutine row = readRoutine(f->libraryPath(), 2);
    QCOMPARE(row.routine, std::string("Sum"));
    QCOMPARE(row.description, std::string("Adds two numbers"));
    QCOMPARE(row.snippet, std::string("Function Add()\r\nEnd Function\r\n' sums"));
    QCOMPARE(f->text(QStringLiteral("Routine2")), QStringLiteral("Sum"));
    QCOMPARE(focusName(), QStringLiteral("tvwMain"));
}

// A new routine typed in full and then dropped with Esc: nothing reaches the library.
void TestKeyboard::newStoppedWithEsc() {
    auto f = makeFixture();
    f->clickNode(QStringLiteral("Category2"));
    const auto before = allRoutines(f->libraryPath());
    f->pressKey(Qt::Key_N, Qt::ControlModifier);
    QCOMPARE(mode(f->window()), QStringLiteral("new"));
    QCOMPARE(label(f->window(), "lblCategory_0")->text(), QStringLiteral("Beta"));
    typeText(QApplication::focusWidget(), QStringLiteral("Draft"));
    f->pressKey(Qt::Key_Tab);
    f->pressKey(Qt::Key_Tab);
    f->pressKey(Qt::Key_Tab);
    QCOMPARE(focusName(), QStringLiteral("txtCodeWindow_2"));
    typeText(QApplication::focusWidget(), QStringLiteral("Not kept"));
    f->takeMessages();

    f->pressKey(Qt::Key_Escape);

    QVERIFY(f->takeMessages().isEmpty());
    QCOMPARE(mode(f->window()), QStringLiteral("browse"));
    QVERIFY(allRoutines(f->libraryPath()) == before);
    QCOMPARE(f->model()->rowCount(f->node(QStringLiteral("Category2"))), 0);
    QCOMPARE(focusName(), QStringLiteral("tvwMain"));
    QVERIFY(nameBox(f->window())->text().isEmpty());
}

// Ctrl+S runs the button's own save: the same validation, message and focus.
void TestKeyboard::saveKeyValidatesAsTheButton() {
    auto f = makeFixture();
    f->clickNode(QStringLiteral("Category1"));
    f->pressKey(Qt::Key_N, Qt::ControlModifier);
    typeText(QApplication::focusWidget(), QStringLiteral("Half"));
    f->takeMessages();
    f->pressKey(Qt::Key_S, Qt::ControlModifier);
    const QList<MsgBoxRecord> shown = f->takeMessages();
    QVERIFY2(shown.size() == 1 && shown[0].text == "Please enter description." &&
                 shown[0].title == "Validation error" && shown[0].flags == vbExclamation,
             qPrintable(describe(shown)));
    QCOMPARE(focusName(), QStringLiteral("txtCodeWindow_2"));
    QCOMPARE(paneInFront(f->window()), f->pane(2));
    QCOMPARE(mode(f->window()), QStringLiteral("new"));
    QCOMPARE(countRows(f->libraryPath(), "Routine"), 2);
}

void TestKeyboard::tabChainHoldsOnlyWhatIsInFront_data() {
    QTest::addColumn<QString>("state");
    QTest::addColumn<int>("tab");
    QTest::addColumn<QStringList>("chain");  // from the first control, in Tab order
    QTest::newRow("browse, Description")
        << "routine" << 0 << QStringList{"tvwMain", "tabCode", "txtCodeWindow_0"};
    QTest::newRow("browse, Code snippet")
        << "routine" << 1 << QStringList{"tvwMain", "tabCode", "txtCodeWindow_1"};
    QTest::newRow("new, Description")
        << "category, new mode" << 0
        << QStringList{"txtRoute", "cboLanguage", "tabCode", "txtCodeWindow_2"};
    QTest::newRow("new, Code snippet")
        << "category, new mode" << 1
        << QStringList{"txtRoute", "cboLanguage", "tabCode", "txtCodeWindow_3"};
    QTest::newRow("edit, Description")
        << "routine, edit mode" << 0
        << QStringList{"txtRoute", "cboLanguage", "tabCode", "txtCodeWindow_2"};
    QTest::newRow("edit, Code snippet")
        << "routine, edit mode" << 1
        << QStringList{"txtRoute", "cboLanguage", "tabCode", "txtCodeWindow_3"};
}

// Types through the whole window, forwards and backwards: every control that takes the focus
// is visible, a pane only when it is in front, and the chain comes back to where it began.
// The editors keep Tab as a character and Ctrl+Tab switches the tab, so an editor, the last of
// the chain, is left backwards with Shift+Tab.
void TestKeyboard::tabChainHoldsOnlyWhatIsInFront() {
    QFETCH(QString, state);
    QFETCH(int, tab);
    QFETCH(QStringList, chain);
    auto f = makeFixture();
    reach(*f, state);
    tabs(f->window())->setCurrentIndex(tab);
    f->window()->findChild<QWidget*>(chain.first())->setFocus(Qt::TabFocusReason);

    auto inEditor = [] {
        auto* pane = qobject_cast<TextPane*>(QApplication::focusWidget());
        return pane && !pane->isReadOnly();
    };
    auto step = [&](bool forward) {
        if (forward) {
            f->pressKey(Qt::Key_Tab);
        } else {
            f->pressKey(Qt::Key_Backtab, Qt::ShiftModifier);
        }
        QWidget* focus = QApplication::focusWidget();
        QVERIFY2(focus && focus->isVisible(), qPrintable(focusName()));
        if (auto* now = qobject_cast<TextPane*>(focus))
            QCOMPARE(now, paneInFront(f->window()));
    };
    QStringList forwards{focusName()};
    for (int i = 0; i < chain.size() && !inEditor(); ++i) {
        step(true);
        forwards << focusName();
    }
    if (inEditor()) {
        QCOMPARE(forwards, chain);
        // Back to the start: Shift+Tab out of the editor, along the chain and round it.
        for (qsizetype i = 0; i < chain.size(); ++i) step(false);
        QCOMPARE(focusName(), chain.last());
        step(false);
        QCOMPARE(focusName(), chain.at(chain.size() - 2));
        return;
    }
    QCOMPARE(forwards, chain + QStringList{chain.first()});
    QStringList backwards{focusName()};
    for (int i = 0; i < chain.size(); ++i) {
        step(false);
        backwards << focusName();
    }
    QStringList reversed{chain.first()};
    for (qsizetype i = chain.size() - 1; i >= 0; --i) reversed << chain.at(i);
    QCOMPARE(backwards, reversed);
}

// The tab strip chooses the pane in front, and the focus of a pane that goes behind moves to
// the one that comes to the front.
void TestKeyboard::switchingTabsTakesTheFocusAlong() {
    auto f = makeFixture();
    reach(*f, QStringLiteral("routine, edit mode"));
    f->pane(2)->setFocus(Qt::TabFocusReason);
    clickTab(f->window(), 1);
    QCOMPARE(focusName(), QStringLiteral("txtCodeWindow_3"));
    QCOMPARE(paneInFront(f->window()), f->pane(3));
    QCOMPARE(f->pane(2)->focusPolicy(), Qt::NoFocus);
    clickTab(f->window(), 0);
    QCOMPARE(focusName(), QStringLiteral("txtCodeWindow_2"));
    QCOMPARE(f->pane(3)->focusPolicy(), Qt::NoFocus);
}

void TestKeyboard::tabKeysSwitchTheTab_data() {
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("focus");  // the control that has the focus before the key
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    const int ctrl = Qt::ControlModifier;
    const int ctrlShift = Qt::ControlModifier | Qt::ShiftModifier;
    const struct {
        const char* name;
        int key;
        int modifiers;
    } keys[] = {{"Ctrl+Tab", Qt::Key_Tab, ctrl},
                {"Ctrl+Shift+Tab", Qt::Key_Backtab, ctrlShift},
                {"Ctrl+PgDn", Qt::Key_PageDown, ctrl},
                {"Ctrl+PgUp", Qt::Key_PageUp, ctrl}};
    const struct {
        const char* name;
        const char* state;
        const char* focus;  // "pane": the pane in front
    } places[] = {{"browse, tree", "routine", "tvwMain"},
                  {"browse, pane", "routine", "pane"},
                  {"browse, tabs", "routine", "tabCode"},
                  {"new, name box", "category, new mode", "txtRoute"},
                  {"new, editor", "category, new mode", "pane"},
                  {"edit, editor", "routine, edit mode", "pane"},
                  {"edit, language box", "routine, edit mode", "cboLanguage"}};
    for (const auto& place : places) {
        for (const auto& key : keys) {
            QTest::addRow("%s, %s", place.name, key.name)
                << place.state << place.focus << key.key << key.modifiers;
        }
    }
}

// Each key switches between the two tabs wherever the focus is, as a click on the tab does: the
// other pane comes to the front and takes the focus of the one behind it; nothing else moves
// (the tree keeps its row, an editor types nothing).
void TestKeyboard::tabKeysSwitchTheTab() {
    QFETCH(QString, state);
    QFETCH(QString, focus);
    QFETCH(int, key);
    QFETCH(int, modifiers);
    auto f = makeFixture();
    reach(*f, state);
    QTabBar* strip = tabs(f->window());
    const QModelIndex row = f->tree()->currentIndex();
    QByteArray texts[4];
    for (int i = 0; i < 4; ++i) texts[i] = f->pane(i)->storedText();
    for (int start : {0, 1}) {
        strip->setCurrentIndex(start);
        QWidget* target = focus == QLatin1String("pane") ? paneInFront(f->window())
                                                         : f->window()->findChild<QWidget*>(focus);
        QVERIFY(target);
        target->setFocus(Qt::TabFocusReason);
        const QString before = focusName();
        f->pressKey(Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QCOMPARE(strip->currentIndex(), 1 - start);
        TextPane* front = paneInFront(f->window());
        QCOMPARE(front, f->pane(f->window()->state().frontPane()));
        QCOMPARE(front->objectName().back(),
                 QChar(u'0' + (f->window()->blnViewMode() ? 1 - start : 3 - start)));
        QCOMPARE(focusName(), focus == QLatin1String("pane") ? front->objectName() : before);
    }
    QCOMPARE(f->tree()->currentIndex(), row);
    for (int i = 0; i < 4; ++i) QCOMPARE(f->pane(i)->storedText(), texts[i]);
    QCOMPARE(f->takeMessages().size(), 0);
}

void TestKeyboard::zoomKeys_data() {
    QTest::addColumn<QString>("state");
    QTest::addColumn<int>("tab");
    QTest::addColumn<QString>("focus");  // "pane": the pane in front
    QTest::addColumn<QString>("keys");   // + - 0 for Ctrl+Plus, Ctrl+Minus, Ctrl+0; = and k for
                                         // Ctrl+= and Ctrl with the keypad's plus
    QTest::addColumn<int>("percent");    // the zoom of the front pane's kind afterwards
    QTest::newRow("browse, code view, in") << "routine" << 1 << "pane"
                                           << "+" << 110;
    QTest::newRow("browse, code, from the tree") << "routine" << 1 << "tvwMain"
                                                 << "++" << 125;
    QTest::newRow("browse, description, out") << "routine" << 0 << "pane"
                                              << "-" << 90;
    QTest::newRow("browse, in and back to normal") << "routine" << 1 << "pane"
                                                   << "+++0" << 100;
    QTest::newRow("never below the smallest") << "routine" << 1 << "pane"
                                              << "-----" << 80;
    QTest::newRow("never above the largest") << "routine" << 0 << "pane"
                                             << "++++++++++++++" << 400;
    QTest::newRow("Ctrl+= and the keypad's plus") << "routine" << 1 << "pane"
                                                  << "=k" << 125;
    QTest::newRow("new, code editor") << "category, new mode" << 1 << "pane"
                                      << "++-" << 110;
    QTest::newRow("new, from the name box") << "category, new mode" << 0 << "txtRoute"
                                            << "+" << 110;
    QTest::newRow("edit, description editor") << "routine, edit mode" << 0 << "pane"
                                              << "++" << 125;
    QTest::newRow("edit, code editor, out") << "routine, edit mode" << 1 << "pane"
                                            << "--" << 80;
}

// The keys zoom the pane in front and the other pane of its kind (the view and the editor of
// the code, or of the description) alike, between the limits; the other kind stays as it is
// and no text changes.
void TestKeyboard::zoomKeys() {
    QFETCH(QString, state);
    QFETCH(int, tab);
    QFETCH(QString, focus);
    QFETCH(QString, keys);
    QFETCH(int, percent);
    auto f = makeFixture();
    reach(*f, state);
    tabs(f->window())->setCurrentIndex(tab);
    QWidget* target = focus == QLatin1String("pane") ? paneInFront(f->window())
                                                     : f->window()->findChild<QWidget*>(focus);
    QVERIFY(target);
    target->setFocus(Qt::TabFocusReason);
    double sizes[4];
    QByteArray texts[4];
    for (int i = 0; i < 4; ++i) {
        sizes[i] = f->pane(i)->font().pointSizeF();
        texts[i] = f->pane(i)->storedText();
    }
    for (QChar key : keys) {
        switch (key.unicode()) {
            case '+':
                f->pressKey(Qt::Key_Plus, Qt::ControlModifier);
                break;
            case '-':
                f->pressKey(Qt::Key_Minus, Qt::ControlModifier);
                break;
            case '0':
                f->pressKey(Qt::Key_0, Qt::ControlModifier);
                break;
            case '=':
                f->pressKey(Qt::Key_Equal, Qt::ControlModifier);
                break;
            case 'k':
                f->pressKey(Qt::Key_Plus, Qt::ControlModifier | Qt::KeypadModifier);
                break;
        }
    }
    for (int i = 0; i < 4; ++i) {
        const int expected = i % 2 == tab ? percent : 100;
        QCOMPARE(f->pane(i)->zoom(), expected);
        QCOMPARE(f->pane(i)->font().pointSizeF(), sizes[i] * expected / 100);
        QCOMPARE(f->pane(i)->storedText(), texts[i]);
    }
    QCOMPARE(focusName(),
             focus == QLatin1String("pane") ? paneInFront(f->window())->objectName() : focus);
}

// Ctrl+wheel over a view zooms it, and the editor of its kind with it.
void TestKeyboard::ctrlWheelZoomsBothPanesOfItsKind() {
    auto f = makeFixture();
    reach(*f, QStringLiteral("routine, code view"));
    QWidget* viewport = f->pane(1)->viewport();
    const QPointF at(10, 10);
    QWheelEvent wheel(at, viewport->mapToGlobal(at), QPoint(), QPoint(0, 240), Qt::NoButton,
                      Qt::ControlModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(viewport, &wheel);
    QCOMPARE(f->pane(1)->zoom(), 125);
    QCOMPARE(f->pane(3)->zoom(), 125);
    QCOMPARE(f->pane(0)->zoom(), 100);
    f->menuItem("mnuEditRoutine")->trigger();
    QCOMPARE(f->pane(3)->zoom(), 125);
    QWheelEvent back(at, f->pane(3)->viewport()->mapToGlobal(at), QPoint(), QPoint(0, -120),
                     Qt::NoButton, Qt::ControlModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(f->pane(3)->viewport(), &back);
    QCOMPARE(f->pane(1)->zoom(), 110);
    QCOMPARE(f->pane(3)->zoom(), 110);
}

// The fault as it was met: in new mode, with the code editor in front, Tab from the name box
// and typing put the text into the description editor behind it.
void TestKeyboard::typingNeverReachesACoveredPane() {
    auto f = makeFixture();
    reach(*f, QStringLiteral("category, new mode, code editor"));
    nameBox(f->window())->setFocus(Qt::TabFocusReason);
    typeText(nameBox(f->window()), QStringLiteral("Typed"));
    for (int i = 0; i < 6; ++i) {
        f->pressKey(Qt::Key_Tab);
        typeText(QApplication::focusWidget(), QStringLiteral("x"));
        QWidget* focus = QApplication::focusWidget();
        if (qobject_cast<TextPane*>(focus))
            QCOMPARE(focus, static_cast<QWidget*>(paneInFront(f->window())));
    }
    QVERIFY(f->pane(2)->isEmptyText());
    QVERIFY(!f->pane(3)->isEmptyText());
}

void TestKeyboard::escInAMessageBoxAnswersIt_data() {
    QTest::addColumn<QString>("state");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<QString>("modeAfter");
    // Ctrl+S with an empty name: Esc closes the validation message; the edit goes on.
    QTest::newRow("validation message in edit mode")
        << "routine, edit mode" << int(Qt::Key_S) << int(Qt::ControlModifier) << "edit";
    // Delete in the tree: Esc answers No to the question.
    QTest::newRow("delete question")
        << "routine" << int(Qt::Key_Delete) << int(Qt::NoModifier) << "browse";
}

// Esc in a real message box is the box's own key, even in new and edit mode, where Esc in the
// main window means Stop.
void TestKeyboard::escInAMessageBoxAnswersIt() {
    QFETCH(QString, state);
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(QString, modeAfter);
    auto f = makeFixture();
    reach(*f, state);
    if (state.contains(QLatin1String("edit mode")))
        nameBox(f->window())->clear();
    MsgBoxHook::disarm();
    int boxes = 0;
    QTimer answer;
    connect(&answer, &QTimer::timeout, this, [&] {
        QWidget* box = QApplication::activeModalWidget();
        if (!box || !box->isVisible())
            return;
        ++boxes;
        QApplication::setActiveWindow(box);  // as the window manager does for a new box
        QTest::keyClick(box, Qt::Key_Escape);
    });
    answer.start(20);
    f->pressKey(Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    answer.stop();
    QCOMPARE(boxes, 1);
    QCOMPARE(mode(f->window()), modeAfter);
    QVERIFY(readRoutine(f->libraryPath(), 1).exists);
    QVERIFY(f->node(QStringLiteral("Routine1")).isValid());
    if (modeAfter == QLatin1String("edit"))
        QCOMPARE(f->window()->focusWidget(), static_cast<QWidget*>(nameBox(f->window())));
}

QTEST_MAIN(TestKeyboard)
#include "tst_keyboard.moc"
