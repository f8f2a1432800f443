/*
 * Shows the progress of a long step on standard error, in one of two ways chosen at construction
 * by isatty. On a terminal a bar is redrawn in place, at a limited rate; elsewhere whole lines are
 * printed as new tenths are reached. Counts arrive through advanced, and finished writes the
 * closing one.
 */
#include "cli/TerminalProgress.h"

#include <unistd.h>

#include <cstdio>

namespace vantry::cli {

namespace {
constexpr int kBarWidth = 30;
constexpr auto kRedrawInterval = std::chrono::milliseconds(100);
}  // namespace

TerminalProgress::TerminalProgress(std::string what, size_t total)
    : what_(std::move(what)), total_(total), terminal_(isatty(STDERR_FILENO) == 1) {}

TerminalProgress::~TerminalProgress() {
    // Cut short by an error: end the bar's line so the message starts on its own.
    if (terminal_ && !finished_ && done_ > 0)
        std::fputc('\n', stderr);
}

formats::ProgressDisplays TerminalProgress::displays() {
    return [](const std::string& what, size_t total) -> std::unique_ptr<formats::ProgressDisplay> {
        // A total of 999 yields a null pointer, a total of 1000 a display.
        if (total < kShownFrom)
            return nullptr;
        return std::make_unique<TerminalProgress>(what, total);
    };
}

void TerminalProgress::advanced(size_t done) {
    done_ = done;
    if (terminal_) {
        const auto now = std::chrono::steady_clock::now();
        // The count that reaches the total is drawn even inside the 100 ms pause.
        if (now - lastDraw_ >= kRedrawInterval || done_ >= total_) {
            lastDraw_ = now;
            draw();
        }
        return;
    }
    // With a total of 2000, a count of 399 is tenth 1 and 400 is tenth 2. Tenth 10 is left to
    // finished, so the full count is not printed twice; a jump over several tenths prints one
    // line.
    const size_t tenth = total_ ? done_ * 10 / total_ : 10;
    if (tenth > lastTenth_ && tenth < 10) {
        lastTenth_ = tenth;
        std::fprintf(stderr, "%s: %zu of %zu\n", what_.c_str(), done_, total_);
    }
}

void TerminalProgress::finished() {
    finished_ = true;
    if (terminal_) {
        draw();
        std::fputc('\n', stderr);
    } else {
        std::fprintf(stderr, "%s: %zu of %zu\n", what_.c_str(), done_, total_);
    }
}

void TerminalProgress::draw() {
    // For 1500 of 2000 this gives 1500 * 30 / 2000 = 22 marks and 8 dots. The cap keeps kBarWidth
    // - filled from wrapping around when the count exceeds the total.
    const size_t filled =
        total_ ? std::min<size_t>(kBarWidth, done_ * kBarWidth / total_) : kBarWidth;
    std::string bar(filled, '#');
    bar.append(kBarWidth - filled, '.');
    std::fprintf(stderr, "\r%s [%s] %zu of %zu", what_.c_str(), bar.c_str(), done_, total_);
    std::fflush(stderr);
}

}  // namespace vantry::cli
