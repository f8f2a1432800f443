#pragma once

#include <string>

#include "formats/JsonDocument.h"
#include "library/Value.h"

namespace vantry::formats {

// A field's text in JSON: null for NULL, a string for well-formed UTF-8 (NUL and every other
// character kept), and {"base64": "..."} holding the exact bytes of anything else.
void appendJsonText(std::string& out, const Value& value);
// Any JSON string, escaped; the text must be well-formed UTF-8.
void appendJsonString(std::string& out, const std::string& text);

// Reads a field written by appendJsonText; anything else is reported at its place.
Value readJsonText(const JsonNode& node, const JsonSource& source, const std::string& what);
long long readJsonInteger(const JsonNode& node, const JsonSource& source, const std::string& what);

}  // namespace vantry::formats
