#include <QAction>
#include <QFrame>
#include <QKeySequence>
#include <QTabBar>

#include "mainwindow/TextPane.h"
#include "mainwindow/frmMain.h"
#include "platform/ThemeColours.h"

// The tabbed panes: the keys that switch the tab and zoom, and the colours the window sets.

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
    addKeys(
        "actPreviousTab",
        {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Tab), QKeySequence(Qt::CTRL | Qt::Key_PageUp)},
        [this] { switchTab(-1); });
    // The zoom keys act on the pane in front, wherever the focus is; Ctrl+= is Ctrl+Plus
    // without Shift on keyboards that have both on one key.
    addKeys("actZoomIn",
            {QKeySequence(Qt::CTRL | Qt::Key_Plus), QKeySequence(Qt::CTRL | Qt::Key_Equal)},
            [this] { zoomPanes(state_->frontPane(), 1); });
    addKeys("actZoomOut", {QKeySequence(Qt::CTRL | Qt::Key_Minus)},
            [this] { zoomPanes(state_->frontPane(), -1); });
    addKeys("actZoomNormal", {QKeySequence(Qt::CTRL | Qt::Key_0)},
            [this] { zoomPanes(state_->frontPane(), 0); });
    for (int i = 0; i < 4; ++i)
        connect(txtCodeWindow[i], &TextPane::zoomRequested, this,
                [this, i](int steps) { zoomPanes(i, steps); });
}

void frmMain::switchTab(int step) {
    const int count = tabCode->count();
    if (count < 2 || !tabCode->isEnabled())
        return;
    // The strip's own signal brings the pane to the front and takes the focus along, as a
    // click does.
    tabCode->setCurrentIndex((tabCode->currentIndex() + step + count) % count);
}

void frmMain::zoomPanes(int pane, int steps) {
    if (pane < 0 || pane > 3)
        return;
    // Panes 0 and 2 show descriptions, 1 and 3 code.
    const int percent =
        steps == 0 ? 100 : TextPane::zoomLevelAfter(txtCodeWindow[pane]->zoom(), steps);
    for (int i = pane % 2; i < 4; i += 2) txtCodeWindow[i]->setZoom(percent);
}

void frmMain::applyThemeColours() {
    if (!txtCodeWindow[0])
        return;
    const QPalette theme = palette();
    const bool dark = isDarkPalette(theme);
    // The grey background is the window's own, so its text colour is too: a theme's light text
    // would be unreadable on the light grey.
    const ViewColours view = descriptionViewColours(theme);
    QPalette description = txtCodeWindow[0]->palette();
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        description.setColor(group, QPalette::Base, view.base);
        description.setColor(group, QPalette::Text, view.text);
    }
    txtCodeWindow[0]->setPalette(description);
    // The etched lines: white over grey as designed, the theme's light and dark in a dark one.
    for (int i = 0; i < 2; ++i) {
        QFrame* line = Line1[i];
        if (!line)
            continue;
        QPalette colours = line->palette();
        const QColor designed = i == 1 ? QColor(0x80, 0x80, 0x80) : QColor(Qt::white);
        colours.setColor(QPalette::Window,
                         dark ? theme.color(i == 1 ? QPalette::Dark : QPalette::Light) : designed);
        line->setPalette(colours);
    }
}
