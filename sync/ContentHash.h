#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "formats/LibraryContent.h"
#include "library/Value.h"

namespace vantry::sync {

// Hashes that tell whether a routine or a category changed since the last synchronisation:
// 128-bit XXH3 of the exact bytes (NULL distinct from an empty text), as 32 hexadecimal digits.
// Not a defence against anyone: only a change detector, fast enough to run over every routine
// of a large library at each synchronisation.

// A routine's texts: its name, description and code, and its language when it is not Visual
// Basic (so a library of Visual Basic routines hashes as it did before languages were kept).
std::string routineTextHash(const formats::RoutineRow& row);
// The same from bytes as stored (none for NULL), without a copy.
std::string routineTextHash(std::optional<std::string_view> name,
                            std::optional<std::string_view> description,
                            std::optional<std::string_view> code, std::string_view language);
// A category's name, or a routine's category text where that category does not exist.
std::string nameHash(const Value& name);

}  // namespace vantry::sync
