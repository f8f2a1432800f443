/*
 * Opens help from a real main window that runs on a freshly made library, through the keys,
 * toolbar and menu a user has. init builds the program folder, the message box hook and the window
 * in that order, and cleanup takes them down again with the folder last. The cases then look up
 * the help window and check where it stands, how it closes and that no message box appeared. The
 * last case compares the keys registered in the main window with the keyboard page of the help
 * file.
 */
#include <QAccessible>
#include <QAccessibleInterface>
#include <QAction>
#include <QApplication>
#include <QFile>
#include <QShortcut>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QToolBar>
#include <QtTest>

#include "library/Database.h"
#include "library/LibraryFile.h"
#include "mainwindow/frmMain.h"
#include "platform/MsgBox.h"
#include "shell/HelpViewer.h"
#include "shell/frmAbout.h"
#include "shell/tests/ShellTestSupport.h"

namespace {

// Any warning fails the test (an ambiguous F1 would warn), but the offscreen platform's own
// notes about what it cannot do.
void failOnWarnings() {
    // Qt Test drops the pattern when the test function ends, so a case that wants it has to call
    // this itself.
    QTest::failOnWarning(QRegularExpression("^(?!This plugin does not support).*"));
}

}  // namespace

// Help from the main window: a program folder with an empty library and the shipped help file.
class TestMainWindowHelp : public QObject {
    Q_OBJECT

  private slots:
    void init();
    void cleanup();
    void helpFromTheMainWindow_data();
    void helpFromTheMainWindow();
    void f1InTheAboutBoxFromTheMenu();
    void viewerIsAWindowThatKeysClose_data();
    void viewerIsAWindowThatKeysClose();
    void keyboardPageListsEveryKey();

  private:
    // Holds the library and the help file, and removes them from the disk when it is reset.
    std::unique_ptr<QTemporaryDir> folder_;
    std::unique_ptr<MsgBoxHookScope> hook_;
    // Owned by this class: made in init and deleted in cleanup, not by a parent or by closing.
    frmMain* main_ = nullptr;
};

void TestMainWindowHelp::init() {
    folder_ = std::make_unique<QTemporaryDir>();
    QVERIFY(folder_->isValid());
    // The library has to exist before the window is built, since the window is given its path.
    vantry::CreateLibrary(vantry::LibraryFile(folder_->path().toStdString()));
    QFile help(folder_->filePath("vantry.HLP"));
    QVERIFY(help.open(QIODevice::WriteOnly));
    help.write(shippedHelpFile());
    help.close();
    // In place before the window exists, so that a message box raised while it loads is recorded
    // too.
    hook_ = std::make_unique<MsgBoxHookScope>();

    main_ = new frmMain(folder_->filePath(QStringLiteral("vantry.mdb")));
    // A window that deleted itself on closing would leave main_ dangling, and cleanup would delete
    // it a second time.
    main_->setAttribute(Qt::WA_DeleteOnClose, false);
    main_->show();
    // A widget has the keyboard focus only in the active window, and the rows that press F1 wait
    // for that focus.
    QApplication::setActiveWindow(main_);
    QVERIFY(QTest::qWaitForWindowExposed(main_));
}

void TestMainWindowHelp::cleanup() {
    // The window goes first, while the library it was opened on is still there. Deleting null does
    // nothing, so this also holds when init stopped early.
    delete main_;
    main_ = nullptr;
    deleteHelpViewer();
    hook_.reset();
    folder_.reset();
}

void TestMainWindowHelp::helpFromTheMainWindow_data() {
    // Each row fills one of the two columns: a widget that gets the focus and then F1, or an
    // action to trigger.
    QTest::addColumn<QString>("focus");
    QTest::addColumn<QString>("action");
    QTest::newRow("F1 in the tree") << "tvwMain"
                                    << "";
    QTest::newRow("F1 in the description pane") << "txtCodeWindow_0"
                                                << "";
    QTest::newRow("F1 in the code pane") << "txtCodeWindow_1"
                                         << "";
    QTest::newRow("toolbar Help") << ""
                                  << "Help";
    QTest::newRow("Help, Contents") << ""
                                    << "mnuHelpContents";
}

void TestMainWindowHelp::helpFromTheMainWindow() {
    QFETCH(QString, focus);
    QFETCH(QString, action);
    failOnWarnings();
    if (!focus.isEmpty()) {
        auto* target = main_->findChild<QWidget*>(focus);
        QVERIFY(target);
        target->setFocus();
        // The focus may arrive late, and a key sent before that would not test the path a user
        // takes.
        QTRY_VERIFY(target->hasFocus());
        QTest::keyClick(target, Qt::Key_F1);
    } else {
        auto* item = main_->findChild<QAction*>(action);
        QVERIFY(item);
        item->trigger();
    }

    HelpViewer* viewer = findHelpViewer();
    QVERIFY(viewer);
    QVERIFY(QTest::qWaitForWindowExposed(viewer));
    QCOMPARE(viewer->browser()->documentTitle(), QString("Vantry Help"));
    QCOMPARE(topLineText(viewer), QString("Vantry Help"));
    QVERIFY(clickLink(viewer, "#browsing"));
    // Following a link shows that the window holds the working page and not just the right title.
    QTRY_VERIFY(scrolledToAnchor(viewer, "browsing"));
    QVERIFY(MsgBoxHook::shown().isEmpty());
}

