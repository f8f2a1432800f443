#pragma once

#include <QByteArray>
#include <QFont>
#include <QList>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTextBlock>
#include <QThread>

// A text pane or editor that keeps the exact stored bytes it was given. The widget turns CR LF
// into LF, a no-break space into a space and so on; what the program reads back from a box the
// user did not change is the stored bytes, and a changed text keeps the line breaks it started
// with.
//
// A large text is put into the widget in slices from the event loop, so showing a routine of
// many megabytes never freezes the window; the box is read-only until the last slice is in. A
// text of kPreparedAside bytes or more is decoded and cut into display lines on a thread of its
// own first, the box blank meanwhile.
class TextPane : public QPlainTextEdit {
    Q_OBJECT

  public:
    explicit TextPane(QWidget* parent = nullptr);
    ~TextPane() override;

    void setStoredText(const QByteArray& bytes);
    QByteArray storedText() const;
    bool isEmptyText() const;
    void clearText() { setStoredText(QByteArray()); }
    bool isLoading() const { return loadPosition_ >= 0; }

    // Colours the text as code of the language (Languages.h ids; Visual Basic unless set), in
    // the colours for the box's base colour (chosen again whenever the palette changes).
    void setHighlighting(bool on);
    void setLanguage(const QString& language);
    QString language() const { return language_; }

    // The zoom: the text at that many percent of the pane's own font size, one of kZoomLevels
    // (100 is the font as set). A font set later keeps the zoom.
    static constexpr int kZoomLevels[] = {80, 90, 100, 110, 125, 150, 175, 200, 250, 300, 400};
    static bool isZoomLevel(int percent);
    // The level that many steps above (below, when negative) percent, within the levels.
    static int zoomLevelAfter(int percent, int steps);
    void setZoom(int percent);
    int zoom() const { return zoom_; }

    static constexpr qsizetype kSlice = 64 * 1024;  // characters put in per event-loop turn
    static constexpr qsizetype kPreparedAside = 1024 * 1024;  // bytes
    // A pane or an editor shows a line longer than this in pieces of this size, one display
    // line each: laying out a line of a megabyte at once freezes the window (and draws glyphs
    // over each other), a piece is laid out only when it is seen or typed into. The stored
    // bytes, an edited text and a copy of a selection are the line whole; a line break typed
    // or pasted into a piece is a line break of the text.
    static constexpr qsizetype kDisplayLine = 4096;
    // A text of this many lines or more is not laid out again when a pane that does not wrap
    // changes its width (see resizeEvent).
    static constexpr int kLargeBlockCount = 10000;
    // Whether the block continues the line of the block before it (a piece of a long line).
    static bool continuesLine(const QTextBlock& block);

  signals:
    void loaded();
    // Ctrl and the mouse wheel: that many zoom steps asked for, up when positive.
    void zoomRequested(int steps);

  protected:
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    QMimeData* createMimeDataFromSelection() const override;
    void insertFromMimeData(const QMimeData* source) override;

  private:
    void attachHighlighter(QTextDocument* document);
    void detachHighlighter(QTextDocument* document);
    struct Prepared {
        QString text;                  // as the box shows it, long lines in pieces
        QList<qsizetype> pieceBreaks;  // where a break was added for a piece, ascending
    };
    // What a text is made in, all taken on the box's thread before the box changes: when the
    // memory runs out, the box is left as it was. Large enough that making the text takes no
    // more memory, so nothing can run out on a worker.
    struct Buffers {
        QString decoded;
        Prepared split;  // reserved only when a line may be too long
    };
    static Buffers buffersFor(const QByteArray& bytes);
    struct Job {  // a text made on a worker thread
        Buffers buffers;
        Prepared prepared;
    };
    static Prepared prepare(const QByteArray& bytes, Buffers buffers);
    void hold();
    void fill(Prepared prepared);
    void appendSlice(quint64 generation);
    qsizetype sliceEnd(qsizetype from) const;
    void finishLoading();
    void replaceLargeDocument();
    void dismantle(QTextDocument* old);

    void insertLines(QTextCursor& cursor, const QString& text, qsizetype from, qsizetype to);
    QString joinedRawText() const;

    QByteArray stored_;
    QList<qsizetype> pieceBreaks_;  // where the text being put in has a break of its own, ascending
    bool pieces_ = false;           // whether the text was put in with pieces of long lines
    QByteArray lineBreak_ = "\n";
    QString pending_;              // the text being put in, while loading
    qsizetype loadPosition_ = -1;  // where the next slice starts; -1 when not loading
    quint64 generation_ = 0;
    bool wasReadOnly_ = false;
    bool highlighting_ = false;
    int zoom_ = 100;
    QFont unzoomedFont_;
    bool zooming_ = false;  // the zoom's own font change under way
    int wheelAngle_ = 0;    // Ctrl+wheel turned short of a whole step
    QString language_ = QStringLiteral("vb");
    QList<QPointer<QThread>> workers_;  // threads still making a text for the box
};
