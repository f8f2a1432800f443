#include "mainwindow/EditedText.h"

#include <QList>
#include <QStringDecoder>
#include <QStringView>
#include <algorithm>
#include <vector>

namespace {

struct Line {
    QByteArray content;
    QByteArray lineBreak;  // empty for the last line
    QString text;          // as the box shows the content
};

// The length of the line break at bytes[i] as the box reads line breaks, or 0.
qsizetype breakAt(const QByteArray& bytes, qsizetype i) {
    const char c = bytes[i];
    if (c == '\n')
        return 1;
    if (c == '\r')
        return i + 1 < bytes.size() && bytes[i + 1] == '\n' ? 2 : 1;
    if (i + 2 < bytes.size()) {
        const auto b1 = static_cast<unsigned char>(bytes[i]);
        const auto b2 = static_cast<unsigned char>(bytes[i + 1]);
        const auto b3 = static_cast<unsigned char>(bytes[i + 2]);
        if (b1 == 0xE2 && b2 == 0x80 && b3 == 0xA9)
            return 3;  // U+2029
        if (b1 == 0xEF && b2 == 0xB7 && (b3 == 0x90 || b3 == 0x91))
            return 3;  // U+FDD0, U+FDD1
    }
    return 0;
}

std::vector<Line> splitLines(const QByteArray& bytes) {
    std::vector<Line> lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < bytes.size();) {
        const qsizetype length = breakAt(bytes, i);
        if (length == 0) {
            ++i;
            continue;
        }
        const QByteArray content = bytes.mid(start, i - start);
        lines.push_back({content, bytes.mid(i, length), decodeStoredText(content)});
        i += length;
        start = i;
    }
    const QByteArray last = bytes.mid(start);
    lines.push_back({last, QByteArray(), QString::fromUtf8(last)});
    return lines;
}

}  // namespace

namespace {

QStringDecoder storedTextDecoder() {
    // Qt's plain decoding takes a leading byte order mark for a mark of the encoding and drops
    // it; here it is the text's first character, as stored.
    return QStringDecoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless |
                                                      QStringConverter::Flag::ConvertInitialBom);
}

}  // namespace

QString decodeStoredText(const QByteArray& bytes) {
    return storedTextDecoder().decode(bytes);
}

qsizetype decodedSpace(qsizetype bytes) {
    return storedTextDecoder().requiredSpace(bytes);
}

QChar* decodeStoredText(const QByteArray& bytes, QChar* out) {
    return storedTextDecoder().appendToBuffer(out, bytes);
}

bool boxShowsUnchanged(const QByteArray& bytes) {
    // ASCII is shown as it is (a quick look first: a routine may be many megabytes).
    if (std::all_of(bytes.cbegin(), bytes.cend(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        return true;
    return decodeStoredText(bytes).toUtf8() == bytes;
}

QByteArray mergeEditedText(const QByteArray& original, const QString& raw,
                           const QByteArray& defaultBreak) {
    const std::vector<Line> old = splitLines(original);
    const QList<QStringView> edited = QStringView(raw).split(QChar::ParagraphSeparator);
    const size_t n = old.size(), m = static_cast<size_t>(edited.size());

    // Which old line each edited line is, where it is one the user left alone: the same lines
    // at the start and at the end, and a longest common run of lines in between when that is
    // small enough to find quickly (otherwise the lines between count as changed).
    std::vector<long> match(m, -1);
    size_t prefix = 0;
    while (prefix < n && prefix < m && old[prefix].text == edited[prefix]) {
        match[prefix] = static_cast<long>(prefix);
        ++prefix;
    }
    size_t suffix = 0;
    while (suffix < n - prefix && suffix < m - prefix &&
           old[n - 1 - suffix].text == edited[m - 1 - suffix]) {
        match[m - 1 - suffix] = static_cast<long>(n - 1 - suffix);
        ++suffix;
    }
    const size_t a = n - prefix - suffix, b = m - prefix - suffix;
    if (a > 0 && b > 0 && a * b <= 4'000'000) {
        std::vector<std::vector<unsigned>> length(a + 1, std::vector<unsigned>(b + 1, 0));
        for (size_t i = a; i-- > 0;) {
            for (size_t j = b; j-- > 0;) {
                length[i][j] = old[prefix + i].text == edited[static_cast<qsizetype>(prefix + j)]
                                   ? length[i + 1][j + 1] + 1
                                   : std::max(length[i + 1][j], length[i][j + 1]);
            }
        }
        for (size_t i = 0, j = 0; i < a && j < b;) {
            if (old[prefix + i].text == edited[static_cast<qsizetype>(prefix + j)]) {
                match[prefix + j] = static_cast<long>(prefix + i);
                ++i, ++j;
            } else if (length[i + 1][j] >= length[i][j + 1]) {
                ++i;
            } else {
                ++j;
            }
        }
    }

    // A changed line takes the line break of the old line in its place: between two kept
    // lines, the changed lines stand in order for the old lines there.
    std::vector<long> place(match);
    for (size_t k = 0, nextOld = 0; k < m;) {
        if (match[k] >= 0) {
            nextOld = static_cast<size_t>(match[k]) + 1;
            ++k;
            continue;
        }
        size_t end = k;
        while (end < m && match[end] < 0) ++end;
        const size_t oldEnd = end < m ? static_cast<size_t>(match[end]) : n;
        for (size_t t = 0; k + t < end && nextOld + t < oldEnd; ++t)
            place[k + t] = static_cast<long>(nextOld + t);
        k = end;
    }

    QByteArray out;
    out.reserve(original.size() + 64);
    for (size_t k = 0; k < m; ++k) {
        const Line* kept = match[k] >= 0 ? &old[static_cast<size_t>(match[k])] : nullptr;
        const Line* stood = place[k] >= 0 ? &old[static_cast<size_t>(place[k])] : nullptr;
        out += kept ? kept->content : edited[static_cast<qsizetype>(k)].toUtf8();
        if (k + 1 < m)
            out += stood && !stood->lineBreak.isEmpty() ? stood->lineBreak : defaultBreak;
    }
    return out;
}
