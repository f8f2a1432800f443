#pragma once

#include <QList>
#include <QString>

class QMessageBox;
class QWidget;

// Flag values and answers as the Windows message box defines them.
constexpr int vbOKOnly = 0;
constexpr int vbOKCancel = 1;
constexpr int vbAbortRetryIgnore = 2;
constexpr int vbYesNoCancel = 3;
constexpr int vbYesNo = 4;
constexpr int vbRetryCancel = 5;
constexpr int vbCritical = 16;
constexpr int vbQuestion = 32;
constexpr int vbExclamation = 48;
constexpr int vbInformation = 64;
constexpr int vbDefaultButton1 = 0;
constexpr int vbDefaultButton2 = 256;
constexpr int vbDefaultButton3 = 512;

constexpr int vbOK = 1;
constexpr int vbCancel = 2;
constexpr int vbAbort = 3;
constexpr int vbRetry = 4;
constexpr int vbIgnore = 5;
constexpr int vbYes = 6;
constexpr int vbNo = 7;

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
