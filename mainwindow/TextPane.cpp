#include "TextPane.h"

#include <QEvent>
#include <QPlainTextDocumentLayout>
#include <QPointer>
#include <QTextBlock>
#include <QTextCursor>
#include <QTimer>

#include "EditedText.h"
#include "VbHighlighter.h"

TextPane::TextPane(QWidget* parent) : QPlainTextEdit(parent) {}

void TextPane::attachHighlighter(QTextDocument* document) {
    new VbHighlighter(document, VbHighlighter::schemeFor(palette().color(QPalette::Base)));
}

void TextPane::changeEvent(QEvent* event) {
    QPlainTextEdit::changeEvent(event);
    if (event->type() != QEvent::PaletteChange || !highlighting_) return;
    if (auto* highlighter = document()->findChild<VbHighlighter*>())
        highlighter->setScheme(VbHighlighter::schemeFor(palette().color(QPalette::Base)));
}

void TextPane::setHighlighting(bool on) {
    if (on == highlighting_) return;
    highlighting_ = on;
    if (on) {
        attachHighlighter(document());
    } else {
        delete document()->findChild<VbHighlighter*>();
    }
}

// A large text is not cleared in place: tearing down a laid-out, coloured document of many
// megabytes at once freezes the window. The box gets a fresh document, and the old one is
// taken apart a few lines per event-loop turn.
void TextPane::replaceLargeDocument() {
    QTextDocument* old = document();
    auto* fresh = new QTextDocument(this);
    fresh->setDocumentLayout(new QPlainTextDocumentLayout(fresh));
    fresh->setDefaultFont(old->defaultFont());
    fresh->setDefaultTextOption(old->defaultTextOption());
    fresh->setDocumentMargin(old->documentMargin());
    old->setParent(this);  // kept from being deleted at once when the box lets it go
    setDocument(fresh);
    if (highlighting_) attachHighlighter(fresh);
    dismantle(old);
}

void TextPane::dismantle(QTextDocument* old) {
    // Whole lines are removed from the end, so no line is laid out again while it shrinks.
    constexpr int kLinesPerTurn = 2000;
    QPointer<QTextDocument> guard(old);
    QTimer::singleShot(0, this, [this, guard] {
        if (!guard) return;
        const int lines = guard->blockCount();
        if (lines <= kLinesPerTurn) {
            delete guard.data();
            return;
        }
        QTextCursor cursor(guard.data());
        cursor.setPosition(guard->findBlockByNumber(lines - kLinesPerTurn).position() - 1);
        cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
        dismantle(guard.data());
    });
}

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
    const quint64 generation = ++generation_;
    if (isLoading()) finishLoading();
    if (bytes.isEmpty() && document()->isEmpty()) {
        document()->setModified(false);
        return;  // already blank: nothing to tear down
    }
    if (document()->characterCount() > 2 * kSlice) replaceLargeDocument();
    QString text = QString::fromUtf8(bytes);
    if (text.size() <= kSlice) {
        setPlainText(text);
        document()->setModified(false);
        return;
    }
    wasReadOnly_ = isReadOnly();
    setReadOnly(true);
    document()->setUndoRedoEnabled(false);
    pending_ = std::move(text);
    const qsizetype end = sliceEnd(0);
    setPlainText(pending_.left(end));
    document()->setModified(false);
    loadPosition_ = end;
    QTimer::singleShot(0, this, [this, generation] { appendSlice(generation); });
}

// The end of the slice that starts at from: just after the first line break at or past the
// slice's size. A line is never split: appending to a line already laid out lays the whole
// line out again, which makes a long line cost far more in pieces than in one go.
qsizetype TextPane::sliceEnd(qsizetype from) const {
    const qsizetype end = from + kSlice;
    if (end >= pending_.size()) return pending_.size();
    const QChar* text = pending_.constData();
    const qsizetype size = pending_.size();
    for (qsizetype i = end - 1; i < size; ++i) {
        // LF, or a CR not followed by LF (CR LF stays whole).
        if (text[i] == QLatin1Char('\n') || (text[i] == QLatin1Char('\r') && (i + 1 == size || text[i + 1] != QLatin1Char('\n')))) {
            return i + 1;
        }
    }
    return size;
}

void TextPane::appendSlice(quint64 generation) {
    if (generation != generation_ || !isLoading()) return;
    const qsizetype end = sliceEnd(loadPosition_);
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(QStringView(pending_).mid(loadPosition_, end - loadPosition_).toString());
    document()->setModified(false);
    loadPosition_ = end;
    if (loadPosition_ >= pending_.size()) {
        finishLoading();
        emit loaded();
        return;
    }
    QTimer::singleShot(0, this, [this, generation] { appendSlice(generation); });
}

void TextPane::finishLoading() {
    pending_.clear();
    loadPosition_ = -1;
    document()->setUndoRedoEnabled(true);
    setReadOnly(wasReadOnly_);
}

QByteArray TextPane::storedText() const {
    if (!document()->isModified()) return stored_;
    // Lines the user left alone keep their stored bytes and line breaks.
    return mergeEditedText(stored_, document()->toRawText(), lineBreak_);
}

bool TextPane::isEmptyText() const {
    return document()->isModified() ? document()->isEmpty() : stored_.isEmpty();
}
