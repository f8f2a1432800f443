#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vantry::formats {

// A parsed JSON value that remembers where it starts in its text, so a value of the wrong kind
// is reported at its line and column.
struct JsonNode {
    enum class Kind { Null, Boolean, Integer, Number, String, Array, Object };

    Kind kind = Kind::Null;
    size_t offset = 0;
    bool boolean = false;
    long long integer = 0;          // Integer: a whole number that fits 64 bits
    std::string text;               // String
    std::vector<JsonNode> items;    // Array items, or Object member values
    std::vector<std::string> keys;  // Object member names, one per item
    std::vector<size_t> keyOffsets;

    const JsonNode* member(std::string_view key) const;
    const char* kindName() const;
};

// Where a JSON text comes from, for error messages.
struct JsonSource {
    std::string file;
    std::string_view text;  // the whole file
    [[noreturn]] void fail(size_t offset, const std::string& message) const;
};

// Called with each element of an array that is a member of the top object, and the member's
// name; returns true when it has taken the element, which then stays out of the tree.
using JsonElementHandler = std::function<bool(const std::string& member, JsonNode& element)>;

// Parses text[begin, end) of source, which must hold exactly one JSON value. Raises InputError
// at the place of a syntax error, of malformed UTF-8 and of a repeated member name.
JsonNode parseJson(const JsonSource& source, size_t begin, size_t end,
                   const JsonElementHandler* handler = nullptr);
inline JsonNode parseJson(const JsonSource& source, const JsonElementHandler* handler = nullptr) {
    return parseJson(source, 0, source.text.size(), handler);
}

}  // namespace vantry::formats
