#pragma once

#include <QString>

class frmMain;

// Loads and shows the main window on the library in programFolder. An error while loading is
// reported with its number and text and ends the program; the result is then nullptr.
frmMain* LoadMainWindow(const QString& programFolder);

// Reports an error that no operation handled (a message box and a line on standard error) and
// ends the program with a failure status.
void reportUnhandledError(long number, const QString& description);
