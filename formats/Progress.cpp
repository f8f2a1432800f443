#include "formats/Progress.h"

namespace vantry::formats {

namespace {
// Each thread shows its own steps: a synchronisation run by a window's worker thread shows
// them in the window while nothing else changes.
thread_local ProgressDisplays g_displays;
}  // namespace

// Nested scopes must end in reverse order, since each one puts back the factory it found.
ProgressShown::ProgressShown(ProgressDisplays displays) : previous_(std::move(g_displays)) {
    g_displays = std::move(displays);
}

ProgressShown::~ProgressShown() {
    g_displays = std::move(previous_);
}

ProgressDisplays ProgressShown::current() {
    return g_displays;
}

Progress::Progress(const std::string& what, size_t total)
    : display_(g_displays ? g_displays(what, total) : nullptr) {}

Progress::~Progress() = default;

void Progress::advance(size_t count) {
    done_ += count;
    if (display_)
        display_->advanced(done_);
}

void Progress::finish() {
    if (finished_)
        return;
    finished_ = true;
    if (display_)
        display_->finished();
}

}  // namespace vantry::formats
