#pragma once

#include <set>
#include <string>
#include <string_view>

#include "library/Value.h"

namespace vantry::formats {

// Names for the files and folders of one folder that every common file system accepts and
// that stay distinct where letter case is ignored (Windows, macOS): characters that some
// system forbids become "_", reserved device names (CON, NUL, COM1, ...) get a "_", trailing
// dots and spaces go, long names are cut, and a name already given gets " (2)", " (3)", ...
class SafeNames {
  public:
    // Keeps a name from being given (a file of the format's own).
    void reserve(std::string_view name);
    // A unique safe name for text, followed by extension (such as ".md", or empty).
    std::string give(const Value& text, std::string_view extension);

    static constexpr size_t kMaxStemBytes = 80;

  private:
    std::set<std::string> used_;  // folded names
};

// The safe form of a name, before it is made unique.
std::string safeStem(const Value& text);
// The key under which two names count as the same file where case and accents' composition are
// ignored: the name case-folded and decomposed.
std::string foldForFileSystem(std::string_view name);

}  // namespace vantry::formats
