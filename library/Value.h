#pragma once

#include <optional>
#include <string>

namespace vantry {

// A field's value: NULL, a whole number, or text bytes exactly as stored (never cut at a NUL).
class Value {
  public:
    Value() = default;
    Value(std::string text) : text_(std::move(text)) {}
    Value(const char* text) : text_(std::string(text)) {}
    Value(long long number) : text_(std::to_string(number)), integer_(true), number_(number) {}

    bool isNull() const { return !text_.has_value(); }
    bool isInteger() const { return integer_; }
    // The text, or the decimal text of a number; raises "Invalid use of Null" for NULL.
    const std::string& text() const;
    // The value as a whole number; raises for NULL or text that is not a plain decimal number.
    long long toInteger() const;
    // The text, or an empty text for NULL.
    const std::string& textOrEmpty() const {
        static const std::string empty;
        return text_ ? *text_ : empty;
    }

    bool operator==(const Value&) const = default;

  private:
    std::optional<std::string> text_;
    bool integer_ = false;
    long long number_ = 0;
};

// Parses a counter written in plain decimal form: an optional minus sign, no plus sign, spaces
// or leading zeros; any value of the 64-bit range.
std::optional<long long> parseCounter(const std::string& text);

}  // namespace vantry
