/*
 * Decides which library the program opens at start, and words the advice for when there is none.
 * chooseLibrary takes the first that applies: the path it was given, the library beside the
 * program, the user's own in the data folder, or a new one made there with sample routines.
 * missingLibraryAdvice answers for a path that has no library, with commands ready to paste into a
 * shell, which toolCommand and shellQuoted build. The process environment is read only in
 * StartEnvironment::current; the other functions work from the values it collected, though they do
 * look at the disk.
 */
#include "startup/LibraryChoice.h"

#include <pwd.h>
#include <unistd.h>

#include <QStringList>
#include <cstdlib>
#include <string>

#include "library/Error.h"
#include "library/FileOps.h"
#include "library/LibraryFile.h"
#include "library/NewLibraryFile.h"
#include "platform/NativePath.h"
#include "sample/SampleLibrary.h"
#include "shell/modHelp.h"

namespace {

// An unset variable gives an empty string, and the code below treats that like a variable set to
// nothing.
QString environmentText(const char* name) {
    const char* value = std::getenv(name);
    return value ? fromNativePath(value) : QString();
}

bool isFolder(const std::string& path) {
    return vantry::pathInfo(path).isFolder();
}

// Making a file in a folder takes both the right to write it and the right to enter it, which is
// the execute bit.
bool writableFolder(const std::string& path) {
    return isFolder(path) && vantry::mayWrite(path) && vantry::mayRun(path);
}

// Not the user's to write: a folder the user cannot write, or an installed program's bin/
// (its help file in the shared data folder beside it), which belongs to the system even for
// the administrator.
bool programFolderIsTheUsers(const QString& programFolder) {
    // Write access alone is not enough, since the administrator can write an installed bin/ too.
    // helpFolderFor returns the program folder itself when the help file lies there or nowhere,
    // and a different folder only for the installed layout.
    return writableFolder(nativePath(programFolder)) &&
           modHelp::helpFolderFor(programFolder) == programFolder;
}

// Drops the file name, so /home/u/.local/share/vantry/NAME gives /home/u/.local/share/vantry.
// Callers make sure first that userLibraryPath is not empty.
QString userDataFolder(const StartEnvironment& environment) {
    const QString library = userLibraryPath(environment);
    return library.left(library.lastIndexOf(QLatin1Char('/')));
}

// The nearest folder above path (or path itself) that exists.
std::string nearestExistingFolder(std::string path) {
    while (!path.empty() && !vantry::pathExists(path)) path = vantry::folderOf(path);
    // Empty when no part of the path exists.
    return path;
}

QString programCommand(const StartEnvironment& environment) {
    return toolCommand(QStringLiteral("vantry"), environment);
}

}  // namespace

StartEnvironment StartEnvironment::current() {
    StartEnvironment environment;
    environment.programFolder = programFolderPath();
    environment.dataHome = environmentText("XDG_DATA_HOME");
    environment.home = environmentText("HOME");
    if (environment.home.isEmpty()) {
        // Without HOME the password database is asked. Its record is in storage that a later
        // lookup may overwrite, so the text is converted at once.
        if (const passwd* user = ::getpwuid(::getuid()); user && user->pw_dir)
            environment.home = fromNativePath(user->pw_dir);
    }
    environment.path = environmentText("PATH");
    return environment;
}

QString userLibraryPath(const StartEnvironment& environment) {
    // A relative XDG_DATA_HOME is to be ignored, as the base-directory rules say.
    QString data = environment.dataHome;
    // An unset variable fails this test as well and so gets the default below the home folder.
    if (!data.startsWith(QLatin1Char('/'))) {
        if (environment.home.isEmpty())
            return QString();
        data = environment.home + QStringLiteral("/.local/share");
    }
    while (data.size() > 1 && data.endsWith(QLatin1Char('/'))) data.chop(1);
    // The loop above leaves a lone "/" standing. It is emptied so that the result starts with
    // "/vantry/" and not with "//vantry/".
    if (data == QLatin1String("/"))
        data.clear();
    return data + QStringLiteral("/vantry/") + QLatin1String(vantry::kLibraryName);
}

// The result holds the library's path, a notice for the user, an error number and an error text.
// Number 0 goes with a usable path; otherwise the path is empty and the text explains why.
LibraryChoice chooseLibrary(const QString& givenLibrary, const StartEnvironment& environment) {
    // A path given by the user is taken as it is, without a look at whether it exists.
    if (!givenLibrary.isEmpty())
        return {givenLibrary, {}, 0, {}};
    const QString beside =
        fromNativePath(vantry::LibraryFile(nativePath(environment.programFolder)));
    // A library already beside the program is used even if its folder cannot be written. In a
    // folder that is the user's own the path is returned even when no file is there yet, and none
    // is made here.
    if (vantry::pathExists(nativePath(beside)) ||
        programFolderIsTheUsers(environment.programFolder))
        return {beside, {}, 0, {}};

    const QString library = userLibraryPath(environment);
    if (library.isEmpty()) {
        return {{},
                {},
                vantry::Error::FileNotFound,
                QStringLiteral("Vantry keeps your library in your data folder, but neither "
                               "XDG_DATA_HOME nor HOME says where that is.")};
    }
    const std::string path = nativePath(library);
    // From the second start on the user's own library is simply opened, without the notice that
    // goes with making it.
    if (vantry::pathExists(path))
        return {library, {}, 0, {}};
    try {
        vantry::makeFolders(vantry::folderOf(path), 0700);  // each readable by the user alone
        vantry::NewLibraryFile file(path);
        vantry::sample::FillSampleLibrary(file.handle());
        // Comes last, so an error while the samples are being filled in skips the commit and leads
        // to the handler below.
        file.commit();
    } catch (const vantry::Error& error) {
        // Another start of the program made it first.
        if (error.number() == vantry::FileError::AlreadyExists && vantry::pathExists(path))
            return {library, {}, 0, {}};
        // Not empty here, since an empty library path has already returned above.
        const QString folder = userDataFolder(environment);
        return {{},
                {},
                error.number(),
                QStringLiteral("A library of your own could not be made in your data folder:\r\n") +
                    QString::fromStdString(error.description()) + QStringLiteral("\r\n\r\nMake ") +
                    folder +
                    QStringLiteral(" a folder you can write to and start Vantry again, or start it "
                                   "on a library elsewhere:\r\n") +
                    programCommand(environment) + QStringLiteral(" --library PATH")};
    }
    // The notice belongs to the start that made the file; the other successful returns leave it
    // empty.
    return {
        library,
        QStringLiteral("Vantry made a library of your own, with sample routines to start "
                       "from:\r\n") +
            library +
            QStringLiteral("\r\n\r\nIt opens each time you start Vantry. To start afresh, close "
                           "Vantry and delete or move that file."),
        0,
        {}};
}

