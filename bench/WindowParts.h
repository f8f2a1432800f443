#pragma once

#include <QString>
#include <vector>

class QTabBar;
class QTreeWidgetItem;
class QLineEdit;
class TextPane;
class TreeView;
class frmMain;

TreeView* treeOf(frmMain* window);
TextPane* paneOf(frmMain* window, int index);  // txtCodeWindow (index)
QLineEdit* routeOf(frmMain* window);
QTabBar* tabsOf(frmMain* window);

// Makes the node current as a click does: the tree selects it and raises NodeClick.
void chooseNode(frmMain* window, QTreeWidgetItem* item);

// Up to count items spread evenly through the list.
std::vector<QTreeWidgetItem*> spread(const std::vector<QTreeWidgetItem*>& items, size_t count);
std::vector<QTreeWidgetItem*> routineNodes(frmMain* window);   // in tree order
std::vector<QTreeWidgetItem*> categoryNodes(frmMain* window);  // in tree order

// Shows the window offscreen and lets it be laid out and painted.
void showWindow(frmMain* window);
// Lets the event loop run until no pane is still putting a text in.
void waitForPanes(frmMain* window);
