/*
 * Takes the program from its command line to its first window, and turns errors met on the way
 * into a message and a failure status. parseStartArguments yields the library path; LoadMainWindow
 * or LoadPickWindow then builds a window on it and catches what the opening throws. Both pass a
 * vantry::Error to reportLoadError, which adds advice where it has some and hands on to
 * reportUnhandledError, where the program ends. The handlers set by connectWindows must be in
 * place before a repair is started.
 */
#include "startup/Startup.h"

#include <sqlite3.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QStringList>
#include <QTimer>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <vector>

#include "library/Error.h"
#include "maintenance/frmRepair.h"
#include "mainwindow/frmMain.h"
#include "pick/RoutineLink.h"
#include "pick/frmPick.h"
#include "platform/MsgBox.h"
#include "platform/NativePath.h"
#include "startup/LibraryChoice.h"

// The handlers belong to the classes, not to one window, so they serve windows made later too. The
// way back uses LoadMainWindow's defaults: the window opens the library itself and is shown.
void connectWindows() {
    frmMain::setRepairHandler([](const QString& libraryPath) { frmRepair::start(libraryPath); });
    frmRepair::setDoneHandler([](const QString& libraryPath) { LoadMainWindow(libraryPath); });
}

namespace {

// The current folder as the system's bytes.
QString currentFolder() {
    std::vector<char> buffer(4096);
    // getcwd fails with ERANGE when the path and its closing zero do not fit; the buffer then
    // doubles (4096, 8192, ...) until they do. Another failure, such as a current folder that was
    // removed, gives ".", so the joined path stays relative.
    while (!::getcwd(buffer.data(), buffer.size())) {
        if (errno != ERANGE)
            return QStringLiteral(".");
        buffer.resize(buffer.size() * 2);
    }
    return fromNativePath(buffer.data());
}

}  // namespace

bool asksForUsage(int argc, const char* const* argv) {
    for (int i = 1; i < argc; ++i) {
        const QLatin1String argument(argv[i]);
        if (argument == QLatin1String("--library"))
            ++i;  // the path that follows is a path, whatever it looks like
        else if (argument == QLatin1String("--help"))
            return true;
    }
    return false;
}

const char* startUsage() {
    return R"usage(Usage: vantry [--library PATH] [--pick]
       vantry --help | --version

Vantry keeps your personal library of source-code routines, each with a name,
a functional description and its code, filed under named categories, in one
SQLite file.

  --library PATH  open the library file at PATH, of any name. Without it,
                  Vantry opens the library "vantry.mdb" beside the program
                  (a portable copy), else your own library in
                  ~/.local/share/vantry (made with sample routines on the
                  first start)
  --pick          open the small search window instead of the main window:
                  type words of a routine, Up and Down choose, Enter copies
                  its code to the clipboard, Shift+Enter opens it in the
                  main window, Esc closes. Bind "vantry --pick" to a key in
                  your desktop's keyboard settings to reach your routines
                  from any program (the help says how)
  --help          show this text and exit
  --version       print the version and exit

The companion tool vantry-library lists, finds, shows and adds routines from
the command line, and creates, repairs, exports and imports libraries: run
"vantry-library help".
)usage";
}

StartArguments parseStartArguments(const QStringList& arguments) {
    const QString usage =
        QStringLiteral("usage: vantry [--library PATH] [--pick]\n       vantry --help | --version");
    // Builds a fresh result, so a refused command line gives neither the path nor the pick flag
    // read before the fault.
    auto refuse = [&](const QString& what) {
        return StartArguments{{}, what + QLatin1Char('\n') + usage};
    };
    StartArguments result;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments.at(i);
        QString path;
        if (argument == QLatin1String("--pick")) {
            result.pick = true;
            continue;
        }
        // A "--library" that comes last matches none of these three branches; path stays empty and
        // the check below refuses it.
        if (argument == QLatin1String("--library") && i + 1 < arguments.size()) {
            path = arguments.at(++i);
        } else if (argument.startsWith(QLatin1String("--library="))) {
            // 10 is the length of "--library=", so "--library=/a/b.db" gives "/a/b.db".
            path = argument.mid(10);
        } else if (argument != QLatin1String("--library")) {
            return refuse(QStringLiteral("vantry: unknown argument: ") + argument);
        }
        if (path.isEmpty())
            return refuse(QStringLiteral("vantry: --library needs the path of a library file"));
        // In /home/ann, "lib.db" becomes "/home/ann/lib.db"; parts such as ".." are kept as typed.
        // When --library is given twice, the last one wins.
        result.libraryPath =
            path.startsWith(QLatin1Char('/')) ? path : currentFolder() + QLatin1Char('/') + path;
    }
    return result;
}

