#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "library/Utf8.h"  // the UTF-8 checks the formats use with these

namespace vantry::formats {

std::string toBase64(std::string_view bytes);
// Standard alphabet with padding; nullopt for anything else.
std::optional<std::string> fromBase64(std::string_view text);

enum class Encoding { Utf8, Windows1252, Latin1 };

// Accepts the usual spellings: utf-8, windows-1252, cp1252, iso-8859-1, latin1, ...
std::optional<Encoding> encodingByName(std::string_view name);
// UTF-8 text of bytes in a single-byte code page. Every byte converts: the five bytes that
// windows-1252 leaves undefined become the C1 control characters of the same value.
std::string decodeSingleByte(std::string_view bytes, Encoding encoding);

}  // namespace vantry::formats
