#include "Startup.h"

#include <sqlite3.h>

#include <QCoreApplication>
#include <QFileInfo>
#include <QStringList>
#include <QRegularExpression>
#include <QTimer>
#include <cstdio>
#include <exception>

#include "Error.h"
#include "NativePath.h"
#include "LibraryFile.h"
#include "MsgBox.h"
#include "frmMain.h"
#include "frmRepair.h"

void connectWindows() {
    frmMain::setRepairHandler(
        [](const QString& programFolder) { frmRepair::start(programFolder); });
    frmRepair::setDoneHandler(
        [](const QString& programFolder) { LoadMainWindow(programFolder); });
}

StartArguments parseStartArguments(const QStringList& arguments, const QString& programFolder) {
    StartArguments result{programFolder, {}};
    const QString usage = QStringLiteral("usage: vantry [--library PATH]\n       vantry --version");
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments.at(i);
        QString path;
        if (argument == QLatin1String("--library")) {
            if (i + 1 >= arguments.size()) {
                result.error = QStringLiteral("vantry: --library needs the path of a library file\n") + usage;
                return result;
            }
            path = arguments.at(++i);
        } else if (argument.startsWith(QLatin1String("--library="))) {
            path = argument.mid(10);
        } else {
            result.error = QStringLiteral("vantry: unknown argument: ") + argument + QLatin1Char('\n') + usage;
            return result;
        }
        const QFileInfo file(path);
        if (path.isEmpty() || file.fileName() != QLatin1String(vantry::kLibraryName)) {
            result.error = QStringLiteral("vantry: the library given with --library must be a file named ") +
                           QLatin1String(vantry::kLibraryName) + QStringLiteral(": ") + path;
            return result;
        }
        result.libraryFolder = file.absolutePath();
    }
    return result;
}

frmMain* LoadMainWindow(const QString& programFolder, bool show) {
    try {
        auto* window = new frmMain(programFolder);
        if (show) window->show();
        return window;
    } catch (const vantry::Error& error) {
        QString text = QString::fromStdString(error.description());
        const QString library = QString::fromStdString(vantry::LibraryFile(nativePath(programFolder)));
        const int primary = static_cast<int>(error.number() & 0xff);
        if (error.number() == vantry::Error::FileNotFound) {
            text += QStringLiteral("\r\n\r\nA new library, with sample routines to start from, can be made from the command line:\r\n") +
                    QStringLiteral("vantry-library create --sample \"") + library + QStringLiteral("\"");
        } else if (primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB || primary == SQLITE_FORMAT) {
            text += QStringLiteral("\r\n\r\nA damaged library can be repaired from the command line:\r\n") +
                    QStringLiteral("vantry-library repair \"") + library + QStringLiteral("\"");
        }
        reportUnhandledError(error.number(), text);
    } catch (const std::exception& error) {
        reportUnhandledError(0, QString::fromLocal8Bit(error.what()));
    }
    return nullptr;
}

void reportUnhandledError(long number, const QString& description) {
    // The message's lines, blank ones left out, joined into one line for the terminal.
    const QString oneLine =
        description.split(QRegularExpression(QStringLiteral("[\r\n]+")), Qt::SkipEmptyParts)
            .join(QLatin1Char(' '));
    std::fprintf(stderr, "vantry: error %ld: %s\n", number, oneLine.toLocal8Bit().constData());
    std::fflush(stderr);
    MsgBox(QStringLiteral("Run-time error '") + QString::number(number) + QStringLiteral("':\r\n\r\n") +
               description,
           16, QStringLiteral("Vantry"));
    // Ends the event loop with a failure status; a later exec() returns at once as well.
    QCoreApplication::exit(1);
    QTimer::singleShot(0, [] { QCoreApplication::exit(1); });
}
