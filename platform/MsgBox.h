#pragma once

#include <QList>
#include <QString>

#include "platform/MsgBoxFlags.h"

class QMessageBox;
class QWidget;

// Shows a modal message box and returns the answer (vbOK, vbYes, vbNo, ...).
// The text may hold CR LF line breaks; it is shown as plain text.
int MsgBox(const QString& text, int flags, const QString& title, QWidget* parent = nullptr);

// Builds the message box MsgBox would show, without showing it. The caller owns it.
QMessageBox* createMessageBox(const QString& text, int flags, const QString& title,
                              QWidget* parent = nullptr);

// The answer given by the default button of a box with these flags.
int defaultAnswer(int flags);

struct MsgBoxRecord {
    QString text;
    int flags = 0;
    QString title;
};

// Test hook: while armed, MsgBox shows nothing, records each call and returns the next
// queued answer, or the default button's answer when the queue is empty.
class MsgBoxHook {
  public:
    static void arm();
    static void disarm();
    static bool active();
    static void queueAnswer(int answer);
    static int pendingAnswers();
    static QList<MsgBoxRecord> shown();
    static void clear();
};

// Arms the hook for its lifetime and leaves it disarmed and empty afterwards.
class MsgBoxHookScope {
  public:
    MsgBoxHookScope();
    ~MsgBoxHookScope();
    MsgBoxHookScope(const MsgBoxHookScope&) = delete;
    MsgBoxHookScope& operator=(const MsgBoxHookScope&) = delete;
};
