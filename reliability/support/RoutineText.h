#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vantry::reliability {

// The texts one save writes, made from the save's id alone, so a check can tell from a row's
// name what every one of its fields must hold byte for byte.
struct RoutineText {
    std::string category;
    std::string routine;
    std::string description;
    std::string snippet;
};

// Sizes from a few bytes to several pages (overflow chains), with CR LF and LF line breaks,
// tabs, NUL bytes and bytes that are not UTF-8; the category is one of categories.
RoutineText routineText(uint64_t id, const std::vector<std::string>& categories);

// The id in a routine name made by routineText; nothing for any other name.
std::optional<uint64_t> routineId(const std::string& routine);

}  // namespace vantry::reliability
