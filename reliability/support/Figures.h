#pragma once

#include <string>
#include <utility>
#include <vector>

namespace vantry::reliability {

// The figures of one test for docs/reliability.md. When VANTRY_RELIABILITY_REPORT names a file,
// write() appends each figure to it as a line "section<TAB>name<TAB>value";
// scripts/reliability-report.sh turns those lines into the published table.
class Figures {
  public:
    explicit Figures(std::string section) : section_(std::move(section)) {}

    void set(const std::string& name, long long value);
    void set(const std::string& name, const std::string& value);
    void add(const std::string& name, long long amount);
    long long value(const std::string& name) const;
    void write() const;

  private:
    std::string section_;
    std::vector<std::pair<std::string, std::string>> figures_;
};

// A row of the table of faults from outside the program: what was tried, how many tries, how
// many the program held (refused or handled as it should), the rows lost and the files changed
// that should not have been.
struct OutsideFault {
    std::string name;
    std::string what;
    long long tried = 0, held = 0, rowsLost = 0, filesChanged = 0;

    void write() const;
};

// The count named by an environment variable of the tests (VANTRY_CRASH_ROUNDS and the like),
// or fallback when it is unset or not a positive number.
int countFromEnvironment(const char* variable, int fallback);

}  // namespace vantry::reliability
