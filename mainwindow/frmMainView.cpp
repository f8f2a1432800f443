#include <QAction>
#include <QKeySequence>
#include <QTabBar>

#include "frmMain.h"

// The keys of the tabbed panes.

void frmMain::installPaneKeys() {
    auto addKeys = [this](const char* name, const QList<QKeySequence>& keys, auto slot) {
        auto* action = new QAction(this);
        action->setObjectName(QString::fromLatin1(name));
        action->setShortcuts(keys);
        action->setShortcutContext(Qt::WindowShortcut);
        addAction(action);
        connect(action, &QAction::triggered, this, slot);
        return action;
    };
    // Window keys, so the tree never takes Ctrl+PgDn for its own and an editor never types the
    // Tab of Ctrl+Tab.
    addKeys("actNextTab",
            {QKeySequence(Qt::CTRL | Qt::Key_Tab), QKeySequence(Qt::CTRL | Qt::Key_PageDown)},
            [this] { switchTab(1); });
    addKeys("actPreviousTab",
            {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Tab), QKeySequence(Qt::CTRL | Qt::Key_PageUp)},
            [this] { switchTab(-1); });
}

void frmMain::switchTab(int step) {
    const int count = tabCode->count();
    if (count < 2 || !tabCode->isEnabled())
        return;
    // The strip's own signal brings the pane to the front and takes the focus along, as a
    // click does.
    tabCode->setCurrentIndex((tabCode->currentIndex() + step + count) % count);
}
