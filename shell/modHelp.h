#pragma once

#include <QString>

class QWidget;

// The program's help: which window owns help requests, where the help file is, and opening
// its contents in the help viewer.
namespace modHelp {

// Remembers the owner window and sets the help file for the program folder; from then on it is
// the application's help file, the one every F1 key installed by installHelpKey opens.
void InitHelp(QWidget* owner, const QString& programFolder);

// Where the help file lies when it is not in the folder InitHelp is given: an installed program
// keeps its library in the user's data folder and its help file with its shared data. Empty (the
// default) means that folder.
void setHelpFolder(const QString& folder);

// The folder of the help file for a program whose executable lies in programFolder: that folder
// when the help file is there (the portable layout), else the installed layout's data folder
// beside it (bin/../share/vantry) when the file is there, else the program folder again (where
// the viewer then reports it missing).
QString helpFolderFor(const QString& programFolder);

// The help file set by InitHelp (empty before).
QString HelpFilePath();

// The program folder as it is, followed by "vantry.HLP" when the folder with leading and
// trailing spaces removed ends in a separator, and by a separator and "vantry.HLP" otherwise.
QString helpFilePathFor(const QString& programFolder);

// Opens the help viewer at the contents page of the help file. A file that cannot be read is
// reported by the viewer in its own page, to no one else.
void ShowHelpContents();

// Makes F1 anywhere in this window open the help contents (a window-wide shortcut, so the
// window's own key handling is not involved). For windows without an F1 action of their own:
// the main window's Help, Contents item already carries F1, and a second F1 shortcut in the
// same window would make the key ambiguous.
void installHelpKey(QWidget* window);

}  // namespace modHelp
