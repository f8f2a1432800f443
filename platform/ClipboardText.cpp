#include "ClipboardText.h"

QString clipboardText(const QByteArray& stored) {
    return QString::fromUtf8(stored);
}
