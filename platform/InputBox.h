#pragma once

#include <QList>
#include <QString>
#include <optional>

class QInputDialog;
class QWidget;

// Asks for one line of text in a modal dialog; Cancel or Esc gives an empty string.
// The prompt may hold CR LF line breaks.
QString InputBox(const QString& prompt, const QString& title, QWidget* parent = nullptr);

// Builds the dialog InputBox would show, without showing it. The caller owns it.
QInputDialog* createInputDialog(const QString& prompt, const QString& title,
                                QWidget* parent = nullptr);

struct InputBoxRecord {
    QString prompt;
    QString title;
};

// Test hook: while armed, InputBox shows nothing, records each call and returns the next
// queued answer; a queued cancel, like an empty queue, gives an empty string.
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
