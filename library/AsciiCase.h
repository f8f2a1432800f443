#pragma once

#include <string>
#include <string_view>

namespace vantry {

// The one case fold of names: ASCII letters only, as SQLite's NOCASE folds them. Every other
// byte (digits, punctuation, UTF-8 sequences) stays as it is, whatever the locale.
constexpr char lowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
constexpr char upperAscii(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}
std::string toLowerAscii(std::string_view text);
std::string toUpperAscii(std::string_view text);

// The same length and the same bytes once ASCII letters are folded.
bool equalsNoCase(std::string_view a, std::string_view b);

// SQLite's NOCASE order of two texts: folded bytes compared as unsigned over the shorter length
// (stopping at a NUL in the first text, as SQLite does), then the shorter text first.
int compareNoCase(std::string_view a, std::string_view b);

}  // namespace vantry
