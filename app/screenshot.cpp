// Renders the main window on a library, with a routine shown, to a PNG file (offscreen).
// Usage: vantry-screenshot LIBRARY OUTPUT.png [ROUTINE_NAME]
#include <QApplication>
#include <QTabBar>
#include <QTest>
#include <QTreeView>
#include <cstdio>

#include "mainwindow/TreeModel.h"
#include "mainwindow/frmMain.h"
#include "platform/NativePath.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: vantry-screenshot LIBRARY OUTPUT.png [ROUTINE_NAME]\n");
        return 2;
    }
    frmMain window(fromNativePath(argv[1]));
    window.show();
    auto* tree = window.findChild<QTreeView*>(QStringLiteral("tvwMain"));
    TreeModel* model = window.treeModel();
    const QString wanted = argc > 3 ? QString::fromLocal8Bit(argv[3]) : QString();
    QModelIndex chosen;
    for (int i = 0; i < model->rowCount() && !chosen.isValid(); ++i) {
        const QModelIndex category = model->index(i, 0);
        model->fetchAll(category);
        for (int j = 0; j < model->rowCount(category) && !chosen.isValid(); ++j) {
            const QModelIndex routine = model->index(j, 0, category);
            if (wanted.isEmpty() || routine.data().toString() == wanted) chosen = routine;
        }
    }
    if (chosen.isValid()) {
        tree->expand(chosen.parent());
        tree->scrollTo(chosen);
        QApplication::processEvents();
        // Choose it as a user does: a click on the node.
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualRect(chosen).center());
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
