#pragma once

#include <QByteArray>
#include <QString>

// A routine's stored code as the text the clipboard carries: the same characters, line breaks
// and tabs. On Windows, whose programs expect CR LF in plain text, a lone LF becomes CR LF.
QString clipboardText(const QByteArray& stored);
