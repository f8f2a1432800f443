#include "ClipboardText.h"

QString clipboardText(const QByteArray& stored) {
    QString text = QString::fromUtf8(stored);
#ifdef Q_OS_WIN
    QString converted;
    converted.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i) == QLatin1Char('\n') && (i == 0 || text.at(i - 1) != QLatin1Char('\r'))) {
            converted += QLatin1Char('\r');
        }
        converted += text.at(i);
    }
    text = converted;
#endif
    return text;
}
