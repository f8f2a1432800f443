/*
 * Drives the main window's menus, the copy shortcut and the ways to exit, and compares the outcome
 * with tables of expected states. Each row builds its own window and library, and reachMode brings
 * the window to the wanted mode through the commands a user would choose. Message boxes are
 * answered and recorded: an answer is queued before the command that asks, and takeMessages
 * afterwards tells what was shown. The exit tests also look at the library file itself, to see
 * whether it was let go and left unchanged.
 */
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QTabBar>
#include <QTest>
#include <QTextCursor>
#include <QToolBar>
#include <QTreeView>

#include "library/Database.h"
#include "library/Error.h"
#include "mainwindow/TextPane.h"
#include "mainwindow/frmMain.h"
#include "mainwindow/tests/MainWindowFixture.h"

namespace {

// Has CR LF line ends and a no-break space in UTF-8, details that a trip through a text widget's
// plain text would change, so the copy tests notice it. The t after \xa0 ends the escape; a letter
// from a to f there would be read as part of it.
const std::string kSnippet = "Sub Hello()\r\n    MsgBox \"Hi\xc2\xa0there\"\r\nEnd Sub";

// Puts the window in a mode as a user does: chooses the node, then runs the command.
void reachMode(MainWindowFixture& f, const QString& mode, const QString& chosen) {
    // No node means that the window stays as it was loaded, with nothing chosen.
    if (!chosen.isEmpty())
        f.clickNode(chosen);
    // The mode's words are tested one by one and may add up: "edit stopped" runs the edit command
    // and then Stop, while "browse deleted then new" skips this branch and starts new mode only
    // after the delete.
    if (mode.startsWith(QLatin1String("new")))
        f.menuItem("mnuNewRoutine")->trigger();
    if (mode.startsWith(QLatin1String("edit")))
        f.menuItem("mnuEditRoutine")->trigger();
    if (mode.endsWith(QLatin1String("stopped")))
        f.button("Stop")->trigger();
    if (mode.contains(QLatin1String("deleted"))) {
        // The question comes up inside trigger(), so its answer has to be waiting before the call.
        MsgBoxHook::queueAnswer(vbYes);
        f.menuItem("mnuDeleteRoutine")->trigger();
        if (mode.contains(QLatin1String("then new"))) {
            f.clickNode(QStringLiteral("Category1"));
            f.menuItem("mnuNewRoutine")->trigger();
        }
    }
}

// Opens a top-level menu as a user does and reads its items' enabled state.
QList<bool> openedMenuState(frmMain* window, const char* menuName) {
    auto* menu = window->findChild<QMenu*>(QString::fromLatin1(menuName));
    // popup() returns at once, where exec() would hold the test until the menu closes. It also
    // emits aboutToShow, so a menu that updates itself on opening is read after doing so.
    menu->popup(window->mapToGlobal(QPoint(10, 10)));
    QList<bool> state;
    // A menu that doesn't appear gives an empty list, which no caller expects, so the comparison
    // fails there.
    if (!QTest::qWaitFor([menu] { return menu->isVisible(); }))
        return state;
    for (QAction* item : menu->actions()) state << item->isEnabled();
    // An open popup grabs the mouse and keyboard, so it is closed before the next menu is opened.
    menu->hide();
    return state;
}

}  // namespace

class MainWindowMenus : public QObject {
    Q_OBJECT
  private slots:
    void menuEnabling_data();
    void menuEnabling();
    void menuCaptionsAndShortcuts();
    void copyShortcut_data();
    void copyShortcut();
    void exitQuestion_data();
    void exitQuestion();
};

