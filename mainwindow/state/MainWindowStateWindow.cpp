#include "library/Database.h"
#include "library/Error.h"
#include "mainwindow/state/MainWindowState.h"

// The window's own state, kept in the library between starts.

namespace vantry {

SavedWindow MainWindowState::savedWindow() {
    keepsWindow_ = db_->isOpen() && !readOnly() && !db_->openElsewhere();
    if (!keepsWindow_)
        return {};
    keptWindow_ = readSavedWindow(db_->handle());
    return keptWindow_;
}

void MainWindowState::keepWindow(const SavedWindow& window) {
    // A window left as it started writes nothing.
    if (!keepsWindow_ || window == keptWindow_ || !db_->isOpen() || readOnly())
        return;
    try {
        writeSavedWindow(db_->handle(), window);
        keptWindow_ = window;
    } catch (const Error&) {
    }
}

}  // namespace vantry
