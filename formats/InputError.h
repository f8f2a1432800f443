#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vantry::formats {

// A place in a text file: lines end at LF, CR LF or a lone CR, as editors count them; columns
// count characters (UTF-8 sequences, or single bytes where the text is malformed). Both from 1.
struct TextPlace {
    size_t line = 1;
    size_t column = 1;
};
TextPlace placeOf(std::string_view text, size_t offset);

// Malformed input: which file, where in it, and what is wrong there.
class InputError : public std::runtime_error {
  public:
    InputError(std::string file, TextPlace place, std::string message);
    // The error at byte offset of the file's text.
    static InputError at(const std::string& file, std::string_view text, size_t offset,
                         const std::string& message);

    const std::string& file() const { return file_; }
    size_t line() const { return place_.line; }
    size_t column() const { return place_.column; }
    const std::string& message() const { return message_; }

  private:
    std::string file_;
    TextPlace place_;
    std::string message_;
};

}  // namespace vantry::formats
