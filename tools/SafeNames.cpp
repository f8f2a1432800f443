#include "SafeNames.h"

#include <array>

#include "TextCodec.h"

namespace vantry::tools {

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
    for (char& c : base) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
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

// Small letters for the capital ones of the scripts whose case Windows and macOS fold:
// Latin, Greek and Cyrillic (the others have no case or are rare in routine names).
char32_t foldLetter(char32_t c) {
    if (c >= 'A' && c <= 'Z')
        return c + 32;
    if ((c >= 0xC0 && c <= 0xDE && c != 0xD7))
        return c + 32;
    if (c == 0x178)
        return 0xFF;
    if ((c >= 0x100 && c <= 0x12F) || (c >= 0x132 && c <= 0x137) || (c >= 0x14A && c <= 0x177)) {
        return c % 2 == 0 ? c + 1 : c;
    }
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E))
        return c % 2 == 1 ? c + 1 : c;
    if (c >= 0x391 && c <= 0x3AB && c != 0x3A2)
        return c + 32;
    if (c >= 0x410 && c <= 0x42F)
        return c + 32;
    if (c >= 0x400 && c <= 0x40F)
        return c + 80;
    return c;
}

}  // namespace

std::string safeStem(const Value& text) {
    const std::string wanted = replaceInvalidUtf8(text.textOrEmpty());
    std::string stem;
    for (char c : wanted) stem += forbidden(static_cast<unsigned char>(c)) ? '_' : c;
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
    std::string folded;
    folded.reserve(name.size());
    size_t i = 0;
    while (i < name.size()) {
        const auto b0 = static_cast<unsigned char>(name[i]);
        // Names here are well-formed UTF-8 (safeStem made them so).
        size_t length = b0 < 0x80 ? 1 : b0 < 0xE0 ? 2 : b0 < 0xF0 ? 3 : 4;
        if (i + length > name.size())
            length = name.size() - i;
        char32_t cp = length == 1 ? b0 : b0 & (0xFF >> (length + 1));
        for (size_t k = 1; k < length; ++k) cp = (cp << 6) | (name[i + k] & 0x3F);
        appendUtf8(folded, foldLetter(cp));
        i += length;
    }
    return folded;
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

}  // namespace vantry::tools
