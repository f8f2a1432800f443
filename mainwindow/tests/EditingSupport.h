#pragma once

#include <QString>
#include <map>
#include <string>

#include "mainwindow/tests/MainWindowFixture.h"

class QLabel;
class QLineEdit;
class QWidget;
class TextPane;
class frmMain;

// Helpers for driving the name box and the editors as a user does.

// Types text into target: printable ASCII as key clicks, a line feed as Return, a tab as Tab,
// anything else as committed input-method text (the way accented letters, CJK and emoji
// arrive from an input method).
void typeText(QWidget* target, const QString& text);
// Clicks into an editor (giving it the focus) and moves the cursor to the end of its text.
void clickIntoAtEnd(TextPane* editor);
// Selects everything in target with Ctrl+A and replaces it by typing text (nothing: deletes).
void replaceAllByTyping(QWidget* target, const QString& text);
// Clicks tab index (from 0) of tabCode.
void clickTab(frmMain* window, int index);
// The pane a user sees inside the tab strip: the topmost visible one at its centre.
TextPane* paneInFront(frmMain* window);

QLineEdit* nameBox(frmMain* window);
QLabel* label(frmMain* window, const char* name);
// The key of the category a new or changed routine is written to ("Category2"); empty for none.
QString targetKey(const frmMain* window);

// True when the message is the save's database error; otherwise why says what differs.
bool isSaveDatabaseError(const MsgBoxRecord& record, QString* why);

// Every routine row of the library, by counter.
std::map<long long, StoredRoutine> allRoutines(const std::string& libraryPath);
bool operator==(const StoredRoutine& a, const StoredRoutine& b);
// PRAGMA integrity_check of the file, "ok" when sound.
std::string integrityCheck(const std::string& libraryPath);
