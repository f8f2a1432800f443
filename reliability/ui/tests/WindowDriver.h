#pragma once

#include <QList>
#include <QModelIndex>
#include <QString>
#include <QStringList>

#include "platform/MsgBox.h"

class QAction;
class QTreeView;
class QWidget;
class TreeModel;
class TextPane;
class frmMain;

// Acts on a real main window as a user would: clicks on nodes and tabs, keys typed into the
// boxes, toolbar buttons and menu items triggered.
class WindowDriver {
  public:
    explicit WindowDriver(frmMain* window) : window_(window) {}

    frmMain* window() const { return window_; }
    QTreeView* tree() const;
    TreeModel* model() const;
    TextPane* pane(int index) const;  // txtCodeWindow (index)
    QAction* button(const char* key) const;
    QAction* menuItem(const char* name) const;
    // The node with that key, every category's routines read first; invalid for none.
    QModelIndex node(const QString& key) const;
    QString key(const QModelIndex& node) const;

    // A click on the node's rectangle, its category expanded first; false when there is no
    // such node.
    bool clickNode(const QString& key);
    // A click on the tab strip's tab (from 0).
    void clickTab(int index);
    // Types text into box, replacing what it holds when replace is set.
    void typeInto(QWidget* box, const QString& text, bool replace);
    QWidget* nameBox() const;

    // Every routine node's key, category by category in tree order.
    QStringList routineKeys() const;
    // The key of the routine node named name under the category node categoryKey.
    QString routineNamed(const QString& categoryKey, const QString& name) const;

  private:
    frmMain* window_;
};

// Waits until the window has been shown and made active, as a user's window would be.
void showForUser(frmMain* window);

// The messages shown since the last call, and the hook's record emptied.
QList<MsgBoxRecord> takeMessages();
QString describe(const QList<MsgBoxRecord>& messages);

// The visible main window, if any.
frmMain* visibleMainWindow();
