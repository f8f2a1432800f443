#pragma once

#include <QByteArray>
#include <QString>

class QMimeData;

// A routine's stored code as the text the clipboard carries: the same characters, line breaks
// and tabs.
QString clipboardText(const QByteArray& stored);

// Puts text on the system clipboard as plain text and reads it back. Returns the data put there,
// which the clipboard owns and offers until another program takes the clipboard, or nullptr
// when the clipboard did not take the text. What the clipboard held before is gone either way.
QMimeData* putOnClipboard(const QString& text);

namespace vantry::testing {
// The next putOnClipboard fails as when the clipboard refuses the text, which the offscreen
// platform never does. Tests arm it; the program never does.
void failNextClipboardWrite();
}  // namespace vantry::testing
