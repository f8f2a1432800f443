#include "formats/InputError.h"

#include <algorithm>

namespace vantry::formats {

TextPlace placeOf(std::string_view text, size_t offset) {
    offset = std::min(offset, text.size());
    TextPlace place;
    for (size_t i = 0; i < offset; ++i) {
        const char c = text[i];
        if (c == '\n' || (c == '\r' && (i + 1 >= text.size() || text[i + 1] != '\n'))) {
            ++place.line;
            place.column = 1;
        } else if (c != '\r' && (static_cast<unsigned char>(c) & 0xC0) != 0x80) {
            ++place.column;  // a continuation byte belongs to the character before it
        }
    }
    return place;
}

// The base class is initialised first, so its text is complete before file and message are moved
// into the members.
InputError::InputError(std::string file, TextPlace place, std::string message)
    : std::runtime_error(file + ": line " + std::to_string(place.line) + ", column " +
                         std::to_string(place.column) + ": " + message),
      file_(std::move(file)),
      place_(place),
      message_(std::move(message)) {}

InputError InputError::at(const std::string& file, std::string_view text, size_t offset,
                          const std::string& message) {
    return InputError(file, placeOf(text, offset), message);
}

}  // namespace vantry::formats
