#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace vantry::formats {

// How far one long step of an import or export is, as the front end shows it.
class ProgressDisplay {
  public:
    virtual ~ProgressDisplay() = default;
    virtual void advanced(size_t done) = 0;
    // The step is complete; a display dropped without it was cut short by an error.
    virtual void finished() = 0;
};

// Makes the display of a step (what, with total items); may give none, to show nothing.
using ProgressDisplays =
    std::function<std::unique_ptr<ProgressDisplay>(const std::string& what, size_t total)>;

// Shows the steps of the formats run on this thread through displays while it lives; with none,
// nothing is shown.
class ProgressShown {
  public:
    explicit ProgressShown(ProgressDisplays displays);
    ~ProgressShown();
    // The displays in use on this thread, for a thread that does part of its work.
    static ProgressDisplays current();
    ProgressShown(const ProgressShown&) = delete;
    ProgressShown& operator=(const ProgressShown&) = delete;

  private:
    ProgressDisplays previous_;
};

// One long step, counted as it goes and shown by the display in use when it began.
class Progress {
  public:
    Progress(const std::string& what, size_t total);
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    void advance(size_t count = 1);
    void finish();

  private:
    std::unique_ptr<ProgressDisplay> display_;
    size_t done_ = 0;
    bool finished_ = false;
};

}  // namespace vantry::formats
