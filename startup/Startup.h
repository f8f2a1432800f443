#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

class frmMain;
namespace vantry {
class MainWindowState;
}

// What the program's command line asks for (arguments[0] is the program). "--library PATH"
// names the library file to open, of any name; its backup and temporary file are named after
// it beside it. Without it, chooseLibrary decides.
// "--pick" opens the pick window instead of the main window.
struct StartArguments {
    QString libraryPath;  // given with --library, made absolute; empty when not given
    QString error;        // set when the command line cannot be followed: what to tell the user
    bool pick = false;
};
StartArguments parseStartArguments(const QStringList& arguments);

// Whether the command line asks for the program's usage ("--help" among its options, not as the
// path after --library); argv as main() gets it, so that the answer needs no window system.
bool asksForUsage(int argc, const char* const* argv);
// The program's usage, as "vantry --help" prints it.
const char* startUsage();

// A repair unloads the main window and loads it again when it ends. The start-up code, which
// already decides which window comes first, connects the two, so neither window knows the other.
// main() calls it once, and so does every test that drives a repair through both windows.
void connectWindows();

// Tells the user that the command line cannot be followed, in a message box and on standard
// error, so that a start from the desktop shows it too.
void reportArgumentError(const QString& error);

// Loads the main window on the library file, and shows it unless show is false; it is also how
// the main window comes back after a repair. open, when given, gives the library opened and
// read already (behind the splash); otherwise the window opens it.
// An error while loading is reported with its number and text and ends the program; the
// result is then nullptr.
using OpenedLibrary = std::function<std::unique_ptr<vantry::MainWindowState>()>;
frmMain* LoadMainWindow(const QString& libraryPath, bool show = true,
                        const OpenedLibrary& open = {});

// Loads the pick window on the library file and shows it; the application ends when the window
// has nothing left to do (closed, or the text it copied taken over by another program). An
// error while opening the library is reported as LoadMainWindow reports it; the result is then
// false.
bool LoadPickWindow(const QString& libraryPath);

// Reports an error that no operation handled (a message box and a line on standard error) and
// ends the program with a failure status.
void reportUnhandledError(long number, const QString& description);