// Each flag stands for a group of items that change together. Repair and insert need only browse
// mode, editItems also a chosen routine, and categoryItems a chosen category. In new and edit mode
// all five are off.
void MainWindowMenus::menuEnabling_data() {
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<bool>("repair");         // File, Repair database
    QTest::addColumn<bool>("editItems");      // the first three items of Edit
    QTest::addColumn<bool>("insert");         // both items of Insert
    QTest::addColumn<bool>("categoryItems");  // Rename category, Delete category
    QTest::addColumn<bool>("undo");           // Undo delete

    QTest::newRow("browse, nothing chosen") << "browse"
                                            << "" << true << false << true << false << false;
    QTest::newRow("browse, category") << "browse"
                                      << "Category1" << true << false << true << true << false;
    QTest::newRow("browse, empty category")
        << "browse"
        << "Category2" << true << false << true << true << false;
    QTest::newRow("browse, routine") << "browse"
                                     << "Routine1" << true << true << true << false << false;
    QTest::newRow("new, from a category")
        << "new"
        << "Category1" << false << false << false << false << false;
    QTest::newRow("new, from a routine") << "new"
                                         << "Routine1" << false << false << false << false << false;
    QTest::newRow("edit") << "edit"
                          << "Routine1" << false << false << false << false << false;
    // Stop returns to browsing with the routine still chosen, so the flags equal those of the row
    // "browse, routine". The two stopped rows for new mode go back to their own node in the same
    // way.
    QTest::newRow("edit, stopped") << "edit stopped"
                                   << "Routine1" << true << true << true << false << false;
    QTest::newRow("new from a routine, stopped")
        << "new stopped"
        << "Routine1" << true << true << true << false << false;
    QTest::newRow("new from a category, stopped")
        << "new stopped"
        << "Category1" << true << false << true << true << false;
    // The deleted routine's node is gone, so nothing counts as chosen; undo is there.
    QTest::newRow("browse, after a delete") << "browse deleted"
                                            << "Routine1" << true << false << true << false << true;
    // The delete could still be undone, but new mode switches that off with the rest.
    QTest::newRow("new, after a delete") << "browse deleted then new"
                                         << "Routine1" << false << false << false << false << false;
}

void MainWindowMenus::menuEnabling() {
    QFETCH(QString, mode);
    QFETCH(QString, chosen);
    QFETCH(bool, repair);
    QFETCH(bool, editItems);
    QFETCH(bool, insert);
    QFETCH(bool, categoryItems);
    QFETCH(bool, undo);

    MainWindowFixture f({"Cat", "Empty"}, {{"Cat", "Hello", "Says hello", kSnippet}});
    reachMode(f, mode, chosen);
    // Works out the mode from its text: "new stopped" is browsing because of its end, and "browse
    // deleted then new" is not, despite its start.
    const bool browsing =
        (mode.startsWith(QLatin1String("browse")) && !mode.endsWith(QLatin1String("new"))) ||
        mode.endsWith(QLatin1String("stopped"));
    QCOMPARE(f.window()->blnViewMode(), browsing);
    // Taking the messages also shows that reaching a mode brings up no box except the question
    // before a delete.
    const QList<MsgBoxRecord> shown = f.takeMessages();
    QCOMPARE(shown.size(), mode.contains(QLatin1String("deleted")) ? 1 : 0);  // the confirmation

    // The items' state is kept up to date (so the shortcuts follow it) and is what an opened
    // menu shows.
    QCOMPARE(f.menuItem("mnuRepairdb")->isEnabled(), repair);
    QCOMPARE(f.menuItem("mnuFileExit")->isEnabled(), true);
    for (const char* item : {"mnuEditRoutine", "mnuDeleteRoutine", "mnuCopy"}) {
        QVERIFY2(f.menuItem(item)->isEnabled() == editItems, item);
    }
    QCOMPARE(f.menuItem("mnuNewRoutine")->isEnabled(), insert);
    QCOMPARE(f.menuItem("mnuNewCategory")->isEnabled(), insert);
    QCOMPARE(f.menuItem("mnuRenameCategory")->isEnabled(), categoryItems);
    QCOMPARE(f.menuItem("mnuDeleteCategory")->isEnabled(), categoryItems);
    // Moving needs a chosen routine, so it follows the routine items although it stands among the
    // category items in the menu.
    QCOMPARE(f.menuItem("mnuMoveRoutine")->isEnabled(), editItems);
    QCOMPARE(f.menuItem("mnuUndoDelete")->isEnabled(), undo);

    // Synchronise waits for a repository, which this library has not.
    QCOMPARE(openedMenuState(f.window(), "mnuFile"), (QList<bool>{false, repair, true}));
    // Find, the last item of Edit, is there while browsing, as Repair database is.
    QCOMPARE(f.menuItem("mnuFind")->isEnabled(), repair);
    // Separators count as enabled items.
    QCOMPARE(openedMenuState(f.window(), "mnuEdit"),
             (QList<bool>{editItems, editItems, editItems, repair, true, categoryItems,
                          categoryItems, editItems, true, undo}));
    QCOMPARE(openedMenuState(f.window(), "mnuInsert"), (QList<bool>{insert, insert}));
    QCOMPARE(openedMenuState(f.window(), "mnuHelp"), (QList<bool>{true, true}));
}

