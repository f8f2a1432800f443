/*
 * Finds the window's widgets by their object names and works them from outside, for the benchmarks
 * to share. The finders return null when no child has the name and type asked for, so a renamed
 * widget shows up here first.
 */
#include "WindowParts.h"

#include <QApplication>
#include <QLineEdit>
#include <QTabBar>
#include <QTest>

#include "Measure.h"
#include "TextPane.h"
#include "TreeView.h"
#include "frmMain.h"

TreeView* treeOf(frmMain* window) {
    return window->findChild<TreeView*>(QStringLiteral("tvwMain"));
}

TextPane* paneOf(frmMain* window, int index) {
    return window->findChild<TextPane*>(QStringLiteral("txtCodeWindow_%1").arg(index));
}

QLineEdit* routeOf(frmMain* window) {
    return window->findChild<QLineEdit*>(QStringLiteral("txtRoute"));
}

QTabBar* tabsOf(frmMain* window) {
    return window->findChild<QTabBar*>(QStringLiteral("tabCode"));
}

void chooseNode(frmMain* window, QTreeWidgetItem* item) {
    TreeView* tree = treeOf(window);
    // Making an item current from code is not a click, so the signal is raised by hand afterwards,
    // when the tree already has the new current item.
    tree->setCurrentItem(item);
    emit tree->nodeClick(item);
}

std::vector<QTreeWidgetItem*> spread(const std::vector<QTreeWidgetItem*>& items, size_t count) {
    std::vector<QTreeWidgetItem*> out;
    if (items.empty())
        return out;
    count = std::min(count, items.size());
    // Takes the middle of each of count equal slices: 3 out of 10 items gives indexes 1, 5 and 8.
    // With count equal to the size it gives every item once.
    for (size_t i = 0; i < count; ++i)
        out.push_back(items[(2 * i + 1) * items.size() / (2 * count)]);
    return out;
}

std::vector<QTreeWidgetItem*> routineNodes(frmMain* window) {
    std::vector<QTreeWidgetItem*> out;
    TreeView* tree = treeOf(window);
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        QTreeWidgetItem* category = tree->topLevelItem(i);
        // Goes one level down: the children of the top items are the routines.
        for (int j = 0; j < category->childCount(); ++j) out.push_back(category->child(j));
    }
    return out;
}

std::vector<QTreeWidgetItem*> categoryNodes(frmMain* window) {
    std::vector<QTreeWidgetItem*> out;
    TreeView* tree = treeOf(window);
    for (int i = 0; i < tree->topLevelItemCount(); ++i) out.push_back(tree->topLevelItem(i));
    return out;
}

void showWindow(frmMain* window) {
    window->show();
    QApplication::setActiveWindow(window);
    if (!QTest::qWaitForWindowExposed(window))
        throw std::runtime_error("the window was not shown");
    settle(20);
}

void waitForPanes(frmMain* window) {
    // Covers panes 0 to 3, so all four must exist. The wait has no time limit and ends when none
    // of them is loading.
    auto loading = [&] {
        for (int i = 0; i < 4; ++i) {
            if (paneOf(window, i)->isLoading())
                return true;
        }
        return false;
    };
    while (loading()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}
