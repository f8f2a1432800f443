#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

class QInputDialog;
class QWidget;

// Asks for one line of text in a modal dialog; Cancel or Esc gives an empty string.
// The prompt may hold CR LF line breaks.
QString InputBox(const QString& prompt, const QString& title, QWidget* parent = nullptr);
// The same, with the box prefilled with defaultText (selected, so typing replaces it).
QString InputBox(const QString& prompt, const QString& title, const QString& defaultText,
                 QWidget* parent);

// Asks for one of items in a modal dialog with a drop-down list, starting on item current.
// Returns the chosen item's index, or -1 for Cancel or Esc.
int InputList(const QString& prompt, const QString& title, const QStringList& items, int current,
              QWidget* parent = nullptr);

// Builds the dialog InputBox would show, without showing it. The caller owns it.
QInputDialog* createInputDialog(const QString& prompt, const QString& title,
                                QWidget* parent = nullptr);

struct InputBoxRecord {
    QString prompt;
    QString title;
    QString defaultText;  // InputBox: the text the box started with
    QStringList items;    // InputList: the items offered
};

// Test hook: while armed, InputBox shows nothing, records each call and returns the next
// queued answer; a queued cancel, like an empty queue, gives an empty string. InputList takes
// the first item equal to the answer (-1 when none is).
class InputBoxHook {
  public:
    static void arm();
    static void disarm();
    static bool active();
    static void queueAnswer(const QString& answer);
    static void queueCancel();
    static int pendingAnswers();
    static QList<InputBoxRecord> shown();
    static void clear();
};

// Arms the hook for its lifetime and leaves it disarmed and empty afterwards.
class InputBoxHookScope {
  public:
    InputBoxHookScope();
    ~InputBoxHookScope();
    InputBoxHookScope(const InputBoxHookScope&) = delete;
    InputBoxHookScope& operator=(const InputBoxHookScope&) = delete;
};
