#include "mainwindow/TextPane.h"

#include <QEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QPlainTextDocumentLayout>
#include <QPointer>
#include <QResizeEvent>
#include <QTextBlock>
#include <QTextCursor>
#include <QTimer>
#include <QWheelEvent>
#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>

#include "mainwindow/CodeHighlighter.h"
#include "mainwindow/EditedText.h"
#include "mainwindow/VbHighlighter.h"

TextPane::TextPane(QWidget* parent) : QPlainTextEdit(parent) {}

TextPane::~TextPane() {
    // A worker still making a text holds no pointer to the box, but is waited for, so that no
    // thread outlives the program's objects.
    for (const QPointer<QThread>& worker : std::as_const(workers_)) {
        if (worker) {
            worker->wait();
            delete worker.data();
        }
    }
}

namespace {

// The languages the program's own Visual Basic colouring is made for.
bool isVisualBasic(const QString& language) {
    return language == QLatin1String("vb") || language == QLatin1String("vba") ||
           language == QLatin1String("vbscript");
}

}  // namespace

void TextPane::attachHighlighter(QTextDocument* document) {
    const auto scheme = VbHighlighter::schemeFor(palette().color(QPalette::Base));
    if (isVisualBasic(language_))
        new VbHighlighter(document, scheme);
    else if (CodeHighlighter::canHighlight(language_))
        new CodeHighlighter(document, language_, scheme);
}

void TextPane::detachHighlighter(QTextDocument* document) {
    delete document->findChild<VbHighlighter*>();
    delete document->findChild<CodeHighlighter*>();
}

bool TextPane::isZoomLevel(int percent) {
    return std::find(std::begin(kZoomLevels), std::end(kZoomLevels), percent) !=
           std::end(kZoomLevels);
}

int TextPane::zoomLevelAfter(int percent, int steps) {
    const auto first = std::begin(kZoomLevels);
    const auto last = std::end(kZoomLevels);
    // A percent between levels counts from the level below it.
    auto at = std::upper_bound(first, last, percent);
    const auto index = at == first ? 0 : (at - first) - 1;
    const auto count = static_cast<long>(last - first);
    return kZoomLevels[std::clamp<long>(index + steps, 0, count - 1)];
}

void TextPane::setZoom(int percent) {
    if (!isZoomLevel(percent) || percent == zoom_)
        return;
    if (zoom_ == 100)
        unzoomedFont_ = font();
    zoom_ = percent;
    QFont zoomed = unzoomedFont_;
    if (unzoomedFont_.pointSizeF() > 0) {
        zoomed.setPointSizeF(unzoomedFont_.pointSizeF() * percent / 100.0);
    } else {
        zoomed.setPixelSize(std::max(1, unzoomedFont_.pixelSize() * percent / 100));
    }
    zooming_ = true;
    setFont(zoomed);
    zooming_ = false;
}

void TextPane::wheelEvent(QWheelEvent* event) {
    if (!(event->modifiers() & Qt::ControlModifier)) {
        QPlainTextEdit::wheelEvent(event);
        return;
    }
    // A mouse turns 120 a notch; a touchpad sends it in smaller pieces, gathered here.
    wheelAngle_ += event->angleDelta().y();
    const int steps = wheelAngle_ / 120;
    wheelAngle_ -= steps * 120;
    if (steps != 0)
        emit zoomRequested(steps);
    event->accept();
}

void TextPane::resizeEvent(QResizeEvent* event) {
    // QPlainTextEdit lays its whole text out again whenever its width changes, even when no
    // line wraps: with megabytes of code every step of a window's drag stalls for a tenth of a
    // second. A line that does not wrap does not depend on the width, so a large text keeps its
    // layout and only the scroll bars follow the new size. (The horizontal scroll range then
    // reaches at least the widest the pane has been since the text was put in.)
    const QSize old = event->oldSize();
    if (lineWrapMode() == NoWrap && old.isValid() && old.width() != event->size().width() &&
        document()->blockCount() >= kLargeBlockCount) {
        QResizeEvent heightOnly(event->size(), QSize(event->size().width(), old.height()));
        QPlainTextEdit::resizeEvent(&heightOnly);
        return;
    }
    QPlainTextEdit::resizeEvent(event);
}

void TextPane::changeEvent(QEvent* event) {
    QPlainTextEdit::changeEvent(event);
    // A font set from outside while zoomed is the new unzoomed font, shown at the same zoom.
    if (event->type() == QEvent::FontChange && !zooming_ && zoom_ != 100) {
        unzoomedFont_ = font();
        const int percent = zoom_;
        zoom_ = 100;
        setZoom(percent);
        return;
    }
    if (event->type() != QEvent::PaletteChange || !highlighting_)
        return;
    const auto scheme = VbHighlighter::schemeFor(palette().color(QPalette::Base));
    if (auto* highlighter = document()->findChild<VbHighlighter*>())
        highlighter->setScheme(scheme);
    if (auto* highlighter = document()->findChild<CodeHighlighter*>())
        highlighter->setScheme(scheme);
}

