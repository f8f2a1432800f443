#pragma once

#include <QString>

// Which library the program opens, decided at start-up. Paths are texts as fromNativePath
// gives them, so a name that is not UTF-8 still names its file.
//
// 1. The library given with --library, whatever its name; nothing is made for it.
// 2. Else the library beside the program, "vantry.mdb" in the program folder (the portable
//    layout), when there is one.
// 3. Else, when the program folder is not the user's to write (it cannot be written, or it is
//    an installed program's bin/ folder with the help file in share/vantry), the user's own
//    library "vantry/vantry.mdb" in the data folder ($XDG_DATA_HOME, ~/.local/share when that
//    is unset or not absolute). On the first start it is made there with the sample routines,
//    and the user is told where.
// 4. Else the library beside the program again, which is missing: the program reports it, with
//    the command that makes one.

// What the decision looks at besides the file system.
struct StartEnvironment {
    QString programFolder;  // the folder holding the program
    QString dataHome;       // $XDG_DATA_HOME as set (empty when unset)
    QString home;           // $HOME
    QString path;           // $PATH, to name the commands a user can type as they are found
    // The running program's.
    static StartEnvironment current();
};

struct LibraryChoice {
    QString libraryPath;  // the library to open (empty when error is set)
    QString notice;       // to tell the user once the main window shows: a library was made
    long errorNumber = 0;
    QString error;  // the program cannot start: what to tell the user
};

LibraryChoice chooseLibrary(const QString& givenLibrary, const StartEnvironment& environment);

// The user's own library in the data folder, whether or not it exists.
QString userLibraryPath(const StartEnvironment& environment);

// The way forward for a library that is missing: the command that makes one with the sample
// routines, as the user can type it (the companion tool by its full path when it is not what
// the search path finds). When the library's folder cannot be written, the command makes one
// in the user's data folder instead, with the command that opens it.
QString missingLibraryAdvice(const QString& libraryPath, const StartEnvironment& environment);

// The companion tool's command as the user can type it: "vantry-library" when the search path
// finds the one beside the program (or there is none beside it), else its full path, quoted.
QString toolCommand(const QString& tool, const StartEnvironment& environment);

// A word for a POSIX shell: in double quotes, or in single quotes when it holds a character
// that double quotes would not keep ($ ` \ " !).
QString shellQuoted(const QString& word);
