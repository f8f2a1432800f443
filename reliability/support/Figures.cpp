/*
 * Collects named figures as text and appends them to the report file named in the environment, or
 * does nothing when none is named. Setting, adding and reading all go through one list searched by
 * name, and OutsideFault builds a Figures of its own to write its row.
 */
#include "reliability/support/Figures.h"

#include <cstdlib>
#include <fstream>

namespace vantry::reliability {

void Figures::set(const std::string& name, long long value) {
    set(name, std::to_string(value));
}

void Figures::set(const std::string& name, const std::string& value) {
    // A known name is overwritten in place, so figures are written in the order they were first
    // set.
    for (auto& figure : figures_) {
        if (figure.first == name) {
            figure.second = value;
            return;
        }
    }
    figures_.emplace_back(name, value);
}

// A figure not yet set counts as 0, so the first add creates it.
void Figures::add(const std::string& name, long long amount) {
    set(name, value(name) + amount);
}

long long Figures::value(const std::string& name) const {
    for (const auto& figure : figures_) {
        if (figure.first == name)
            return std::atoll(figure.second.c_str());
    }
    return 0;
}

void Figures::write() const {
    const char* path = std::getenv("VANTRY_RELIABILITY_REPORT");
    if (!path || !*path)
        return;
    // Append mode lets several tests and runs add to one report.
    std::ofstream out(path, std::ios::app);
    for (const auto& [name, value] : figures_) {
        out << section_ << '\t' << name << '\t' << value << '\n';
    }
}

void OutsideFault::write() const {
    Figures figures("Outside: " + name);
    figures.set("what was tried", what);
    figures.set("tried", tried);
    figures.set("held", held);
    figures.set("rows lost", rowsLost);
    figures.set("files changed", filesChanged);
    figures.write();
}

int countFromEnvironment(const char* variable, int fallback) {
    const char* text = std::getenv(variable);
    if (!text || !*text)
        return fallback;
    char* end = nullptr;
    const long n = std::strtol(text, &end, 10);
    // The whole text must be a number from 1 to 9999999: "12x", "0" and "10000000" all give the
    // fallback.
    return (*end == '\0' && n > 0 && n < 10000000) ? static_cast<int>(n) : fallback;
}

}  // namespace vantry::reliability
