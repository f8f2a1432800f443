/*
 * Decodes stored UTF-8 into text and puts text on the clipboard, judging success by reading it
 * back.
 */
#include "platform/ClipboardText.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <utility>

namespace {

bool g_failNextWrite = false;

}  // namespace

QString clipboardText(const QByteArray& stored) {
    return QString::fromUtf8(stored);
}

QMimeData* putOnClipboard(const QString& text) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    // The exchange disarms the flag while testing it, so one arming fails one write, after the old
    // content is cleared.
    if (std::exchange(g_failNextWrite, false))
        return nullptr;
    auto* data = new QMimeData;
    data->setText(text);
    clipboard->setMimeData(data, QClipboard::Clipboard);
    return clipboard->text(QClipboard::Clipboard) == text ? data : nullptr;
}

namespace vantry::testing {

void failNextClipboardWrite() {
    g_failNextWrite = true;
}

}  // namespace vantry::testing