void MainWindowMenus::menuCaptionsAndShortcuts() {
    MainWindowFixture f({"Cat"}, {});
    // The menus in bar order, each with its items in order. A pair of empty texts is a separator,
    // and & marks the letter that works with Alt.
    const struct {
        const char* menu;
        const char* caption;
        QList<QPair<QString, QString>> items;  // object name, caption
    } menus[] = {
        {"mnuFile",
         "&File",
         {{"mnuSynchronise", "&Synchronise"},
          {"mnuRepairdb", "&Repair database"},
          {"mnuFileExit", "E&xit"}}},
        {"mnuEdit",
         "&Edit",
         {{"mnuEditRoutine", "&Edit selected routine"},
          {"mnuDeleteRoutine", "&Delete selected routine"},
          {"mnuCopy", "&Copy to clipboard"},
          {"mnuFind", "&Find..."},
          {"", ""},
          {"mnuRenameCategory", "&Rename category"},
          {"mnuDeleteCategory", "Delete c&ategory"},
          {"mnuMoveRoutine", "&Move routine to category..."},
          {"", ""},
          {"mnuUndoDelete", "&Undo delete"}}},
        {"mnuInsert",
         "&Insert",
         {{"mnuNewRoutine", "&New routine"}, {"mnuNewCategory", "&New category"}}},
        {"mnuView", "&View", {{"mnuMoveSplit", "Move the &split"}}},
        {"mnuHelp", "&Help", {{"mnuHelpContents", "&Contents"}, {"mnuHelpAbout", "&About.."}}},
    };
    QList<QAction*> bar = f.window()->menuBar()->actions();
    // Also guards the loop below, which uses the bar's positions as indexes into the table.
    QCOMPARE(bar.size(), int(std::size(menus)));
    for (int i = 0; i < bar.size(); ++i) {
        QMenu* menu = bar.at(i)->menu();
        QVERIFY(menu);
        QCOMPARE(menu->objectName(), QString::fromLatin1(menus[i].menu));
        QCOMPARE(menu->title(), QString::fromLatin1(menus[i].caption));
        QList<QPair<QString, QString>> items;
        for (QAction* item : menu->actions()) items.append({item->objectName(), item->text()});
        // Comparing the whole list at once catches missing, added and reordered items as well as
        // changed captions.
        QCOMPARE(items, menus[i].items);
    }
    QCOMPARE(f.menuItem("mnuCopy")->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_C));
    QCOMPARE(f.menuItem("mnuHelpContents")->shortcut(), QKeySequence(Qt::Key_F1));
    QCOMPARE(f.menuItem("mnuFind")->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_F));
    QCOMPARE(f.menuItem("mnuEditRoutine")->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_E));
    QCOMPARE(f.menuItem("mnuDeleteRoutine")->shortcut(), QKeySequence(Qt::Key_Delete));
    QCOMPARE(f.menuItem("mnuNewRoutine")->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_N));
    QCOMPARE(f.menuItem("mnuRenameCategory")->shortcut(), QKeySequence(Qt::Key_F2));
    // The same key as for deleting a routine. Qt runs neither of two enabled actions that share a
    // shortcut, so this works because the two are not enabled together; the rows of menuEnabling
    // keep them apart.
    QCOMPARE(f.menuItem("mnuDeleteCategory")->shortcut(), QKeySequence(Qt::Key_Delete));
    QCOMPARE(f.menuItem("mnuMoveRoutine")->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_M));
    QCOMPARE(f.menuItem("mnuUndoDelete")->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Z));
    // Counts the named menu actions with a shortcut. Ten were checked above, so an added shortcut
    // fails here until it gets its own check.
    int withShortcut = 0;
    for (QAction* item : f.window()->findChildren<QAction*>()) {
        if (item->objectName().startsWith(QLatin1String("mnu")) && !item->shortcut().isEmpty())
            ++withShortcut;
    }
    QCOMPARE(withShortcut, 10);
}

