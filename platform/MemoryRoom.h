#pragma once

#include <cstdint>
#include <optional>

// How much more memory the program can take: the room left under its address-space limit
// (ulimit -v) and the memory the system still has (available memory and free swap), whichever
// is less; none when neither can be read. For a command to refuse a text it could not hold
// with a plain message, before it runs out of memory in the middle.
std::optional<uint64_t> memoryRoom();

namespace testing {
// A test seam: the room memoryRoom gives at most while armed (none: disarmed). For the
// sanitizer build, which cannot run under an address-space limit.
void limitMemoryRoom(std::optional<uint64_t> bytes);
}  // namespace testing
