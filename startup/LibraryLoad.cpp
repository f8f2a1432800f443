#include "LibraryLoad.h"

#include <QCoreApplication>

#include "NativePath.h"

namespace {

std::function<void()> g_beforeLoad;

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
            state_ = std::make_unique<vantry::MainWindowState>(path);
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
    if (thread_.joinable())
        thread_.join();
}

std::unique_ptr<vantry::MainWindowState> LibraryLoad::take() {
    while (!done_) {
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents |
                                        QEventLoop::WaitForMoreEvents);
    }
    thread_.join();
    if (failure_)
        std::rethrow_exception(failure_);
    return std::move(state_);
}
