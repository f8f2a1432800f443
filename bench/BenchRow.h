#pragma once

#include <cmath>
#include <string>

// One line of the results table: a figure of Vantry beside its raw limit, measured in the same
// run on the same file.
struct BenchRow {
    std::string figure;
    std::string size;        // what it was measured on, as shown
    long long routines = 0;  // library size, 0 when the row is not about one
    double vantry = NAN;
    double raw = NAN;     // NAN when the figure has no raw limit
    std::string unit;     // "ms" or "MB"
    double maxRatio = 0;  // the target as a ratio to the raw limit; 0 for none
    double maxValue = 0;  // the target as an absolute value; 0 for none
    std::string note = {};
    bool broken = false;  // what was measured did not do its job (a text shown wrong, say)

    double ratio() const { return std::isnan(raw) || raw <= 0 ? NAN : vantry / raw; }
    bool hasTarget() const { return maxRatio > 0 || maxValue > 0; }
    bool met() const {
        if (maxRatio > 0 && !(ratio() <= maxRatio))
            return false;
        if (maxValue > 0 && !(vantry <= maxValue))
            return false;
        return true;
    }
};
