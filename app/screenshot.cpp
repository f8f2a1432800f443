// Renders the main window on a library, with a routine shown, to a PNG file (offscreen).
// Usage: vantry-screenshot LIBRARY OUTPUT.png [ROUTINE_NAME]
#include <QApplication>
#include <QTabBar>
#include <QTest>
#include <QTreeWidget>
#include <cstdio>

#include "NativePath.h"
#include "frmMain.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: vantry-screenshot LIBRARY OUTPUT.png [ROUTINE_NAME]\n");
        return 2;
    }
    frmMain window(fromNativePath(argv[1]));
    window.show();
    auto* tree = window.findChild<QTreeWidget*>(QStringLiteral("tvwMain"));
    const QString wanted = argc > 3 ? QString::fromLocal8Bit(argv[3]) : QString();
    QTreeWidgetItem* chosen = nullptr;
    for (int i = 0; i < tree->topLevelItemCount() && !chosen; ++i) {
        QTreeWidgetItem* category = tree->topLevelItem(i);
        for (int j = 0; j < category->childCount() && !chosen; ++j) {
            if (wanted.isEmpty() || category->child(j)->text(0) == wanted) chosen = category->child(j);
        }
    }
    if (chosen) {
        chosen->parent()->setExpanded(true);
        tree->scrollToItem(chosen);
        QApplication::processEvents();
        // Choose it as a user does: a click on the node.
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(chosen).center());
    }
    // The code tab shows more of what Vantry is for.
    if (auto* tabs = window.findChild<QTabBar*>(QStringLiteral("tabCode"))) tabs->setCurrentIndex(1);
    QApplication::processEvents();
    if (!window.grab().save(QString::fromLocal8Bit(argv[2]))) {
        std::fprintf(stderr, "cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
