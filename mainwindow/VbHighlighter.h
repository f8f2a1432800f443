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
//
// There are two sets of colours, one for a light base and one for a dark base (a dark theme);
// each keeps a contrast of at least 4.5:1 against the bases it is meant for.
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

    enum class Scheme { Light, Dark };

    explicit VbHighlighter(QTextDocument* document, Scheme scheme = Scheme::Light);

    // The set of colours for text drawn on this base colour.
    static Scheme schemeFor(const QColor& base);
    static QColor colorFor(Kind kind, Scheme scheme = Scheme::Light);
    static QTextCharFormat formatFor(Kind kind, Scheme scheme = Scheme::Light);

    Scheme scheme() const { return scheme_; }
    // Takes the other set of colours and colours the document again; nothing when unchanged.
    void setScheme(Scheme scheme);

    // The coloured parts of one line, in order and without overlap; plain text gets no span.
    // `state` comes in as the previous line's state (-1 counts as NormalState) and goes out as
    // this line's.
    static QList<Span> spans(QStringView line, int& state);

  protected:
    void highlightBlock(const QString& text) override;

  private:
    void makeFormats();

    Scheme scheme_;
    QTextCharFormat formats_[6];
};
