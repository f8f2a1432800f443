#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vantry::tools {

// Offset of the first byte that does not start a well-formed UTF-8 sequence (no overlong forms,
// no surrogates, nothing above U+10FFFF), or npos when the whole text is well formed.
size_t findInvalidUtf8(std::string_view text);
inline bool isValidUtf8(std::string_view text) {
    return findInvalidUtf8(text) == std::string_view::npos;
}

// The text with every byte of a malformed sequence replaced by U+FFFD, for output that must be
// UTF-8 and need not be exact (editor snippets, titles).
std::string replaceInvalidUtf8(std::string_view text);

// Appends the code point as UTF-8.
void appendUtf8(std::string& out, char32_t codePoint);

std::string toBase64(std::string_view bytes);
// Standard alphabet with padding; nullopt for anything else.
std::optional<std::string> fromBase64(std::string_view text);

enum class Encoding { Utf8, Windows1252, Latin1 };

// Accepts the usual spellings: utf-8, windows-1252, cp1252, iso-8859-1, latin1, ...
std::optional<Encoding> encodingByName(std::string_view name);
// UTF-8 text of bytes in a single-byte code page. Every byte converts: the five bytes that
// windows-1252 leaves undefined become the C1 control characters of the same value.
std::string decodeSingleByte(std::string_view bytes, Encoding encoding);

}  // namespace vantry::tools
