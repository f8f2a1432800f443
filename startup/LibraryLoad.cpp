#include "startup/LibraryLoad.h"

#include <QCoreApplication>

#include "platform/NativePath.h"

namespace {

std::function<void()> g_beforeLoad;

// Categories checked for routines before anything else: more than a screen shows, so that the
// first screen's expanders are right at once.
constexpr size_t kFirstScreen = 200;
// Categories checked in one read transaction afterwards; the check stops between two of them
// once the window asks for the library.
constexpr size_t kCheckStep = 512;

}  // namespace

void LibraryLoad::setBeforeLoadForTesting(std::function<void()> hook) {
    g_beforeLoad = std::move(hook);
}

LibraryLoad::LibraryLoad(const QString& libraryPath) {
    const std::string path = nativePath(libraryPath);
    thread_ = std::thread([this, path, hook = g_beforeLoad] {
        try {
            if (hook)
                hook();
            auto state = std::make_unique<vantry::MainWindowState>(path, kFirstScreen);
            while (!wanted_ && !state->tree().checkSome(kCheckStep, &wanted_)) {
            }
            state_ = std::move(state);
        } catch (...) {
            failure_ = std::current_exception();
        }
        done_ = true;
        // Wakes the event loop that waits in take().
        if (QCoreApplication* application = QCoreApplication::instance())
            QMetaObject::invokeMethod(
                application, [] {}, Qt::QueuedConnection);
    });
}

LibraryLoad::~LibraryLoad() {
    wanted_ = true;
    if (thread_.joinable())
        thread_.join();
}

std::unique_ptr<vantry::MainWindowState> LibraryLoad::take() {
    wanted_ = true;
    while (!done_) {
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents |
                                        QEventLoop::WaitForMoreEvents);
    }
    thread_.join();
    if (failure_)
        std::rethrow_exception(failure_);
    return std::move(state_);
}
