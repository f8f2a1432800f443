/*
 * Counts finished steps and reports them on standard error, as a redrawn bar on a terminal or as
 * plain lines elsewhere. Callers use advance as they work and finish once at the end; the
 * destructor tidies the line if finish was not reached.
 */
#include "Progress.h"

#include <unistd.h>

#include <cstdio>

namespace vantry::tools {

namespace {
constexpr int kBarWidth = 30;
constexpr auto kRedrawInterval = std::chrono::milliseconds(100);
}  // namespace

Progress::Progress(std::string what, size_t total)
    : what_(std::move(what)),
      total_(total),
      shown_(total >= kShownFrom),
      terminal_(isatty(STDERR_FILENO) == 1) {}

Progress::~Progress() {
    // Cut short by an error: end the bar's line so the message starts on its own.
    if (shown_ && terminal_ && !finished_ && done_ > 0)
        std::fputc('\n', stderr);
}

void Progress::advance(size_t count) {
    done_ += count;
    if (!shown_)
        return;
    if (terminal_) {
        const auto now = std::chrono::steady_clock::now();
        // The last step is drawn even within the redraw interval, so the bar does not stop short.
        if (now - lastDraw_ >= kRedrawInterval || done_ >= total_) {
            lastDraw_ = now;
            draw();
        }
        return;
    }
    // With a total of 2000, the first line comes at 200. The tenth tenth is left to finish, which
    // prints the closing line.
    const size_t tenth = total_ ? done_ * 10 / total_ : 10;
    if (tenth > lastTenth_ && tenth < 10) {
        lastTenth_ = tenth;
        std::fprintf(stderr, "%s: %zu of %zu\n", what_.c_str(), done_, total_);
    }
}

void Progress::finish() {
    if (finished_)
        return;
    finished_ = true;
    if (!shown_)
        return;
    if (terminal_) {
        draw();
        std::fputc('\n', stderr);
    } else {
        std::fprintf(stderr, "%s: %zu of %zu\n", what_.c_str(), done_, total_);
    }
}

void Progress::draw() {
    const size_t filled =
        total_ ? std::min<size_t>(kBarWidth, done_ * kBarWidth / total_) : kBarWidth;
    std::string bar(filled, '#');
    bar.append(kBarWidth - filled, '.');
    std::fprintf(stderr, "\r%s [%s] %zu of %zu", what_.c_str(), bar.c_str(), done_, total_);
    std::fflush(stderr);
}

}  // namespace vantry::tools
