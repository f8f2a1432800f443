/*
 * Drives the main window through its browse, new and edit modes and checks what each mode shows,
 * enables, focuses and stores. Each test builds a fixture over the same small library, gives
 * commands through the tree, toolbar, menu or tab strip, and compares the window and, where data
 * could change, the library file. Two layout checkers hold the rules that the tests share for the
 * look of a mode. The fixture records message boxes, and a test takes them away before the step
 * whose messages it wants to count. Panes 0 and 1 are the browse views of description and code;
 * panes 2 and 3 are the editors for the same two texts.
 */
#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTabBar>
#include <QTest>

#include "mainwindow/TextPane.h"
#include "mainwindow/frmMain.h"
#include "mainwindow/tests/EditingSupport.h"
#include "mainwindow/tests/MainWindowFixture.h"

using vantry::test::RoutineRow;

namespace {

// Both texts contain CRLF line breaks and are compared as bytes, so a line ending changed on the
// way through an editor or the library makes a test fail.
const QByteArray kHelloDescription("Says hello\r\ntwice");
const QByteArray kHelloCode("Sub Hello()\r\n    MsgBox \"Hi\"\r\nEnd Sub");

// Category1 Alpha: Routine1 Hello, Routine3 Zed; Category2 Beta: Routine2 Gamma; Category3 Empty.
MainWindowFixture* makeFixture() {
    // The caller owns the result; the tests put it straight into a unique_ptr, so it is released
    // even when a failed check returns early. Routine keys follow the order of this list, not the
    // categories: the third row, Zed, is Routine3 although it is filed under the first category.
    return new MainWindowFixture(
        {"Alpha", "Beta", "Empty"},
        {{"Alpha", "Hello", kHelloDescription.toStdString(), kHelloCode.toStdString()},
         {"Beta", "Gamma", "Third letter", "Dim g As Long"},
         {"Alpha", "Zed", "Last one", "Rem z"}});
}

QWidget* widget(frmMain* window, const char* name) {
    // The name has to match a child's object name. findChild() gives null otherwise, and the
    // callers dereference the result.
    return window->findChild<QWidget*>(QString::fromLatin1(name));
}

// The window as new and edit mode show it: the name box in the focus, the editors in place of
// the tree and the views, Save and Stop shown, the browse-only buttons disabled.
void checkEditingLayout(MainWindowFixture& f) {
    // A failed check returns only from this helper. The failure is recorded for the running test,
    // but the statements after the call still run.
    frmMain* w = f.window();
    QVERIFY(!w->blnViewMode());
    QVERIFY(!widget(w, "Picture1")->isVisible());
    QVERIFY(!f.pane(0)->isVisible());
    QVERIFY(!f.pane(1)->isVisible());
    QVERIFY(f.pane(2)->isVisible());
    QVERIFY(f.pane(3)->isVisible());
    QVERIFY(nameBox(w)->isVisible());
    QCOMPARE(QApplication::focusWidget(), nameBox(w));
    // The captions the tree covered while browsing are uncovered.
    for (const char* name : {"lblLabel_0", "lblLabel_1", "lblCategory_0"}) {
        QWidget* caption = widget(w, name);
        // isVisible() stays true for a widget that lies under a sibling, so the parent is asked
        // which child is on top at the caption's centre. If the tree's container still covered
        // that point, it would be returned instead of the caption.
        QCOMPARE(caption->parentWidget()->childAt(caption->geometry().center()), caption);
    }
    QVERIFY(f.button("Save")->isVisible());
    QVERIFY(f.button("Stop")->isVisible());
    for (const char* key : {"Delete", "Edit", "Copy", "Repair"}) {
        // The key is printed because the failing expression reads the same for all four buttons.
        QVERIFY2(!f.button(key)->isEnabled(), key);
    }
    // New keeps a meaning while editing: it turns the edited texts into a new routine, as
    // newWhileEditingSavesANewRoutine checks.
    QVERIFY(f.button("New")->isEnabled());
}

// Used after Stop, after a save in edit mode and after a refused command. It leaves out which of
// the other buttons are enabled, since that depends on what was chosen before; tests that need it
// check it themselves.
void checkBrowseLayout(MainWindowFixture& f) {
    frmMain* w = f.window();
    QVERIFY(w->blnViewMode());
    QVERIFY(!w->blnEditMode());
    QVERIFY(widget(w, "Picture1")->isVisible());
    QVERIFY(f.pane(0)->isVisible());
    QVERIFY(f.pane(1)->isVisible());
    QVERIFY(!f.pane(2)->isVisible());
    QVERIFY(!f.pane(3)->isVisible());
    QVERIFY(!nameBox(w)->isVisible());
    QVERIFY(!f.button("Save")->isVisible());
    QVERIFY(!f.button("Stop")->isVisible());
}

}  // namespace

