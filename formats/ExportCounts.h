#pragma once

#include <cstddef>

namespace vantry::formats {

// What an export wrote, for its summary.
struct ExportCounts {
    size_t categories = 0;
    size_t routines = 0;
};

}  // namespace vantry::formats
