#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Database.h"

namespace vantry::test {

struct RoutineRow {
    std::string category;
    std::string routine;
    std::string description;
    std::string snippet;
};

// Makes a library at path holding the given categories and routines (counters in given order).
void makeLibrary(const std::string& path, const std::vector<std::string>& categories,
                 const std::vector<RoutineRow>& routines);

// Runs SQL directly on a library file, outside the layer under test.
void rawExec(const std::string& path, const std::string& sql);

}  // namespace vantry::test