// Switching between browse, new and edit mode, and the tab strip in each.
class TestModes : public QObject {
    Q_OBJECT

  private slots:
    // A clicked category is itself the target, while a clicked routine gives its parent: Routine3
    // (Zed) leads to Alpha, Category1, and Routine2 (Gamma) to Beta, Category2.
    void newFilesUnderTheChosenCategory_data() {
        QTest::addColumn<QString>("clicked");
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("categoryName");
        QTest::addColumn<QString>("categoryKey");
        QTest::newRow("category node, toolbar") << "Category2"
                                                << "New"
                                                << "Beta"
                                                << "Category2";
        QTest::newRow("empty category node, menu") << "Category3"
                                                   << "mnuNewRoutine"
                                                   << "Empty"
                                                   << "Category3";
        QTest::newRow("routine node, toolbar") << "Routine3"
                                               << "New"
                                               << "Alpha"
                                               << "Category1";
        QTest::newRow("routine node, menu") << "Routine2"
                                            << "mnuNewRoutine"
                                            << "Beta"
                                            << "Category2";
    }
    void newFilesUnderTheChosenCategory() {
        QFETCH(QString, clicked);
        QFETCH(QString, command);
        QFETCH(QString, categoryName);
        QFETCH(QString, categoryKey);
        std::unique_ptr<MainWindowFixture> f(makeFixture());
        f->clickNode(clicked);
        // The word New picks the toolbar button; any other command is taken as the name of a menu
        // item. Both routes have to end in the same state.
        QAction* action =
            command == QLatin1String("New") ? f->button("New") : f->menuItem(qPrintable(command));
        QVERIFY(action->isEnabled());
        action->trigger();
        QVERIFY(f->takeMessages().isEmpty());
        QCOMPARE(label(f->window(), "lblCategory_0")->text(), categoryName);
        QCOMPARE(targetKey(f->window()), categoryKey);
        // blnViewMode() is false in new and in edit mode alike, so blnEditMode() is what tells the
        // two apart.
        QVERIFY(!f->window()->blnEditMode());
        checkEditingLayout(*f);
        // New starts from empty boxes at the start of a run.
        QVERIFY(nameBox(f->window())->text().isEmpty());
        QVERIFY(f->pane(2)->isEmptyText());
        QVERIFY(f->pane(3)->isEmptyText());
    }

    // Edit is refused for a category: it is reachable after Stop from a new routine filed
    // under a clicked category, when Stop enables Edit again.
    void editOfACategoryIsRefused() {
        std::unique_ptr<MainWindowFixture> f(makeFixture());
        f->clickNode(QStringLiteral("Category1"));
        f->button("New")->trigger();
        f->button("Stop")->trigger();
        QVERIFY(f->button("Edit")->isEnabled());
        f->button("Edit")->trigger();
        // The refusal has to come before any change of mode: one warning, and the window still
        // laid out for browsing.
        const QList<MsgBoxRecord> shown = f->takeMessages();
        QCOMPARE(shown.size(), 1);
        QCOMPARE(shown[0].text, QStringLiteral("Please select a routine to edit."));
        QCOMPARE(shown[0].title, QStringLiteral("Nothing to edit"));
        QCOMPARE(shown[0].flags, vbExclamation);
        checkBrowseLayout(*f);
    }

