// The raw limit of opening the program, measured as the program is: a minimal Qt program that
// starts the same way, paints a first window of the splash's size, and then runs the same two
// ordered queries, fills a bare tree in bulk and paints it.
#include <QApplication>
#include <QTimer>
#include <QTreeWidget>
#include <functional>
#include <iostream>

#include "RawTree.h"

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
    if (argc < 2) {
        std::cerr << "usage: vantry-bench-raw LIBRARY\n";
        return 2;
    }
    const std::string library = argv[1];
    std::unique_ptr<QTreeWidget> tree;
    FirstWindow* first = nullptr;
    first = new FirstWindow([&] {
        first->hide();
        tree = rawTree(library);
        tree->setObjectName(QStringLiteral("tvwMain"));
        tree->resize(600, 500);
        tree->show();
    });
    first->show();
    return app.exec();
}
