#pragma once

#include <QString>

// Message texts are built with CR LF line breaks; Qt's labels break lines on LF only.
QString toDisplayLineBreaks(const QString& text);