    // No node chosen: nothing clicked yet, or the chosen routine was deleted since.
    void noNodeChosen_data() {
        // deleteChosen picks how the state without a node is reached; the expected message depends
        // on the command alone, so both ways must give the same text and title.
        QTest::addColumn<bool>("deleteChosen");
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("title");
        QTest::newRow("nothing clicked, Insert New routine") << false << "New"
                                                             << "Please select a category."
                                                             << "Unable to add routine";
        QTest::newRow("nothing clicked, Edit") << false << "Edit"
                                               << "Please select a routine to edit."
                                               << "Nothing to edit";
        QTest::newRow("chosen routine deleted, New") << true << "New"
                                                     << "Please select a category."
                                                     << "Unable to add routine";
        QTest::newRow("chosen routine deleted, Edit") << true << "Edit"
                                                      << "Please select a routine to edit."
                                                      << "Nothing to edit";
    }
    // After a delete the toolbar button is still enabled and can be triggered. With nothing
    // clicked, New goes through its menu item, but Edit has to be called on the window, because a
    // disabled action ignores trigger().
    void noNodeChosen() {
        QFETCH(bool, deleteChosen);
        QFETCH(QString, command);
        QFETCH(QString, message);
        QFETCH(QString, title);
        std::unique_ptr<MainWindowFixture> f(makeFixture());
        frmMain* w = f->window();
        if (deleteChosen) {
            f->clickNode(QStringLiteral("Routine3"));
            // Delete asks for confirmation while it runs, so the answer has to be queued before
            // the trigger.
            MsgBoxHook::queueAnswer(vbYes);
            f->button("Delete")->trigger();
            QVERIFY(!f->node(QStringLiteral("Routine3")).isValid());
            // Drops the confirmation question, so that the single message expected below is the
            // refusal.
            f->takeMessages();
            // Both buttons stay usable: New since the first click, Edit since the routine showed.
            QVERIFY(f->button(qPrintable(command))->isEnabled());
            f->button(qPrintable(command))->trigger();
        } else if (command == QLatin1String("New")) {
            QVERIFY(f->menuItem("mnuNewRoutine")->isEnabled());
            f->menuItem("mnuNewRoutine")->trigger();
        } else {
            // The button and the menu item are disabled; the command itself still refuses.
            QVERIFY(!f->button("Edit")->isEnabled());
            w->EditRoutine();
        }
        const QList<MsgBoxRecord> shown = f->takeMessages();
        QCOMPARE(shown.size(), 1);
        QCOMPARE(shown[0].text, message);
        QCOMPARE(shown[0].title, title);
        QCOMPARE(shown[0].flags, vbExclamation);
        checkBrowseLayout(*f);
        // A refused command must leave no target category behind.
        QVERIFY(targetKey(w).isEmpty());
    }

    // The editors hold the routine's stored texts even when the views were blanked by Stop or
    // by a save in edit mode while the routine stayed chosen.
    void editStartsFromTheStoredRoutine() {
        std::unique_ptr<MainWindowFixture> f(makeFixture());
        frmMain* w = f->window();
        // First pass: Edit comes straight after the click, while the views still show the routine.
        f->clickNode(QStringLiteral("Routine1"));
        f->button("Edit")->trigger();
        QVERIFY(w->blnEditMode());
        checkEditingLayout(*f);
        QCOMPARE(nameBox(w)->text(), QStringLiteral("Hello"));
        QCOMPARE(f->pane(2)->storedText(), kHelloDescription);
        QCOMPARE(f->pane(3)->storedText(), kHelloCode);
        QCOMPARE(label(w, "lblCategory_0")->text(), QStringLiteral("Alpha"));
        QCOMPARE(targetKey(w), QStringLiteral("Category1"));

        // Second pass: Stop blanks both views but Routine1 stays chosen. Editors filled from the
        // views would now come up empty.
        f->button("Stop")->trigger();
        QVERIFY(f->pane(0)->isEmptyText());
        QVERIFY(f->pane(1)->isEmptyText());
        QVERIFY(f->button("Edit")->isEnabled());
        f->button("Edit")->trigger();
        QVERIFY(f->takeMessages().isEmpty());
        QCOMPARE(nameBox(w)->text(), QStringLiteral("Hello"));
        QCOMPARE(f->pane(2)->storedText(), kHelloDescription);
        QCOMPARE(f->pane(3)->storedText(), kHelloCode);
        // The edited row is known by its counter, so Routine1 gives 1.
        QCOMPARE(w->state().editedRoutine(), std::optional<long long>(1));

        // Third pass: a changed description is saved before the next Edit. Tab 0 brings pane 2 to
        // the front, so that the click and the typing go to the description editor.
        clickTab(w, 0);
        clickIntoAtEnd(f->pane(2));
        typeText(f->pane(2), QStringLiteral("\nand again"));
        f->button("Save")->trigger();
        // Taking the save's one message here lets the check after the next Edit expect none.
        QCOMPARE(f->takeMessages().size(), 1);
        checkBrowseLayout(*f);
        QVERIFY(f->pane(0)->isEmptyText());
        f->button("Edit")->trigger();
        QVERIFY(f->takeMessages().isEmpty());
        QVERIFY(w->blnEditMode());
        // The typed \n is stored as CRLF, like the break already in the text. The new text comes
        // from the library, as the view was just seen to be empty.
        QCOMPARE(f->pane(2)->storedText(), kHelloDescription + "\r\nand again");
        QCOMPARE(f->pane(3)->storedText(), kHelloCode);
    }

