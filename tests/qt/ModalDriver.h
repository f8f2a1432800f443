#pragma once

#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <functional>

// Waits for the next modal window to appear and acts on it, as a user would, from inside
// the window's own event loop. A window the action left open is rejected so no test hangs.
class ModalDriver {
  public:
    explicit ModalDriver(std::function<void(QWidget*)> action);
    ModalDriver(const ModalDriver&) = delete;
    ModalDriver& operator=(const ModalDriver&) = delete;

    bool ran() const { return ran_; }
    bool leftOpen() const { return leftOpen_; }

  private:
    void poll();

    std::function<void(QWidget*)> action_;
    QTimer timer_;
    bool ran_ = false;
    bool leftOpen_ = false;
};

// The widget that has the keyboard focus inside a window, or the window itself.
QWidget* focusTarget(QWidget* window);
