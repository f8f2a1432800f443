/*
 * Converts between raw bytes and text that can be stored: base64 in both directions through Qt,
 * and single-byte code pages to UTF-8. An encoding's name is first resolved to an Encoding, which
 * then selects how decodeSingleByte maps each byte.
 */
#include "formats/TextCodec.h"

#include <QByteArray>
#include <array>

#include "library/AsciiCase.h"

namespace vantry::formats {

namespace {

// windows-1252 bytes 0x80 to 0x9F; the undefined ones keep their C1 value.
constexpr std::array<char16_t, 32> kWindows1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Drops separators and folds case, so "ISO-8859-1" and "iso_8859 1" both become "iso88591";
// encodingByName must compare against spellings in this reduced form.
std::string normalizedName(std::string_view name) {
    std::string result;
    for (char c : name) {
        if (c == '-' || c == '_' || c == ' ')
            continue;
        result += lowerAscii(c);
    }
    return result;
}

}  // namespace

std::string toBase64(std::string_view bytes) {
    return QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size()))
        .toBase64()
        .toStdString();
}

std::optional<std::string> fromBase64(std::string_view text) {
    // fromRawData wraps the caller's bytes without copying, so they must stay alive until the
    // comparison below is done.
    const QByteArray encoded =
        QByteArray::fromRawData(text.data(), static_cast<qsizetype>(text.size()));
    // Encoding the result again exposes variant spellings: "QR==" yields the byte 0x41, which
    // encodes as "QQ==", so it is refused.
    const QByteArray::FromBase64Result decoded =
        QByteArray::fromBase64Encoding(encoded, QByteArray::AbortOnBase64DecodingErrors);
    // Only the one spelling of each byte string: padded, with no stray bits in the last group.
    if (!decoded || decoded.decoded.toBase64() != encoded)
        return std::nullopt;
    return decoded.decoded.toStdString();
}

std::optional<Encoding> encodingByName(std::string_view name) {
    const std::string n = normalizedName(name);
    if (n == "utf8")
        return Encoding::Utf8;
    if (n == "windows1252" || n == "cp1252" || n == "win1252")
        return Encoding::Windows1252;
    if (n == "iso88591" || n == "latin1" || n == "l1")
        return Encoding::Latin1;
    return std::nullopt;
}

std::string decodeSingleByte(std::string_view bytes, Encoding encoding) {
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 8);
    for (char c : bytes) {
        // Where char is signed, 0xE9 would otherwise widen to a huge code point instead of U+00E9.
        const auto b = static_cast<unsigned char>(c);
        char32_t cp = b;
        // Byte 0x80 takes entry 0, U+20AC; under Latin1 it stays U+0080.
        if (encoding == Encoding::Windows1252 && b >= 0x80 && b <= 0x9F) {
            cp = kWindows1252High[b - 0x80];
        }
        appendUtf8(out, cp);
    }
    return out;
}

}  // namespace vantry::formats
