// The raw limits of opening the program, measured as the program is: a minimal Qt program that
// starts the same way, paints a first window of the splash's size, and then shows the same
// first screen: by default the categories read in one query and shown with their expanders
// (--first-screen); with --bulk, both tables read by two ordered queries into a bare tree
// filled in bulk, as the program did before it read a category's routines only when opened.
#include <QApplication>
#include <QTimer>
#include <QTreeWidget>
#include <functional>
#include <iostream>

#include "bench/raw/RawFirstScreen.h"
#include "bench/raw/RawTree.h"

namespace {

// Stands for the splash: once painted, it hands over to the tree.
// Stands for the splash: once painted, its timer (named as the splash's) hands over to the
// tree at once.
class FirstWindow : public QWidget {
  public:
    explicit FirstWindow(std::function<void()> painted) {
        setObjectName(QStringLiteral("frmSplash"));
        setFixedSize(400, 200);
        timer_.setObjectName(QStringLiteral("Timer1"));
        timer_.setSingleShot(true);
        timer_.setInterval(0);
        QObject::connect(&timer_, &QTimer::timeout, this, std::move(painted));
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        if (!started_) {
            started_ = true;
            timer_.start();
        }
    }

  private:
    QTimer timer_;
    bool started_ = false;
};

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const std::string mode = argc == 3 ? argv[1] : "";
    if (argc != 3 || (mode != "--bulk" && mode != "--first-screen")) {
        std::cerr << "usage: vantry-bench-raw --bulk|--first-screen LIBRARY\n";
        return 2;
    }
    const std::string library = argv[2];
    std::unique_ptr<QTreeView> tree;
    FirstWindow* first = nullptr;
    first = new FirstWindow([&] {
        first->hide();
        if (mode == "--bulk")
            tree = rawTree(library);
        else
            tree = rawFirstScreen(library);
        tree->setObjectName(QStringLiteral("tvwMain"));
        tree->resize(600, 500);
        tree->show();
    });
    first->show();
    return app.exec();
}
