#pragma once

#include <string>

#include "LibraryContent.h"
#include "Value.h"

namespace vantry::sync {

// Hashes that tell whether a routine or a category changed since the last synchronisation:
// 128-bit XXH3 of the exact bytes (NULL distinct from an empty text), as 32 hexadecimal digits.
// Not a defence against anyone: only a change detector, fast enough to run over every routine
// of a large library at each synchronisation.

// A routine's texts: its name, description and code. A field that only some routines have is
// added only when a routine has it, so the hash of a routine without it stays the same.
std::string routineTextHash(const formats::RoutineRow& row);
// A category's name, or a routine's category text where that category does not exist.
std::string nameHash(const Value& name);

}  // namespace vantry::sync
