/*
 * Polls every 5 ms for a visible modal window, runs the action once on the first found, then
 * closes it if still open.
 */
#include "tests/qt/ModalDriver.h"

#include <QApplication>
#include <QDialog>

ModalDriver::ModalDriver(std::function<void(QWidget*)> action) : action_(std::move(action)) {
    timer_.setInterval(5);
    QObject::connect(&timer_, &QTimer::timeout, [this] { poll(); });
    timer_.start();
}

void ModalDriver::poll() {
    QPointer<QWidget> window = QApplication::activeModalWidget();
    if (!window || !window->isVisible())
        return;
    // Stopped before the action, which may run a nested event loop that would otherwise re-enter
    // poll().
    timer_.stop();
    ran_ = true;
    action_(window);
    // The QPointer is null here if the action deleted the window.
    if (window && window->isVisible()) {
        leftOpen_ = true;
        if (auto* dialog = qobject_cast<QDialog*>(window.data()))
            dialog->done(QDialog::Rejected);
        else
            window->close();
    }
}

QWidget* focusTarget(QWidget* window) {
    QWidget* focus = window->focusWidget();
    return focus ? focus : window;
}
