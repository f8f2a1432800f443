#pragma once

#include <QString>
#include <vector>

#include "mainwindow/state/NodeId.h"

class QTabBar;
class QLineEdit;
class TextPane;
class TreeView;
class frmMain;

TreeView* treeOf(frmMain* window);
TextPane* paneOf(frmMain* window, int index);  // txtCodeWindow (index)
QLineEdit* routeOf(frmMain* window);
QTabBar* tabsOf(frmMain* window);

// Makes the node current as a click does: its category read as far as it needs, the tree
// selects it and raises NodeClick.
void chooseNode(frmMain* window, vantry::NodeId node);

// Up to count items spread evenly through the list.
std::vector<vantry::NodeId> spread(const std::vector<vantry::NodeId>& items, size_t count);
// The category nodes in tree order.
std::vector<vantry::NodeId> categoryNodes(frmMain* window);
// Up to count routine nodes spread evenly through the tree: the middle routine of categories
// spread evenly among those with routines (only those categories are read).
std::vector<vantry::NodeId> spreadRoutines(frmMain* window, size_t count);

// Shows the window offscreen and lets it be laid out and painted.
void showWindow(frmMain* window);
// Lets the event loop run until no pane is still putting a text in.
void waitForPanes(frmMain* window);