void TextPane::setHighlighting(bool on) {
    if (on == highlighting_)
        return;
    highlighting_ = on;
    if (on) {
        attachHighlighter(document());
    } else {
        detachHighlighter(document());
    }
}

void TextPane::setLanguage(const QString& language) {
    if (language == language_)
        return;
    // Visual Basic, VBA and VBScript share one colouring: nothing to change between them.
    const bool same = isVisualBasic(language) && isVisualBasic(language_);
    language_ = language;
    if (!highlighting_ || same)
        return;
    detachHighlighter(document());
    attachHighlighter(document());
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
    if (highlighting_)
        attachHighlighter(fresh);
    dismantle(old);
}

void TextPane::dismantle(QTextDocument* old) {
    // Whole lines are removed from the end, so no line is laid out again while it shrinks.
    constexpr int kLinesPerTurn = 2000;
    QPointer<QTextDocument> guard(old);
    QTimer::singleShot(0, this, [this, guard] {
        if (!guard)
            return;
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
    Buffers buffers = buffersFor(bytes);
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
    if (isLoading())
        finishLoading();
    if (bytes.isEmpty() && document()->isEmpty()) {
        document()->setModified(false);
        return;  // already blank: nothing to tear down
    }
    if (document()->characterCount() > 2 * kSlice)
        replaceLargeDocument();
    pieceBreaks_.clear();
    pieces_ = false;
    if (bytes.size() < kPreparedAside) {
        fill(prepare(bytes, std::move(buffers)));
        return;
    }
    // Decoding and cutting megabytes takes longer than the window may stall: a thread of its own
    // does it, the box blank and read-only meanwhile.
    hold();
    setPlainText(QString());
    document()->setModified(false);
    auto job = std::make_shared<Job>(Job{std::move(buffers), {}});
    QThread* worker = QThread::create([job, source = bytes]() mutable {
        job->prepared = prepare(source, std::move(job->buffers));
        source.clear();  // the thread object may outlive the box's hold on the bytes
    });
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    connect(worker, &QThread::finished, this, [this, job, generation] {
        if (generation == generation_)  // else a later text was put in meanwhile
            fill(std::move(job->prepared));
    });
    worker->start();
    if (!worker->isRunning() && !worker->isFinished()) {
        // No thread to be had (the memory is short): the text is made here after all.
        delete worker;
        fill(prepare(bytes, std::move(job->buffers)));
        return;
    }
    workers_.removeAll(nullptr);
    workers_.append(worker);
}

// Read-only and without undo while the text is being put in.
void TextPane::hold() {
    if (isLoading())
        return;  // held already, while the text was made on its thread
    wasReadOnly_ = isReadOnly();
    setReadOnly(true);
    document()->setUndoRedoEnabled(false);
    loadPosition_ = 0;
}

void TextPane::fill(Prepared prepared) {
    // Whether the box waited for a text made on a thread: it says when the text is in.
    const bool waited = isLoading();
    pieceBreaks_ = std::move(prepared.pieceBreaks);
    pieces_ = !pieceBreaks_.isEmpty();
    if (prepared.text.size() <= kSlice && !pieces_) {
        if (waited)
            finishLoading();
        setPlainText(prepared.text);
        document()->setModified(false);
        if (waited)
            emit loaded();
        return;
    }
    hold();
    pending_ = std::move(prepared.text);
    const qsizetype end = sliceEnd(0);
    // The first slice, which is what shows, is coloured at once; the rest once it is all in.
    if (pieces_) {
        setPlainText(QString());
        QTextCursor cursor(document());
        insertLines(cursor, pending_, 0, end);
    } else {
        setPlainText(pending_.left(end));
    }
    if (auto* highlighter = document()->findChild<CodeHighlighter*>())
        highlighter->setHeld(true);
    document()->setModified(false);
    loadPosition_ = end;
    if (end >= pending_.size()) {
        finishLoading();
        if (waited)
            emit loaded();
        return;
    }
    const quint64 generation = generation_;
    QTimer::singleShot(0, this, [this, generation] { appendSlice(generation); });
}

namespace {

// Where the document ends a block: CR LF is one break; LF, CR, U+2029, U+FDD0 and U+FDD1 are
// one each.
bool isBlockBreak(QChar c) {
    const char16_t u = c.unicode();
    if (u > u'\r' && u < 0x2029)
        return false;  // most characters, at one comparison
    return u == u'\n' || u == u'\r' || u == 0x2029 || u == 0xFDD0 || u == 0xFDD1;
}

bool mayHaveLongLine(const QByteArray& bytes) {
    // A line has at least as many bytes as characters: without a run of more bytes than that
    // between two line feeds, no line is too long (a quick look before the exact one).
    const char* at = bytes.constData();
    const char* const end = at + bytes.size();
    while (at < end) {
        const auto* lf =
            static_cast<const char*>(std::memchr(at, '\n', static_cast<size_t>(end - at)));
        const char* lineEnd = lf ? lf : end;
        if (lineEnd - at > TextPane::kDisplayLine)
            return true;
        at = lineEnd + 1;
    }
    return false;
}

bool hasLongLine(const QString& text) {
    qsizetype lineLength = 0;
    for (const QChar c : text) {
        if (isBlockBreak(c))
            lineLength = 0;
        else if (++lineLength > TextPane::kDisplayLine)
            return true;
    }
    return false;
}

}  // namespace

TextPane::Buffers TextPane::buffersFor(const QByteArray& bytes) {
    Buffers buffers;
    buffers.decoded.resize(decodedSpace(bytes.size()));
    if (bytes.size() > kDisplayLine && mayHaveLongLine(bytes)) {
        // A character of the text is at least a byte of it.
        buffers.split.text.reserve(bytes.size() + bytes.size() / kDisplayLine + 1);
        buffers.split.pieceBreaks.reserve(bytes.size() / kDisplayLine + 1);
    }
    return buffers;
}

// The text as the box shows it: decoded, with a line break after every kDisplayLine characters
// of a longer line, and where those breaks are. It touches nothing of a box and takes no memory
// beyond its buffers, so that a thread of its own can make it.
TextPane::Prepared TextPane::prepare(const QByteArray& bytes, Buffers buffers) {
    QString& text = buffers.decoded;
    text.truncate(decodeStoredText(bytes, text.data()) - text.constData());
    if (text.size() <= kDisplayLine || !mayHaveLongLine(bytes) || !hasLongLine(text))
        return Prepared{std::move(text), {}};
    Prepared out = std::move(buffers.split);
    const QChar* const data = text.constData();
    const qsizetype size = text.size();
    for (qsizetype line = 0; line < size;) {
        qsizetype end = line;
        while (end < size && !isBlockBreak(data[end])) ++end;
        // The line in pieces, copied a piece at a time; a piece never ends between the two
        // halves of a surrogate pair.
        qsizetype at = line;
        while (end - at > kDisplayLine) {
            qsizetype cut = at + kDisplayLine;
            if (data[cut].isLowSurrogate())
                ++cut;
            if (cut >= end)
                break;
            out.text.append(data + at, cut - at);
            out.pieceBreaks.append(out.text.size());
            out.text += QLatin1Char('\n');
            at = cut;
        }
        out.text.append(data + at, end - at);
        if (end < size) {
            // Its line break: CR LF as one.
            out.text += data[end];
            if (data[end] == QLatin1Char('\r') && end + 1 < size &&
                data[end + 1] == QLatin1Char('\n'))
                out.text += data[++end];
            ++end;
        }
        line = end;
    }
    return out;
}

namespace {

// The block property that marks a piece of a long line: the block continues the line before.
constexpr int kContinuesLine = QTextFormat::UserProperty + 1;

}  // namespace

bool TextPane::continuesLine(const QTextBlock& block) {
    return block.blockFormat().boolProperty(kContinuesLine);
}

// Puts text[from, to) in at the cursor, breaking blocks where the document would (CR LF is one
// break): each break the pane added for a piece of a long line starts a block marked as
// continuing the line, every other starts an unmarked one. (QTextCursor::insertText gives each
// new block the format of the block it starts in, which would carry the mark into a line of
// its own.)
void TextPane::insertLines(QTextCursor& cursor, const QString& text, qsizetype from, qsizetype to) {
    QTextBlockFormat line = cursor.blockFormat();
    line.clearProperty(kContinuesLine);
    QTextBlockFormat piece = line;
    piece.setProperty(kContinuesLine, true);
    auto next = std::lower_bound(pieceBreaks_.cbegin(), pieceBreaks_.cend(), from);
    cursor.beginEditBlock();
    qsizetype run = from;
    for (qsizetype i = from; i < to; ++i) {
        if (!isBlockBreak(text.at(i)))
            continue;
        cursor.insertText(QStringView(text).mid(run, i - run).toString());
        const bool ours = next != pieceBreaks_.cend() && *next == i;
        if (ours)
            ++next;
        if (text.at(i) == QLatin1Char('\r') && i + 1 < to && text.at(i + 1) == QLatin1Char('\n'))
            ++i;
        cursor.insertBlock(ours ? piece : line);
        run = i + 1;
    }
    if (run < to)
        cursor.insertText(QStringView(text).mid(run, to - run).toString());
    cursor.endEditBlock();
}

// The document's raw text with the pieces of each long line joined again.
QString TextPane::joinedRawText() const {
    if (!pieces_)
        return document()->toRawText();
    QString raw;
    raw.reserve(document()->characterCount());
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
        if (block != document()->begin() && !continuesLine(block))
            raw += QChar::ParagraphSeparator;
        raw += block.text();
    }
    return raw;
}

void TextPane::keyPressEvent(QKeyEvent* event) {
    // A line break typed into a piece of a long line starts a line of its own.
    if (pieces_ && !isReadOnly() && event->matches(QKeySequence::InsertParagraphSeparator)) {
        QTextCursor cursor = textCursor();
        cursor.beginEditBlock();
        cursor.removeSelectedText();
        QTextBlockFormat line = cursor.blockFormat();
        line.clearProperty(kContinuesLine);
        cursor.insertBlock(line);
        cursor.endEditBlock();
        setTextCursor(cursor);
        ensureCursorVisible();
        event->accept();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

void TextPane::insertFromMimeData(const QMimeData* source) {
    // So do the line breaks of a text pasted or dropped into it.
    if (!pieces_ || isReadOnly() || !source->hasText()) {
        QPlainTextEdit::insertFromMimeData(source);
        return;
    }
    const QString text = source->text();
    QTextCursor cursor = textCursor();
    cursor.beginEditBlock();
    cursor.removeSelectedText();
    const QList<qsizetype> ours = std::exchange(pieceBreaks_, {});
    insertLines(cursor, text, 0, text.size());
    pieceBreaks_ = ours;
    cursor.endEditBlock();
    setTextCursor(cursor);
    ensureCursorVisible();
}

QMimeData* TextPane::createMimeDataFromSelection() const {
    if (!pieces_)
        return QPlainTextEdit::createMimeDataFromSelection();
    // The selection's text with the pieces of a long line joined again.
    const QTextCursor cursor = textCursor();
    const int start = cursor.selectionStart();
    const int end = cursor.selectionEnd();
    QString text;
    for (QTextBlock block = document()->findBlock(start);
         block.isValid() && block.position() <= end; block = block.next()) {
        if (block.position() > start && !continuesLine(block))
            text += QLatin1Char('\n');
        const int from = std::max(start - block.position(), 0);
        const int to = std::min(end - block.position(), block.length() - 1);
        if (to > from)
            text += block.text().mid(from, to - from);
    }
    auto* mime = new QMimeData;
    mime->setText(text);
    return mime;
}

// The end of the slice that starts at from: just after the first line break at or past the
// slice's size. A line is never split: appending to a line already laid out lays the whole
// line out again, which makes a long line cost far more in pieces than in one go.
qsizetype TextPane::sliceEnd(qsizetype from) const {
    const qsizetype end = from + kSlice;
    if (end >= pending_.size())
        return pending_.size();
    const QChar* text = pending_.constData();
    const qsizetype size = pending_.size();
    for (qsizetype i = end - 1; i < size; ++i) {
        // LF, or a CR not followed by LF (CR LF stays whole).
        if (text[i] == QLatin1Char('\n') ||
            (text[i] == QLatin1Char('\r') && (i + 1 == size || text[i + 1] != QLatin1Char('\n')))) {
            return i + 1;
        }
    }
    return size;
}

void TextPane::appendSlice(quint64 generation) {
    if (generation != generation_ || !isLoading())
        return;
    const qsizetype end = sliceEnd(loadPosition_);
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    if (pieces_)
        insertLines(cursor, pending_, loadPosition_, end);
    else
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
    pieceBreaks_.clear();
    loadPosition_ = -1;
    if (auto* highlighter = document()->findChild<CodeHighlighter*>())
        highlighter->setHeld(false);
    document()->setUndoRedoEnabled(true);
    setReadOnly(wasReadOnly_);
}

QByteArray TextPane::storedText() const {
    if (!document()->isModified())
        return stored_;
    // Lines the user left alone keep their stored bytes and line breaks.
    return mergeEditedText(stored_, joinedRawText(), lineBreak_);
}

bool TextPane::isEmptyText() const {
    return document()->isModified() ? document()->isEmpty() : stored_.isEmpty();
}
