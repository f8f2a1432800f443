#pragma once

#include <optional>
#include <string>
#include <vector>

#include "library/Value.h"

namespace vantry::formats {

// One row of each table as a format carries it. A row without a counter gets a new one. The id
// is the row's stable name in a library kept in a repository (the same on every machine, where
// counters may differ); the other formats carry none.
struct CategoryRow {
    std::optional<long long> counter;
    Value name;
    std::optional<std::string> id = {};
};

struct RoutineRow {
    std::optional<long long> counter;
    Value category;
    Value name;
    Value description;
    Value code;
    // Its language id (Languages.h): from an export of ours always, from elsewhere when the
    // format gives it; none leaves it to the explicit signs in the code (a "#!" line), else
    // Visual Basic.
    std::optional<std::string> language;
    std::optional<std::string> id = {};
};

// What an import reads before it writes anything.
struct LibraryContent {
    std::vector<CategoryRow> categories;
    std::vector<RoutineRow> routines;
    // The highest counters the source library ever gave out (its sqlite_sequence), so a copy
    // does not hand out again the counters of rows deleted before the export.
    std::optional<long long> lastCategoryCounter;
    std::optional<long long> lastRoutineCounter;
};

}  // namespace vantry::formats
