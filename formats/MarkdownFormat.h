#pragma once

#include <optional>
#include <string>

#include "formats/ExportCounts.h"
#include "formats/LibraryContent.h"

namespace vantry::formats {

class LibraryReader;

// A library as a folder of Markdown files:
//   _library.md                   the format, its version and the highest counters given out
//   <category>/_category.md       the category's exact name and counter
//   <category>/<routine>.md       one routine
//   (no category)/<routine>.md    routines whose category does not exist
// A routine's file has a front matter with its counter (and, in a synchronised library, its
// stable id) and the exact texts of its category and name, then "# " and the name as its
// title, the description, and the code in a fenced block whose info string names its language
// (fenceWord) and whose fence is longer than any run of backticks in the code; code kept in the
// front matter has its language there too. The description and the code stand below the title byte
// for byte; one that is NULL, holds a NUL or is not UTF-8 goes into the front matter instead, so
// every text comes back exactly. The lines of the layout itself end with LF.
namespace markdown {
inline constexpr const char* kLibraryFile = "_library.md";
inline constexpr const char* kCategoryFile = "_category.md";
inline constexpr const char* kOrphanFolder = "(no category)";
}  // namespace markdown

// Writes the folder, which must not exist or be empty; it appears only when complete.
ExportCounts exportMarkdown(LibraryReader& reader, const std::string& folder);
LibraryContent importMarkdown(const std::string& folder);

// The files of the layout one at a time, as text, for a front end that keeps them elsewhere (a
// git repository). fileName names the file in errors (InputError); a routine or category
// file without a name in its front matter takes folderName's. Counters are not checked for
// uniqueness here.
std::string markdownLibraryFile(std::optional<long long> lastCategoryCounter,
                                std::optional<long long> lastRoutineCounter);
std::string markdownCategoryFile(const CategoryRow& row);
std::string markdownRoutineFile(const RoutineRow& row);
void readMarkdownLibraryFile(const std::string& fileName, const std::string& text,
                             LibraryContent& content);
CategoryRow readMarkdownCategoryFile(const std::string& fileName, const std::string& text,
                                     const Value& folderName);
// The routine of a file in a folder whose category is folderCategory (the folder's category
// name, or the folder's own name when it has no category file).
RoutineRow readMarkdownRoutineFile(const std::string& fileName, const std::string& text,
                                   const Value& folderCategory);

}  // namespace vantry::formats
