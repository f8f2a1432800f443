#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vantry {

// Length of the well-formed UTF-8 sequence at text[i] (no overlong forms, no surrogates,
// nothing above U+10FFFF), or 0 when it is malformed; its code point goes to *code when given.
size_t utf8SequenceAt(std::string_view text, size_t i, char32_t* code = nullptr);

// Offset of the first byte that does not start a well-formed UTF-8 sequence, or npos when the
// whole text is well formed.
size_t findInvalidUtf8(std::string_view text);
inline bool isValidUtf8(std::string_view text) {
    return findInvalidUtf8(text) == std::string_view::npos;
}

// The text with every byte of a malformed sequence replaced by U+FFFD, for output that must be
// UTF-8 and need not be exact (editor snippets, titles).
std::string replaceInvalidUtf8(std::string_view text);

// Appends the code point as UTF-8.
void appendUtf8(std::string& out, char32_t codePoint);

}  // namespace vantry
