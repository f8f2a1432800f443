#include "formats/SafeNames.h"

#include <QString>
#include <array>

#include "formats/TextCodec.h"
#include "library/AsciiCase.h"

namespace vantry::formats {

namespace {

bool forbidden(unsigned char c) {
    if (c < 0x20 || c == 0x7F)
        return true;
    switch (c) {
        case '<':
        case '>':
        case ':':
        case '"':
        case '/':
        case '\\':
        case '|':
        case '?':
        case '*':
            return true;
        default:
            return false;
    }
}

// DOS device names, reserved on Windows with any extension and in any letter case.
bool reservedOnWindows(std::string_view stem) {
    static const std::array<std::string_view, 4> plain = {"con", "prn", "aux", "nul"};
    std::string base(stem.substr(0, stem.find('.')));
    while (!base.empty() && base.back() == ' ') base.pop_back();
    for (char& c : base) c = lowerAscii(c);
    for (std::string_view name : plain) {
        if (base == name)
            return true;
    }
    return base.size() == 4 && (base.rfind("com", 0) == 0 || base.rfind("lpt", 0) == 0) &&
           base[3] >= '0' && base[3] <= '9';
}

// Cuts to at most max bytes without splitting a UTF-8 sequence.
std::string cut(std::string text, size_t max) {
    if (text.size() <= max)
        return text;
    size_t end = max;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    text.resize(end);
    return text;
}

void trimEnds(std::string& text) {
    while (!text.empty() && (text.back() == '.' || text.back() == ' ')) text.pop_back();
    size_t start = 0;
    while (start < text.size() && text[start] == ' ') ++start;
    text.erase(0, start);
}

// The length of a bidirectional control character at text[i] (which reorders how a name is
// shown: "cod\u202Eexe.md" reads as "codm.exe"), or 0: U+061C, U+200E, U+200F, U+202A to
// U+202E and U+2066 to U+2069.
size_t bidiControlAt(std::string_view text, size_t i) {
    auto at = [&](size_t k) {
        return i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0;
    };
    if (at(0) == 0xD8 && at(1) == 0x9C)
        return 2;
    if (at(0) != 0xE2)
        return 0;
    if (at(1) == 0x80 && (at(2) == 0x8E || at(2) == 0x8F || (at(2) >= 0xAA && at(2) <= 0xAE)))
        return 3;
    if (at(1) == 0x81 && at(2) >= 0xA6 && at(2) <= 0xA9)
        return 3;
    return 0;
}

}  // namespace

std::string safeStem(const Value& text) {
    const std::string wanted = replaceInvalidUtf8(text.textOrEmpty());
    std::string stem;
    for (size_t i = 0; i < wanted.size(); ++i) {
        if (const size_t bidi = bidiControlAt(wanted, i)) {
            stem += '_';
            i += bidi - 1;
            continue;
        }
        stem += forbidden(static_cast<unsigned char>(wanted[i])) ? '_' : wanted[i];
    }
    stem = cut(std::move(stem), SafeNames::kMaxStemBytes);
    trimEnds(stem);
    if (stem.empty())
        stem = text.isNull() ? "(no name)" : "_";
    if (stem[0] == '.')
        stem[0] = '_';  // no hidden files: the import passes over those
    if (reservedOnWindows(stem))
        stem = "_" + stem;
    return stem;
}

std::string foldForFileSystem(std::string_view name) {
    // Full Unicode case folding between two canonical decompositions: two names that differ
    // only in letter case (in any script) or in composed and decomposed accents are the same
    // file on Windows and macOS.
    const QString text = QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
    const QByteArray key = text.normalized(QString::NormalizationForm_D)
                               .toCaseFolded()
                               .normalized(QString::NormalizationForm_D)
                               .toUtf8();
    return std::string(key.constData(), static_cast<size_t>(key.size()));
}

void SafeNames::reserve(std::string_view name) {
    used_.insert(foldForFileSystem(name));
}

std::string SafeNames::give(const Value& text, std::string_view extension) {
    const std::string stem = safeStem(text);
    std::string name = stem + std::string(extension);
    for (int n = 2; !used_.insert(foldForFileSystem(name)).second; ++n) {
        name = stem + " (" + std::to_string(n) + ")" + std::string(extension);
    }
    return name;
}

}  // namespace vantry::formats
