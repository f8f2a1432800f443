#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "formats/LibraryContent.h"

namespace vantry::formats {

struct ImportResult {
    bool newLibrary = false;
    size_t categoriesAdded = 0;
    size_t categoriesMatched = 0;  // categories of the input found in the library by name
    size_t routinesAdded = 0;
    std::vector<std::string> notices;  // what opening the library did beside it (Database::notices)
};

// Makes a new library at path (which must not exist) holding content with its counters; rows
// without a counter get new ones after the others. No counter the source ever gave out is
// handed out again.
ImportResult writeNewLibrary(const LibraryContent& content, const std::string& path);

// Adds content to the library at path in one transaction: routines with new counters, each
// category matched by name with ASCII letters folded and created when missing.
ImportResult addToLibrary(const LibraryContent& content, const std::string& path);

}  // namespace vantry::formats
