/*
 * Checks, repairs and produces UTF-8. utf8SequenceAt judges one sequence, and both scanning
 * functions walk a text by the length it returns, treating 0 as invalid. appendUtf8 goes the other
 * way, from code point to bytes.
 */
#include "library/Utf8.h"

namespace vantry {

// The caller must pass i below text.size(), as the first byte is read unchecked. code may be null
// and is written only when the sequence is valid.
size_t utf8SequenceAt(std::string_view text, size_t i, char32_t* code) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char b0 = byte(i);
    if (b0 < 0x80) {
        if (code)
            *code = b0;
        return 1;
    }
    size_t length;
    unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
    // 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII. They end
    // in the final else, as do stray continuation bytes.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        length = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3;
        if (b0 == 0xE0)
            low = 0xA0;  // overlong
        if (b0 == 0xED)
            high = 0x9F;  // surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4;
        if (b0 == 0xF0)
            low = 0x90;  // overlong
        if (b0 == 0xF4)
            high = 0x8F;  // above U+10FFFF
    } else {
        return 0;
    }
    // This must come before the reads below, which would otherwise run past the end on a cut
    // sequence.
    if (i + length > text.size())
        return 0;
    if (byte(i + 1) < low || byte(i + 1) > high)
        return 0;
    for (size_t k = 2; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80)
            return 0;
    }
    // The mask strips the length bits. For C3 A9, 0xC3 & 0x1F is 3, and 3 << 6 | 0x29 gives
    // U+00E9.
    if (code) {
        *code = b0 & (0x7F >> length);
        for (size_t k = 1; k < length; ++k) *code = (*code << 6) | (byte(i + k) & 0x3F);
    }
    return length;
}

size_t findInvalidUtf8(std::string_view text) {
    size_t i = 0;
    while (i < text.size()) {
        const size_t length = utf8SequenceAt(text, i);
        if (length == 0)
            return i;
        i += length;
    }
    return std::string_view::npos;
}

std::string replaceInvalidUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        const size_t length = utf8SequenceAt(text, i);
        if (length == 0) {
            out += "\xEF\xBF\xBD";
            // Only one byte is skipped, so a valid character right after the damage survives: E2
            // 82 41 becomes two replacement characters and "A".
            ++i;
        } else {
            out.append(text.substr(i, length));
            i += length;
        }
    }
    return out;
}

// The code point is not checked, so callers must keep out surrogates and values above U+10FFFF.
// U+00E9 takes the second branch: 0xC0 | 3 and 0x80 | 0x29 give C3 A9.
void appendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

}  // namespace vantry
