#pragma once

#include <QByteArray>
#include <QPlainTextEdit>

// A text pane or editor that keeps the exact stored bytes it was given. The widget turns CR LF
// into LF, a no-break space into a space and so on; what the program reads back from a box the
// user did not change is the stored bytes, and a changed text keeps the line breaks it started
// with.
class TextPane : public QPlainTextEdit {
    Q_OBJECT

public:
    explicit TextPane(QWidget* parent = nullptr);

    void setStoredText(const QByteArray& bytes);
    QByteArray storedText() const;
    bool isEmptyText() const;
    void clearText() { setStoredText(QByteArray()); }

private:
    QByteArray stored_;
    QByteArray lineBreak_ = "\n";
};
