/*
 * Carries file paths between the system's bytes and QString so that bytes which are not UTF-8
 * survive the round trip. fromNativePath turns each such byte into a lone low surrogate, and
 * nativePath turns it back. programFolderPath uses the first of these on the program's own path.
 */
#include "platform/NativePath.h"

#include <QCoreApplication>

#include "library/FileOps.h"
#include "library/Utf8.h"

QString fromNativePath(const std::string& bytes) {
    QString text;
    text.reserve(static_cast<qsizetype>(bytes.size()));
    for (size_t i = 0; i < bytes.size();) {
        char32_t code = 0;
        const size_t length = vantry::utf8SequenceAt(bytes, i, &code);
        if (length == 0) {
            // Byte 0xE9 on its own becomes U+DCE9. Only one byte is passed over, so decoding
            // resumes at the very next one.
            text += QChar(static_cast<char16_t>(0xDC00 + static_cast<unsigned char>(bytes[i])));
            ++i;
            continue;
        }
        const char32_t one[1] = {code};
        text += QString::fromUcs4(one, 1);
        i += length;
    }
    return text;
}

std::string nativePath(const QString& path) {
    std::string bytes;
    bytes.reserve(static_cast<size_t>(path.size()));
    for (qsizetype i = 0; i < path.size(); ++i) {
        const char16_t u = path.at(i).unicode();
        // Real pairs must be taken before the kept-byte test: the low half of U+1F480 is U+DC80,
        // which would otherwise come out as the raw byte 0x80.
        if (QChar::isHighSurrogate(u) && i + 1 < path.size() &&
            QChar::isLowSurrogate(path.at(i + 1).unicode())) {
            vantry::appendUtf8(bytes, QChar::surrogateToUcs4(u, path.at(i + 1).unicode()));
            ++i;
        } else if (u >= 0xDC80 && u <= 0xDCFF) {
            bytes += static_cast<char>(u - 0xDC00);  // a byte kept by fromNativePath
        } else if (QChar::isSurrogate(u)) {
            // Other lone surrogates stand for no byte and have no UTF-8 form, so the replacement
            // character is written.
            vantry::appendUtf8(bytes, 0xFFFD);
        } else {
            vantry::appendUtf8(bytes, u);
        }
    }
    return bytes;
}

QString programFolderPath() {
    const std::string exe = vantry::executablePath();
    if (exe.empty() || exe.front() != '/')
        return QCoreApplication::applicationDirPath();
    return fromNativePath(vantry::folderOf(exe));
}