// Help, About.. opens the box over the main window; F1 in it opens the help while it stays open.
void TestMainWindowHelp::f1InTheAboutBoxFromTheMenu() {
    auto* about = main_->findChild<QAction*>("mnuHelpAbout");
    QVERIFY(about);
    bool sawBox = false;
    // Prepared before the action is triggered, because the trigger returns only after the modal
    // box has closed.
    ModalDriver user([&](QWidget* window) {
        QVERIFY(qobject_cast<frmAbout*>(window));
        QCOMPARE(window->parentWidget(), main_);
        // Set once the window has proved to be the About box with the main window as parent; it is
        // checked after the loop has ended.
        sawBox = true;
        QTest::keyClick(window->focusWidget() ? window->focusWidget() : window, Qt::Key_F1);
        HelpViewer* viewer = findHelpViewer();
        QVERIFY(viewer);
        QVERIFY(QTest::qWaitForWindowExposed(viewer));
        QCOMPARE(topLineText(viewer), QString("Vantry Help"));
        QVERIFY(window->isVisible());
        // Closes the box, which ends its loop and lets the trigger below return.
        QTest::keyClick(window, Qt::Key_Escape);
    });
    about->trigger();
    QVERIFY(user.ran());
    QVERIFY(sawBox);
    QVERIFY(!user.leftOpen());
}

void TestMainWindowHelp::viewerIsAWindowThatKeysClose_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::newRow("Esc") << int(Qt::Key_Escape) << int(Qt::NoModifier);
    QTest::newRow("Ctrl+W") << int(Qt::Key_W) << int(Qt::ControlModifier);
}

// A screen reader meets the help as a window with its title; Esc and Ctrl+W close it and
// leave the main window as it was.
void TestMainWindowHelp::viewerIsAWindowThatKeysClose() {
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QTest::keyClick(main_->findChild<QWidget*>("tvwMain"), Qt::Key_F1);
    HelpViewer* viewer = findHelpViewer();
    QVERIFY(viewer);
    QVERIFY(QTest::qWaitForWindowExposed(viewer));
    // The name and role are asked for through the interface a screen reader uses, so they are
    // tested as it would receive them.
    QAccessibleInterface* window = QAccessible::queryAccessibleInterface(viewer);
    QVERIFY(window);
    QCOMPARE(window->role(), QAccessible::Window);
    QCOMPARE(window->text(QAccessible::Name), QStringLiteral("Vantry Help"));
    QAccessibleInterface* text = QAccessible::queryAccessibleInterface(viewer->browser());
    QCOMPARE(text->text(QAccessible::Name), QStringLiteral("Help text"));

    viewer->browser()->setFocus();
    // Sent to the text pane and not to the window, since the pane has the focus while someone
    // reads and could swallow the key.
    QTest::keyClick(viewer->browser(), Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QVERIFY(!viewer->isVisible());
    QVERIFY(main_->isVisible());
    // The key that closed the help must not have acted on the main window as well.
    QVERIFY(main_->blnViewMode());
    QVERIFY(MsgBoxHook::shown().isEmpty());
}

// Every key of the main window is on the help file's keyboard page, as the menus show it.
void TestMainWindowHelp::keyboardPageListsEveryKey() {
    const QString help = QString::fromUtf8(shippedHelpFile());
    const qsizetype start = help.indexOf(QStringLiteral("name=\"keyboard\""));
    QVERIFY(start >= 0);
    // Cuts the page out of the file, from its anchor up to the end of the next table, so that a
    // key mentioned elsewhere in the help does not count.
    const QString page = help.mid(start, help.indexOf(QStringLiteral("</table>"), start) - start);
    QStringList keys;
    for (QAction* action : main_->findChildren<QAction*>()) {
        // An action can have several shortcuts, and each of them has to be listed.
        for (const QKeySequence& key : action->shortcuts()) keys << key.toString();
    }
    for (QShortcut* shortcut : main_->findChildren<QShortcut*>())
        keys << shortcut->key().toString();
    // Guards against a search that finds next to nothing, which would let the loop below pass
    // without checking much.
    QVERIFY(keys.size() >= 10);
    for (const QString& key : keys) {
        // The tags are part of the search so that a key matches only as a whole: F1 is not found
        // in "<b>F10</b>".
        QVERIFY2(page.contains(QStringLiteral("<b>") + key + QStringLiteral("</b>")),
                 qPrintable(key));
    }
    // The help window's own keys.
    for (const char* key : {"Esc", "Ctrl+W", "Tab", "Ctrl+Tab"})
        QVERIFY2(page.contains(QStringLiteral("<b>%1</b>").arg(QLatin1String(key))), key);
}

QTEST_MAIN(TestMainWindowHelp)
#include "tst_mainwindowhelp.moc"
