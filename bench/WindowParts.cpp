/*
 * Finds the window's widgets by their object names and works its tree and panes for the
 * benchmarks. chooseNode stands in for a user's click and has indexFor read in tree rows that are
 * not loaded yet. spread picks evenly placed items, and spreadRoutines builds on it to take
 * routines from different categories. showWindow and waitForPanes run the event loop until the
 * window is on the screen or its panes have finished loading.
 */
#include "bench/WindowParts.h"

#include <QApplication>
#include <QLineEdit>
#include <QTabBar>
#include <QTest>

#include "bench/Measure.h"
#include "mainwindow/TextPane.h"
#include "mainwindow/TreeModel.h"
#include "mainwindow/TreeView.h"
#include "mainwindow/frmMain.h"

using vantry::NodeId;

TreeView* treeOf(frmMain* window) {
    return window->findChild<TreeView*>(QStringLiteral("tvwMain"));
}

// The index becomes the end of the object name, so 3 looks for "txtCodeWindow_3".
TextPane* paneOf(frmMain* window, int index) {
    return window->findChild<TextPane*>(QStringLiteral("txtCodeWindow_%1").arg(index));
}

QLineEdit* routeOf(frmMain* window) {
    return window->findChild<QLineEdit*>(QStringLiteral("txtRoute"));
}

QTabBar* tabsOf(frmMain* window) {
    return window->findChild<QTabBar*>(QStringLiteral("tabCode"));
}

namespace {

// The routine read into its category, as the tree reads it when the user goes there.
QModelIndex indexFor(frmMain* window, NodeId node) {
    TreeModel* model = window->treeModel();
    QModelIndex index = model->indexOf(node);
    if (!index.isValid() && node.isRoutine()) {
        const vantry::LibraryTree& tree = window->state().tree();
        for (size_t row = 0; row < tree.categoryCount() && !index.isValid(); ++row) {
            const QModelIndex category = model->index(static_cast<int>(row), 0);
            while (!index.isValid() && model->canFetchMore(category)) {
                model->fetchMore(category);
                index = model->indexOf(node);
            }
        }
    }
    return index;
}

}  // namespace

void chooseNode(frmMain* window, NodeId node) {
    TreeView* tree = treeOf(window);
    const QModelIndex index = indexFor(window, node);
    if (!index.isValid())
        throw std::runtime_error("no node " + node.key());
    tree->setCurrentIndex(index);
    // Setting the current index involves no mouse click, so the click signal is sent by hand.
    emit tree->nodeClick(index);
}

// Takes the item in the middle of each of count equal parts: 3 out of 10 gives positions 1, 5 and
// 8. Capping count at the number of items keeps a position from coming up twice.
std::vector<NodeId> spread(const std::vector<NodeId>& items, size_t count) {
    std::vector<NodeId> out;
    if (items.empty())
        return out;
    count = std::min(count, items.size());
    for (size_t i = 0; i < count; ++i)
        out.push_back(items[(2 * i + 1) * items.size() / (2 * count)]);
    return out;
}

std::vector<NodeId> categoryNodes(frmMain* window) {
    std::vector<NodeId> out;
    const vantry::LibraryTree& tree = window->state().tree();
    for (size_t row = 0; row < tree.categoryCount(); ++row)
        out.push_back(NodeId::category(tree.categoryAt(row).counter));
    return out;
}

// Gives one routine for each chosen category, so the result is shorter than count when fewer
// categories have routines.
std::vector<NodeId> spreadRoutines(frmMain* window, size_t count) {
    TreeModel* model = window->treeModel();
    std::vector<NodeId> withRoutines;
    for (int row = 0; row < model->rowCount(); ++row) {
        if (model->hasChildren(model->index(row, 0)))
            withRoutines.push_back(model->node(model->index(row, 0)));
    }
    std::vector<NodeId> out;
    for (NodeId category : spread(withRoutines, count)) {
        const QModelIndex index = model->indexOf(category);
        // The row count covers only what has been read in, so the whole category is fetched before
        // its middle is taken: row 3 of 7.
        model->fetchAll(index);
        const int routines = model->rowCount(index);
        if (routines > 0)
            out.push_back(model->node(model->index(routines / 2, 0, index)));
    }
    return out;
}

void showWindow(frmMain* window) {
    window->show();
    QApplication::setActiveWindow(window);
    if (!QTest::qWaitForWindowExposed(window))
        throw std::runtime_error("the window was not shown");
    settle(20);
}

// Returns at once when no pane is loading, and otherwise handles events in slices of up to 10 ms
// until all four are done. There is no time limit.
void waitForPanes(frmMain* window) {
    auto loading = [&] {
        for (int i = 0; i < 4; ++i) {
            if (paneOf(window, i)->isLoading())
                return true;
        }
        return false;
    };
    while (loading()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}
