#pragma once

#include <QColor>
#include <QList>
#include <QStringView>
#include <QSyntaxHighlighter>
#include <QTextCharFormat>

class QTextDocument;

// Colours Visual Basic code in a QPlainTextEdit's document: keywords, string literals, comments,
// numbers and line continuations. Only foreground colours are set, never a font property, so the
// monospaced layout keeps its character widths. The document text is never touched.
class VbHighlighter : public QSyntaxHighlighter {
    Q_OBJECT
  public:
    enum class Kind { Plain, Keyword, String, Comment, Number, Continuation };

    struct Span {
        int start;
        int length;
        Kind kind;
        friend bool operator==(const Span&, const Span&) = default;
    };

    // The block state after a line: a comment ending in " _" carries on into the next line.
    enum State { NormalState = 0, CommentContinuesState = 1 };

    // Longer lines are left plain: they cost time and nobody reads them anyway.
    static constexpr int kMaxLineLength = 4000;

    explicit VbHighlighter(QTextDocument* document);

    static QColor colorFor(Kind kind);
    static QTextCharFormat formatFor(Kind kind);

    // The coloured parts of one line, in order and without overlap; plain text gets no span.
    // `state` comes in as the previous line's state (-1 counts as NormalState) and goes out as
    // this line's.
    static QList<Span> spans(QStringView line, int& state);

  protected:
    void highlightBlock(const QString& text) override;

  private:
    QTextCharFormat formats_[6];
};
