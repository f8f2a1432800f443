#pragma once

#include <QByteArray>
#include <QString>

// A routine's stored code as the text the clipboard carries: the same characters, line breaks
// and tabs.
QString clipboardText(const QByteArray& stored);
