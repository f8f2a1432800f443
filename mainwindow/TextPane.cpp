#include "TextPane.h"

TextPane::TextPane(QWidget* parent) : QPlainTextEdit(parent) {}

void TextPane::setStoredText(const QByteArray& bytes) {
    stored_ = bytes;
    // A changed text keeps the first line break its text started with (LF for a new text).
    const qsizetype cr = bytes.indexOf('\r');
    const qsizetype lf = bytes.indexOf('\n');
    if (cr >= 0 && (lf < 0 || cr < lf)) {
        lineBreak_ = (lf == cr + 1) ? QByteArray("\r\n") : QByteArray("\r");
    } else {
        lineBreak_ = "\n";
    }
    setPlainText(QString::fromUtf8(bytes));
    document()->setModified(false);
}

QByteArray TextPane::storedText() const {
    if (!document()->isModified()) return stored_;
    QString raw = document()->toRawText();
    // Every block ends with U+2029; the last one ends the document, not a line.
    if (raw.endsWith(QChar::ParagraphSeparator)) raw.chop(1);
    QByteArray out;
    out.reserve(raw.size() + raw.size() / 16);
    qsizetype start = 0;
    for (qsizetype i = 0; i <= raw.size(); ++i) {
        if (i == raw.size() || raw.at(i) == QChar::ParagraphSeparator) {
            out += QStringView(raw).mid(start, i - start).toUtf8();
            if (i < raw.size()) out += lineBreak_;
            start = i + 1;
        }
    }
    return out;
}

bool TextPane::isEmptyText() const {
    return document()->isModified() ? document()->isEmpty() : stored_.isEmpty();
}
