#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include "formats/Progress.h"

namespace vantry::cli {

// Progress of a long step on standard error: a bar with the count when standard error is a
// terminal, a line at every tenth otherwise. Small jobs show nothing.
class TerminalProgress : public formats::ProgressDisplay {
  public:
    TerminalProgress(std::string what, size_t total);
    ~TerminalProgress() override;

    void advanced(size_t done) override;
    void finished() override;

    static constexpr size_t kShownFrom = 1000;
    // The displays of every step of a command.
    static formats::ProgressDisplays displays();

  private:
    void draw();

    std::string what_;
    size_t total_;
    size_t done_ = 0;
    bool terminal_;
    bool finished_ = false;
    size_t lastTenth_ = 0;
    std::chrono::steady_clock::time_point lastDraw_;
};

}  // namespace vantry::cli
