#pragma once

#include <QByteArray>
#include <QString>

// The bytes to store for a text the user edited in a box that was given original. raw is the
// box's document()->toRawText(): its lines separated by U+2029. Every line the user left as it
// was is written with its original bytes (invalid UTF-8 and all) and its own line break (CR LF,
// CR, LF, or the U+2029, U+FDD0 or U+FDD1 the box turned into a line break); changed and new
// lines are UTF-8, and a new line break is defaultBreak.
QByteArray mergeEditedText(const QByteArray& original, const QString& raw,
                           const QByteArray& defaultBreak);

// A stored text as a box is given it: UTF-8 decoded, a leading byte order mark kept as the
// character U+FEFF it is.
QString decodeStoredText(const QByteArray& bytes);
// The same into a buffer of at least decodedSpace(bytes.size()) characters; returns the end of
// what it wrote. (A large text's buffer is taken on one thread and filled on another.)
qsizetype decodedSpace(qsizetype bytes);
QChar* decodeStoredText(const QByteArray& bytes, QChar* out);

// Whether a box given bytes (decodeStoredText) shows them without changing any: UTF-8 that
// decodes and encodes back to the same bytes.
bool boxShowsUnchanged(const QByteArray& bytes);
