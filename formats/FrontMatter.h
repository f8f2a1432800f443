#pragma once

#include <initializer_list>
#include <string>
#include <vector>

#include "formats/JsonDocument.h"
#include "library/Value.h"

namespace vantry::formats {

// The front matter of a Markdown file: a block between two "---" lines at its start, one
// "key: value" a line, each value written as JSON (null, a number, a string, or
// {"base64": "..."}), which YAML reads as well.
class FrontMatter {
  public:
    // Reads the block at the start of source's text; a key other than those allowed, a key
    // given twice or a value that is not JSON is reported at its place.
    FrontMatter(const JsonSource& source, std::initializer_list<const char*> allowed);

    const JsonNode* find(const std::string& key) const;
    // Where the text after the closing "---" line starts.
    size_t bodyOffset() const { return bodyOffset_; }

    static void appendLine(std::string& out, const char* key, const Value& text);
    static void appendLine(std::string& out, const char* key, long long number);
    static void appendStart(std::string& out) { out += "---\n"; }
    static void appendEnd(std::string& out) { out += "---\n"; }

  private:
    std::vector<std::string> keys_;
    std::vector<JsonNode> values_;
    size_t bodyOffset_ = 0;
};

}  // namespace vantry::formats
