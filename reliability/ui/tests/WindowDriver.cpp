/*
 * Finds the main window's widgets by object name and plays mouse and key events on them, so the
 * window's own handlers run as they do for a person. The lookups return Qt's own pointers, found
 * afresh on each call; the clicking, typing and listing methods build on them. The free functions
 * below handle the window's showing and the message hook's record, which the tests read after each
 * action.
 */
#include "WindowDriver.h"

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QTabBar>
#include <QTest>
#include <QToolBar>
#include <QTreeWidget>

#include "TextPane.h"
#include "frmMain.h"

QTreeWidget* WindowDriver::tree() const {
    return window_->findChild<QTreeWidget*>(QStringLiteral("tvwMain"));
}

TextPane* WindowDriver::pane(int index) const {
    return window_->findChild<TextPane*>(QStringLiteral("txtCodeWindow_%1").arg(index));
}

QAction* WindowDriver::button(const char* key) const {
    return window_->findChild<QToolBar*>(QStringLiteral("Toolbar1"))
        ->findChild<QAction*>(QString::fromLatin1(key));
}

QAction* WindowDriver::menuItem(const char* name) const {
    return window_->findChild<QAction*>(QString::fromLatin1(name));
}

QTreeWidgetItem* WindowDriver::node(const QString& key) const {
    return window_->nodeByKey(key);
}

QWidget* WindowDriver::nameBox() const {
    return window_->findChild<QLineEdit*>(QStringLiteral("txtRoute"));
}

bool WindowDriver::clickNode(const QString& key) {
    QTreeWidgetItem* item = node(key);
    if (!item)
        return false;
    // An item under a collapsed parent has an empty rectangle, so the click would miss it.
    if (item->parent())
        item->parent()->setExpanded(true);
    // Scrolling comes before measuring, because visualItemRect gives viewport coordinates that
    // change with the scroll position.
    tree()->scrollToItem(item);
    QTest::mouseClick(tree()->viewport(), Qt::LeftButton, {},
                      tree()->visualItemRect(item).center());
    return true;
}

void WindowDriver::clickTab(int index) {
    auto* tabs = window_->findChild<QTabBar*>(QStringLiteral("tabCode"));
    QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(index).center());
}

void WindowDriver::typeInto(QWidget* box, const QString& text, bool replace) {
    box->setFocus();
    if (replace) {
        QTest::keyClick(box, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(box, Qt::Key_Delete);
    }
    QTest::keyClicks(box, text);
}

QStringList WindowDriver::routineKeys() const {
    QStringList keys;
    QTreeWidget* t = tree();
    for (int c = 0; c < t->topLevelItemCount(); ++c) {
        QTreeWidgetItem* category = t->topLevelItem(c);
        for (int r = 0; r < category->childCount(); ++r) {
            keys.append(frmMain::nodeKey(category->child(r)));
        }
    }
    return keys;
}

QString WindowDriver::routineNamed(const QString& categoryKey, const QString& name) const {
    QTreeWidgetItem* category = node(categoryKey);
    // A missing category ends the loop at once and gives an empty string, as an unmatched name
    // does; among equal names the first wins.
    for (int r = 0; category && r < category->childCount(); ++r) {
        if (category->child(r)->text(0) == name)
            return frmMain::nodeKey(category->child(r));
    }
    return QString();
}

void showForUser(frmMain* window) {
    // Closing the window then only hides it, so the caller can still delete it.
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    QApplication::setActiveWindow(window);
    if (!QTest::qWaitForWindowExposed(window))
        qWarning("the main window was not exposed");
}

QList<MsgBoxRecord> takeMessages() {
    QList<MsgBoxRecord> shown = MsgBoxHook::shown();
    MsgBoxHook::clear();
    return shown;
}

QString describe(const QList<MsgBoxRecord>& messages) {
    QStringList parts;
    for (const MsgBoxRecord& m : messages) {
        // Line breaks become " / " to keep a peer's answer on one line: title T, flags 16 and text
        // "A\r\nB" give "[T, 16] A / B".
        QString text = m.text;
        text.replace(QStringLiteral("\r\n"), QStringLiteral(" / "));
        parts.append(QStringLiteral("[%1, %2] %3").arg(m.title).arg(m.flags).arg(text));
    }
    return parts.join(QStringLiteral(" | "));
}

frmMain* visibleMainWindow() {
    // Hidden main windows are skipped, so null can simply mean that none is showing yet, as while
    // a repair runs.
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* m = qobject_cast<frmMain*>(w); m && m->isVisible())
            return m;
    }
    return nullptr;
}
