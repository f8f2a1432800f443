// Renders the main window on a library, with a routine shown, to a PNG file (offscreen).
// Usage: vantry-screenshot LIBRARY OUTPUT.png [ROUTINE_NAME] [--dark] [--maximised | --size WxH]
//   --dark       a dark palette, as a dark desktop theme gives the program
//   --maximised  the window maximised on its screen (choose the screen's size with the
//                offscreen platform's configfile option)
//   --size WxH   the window's client area at that size instead of the designed one
#include <QApplication>
#include <QMenuBar>
#include <QPalette>
#include <QScreen>
#include <QStyleFactory>
#include <QTabBar>
#include <QTest>
#include <QTreeView>
#include <cstdio>
#include <string>
#include <vector>

#include "mainwindow/TreeModel.h"
#include "mainwindow/frmMain.h"
#include "platform/NativePath.h"

namespace {

// A dark theme's colours, as dark desktop themes set them for Qt programs.
QPalette darkPalette() {
    QPalette palette;
    const QColor window(0x35, 0x35, 0x35), base(0x24, 0x24, 0x24), text(0xe8, 0xe8, 0xe8);
    const QColor highlight(0x2a, 0x82, 0xda), disabled(0x80, 0x80, 0x80);
    palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Base, base);
    palette.setColor(QPalette::AlternateBase, window);
    palette.setColor(QPalette::ToolTipBase, base);
    palette.setColor(QPalette::ToolTipText, text);
    palette.setColor(QPalette::PlaceholderText, disabled);
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::Button, window);
    palette.setColor(QPalette::ButtonText, text);
    palette.setColor(QPalette::BrightText, Qt::white);
    palette.setColor(QPalette::Light, window.lighter(150));
    palette.setColor(QPalette::Midlight, window.lighter(125));
    palette.setColor(QPalette::Mid, window.darker(120));
    palette.setColor(QPalette::Dark, window.darker(150));
    palette.setColor(QPalette::Shadow, Qt::black);
    palette.setColor(QPalette::Highlight, highlight);
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::Link, highlight.lighter(130));
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(QPalette::Disabled, role, disabled);
    return palette;
}

bool parseSize(const char* text, QSize* size) {
    int width = 0, height = 0;
    if (std::sscanf(text, "%dx%d", &width, &height) != 2 || width <= 0 || height <= 0)
        return false;
    *size = QSize(width, height);
    return true;
}

int usage() {
    std::fprintf(stderr,
                 "usage: vantry-screenshot LIBRARY OUTPUT.png [ROUTINE_NAME] [--dark] "
                 "[--maximised | --size WxH]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    std::vector<std::string> positional;  // the paths as the system's bytes
    bool dark = false, maximised = false;
    QSize clientSize;
    for (int i = 1; i < argc; ++i) {
        const QByteArray arg(argv[i]);
        if (arg == "--dark") {
            dark = true;
        } else if (arg == "--maximised") {
            maximised = true;
        } else if (arg == "--size") {
            if (++i >= argc || !parseSize(argv[i], &clientSize))
                return usage();
        } else if (arg.startsWith("--")) {
            return usage();
        } else {
            positional.push_back(arg.toStdString());
        }
    }
    if (positional.size() < 2 || positional.size() > 3)
        return usage();
    // One style, so that a picture does not depend on the machine it was made on.
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    if (dark)
        QApplication::setPalette(darkPalette());

    frmMain window(fromNativePath(positional.at(0)));
    if (clientSize.isValid())
        window.resize(clientSize + QSize(0, window.menuBar()->sizeHint().height()));
    if (maximised)
        window.showMaximized();
    else
        window.show();
    QTest::qWait(100);
    auto* tree = window.findChild<QTreeView*>(QStringLiteral("tvwMain"));
    TreeModel* model = window.treeModel();
    const QString wanted =
        positional.size() > 2 ? QString::fromLocal8Bit(positional[2].c_str()) : QString();
    QModelIndex chosen;
    for (int i = 0; i < model->rowCount() && !chosen.isValid(); ++i) {
        const QModelIndex category = model->index(i, 0);
        model->fetchAll(category);
        for (int j = 0; j < model->rowCount(category) && !chosen.isValid(); ++j) {
            const QModelIndex routine = model->index(j, 0, category);
            if (wanted.isEmpty() || routine.data().toString() == wanted)
                chosen = routine;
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
    if (auto* tabs = window.findChild<QTabBar*>(QStringLiteral("tabCode")))
        tabs->setCurrentIndex(1);
    QTest::qWait(200);  // the code coloured
    if (!window.grab().save(fromNativePath(positional.at(1)))) {
        std::fprintf(stderr, "cannot write %s\n", positional.at(1).c_str());
        return 1;
    }
    return 0;
}
