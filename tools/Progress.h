#pragma once

#include <chrono>
#include <cstddef>
#include <string>

namespace vantry::tools {

// Progress of a long step on standard error: a bar with the count when standard error is a
// terminal, a line at every tenth otherwise. Small jobs show nothing.
class Progress {
  public:
    Progress(std::string what, size_t total);
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    void advance(size_t count = 1);
    void finish();

    static constexpr size_t kShownFrom = 1000;

  private:
    void draw();

    std::string what_;
    size_t total_;
    size_t done_ = 0;
    bool shown_;
    bool terminal_;
    bool finished_ = false;
    size_t lastTenth_ = 0;
    std::chrono::steady_clock::time_point lastDraw_;
};

}  // namespace vantry::tools
