#pragma once

#include <QColor>
#include <QElapsedTimer>
#include <QList>
#include <QString>
#include <QStringView>
#include <QSyntaxHighlighter>
#include <QTextCharFormat>
#include <QTextCursor>
#include <memory>

#include "mainwindow/VbHighlighter.h"

class QTextDocument;

// Colours code of a language other than Visual Basic through GNU Source-highlight's language
// definitions (the library's own, and a few of ours where it has none or an older one):
// keywords, types, strings, comments, numbers and preprocessor lines, each in one colour of a
// palette per theme. Only foreground colours are set, never a font property.
//
// Colouring never holds up typing or scrolling: each turn of the event loop colours lines for
// a few milliseconds at most, and the lines after them are marked pending and coloured in the
// turns that follow. A line keeps the state the library reached at its end (an open comment or
// string), so an edit colours again only the lines whose start state changed.
class CodeHighlighter : public QSyntaxHighlighter {
    Q_OBJECT
  public:
    enum class Kind { Plain, Keyword, Type, String, Comment, Number, Preprocessor };
    static constexpr int kKinds = 7;
    using Scheme = VbHighlighter::Scheme;

    struct Span {
        int start;
        int length;
        Kind kind;
        friend bool operator==(const Span&, const Span&) = default;
    };

    // Longer lines are left plain: they cost time and nobody reads them anyway.
    static constexpr int kMaxLineLength = 4000;
    // How long one turn of the event loop may spend colouring.
    static constexpr int kBudgetMs = 8;

    // Colours the document as the language with this id (Languages.h); a language without a
    // definition leaves it plain.
    CodeHighlighter(QTextDocument* document, const QString& language, Scheme scheme);
    ~CodeHighlighter() override;

    // Whether the language has a definition here (Visual Basic is VbHighlighter's).
    static bool canHighlight(const QString& language);
    static QColor colorFor(Kind kind, Scheme scheme);

    QString language() const { return language_; }
    Scheme scheme() const { return scheme_; }
    void setScheme(Scheme scheme);
    // Whether lines are still waiting to be coloured.
    bool isPending() const { return pending_; }
    // While held, changed lines are only marked to be coloured; released, they are coloured a
    // few at a time again. A pane putting a large text in holds it, so that each turn of the
    // event loop either puts in a slice or colours, never both.
    void setHeld(bool held);

    // The coloured parts of each line of text, coloured from the first line on: for tests.
    static QList<QList<Span>> spansOf(const QString& language, const QString& text);

  protected:
    void highlightBlock(const QString& text) override;

  private:
    class Engine;
    void makeFormats();
    void startRound();
    void resume();

    QString language_;
    Scheme scheme_;
    std::unique_ptr<Engine> engine_;
    QTextCharFormat formats_[kKinds];
    QElapsedTimer clock_;
    qint64 spentNs_ = 0;         // colouring time in this turn of the event loop
    qint64 lastLineEndNs_ = -1;  // when the last line of this turn was done with
    bool inRound_ = false;
    bool pending_ = false;
    bool held_ = false;
    QTextCursor firstPending_;
};