void reportArgumentError(const QString& error) {
    std::fprintf(stderr, "%s\n", nativePath(error).c_str());
    std::fflush(stderr);
    QString text = error;
    text.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    MsgBox(text, vbCritical, QStringLiteral("Vantry"));
}

namespace {

// Reports an error met while opening the library for a window, with the way forward where
// there is one, and ends the program.
void reportLoadError(const vantry::Error& error, const QString& libraryPath) {
    QString text = QString::fromStdString(error.description());
    // SQLite's extended codes keep the primary code in their low byte: 267 (SQLITE_CORRUPT_VTAB) &
    // 0xff is 11, SQLITE_CORRUPT. FileNotFound is compared as a whole number, and first.
    const int primary = static_cast<int>(error.number() & 0xff);
    QString advice;
    if (error.number() == vantry::Error::FileNotFound) {
        advice = missingLibraryAdvice(libraryPath, StartEnvironment::current());
    } else if (primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB || primary == SQLITE_FORMAT) {
        advice = QStringLiteral("A damaged library can be repaired from the command line:\r\n") +
                 toolCommand(QStringLiteral("vantry-library"), StartEnvironment::current()) +
                 QStringLiteral(" repair ") + shellQuoted(libraryPath);
    }
    if (!advice.isEmpty())
        text += QStringLiteral("\r\n\r\n") + advice;
    reportUnhandledError(error.number(), text);
}

}  // namespace

frmMain* LoadMainWindow(const QString& libraryPath, bool show, const OpenedLibrary& open) {
    try {
        // open() runs inside the try, so an error that LibraryLoad::take() raises again on this
        // thread is reported just like one from the window's own opening.
        auto* window = open ? new frmMain(libraryPath, open()) : new frmMain(libraryPath);
        // A pick window on the same library asks this window to show a routine (Shift+Enter).
        RoutineLink::serve(window, libraryPath,
                           [window](qint64 counter) { window->showRoutine(counter); });
        if (show)
            window->show();
        return window;
    } catch (const vantry::Error& error) {
        reportLoadError(error, libraryPath);
    } catch (const std::exception& error) {
        reportUnhandledError(0, QString::fromLocal8Bit(error.what()));
    }
    return nullptr;
}

bool LoadPickWindow(const QString& libraryPath) {
    try {
        auto* window = new frmPick(libraryPath);
        // Closing must neither delete the window nor end the program, since text it copied may
        // still have to be handed to another program. The finished signal does both instead, with
        // deleteLater because the window is still sending that signal.
        window->setAttribute(Qt::WA_DeleteOnClose, false);
        QGuiApplication::setQuitOnLastWindowClosed(false);
        QObject::connect(window, &frmPick::finished, window, [window] {
            window->deleteLater();
            QCoreApplication::quit();
        });
        window->showPick();
        return true;
    } catch (const vantry::Error& error) {
        reportLoadError(error, libraryPath);
    } catch (const std::exception& error) {
        reportUnhandledError(0, QString::fromLocal8Bit(error.what()));
    }
    return false;
}

void reportUnhandledError(long number, const QString& description) {
    // The message's lines, blank ones left out, joined into one line for the terminal.
    const QString oneLine =
        description.split(QRegularExpression(QStringLiteral("[\r\n]+")), Qt::SkipEmptyParts)
            .join(QLatin1Char(' '));
    std::fprintf(stderr, "vantry: error %ld: %s\n", number, nativePath(oneLine).c_str());
    std::fflush(stderr);
    MsgBox(QStringLiteral("Run-time error '") + QString::number(number) +
               QStringLiteral("':\r\n\r\n") + description,
           vbCritical, QStringLiteral("Vantry"));
    // Ends the event loop with a failure status; a later exec() returns at once as well.
    QCoreApplication::exit(1);
    // exit() has no effect when no event loop is running yet, as when the first window fails to
    // load before exec(). The timer then fires once the loop starts and ends it with status 1.
    QTimer::singleShot(0, [] { QCoreApplication::exit(1); });
}
