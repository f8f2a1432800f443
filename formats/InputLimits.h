#pragma once

#include <cstddef>

namespace vantry::formats {

// The largest file an import reads: far beyond the export of any library of ours, and a bound
// that keeps a device or a file that never ends from filling the memory.
inline constexpr unsigned long long kLargestInputFile = 2ull << 30;

// The largest text one field of an imported routine may hold (far beyond any routine's code).
// A JSON string longer than that is refused before anything of it is copied.
inline constexpr size_t kLargestImportedText = size_t(256) << 20;

}  // namespace vantry::formats
