#include <QApplication>
#include <QTreeView>

#include "mainwindow/TreeModel.h"
#include "mainwindow/TreeView.h"
#include "mainwindow/frmFind.h"
#include "mainwindow/frmMain.h"

// Find a routine by any word: the find window, and showing the routine chosen in it.

void frmMain::showFind() {
    if (!blnViewMode())
        return;
    if (!findWindow_) {
        findWindow_ = new frmFind(this, libraryPath_);
        connect(findWindow_, &frmFind::routineChosen, this, &frmMain::showFoundRoutine);
    }
    findWindow_->showFind();
}

void frmMain::showFoundRoutine(qint64 counter) {
    if (!blnViewMode())
        return;
    // A routine of a category not read that far yet is read into it first.
    const vantry::NodeId node = state_->reveal(counter);
    if (node.isNone())
        return;
    // The routine is chosen as a click on its node chooses it (NodeClick, then the display of
    // the mouse button's release), and its category is opened first so that the node can be
    // seen: the tree never opens a node by itself otherwise.
    chooseNode(node);
    tvwMain->setFocus();
}

void frmMain::showRoutine(qint64 counter) {
    if (isMinimized())
        showNormal();
    raise();
    activateWindow();
    // While a box or the find window waits for an answer, the window only comes to the front.
    if (QApplication::activeModalWidget() || (findWindow_ && findWindow_->isVisible()))
        return;
    showFoundRoutine(counter);
}