QString missingLibraryAdvice(const QString& libraryPath, const StartEnvironment& environment) {
    const QString tool = toolCommand(QStringLiteral("vantry-library"), environment);
    const std::string path = nativePath(libraryPath);
    const std::string folder = vantry::folderOf(path);
    // The folder is there and can be written, so one command is enough.
    if (writableFolder(folder)) {
        return QStringLiteral(
                   "A new library, with sample routines to start from, can be made "
                   "from the command line:\r\n") +
               tool + QStringLiteral(" create --sample ") + shellQuoted(libraryPath);
    }
    // The folder is missing but could be made. For /home/u/a/b/NAME with only /home/u present,
    // that last folder is the one whose permissions decide.
    if (!vantry::pathExists(folder) && writableFolder(nearestExistingFolder(folder))) {
        return QStringLiteral("The folder ") + fromNativePath(folder) +
               QStringLiteral(
                   " does not exist. It and a new library, with sample routines to "
                   "start from, can be made from the command line:\r\nmkdir -p ") +
               shellQuoted(fromNativePath(folder)) + QStringLiteral(" && ") + tool +
               QStringLiteral(" create --sample ") + shellQuoted(libraryPath);
    }
    // Not the user's folder: a library of the user's own, in the data folder.
    const QString own = userLibraryPath(environment);
    // There is nothing to suggest when the user's data folder is unknown, or when its library is
    // the very one that is missing.
    if (own.isEmpty() || own == libraryPath)
        return QString();
    const QString open =
        programCommand(environment) + QStringLiteral(" --library ") + shellQuoted(own);
    QString advice = QStringLiteral("You cannot make a library in ") + fromNativePath(folder) +
                     QStringLiteral(". ");
    if (vantry::pathExists(nativePath(own))) {
        return advice +
               QStringLiteral("Your own library can be opened from the command line:\r\n") + open;
    }
    advice += QStringLiteral(
        "A library of your own, with sample routines to start from, can be "
        "made in your data folder and opened from the command line:\r\n");
    const QString ownFolder = userDataFolder(environment);
    // The folder is made only when it is missing, and "&&" keeps the create command from running
    // if mkdir fails.
    if (!isFolder(nativePath(ownFolder)))
        advice += QStringLiteral("mkdir -p ") + shellQuoted(ownFolder) + QStringLiteral(" && ");
    // Two lines to run in turn: the first makes the library, the second starts the program on it.
    return advice + tool + QStringLiteral(" create --sample ") + shellQuoted(own) +
           QStringLiteral("\r\n") + open;
}

// Gives the shortest text that runs the tool installed beside the program: its bare name if a
// shell would find that same file, and otherwise the full path in quotes. With no such file beside
// the program it falls back to the bare name.
QString toolCommand(const QString& tool, const StartEnvironment& environment) {
    const std::string beside = nativePath(environment.programFolder) + "/" + nativePath(tool);
    if (!vantry::pathExists(beside))
        return tool;
    // The first one on the search path is the one a typed name runs.
    for (const QString& folder : environment.path.split(QLatin1Char(':'))) {
        // Empty and relative entries depend on the folder the shell happens to be in, so they
        // cannot be judged here.
        if (!folder.startsWith(QLatin1Char('/')))
            continue;
        const std::string candidate = nativePath(folder) + "/" + nativePath(tool);
        // Folders usually have the execute bit as well, so they must be ruled out separately.
        if (!vantry::mayRun(candidate) || isFolder(candidate))
            continue;
        // Resolving both paths lets a symbolic link count as the same tool, such as one in
        // /usr/bin that points into the program's folder.
        if (vantry::realPathOf(candidate) == vantry::realPathOf(beside))
            return tool;
        // The shell would run this other file, so a match further along the search path does not
        // help and the full path is needed.
        break;
    }
    return shellQuoted(fromNativePath(beside));
}

// Double quotes are used while the word has none of the characters that keep a meaning inside
// them, so spaces and apostrophes need nothing more: it's becomes "it's". Otherwise the word goes
// into single quotes, where nothing is special but the single quote itself.
QString shellQuoted(const QString& word) {
    // The exclamation mark is included because interactive shells such as bash expand it from the
    // command history even inside double quotes.
    static const QString special = QStringLiteral("$`\\\"!");
    bool plain = true;
    for (const QChar c : word) plain = plain && !special.contains(c);
    if (plain)
        return QLatin1Char('"') + word + QLatin1Char('"');
    QString quoted = word;
    // A single quote cannot be escaped inside single quotes, so the quoting is closed, an escaped
    // quote added and the quoting opened again: it's $5 becomes 'it'\''s $5'.
    quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}
