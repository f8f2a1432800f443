// Loaded into the real vantry --pick by the paste test (LD_PRELOAD), to act as the user at the
// keyboard: once the pick window is shown it types the word in VANTRY_PICK_TYPE into the box,
// and once results are listed it presses Enter (Shift+Enter when VANTRY_PICK_SHIFT is set) and
// writes "entered" to the file named by VANTRY_PICK_OUT. The program itself is unchanged and knows
// nothing of this.
#include <QAbstractItemView>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <cstdlib>

namespace {

class Driver : public QObject {
  public:
    using QObject::QObject;

    bool eventFilter(QObject* receiver, QEvent* event) override {
        if (started_ || event->type() != QEvent::Show || !receiver->isWidgetType() ||
            receiver->objectName() != QLatin1String("frmPick")) {
            return false;
        }
        started_ = true;
        auto* window = static_cast<QWidget*>(receiver);
        QTimer::singleShot(0, window, [window] {
            auto* box = window->findChild<QLineEdit*>(QStringLiteral("txtPick"));
            auto* list = window->findChild<QAbstractItemView*>(QStringLiteral("lstPick"));
            if (!box || !list)
                return;
            box->insert(QString::fromUtf8(std::getenv("VANTRY_PICK_TYPE")));
            auto* poll = new QTimer(window);
            QObject::connect(poll, &QTimer::timeout, window, [box, list, poll] {
                if (!list->model() || list->model()->rowCount() == 0)
                    return;
                poll->stop();
                const Qt::KeyboardModifiers modifiers =
                    std::getenv("VANTRY_PICK_SHIFT") ? Qt::ShiftModifier : Qt::NoModifier;
                QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, modifiers);
                QKeyEvent release(QEvent::KeyRelease, Qt::Key_Return, modifiers);
                QCoreApplication::sendEvent(box, &press);
                QCoreApplication::sendEvent(box, &release);
                if (std::FILE* out = std::fopen(std::getenv("VANTRY_PICK_OUT"), "w")) {
                    std::fputs("entered\n", out);
                    std::fclose(out);
                }
            });
            poll->start(20);
        });
        return false;
    }

  private:
    bool started_ = false;
};

void installDriver() {
    if (std::getenv("VANTRY_PICK_TYPE") && std::getenv("VANTRY_PICK_OUT"))
        qApp->installEventFilter(new Driver(qApp));
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(installDriver)