// Ctrl+C has two meanings: the focused widget copies its selection, or the menu's command copies
// the whole routine. The clipboard column is compared only where runsCopy is false.
void MainWindowMenus::copyShortcut_data() {
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("focus");  // object name of the widget with the focus
    QTest::addColumn<bool>("runsCopy");
    QTest::addColumn<QString>("clipboard");  // expected, when the widget copies its selection

    QTest::newRow("browse, tree") << "browse"
                                  << "tvwMain" << true << "";
    // A view with words selected copies them, as any text view does; with nothing selected
    // the key runs Copy to clipboard.
    QTest::newRow("browse, description view, selection") << "browse"
                                                         << "txtCodeWindow_0" << false << "Says ";
    QTest::newRow("browse, code view, selection") << "browse"
                                                  << "txtCodeWindow_1" << false << "Sub H";
    QTest::newRow("browse, description view, no selection") << "browse"
                                                            << "txtCodeWindow_0" << true << "";
    QTest::newRow("browse, code view, no selection") << "browse"
                                                     << "txtCodeWindow_1" << true << "";
    QTest::newRow("edit, description editor") << "edit"
                                              << "txtCodeWindow_2" << false << "Says";
    QTest::newRow("edit, code editor") << "edit"
                                       << "txtCodeWindow_3" << false << "Sub H";
    QTest::newRow("edit, name") << "edit"
                                << "txtRoute" << false << "Hel";
    // The name box has no text of the routine to copy here, so the test types some and fills in
    // the expected clipboard itself.
    QTest::newRow("new, name") << "new"
                               << "txtRoute" << false << "";
}

void MainWindowMenus::copyShortcut() {
    QFETCH(QString, mode);
    QFETCH(QString, focus);
    QFETCH(bool, runsCopy);
    QFETCH(QString, clipboard);

    MainWindowFixture f({"Cat"}, {{"Cat", "Hello", "Says hello", kSnippet}});
    reachMode(f, mode, QStringLiteral("Routine1"));
    auto* target = f.window()->findChild<QWidget*>(focus);
    QVERIFY(target);
    // The pane's tab comes to the front first, as a user would see it.
    if (focus == QLatin1String("txtCodeWindow_1") || focus == QLatin1String("txtCodeWindow_3"))
        f.window()->findChild<QTabBar*>(QStringLiteral("tabCode"))->setCurrentIndex(1);
    target->setFocus(Qt::TabFocusReason);
    // The key must reach the widget of the row, so the test waits until it really has the focus.
    QTRY_VERIFY(target->hasFocus());
    // Some text selected where the focus is, so a copy of the selection can be told apart
    // from Copy to clipboard.
    const bool select = !QByteArray(QTest::currentDataTag()).endsWith("no selection");
    if (auto* pane = qobject_cast<TextPane*>(target); pane && select) {
        QTextCursor cursor = pane->textCursor();
        cursor.setPosition(0);
        // Selects from the start: 4 characters in pane 2 give "Says", 5 elsewhere give "Says " or
        // "Sub H". KeepAnchor leaves the start in place, and the cursor is a copy, so it has to be
        // set back into the pane.
        cursor.setPosition(focus.endsWith(QLatin1Char('2')) ? 4 : 5, QTextCursor::KeepAnchor);
        pane->setTextCursor(cursor);
    } else if (auto* line = qobject_cast<QLineEdit*>(target)) {
        // In edit mode the box already holds "Hello", and its first three letters are the row's
        // "Hel". In new mode "Fresh" is typed first, which makes it "Fre".
        if (mode == QLatin1String("new"))
            QTest::keyClicks(line, QStringLiteral("Fresh"));
        line->setSelection(0, 3);
        if (mode == QLatin1String("new"))
            clipboard = QStringLiteral("Fre");
    }
    // Replaces what an earlier row left on the clipboard, so a key that does nothing can't pass on
    // old text.
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));

    // Qt offers the key to the focused widget before it looks at shortcuts. A widget that takes it
    // keeps the menu's Copy from running.
    QTest::keyClick(target, Qt::Key_C, Qt::ControlModifier);

    const QList<MsgBoxRecord> shown = f.takeMessages();
    if (runsCopy) {
        QCOMPARE(shown.size(), 1);
        QCOMPARE(shown.at(0).text, QStringLiteral("The selected routine is now on the Clipboard."));
        QCOMPARE(shown.at(0).flags, vbInformation);
        // The whole snippet is expected, line ends and no-break space included, and not just the
        // shown or selected part.
        QCOMPARE(QGuiApplication::clipboard()->text(), QString::fromStdString(kSnippet));
        // What is shown stays shown.
        QCOMPARE(f.pane(1)->storedText(), QByteArray::fromStdString(kSnippet));
    } else {
        // The command reports its success in a box, so no box means that it did not run.
        QCOMPARE(shown.size(), 0);
        QCOMPARE(QGuiApplication::clipboard()->text(), clipboard);
    }
}

