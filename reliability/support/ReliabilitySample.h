#pragma once

#include <string>
#include <vector>

namespace vantry::reliability {

// The categories of the sample libraries.
const std::vector<std::string>& sampleCategories();

// Makes a library with routines whose texts come from routineText (ids 1..routines, counters
// equal to ids), then deletes every seventh routine and one category with secure deletion off,
// so freed pages and cells still hold old rows and compaction has something to do.
void makeSampleLibrary(const std::string& path, int routines);

}  // namespace vantry::reliability
