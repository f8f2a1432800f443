#pragma once

#include <QString>
#include <QStringList>

class frmMain;

// What the program's command line asks for. With no argument the library is the one in the
// program folder; "--library PATH" names another library file (the applications menu's launcher
// gives the one in the user's data folder), whose folder then also holds its backup and temporary
// file. The file must be named "vantry.mdb", as those files are named after it in its folder.
struct StartArguments {
    QString libraryFolder;  // the folder whose "vantry.mdb" the program opens
    QString error;          // set when the command line cannot be followed: the message to print
};
StartArguments parseStartArguments(const QStringList& arguments, const QString& programFolder);

// A repair unloads the main window and loads it again when it ends. The start-up code, which
// already decides which window comes first, connects the two, so neither window knows the other.
// main() calls it once, and so does every test that drives a repair through both windows.
void connectWindows();

// Loads the main window on the library in programFolder, and shows it unless show is false;
// it is also how the main window comes back after a repair.
// An error while loading is reported with its number and text and ends the program; the
// result is then nullptr.
frmMain* LoadMainWindow(const QString& programFolder, bool show = true);

// Reports an error that no operation handled (a message box and a line on standard error) and
// ends the program with a failure status.
void reportUnhandledError(long number, const QString& description);