    // Each tab brings its pane to the front: the views while browsing, the editors otherwise.
    void tabStripShowsThePaneOfTheMode() {
        std::unique_ptr<MainWindowFixture> f(makeFixture());
        frmMain* w = f->window();
        f->clickNode(QStringLiteral("Routine1"));
        // While browsing, the pane in front has the tab's number; in new and edit mode it is the
        // tab's number plus 2. Tab 1 is therefore pane 1 here and pane 3 after New.
        QCOMPARE(paneInFront(w), f->pane(0));
        clickTab(w, 1);
        QCOMPARE(paneInFront(w), f->pane(1));
        clickTab(w, 0);
        QCOMPARE(paneInFront(w), f->pane(0));

        // The chosen tab outlives the change of mode: New shows pane 3 at once, and the Stop below
        // shows pane 1, without another click on the strip.
        clickTab(w, 1);
        f->button("New")->trigger();
        QCOMPARE(paneInFront(w), f->pane(3));
        clickTab(w, 0);
        QCOMPARE(paneInFront(w), f->pane(2));
        clickTab(w, 1);
        QCOMPARE(paneInFront(w), f->pane(3));

        f->button("Stop")->trigger();
        QCOMPARE(paneInFront(w), f->pane(1));
        clickTab(w, 0);
        QCOMPARE(paneInFront(w), f->pane(0));

        // Edit follows the same rule as New. The strip is on tab 0 here, so the description editor
        // comes up first.
        f->clickNode(QStringLiteral("Routine2"));
        f->button("Edit")->trigger();
        QCOMPARE(paneInFront(w), f->pane(2));
        clickTab(w, 1);
        QCOMPARE(paneInFront(w), f->pane(3));
        QCOMPARE(f->pane(3)->storedText(), QByteArray("Dim g As Long"));

        f->button("Stop")->trigger();
        QCOMPARE(paneInFront(w), f->pane(1));
    }

    // Stop returns to browsing on the target category; after Edit it blanks the views, after
    // New it leaves them as they were. What was typed is dropped.
    void stopReturnsToTheCategory_data() {
        // The same steps run for both commands; viewsBlanked carries the one difference expected
        // afterwards.
        QTest::addColumn<QString>("command");
        QTest::addColumn<bool>("viewsBlanked");
        QTest::newRow("after Edit") << "Edit" << true;
        QTest::newRow("after New") << "New" << false;
    }
    void stopReturnsToTheCategory() {
        QFETCH(QString, command);
        QFETCH(bool, viewsBlanked);
        std::unique_ptr<MainWindowFixture> f(makeFixture());
        frmMain* w = f->window();
        f->clickNode(QStringLiteral("Routine3"));
        f->button(qPrintable(command))->trigger();
        // Something is typed so that the empty boxes checked after Stop prove that it was dropped.
        typeText(nameBox(w), QStringLiteral("typed"));
        clickIntoAtEnd(f->pane(2));
        typeText(f->pane(2), QStringLiteral("more"));

        f->button("Stop")->trigger();
        checkBrowseLayout(*f);
        // The tree's current index and nodCurrent() part ways here: the first moves to Alpha, the
        // parent of Routine3, while the second keeps the node last clicked. Code that needs the
        // chosen node must not read one for the other.
        QCOMPARE(f->tree()->currentIndex(), f->node(QStringLiteral("Category1")));
        QCOMPARE(QApplication::focusWidget(), f->tree());
        QCOMPARE(w->nodCurrent(), QStringLiteral("Routine3"));  // a program selection is no click
        for (const char* key : {"Delete", "Edit", "Copy", "Repair"}) {
            QVERIFY2(f->button(key)->isEnabled(), key);
        }
        QCOMPARE(f->pane(0)->storedText(), viewsBlanked ? QByteArray() : QByteArray("Last one"));
        QCOMPARE(f->pane(1)->storedText(), viewsBlanked ? QByteArray() : QByteArray("Rem z"));
        QVERIFY(nameBox(w)->text().isEmpty());
        QVERIFY(f->pane(2)->isEmptyText());
        QVERIFY(f->pane(3)->isEmptyText());
        // Nothing typed may reach the file: there are still three rows, and Zed keeps its
        // description.
        QCOMPARE(countRows(f->libraryPath(), "Routine"), 3);
        QCOMPARE(readRoutine(f->libraryPath(), 3).description, std::string("Last one"));
    }

