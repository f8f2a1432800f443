/*
 * Replaces CR LF pairs before lone CRs, so that a pair becomes one LF and not two.
 */
#include "platform/LineBreaks.h"

QString toDisplayLineBreaks(const QString& text) {
    QString display = text;
    display.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    display.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return display;
}
