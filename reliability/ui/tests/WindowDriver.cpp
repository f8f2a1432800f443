/*
 * Drives a live main window for tests, sending mouse and key events to its widgets and looking
 * those widgets up by object name on each call. Tree nodes are addressed by string keys: node()
 * loads the categories' rows and turns a key into a model index, and key() turns an index back.
 * Clicking and listing routines build on that pair. The free functions prepare or find the window
 * and drain or format the recorded message boxes.
 */
#include "reliability/ui/tests/WindowDriver.h"

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QTabBar>
#include <QTest>
#include <QToolBar>
#include <QTreeView>

#include "mainwindow/TextPane.h"
#include "mainwindow/TreeModel.h"
#include "mainwindow/frmMain.h"

QTreeView* WindowDriver::tree() const {
    return window_->findChild<QTreeView*>(QStringLiteral("tvwMain"));
}

TreeModel* WindowDriver::model() const {
    return window_->treeModel();
}

TextPane* WindowDriver::pane(int index) const {
    return window_->findChild<TextPane*>(QStringLiteral("txtCodeWindow_%1").arg(index));
}

// The search starts at the toolbar, so a same-named action elsewhere in the window is not picked
// up; menuItem() searches the whole window.
QAction* WindowDriver::button(const char* key) const {
    return window_->findChild<QToolBar*>(QStringLiteral("Toolbar1"))
        ->findChild<QAction*>(QString::fromLatin1(key));
}

QAction* WindowDriver::menuItem(const char* name) const {
    return window_->findChild<QAction*>(QString::fromLatin1(name));
}

QModelIndex WindowDriver::node(const QString& key) const {
    TreeModel* m = model();
    // Runs for any key, even an empty one, because indexOf() is asked only after the lazily loaded
    // rows are in.
    for (int row = 0; row < m->rowCount(); ++row) {
        const QModelIndex category = m->index(row, 0);
        while (m->canFetchMore(category)) m->fetchMore(category);
    }
    bool ok = false;
    if (key.startsWith(QLatin1String("Category"))) {
        // "Category12" leaves "12" and so counter 12; a missing or non-numeric tail clears ok and
        // gives an invalid index.
        const qint64 counter = key.mid(8).toLongLong(&ok);
        return ok ? m->indexOf(vantry::NodeId::category(counter)) : QModelIndex();
    }
    if (key.startsWith(QLatin1String("Routine"))) {
        const qint64 counter = key.mid(7).toLongLong(&ok);
        return ok ? m->indexOf(vantry::NodeId::routine(counter)) : QModelIndex();
    }
    return {};
}

QString WindowDriver::key(const QModelIndex& node) const {
    return QString::fromStdString(model()->node(node).key());
}

QWidget* WindowDriver::nameBox() const {
    return window_->findChild<QLineEdit*>(QStringLiteral("txtRoute"));
}

bool WindowDriver::clickNode(const QString& key) {
    QModelIndex item = node(key);
    if (!item.isValid())
        return false;
    // A collapsed parent would leave the row without a rectangle to click. The index is looked up
    // again because a QModelIndex is not meant to be kept across model changes.
    if (item.parent().isValid()) {
        tree()->expand(item.parent());
        item = node(key);
    }
    tree()->scrollTo(item);
    // visualRect() is in viewport coordinates, so the click goes to the viewport, not the tree.
    QTest::mouseClick(tree()->viewport(), Qt::LeftButton, {}, tree()->visualRect(item).center());
    return true;
}

void WindowDriver::clickTab(int index) {
    auto* tabs = window_->findChild<QTabBar*>(QStringLiteral("tabCode"));
    QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(index).center());
}

void WindowDriver::typeInto(QWidget* box, const QString& text, bool replace) {
    box->setFocus();
    if (replace) {
        // Clears by keystrokes, so the box's own key handling runs; an empty text then just
        // empties it.
        QTest::keyClick(box, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(box, Qt::Key_Delete);
    }
    QTest::keyClicks(box, text);
}

QStringList WindowDriver::routineKeys() const {
    QStringList keys;
    // The empty key matches no prefix; the call is made only for its loading, so that the row
    // counts below are complete.
    node(QString());  // every category read
    TreeModel* m = model();
    for (int c = 0; c < m->rowCount(); ++c) {
        const QModelIndex category = m->index(c, 0);
        for (int r = 0; r < m->rowCount(category); ++r) keys.append(key(m->index(r, 0, category)));
    }
    return keys;
}

QString WindowDriver::routineNamed(const QString& categoryKey, const QString& name) const {
    const QModelIndex category = node(categoryKey);
    // The validity test matters because an invalid parent means the root, whose rows are
    // categories. The first match wins.
    for (int r = 0; category.isValid() && r < model()->rowCount(category); ++r) {
        const QModelIndex routine = model()->index(r, 0, category);
        if (routine.data().toString() == name)
            return key(routine);
    }
    return QString();
}

void showForUser(frmMain* window) {
    // Keeps the object alive after a close, so the caller's pointer stays usable.
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    QApplication::setActiveWindow(window);
    // A timeout only warns, and the test carries on.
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
        QString text = m.text;
        // Folds line breaks so that "a\r\nb" prints as "a / b" on one line.
        text.replace(QStringLiteral("\r\n"), QStringLiteral(" / "));
        parts.append(QStringLiteral("[%1, %2] %3").arg(m.title).arg(m.flags).arg(text));
    }
    return parts.join(QStringLiteral(" | "));
}

frmMain* visibleMainWindow() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        // Hidden main windows are passed over.
        if (auto* m = qobject_cast<frmMain*>(w); m && m->isVisible())
            return m;
    }
    return nullptr;
}