void MainWindowMenus::exitQuestion_data() {
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("mode");
    QTest::addColumn<int>("answer");
    // Three ways out, three modes and two answers make 18 rows, so each way is tried from each
    // mode with both answers.
    for (const char* source : {"toolbar", "menu", "close box"}) {
        for (const char* mode : {"browse", "new", "edit"}) {
            for (int answer : {vbYes, vbNo}) {
                QTest::addRow("%s, %s, %s", source, mode, answer == vbYes ? "Yes" : "No")
                    << source << mode << answer;
            }
        }
    }
}

void MainWindowMenus::exitQuestion() {
    QFETCH(QString, source);
    QFETCH(QString, mode);
    QFETCH(int, answer);

    MainWindowFixture f({"Cat"}, {{"Cat", "Hello", "Says hello", kSnippet}});
    reachMode(f, mode, QStringLiteral("Routine1"));
    auto* name = f.window()->findChild<QLineEdit*>(QStringLiteral("txtRoute"));
    if (mode != QLatin1String("browse"))
        QTest::keyClicks(name, QStringLiteral("Unsaved"));
    // Read back and not assumed, because the typed letters join whatever the box held before.
    const QString typed = name->text();
    const bool viewMode = f.window()->blnViewMode(), editMode = f.window()->blnEditMode();
    // The library has to be in use now; only then does finding it free after Yes show that the
    // exit closed it.
    QVERIFY(!libraryIsFree(f.libraryPath()));
    // Empties the record as well, so the single message counted below can only come from the exit.
    QVERIFY(f.takeMessages().isEmpty());

    MsgBoxHook::queueAnswer(answer);
    if (source == QLatin1String("toolbar")) {
        f.button("Exit")->trigger();
    } else if (source == QLatin1String("menu")) {
        f.menuItem("mnuFileExit")->trigger();
    } else {
        f.window()->close();  // as the close box does
    }

    const QList<MsgBoxRecord> shown = f.takeMessages();
    // Exactly one question, whichever way is taken: an exit by button or menu that also closes the
    // window must not ask again.
    QCOMPARE(shown.size(), 1);
    QCOMPARE(shown.at(0).text, QStringLiteral("Do you really want to exit Vantry?"));
    // The second button, No, is the default, so a hasty Enter keeps the program open.
    QCOMPARE(shown.at(0).flags, vbYesNo | vbQuestion | vbDefaultButton2);
    QCOMPARE(shown.at(0).title, QStringLiteral("Exiting Vantry"));
    if (answer == vbYes) {
        QVERIFY(!f.window()->isVisible());
        // Checked before the rows are read below, since those helpers are given the path of the
        // same library.
        QVERIFY2(libraryIsFree(f.libraryPath()), "the library is still open");
        // Nothing typed was saved.
        QCOMPARE(countRows(f.libraryPath(), "Routine"), 1LL);
        // A saved new routine would have made a second row, and a saved edit would have changed
        // this name, so the two checks cover both modes.
        QCOMPARE(readRoutine(f.libraryPath(), 1).routine, std::string("Hello"));
    } else {
        QVERIFY(f.window()->isVisible());
        QVERIFY(!libraryIsFree(f.libraryPath()));
        // After No everything must be as it was before the question: modes, typed text and chosen
        // node.
        QCOMPARE(f.window()->blnViewMode(), viewMode);
        QCOMPARE(f.window()->blnEditMode(), editMode);
        QCOMPARE(name->text(), typed);
        QCOMPARE(name->isVisible(), mode != QLatin1String("browse"));
        QCOMPARE(f.window()->nodCurrent(), QStringLiteral("Routine1"));
        // The window still works: the library answers.
        if (mode == QLatin1String("browse")) {
            // Clicking the node again and finding the snippet in the code view shows that browsing
            // still works after the refusal.
            f.clickNode(QStringLiteral("Routine1"));
            QCOMPARE(f.pane(1)->storedText(), QByteArray::fromStdString(kSnippet));
        } else {
            // Leaving the mode with Stop shows that the window still obeys its commands.
            f.button("Stop")->trigger();
            QVERIFY(f.window()->blnViewMode());
        }
    }
}

// Defines main(), so this test has to be built as a program apart from the layout test, which
// defines its own.
QTEST_MAIN(MainWindowMenus)
#include "tst_mainwindow_menus.moc"
