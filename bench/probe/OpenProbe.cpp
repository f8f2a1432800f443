// Loaded into a program under measurement (LD_PRELOAD) by vantry-bench: it watches the events
// of the program's windows from outside and writes, to the file named by VANTRY_PROBE_OUT,
// the moments (steady clock, nanoseconds) the parent needs: the splash first painted, its
// timer (Timer1) firing, the splash hidden, the main window's tree first painted with its nodes,
// and then, when VANTRY_PROBE_EXIT is set, the moment the exit question was answered Yes. With
// VANTRY_PROBE_PICK set to a word it watches a pick window instead (vantry --pick, or the raw
// program that stands for it): the word typed into its box when the window is first painted,
// and the moment its list is first painted holding results. The program itself is unchanged
// and knows nothing of this.
#include <unistd.h>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

long long nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

long long peakResidentKb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0)
            return std::atoll(line.c_str() + 6);
    }
    return -1;
}

class Probe : public QObject {
  public:
    Probe() {
        if (const char* path = std::getenv("VANTRY_PROBE_OUT"))
            out_ = std::fopen(path, "w");
        exitToo_ = std::getenv("VANTRY_PROBE_EXIT") != nullptr;
        if (const char* word = std::getenv("VANTRY_PROBE_PICK"))
            pickWord_ = QString::fromUtf8(word);
    }

    bool eventFilter(QObject* receiver, QEvent* event) override {
        if (!out_)
            return false;
        if (!pickWord_.isEmpty())
            return pickEvent(receiver, event);
        if (event->type() == QEvent::Paint && receiver->isWidgetType()) {
            auto* widget = static_cast<QWidget*>(receiver);
            if (!splashShown_ && widget->window()->objectName() == QLatin1String("frmSplash")) {
                // Painted through, then the moment taken.
                receiver->event(event);
                splashShown_ = true;
                write("splash-shown", nowNs());
                return true;
            }
            auto* area = qobject_cast<QAbstractScrollArea*>(widget->parentWidget());
            if (!treePainted_ && area && area->viewport() == widget &&
                area->objectName() == QLatin1String("tvwMain")) {
                // The tree of Vantry (a view on a model) and that of a raw program (a widget)
                // alike.
                auto* tree = qobject_cast<QAbstractItemView*>(area);
                if (tree && (!tree->model() || tree->model()->rowCount() == 0))
                    return false;  // an empty library's tree counts only as shown
                receiver->event(event);
                treePainted_ = true;
                write("tree-painted", nowNs());
                write("peak-kb", peakResidentKb());
                if (!exitToo_) {
                    std::fclose(out_);
                    out_ = nullptr;
                    _exit(0);
                }
                QWidget* window = widget->window();
                QTimer::singleShot(0, window, [window] {
                    if (auto* exit = window->findChild<QAction*>(QStringLiteral("Exit")))
                        exit->trigger();
                });
                return true;
            }
        }
        // The splash's timer: its fixed wait is over, and the main window loads from here.
        if (event->type() == QEvent::Timer && !splashTimer_ &&
            receiver->objectName() == QLatin1String("Timer1")) {
            splashTimer_ = true;
            write("splash-timer", nowNs());
        }
        if (event->type() == QEvent::Hide && !splashHidden_ &&
            receiver->objectName() == QLatin1String("frmSplash")) {
            splashHidden_ = true;
            write("splash-hidden", nowNs());
        }
        if (event->type() == QEvent::Show && exitToo_ && treePainted_) {
            if (auto* box = qobject_cast<QMessageBox*>(receiver)) {
                QTimer::singleShot(0, box, [this, box] {
                    if (QAbstractButton* yes = box->button(QMessageBox::Yes)) {
                        write("exit-answered", nowNs());
                        std::fflush(out_);
                        yes->click();
                    }
                });
            }
        }
        return false;
    }

  private:
    bool pickEvent(QObject* receiver, QEvent* event) {
        if (event->type() != QEvent::Paint || !receiver->isWidgetType())
            return false;
        auto* widget = static_cast<QWidget*>(receiver);
        QWidget* window = widget->window();
        if (window->objectName() != QLatin1String("frmPick"))
            return false;
        if (!pickShown_) {
            receiver->event(event);
            pickShown_ = true;
            write("pick-painted", nowNs());
            // Typed at once, as a user who knows the word does; the program's own typing
            // pause, if any, then runs.
            if (auto* box = window->findChild<QLineEdit*>(QStringLiteral("txtPick"))) {
                QTimer::singleShot(0, box, [this, box] {
                    write("word-typed", nowNs());
                    box->insert(pickWord_);
                });
            }
            return true;
        }
        auto* list = qobject_cast<QAbstractItemView*>(widget->parentWidget());
        if (list && list->viewport() == widget && list->objectName() == QLatin1String("lstPick") &&
            list->model() && list->model()->rowCount() > 0) {
            receiver->event(event);
            write("results-painted", nowNs());
            write("results", list->model()->rowCount());
            write("peak-kb", peakResidentKb());
            std::fclose(out_);
            out_ = nullptr;
            _exit(0);
        }
        return false;
    }

    void write(const char* what, long long value) {
        std::fprintf(out_, "%s %lld\n", what, value);
        std::fflush(out_);
    }

    std::FILE* out_ = nullptr;
    bool exitToo_ = false;
    bool splashShown_ = false;
    bool splashHidden_ = false;
    bool splashTimer_ = false;
    bool treePainted_ = false;
    QString pickWord_;
    bool pickShown_ = false;
};

void installProbe() {
    qApp->installEventFilter(new Probe);
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(installProbe)