    // New while editing keeps the texts and the category, and the save inserts them as a new
    // routine; the edited row is left as it was.
    void newWhileEditingSavesANewRoutine_data() {
        // An empty value leaves that field untouched. The second row thus saves an exact copy, and
        // two routines named Hello under Alpha are accepted.
        QTest::addColumn<QString>("newName");
        QTest::addColumn<QString>("descriptionTyped");
        QTest::newRow("texts changed") << "Hello copy"
                                       << " (copy)";
        QTest::newRow("texts as stored") << ""
                                         << "";
    }
    void newWhileEditingSavesANewRoutine() {
        QFETCH(QString, newName);
        QFETCH(QString, descriptionTyped);
        std::unique_ptr<MainWindowFixture> f(makeFixture());
        frmMain* w = f->window();
        // Snapshot of the stored rows by counter, against which the rows are compared after the
        // save.
        const auto before = allRoutines(f->libraryPath());
        f->clickNode(QStringLiteral("Routine1"));
        f->button("Edit")->trigger();
        if (!newName.isEmpty())
            replaceAllByTyping(nameBox(w), newName);
        if (!descriptionTyped.isEmpty()) {
            clickIntoAtEnd(f->pane(2));
            typeText(f->pane(2), descriptionTyped);
        }
        const QString name = newName.isEmpty() ? QStringLiteral("Hello") : newName;
        // For the first data row this gives "Says hello", a CRLF, then "twice (copy)"; for the
        // second it is the stored text.
        const QByteArray description = kHelloDescription + descriptionTyped.toUtf8();

        // From browsing, New starts with empty boxes; from edit mode it keeps them and only lets
        // go of the edited row, so the Save below inserts instead of updating.
        f->button("New")->trigger();
        QVERIFY(f->takeMessages().isEmpty());
        QVERIFY(!w->blnEditMode());
        QVERIFY(!w->blnViewMode());
        QCOMPARE(nameBox(w)->text(), name);
        QCOMPARE(f->pane(2)->storedText(), description);
        QCOMPARE(f->pane(3)->storedText(), kHelloCode);
        QCOMPARE(targetKey(w), QStringLiteral("Category1"));

        f->button("Save")->trigger();
        const QList<MsgBoxRecord> shown = f->takeMessages();
        QCOMPARE(shown.size(), 1);
        QCOMPARE(shown[0].text, QStringLiteral("The ") + name +
                                    QStringLiteral(" code snippet has been added to Vantry."));
        // Three routines exist, so the inserted one gets counter 4 and the node key Routine4.
        const StoredRoutine added = readRoutine(f->libraryPath(), 4);
        QVERIFY(added.exists);
        QCOMPARE(added.category, std::string("Alpha"));
        QCOMPARE(QString::fromStdString(added.routine), name);
        QCOMPARE(QByteArray::fromStdString(added.description), description);
        QCOMPARE(QByteArray::fromStdString(added.snippet), kHelloCode);
        auto after = allRoutines(f->libraryPath());
        QCOMPARE(after.size(), size_t(4));
        // Without the new row the rest has to equal the snapshot. A save that updated Routine1 in
        // place would already fail the size check, with 3 rows instead of 4.
        after.erase(4);
        QVERIFY(after == before);
        QCOMPARE(f->node(QStringLiteral("Routine4")).parent(),
                 f->node(QStringLiteral("Category1")));
        QCOMPARE(f->text(QStringLiteral("Routine1")), QStringLiteral("Hello"));
        QVERIFY(!w->blnViewMode());  // new mode goes on, with empty boxes
        QVERIFY(nameBox(w)->text().isEmpty());
        QVERIFY(f->pane(2)->isEmptyText());
    }
};

QTEST_MAIN(TestModes)
#include "tst_modes.moc"
