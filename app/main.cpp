#include <QApplication>
#include <QFont>
#include <QIcon>
#include <cstdio>
#include <cstring>
#include <exception>

#include "library/Error.h"
#include "platform/EndSignals.h"
#include "platform/NativePath.h"
#include "shell/modHelp.h"
#include "startup/LibraryChoice.h"
#include "startup/Startup.h"
#include "startup/frmSplash.h"
#include "vantry/Version.h"

namespace {

// Catches an error that no operation handled, so none reaches Qt's event loop: it is reported
// with its number and text and ends the program.
class VantryApplication : public QApplication {
  public:
    using QApplication::QApplication;

    bool notify(QObject* receiver, QEvent* event) override {
        try {
            return QApplication::notify(receiver, event);
        } catch (const vantry::Error& error) {
            reportUnhandledError(error.number(), QString::fromStdString(error.description()));
        } catch (const std::exception& error) {
            reportUnhandledError(0, QString::fromLocal8Bit(error.what()));
        }
        return false;
    }
};

}  // namespace

int main(int argc, char** argv) {
    // The version, for scripts and bug reports; printed before any window system is needed.
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("Vantry %s\n", VANTRY_VERSION);
        return 0;
    }
    if (asksForUsage(argc, argv)) {
        std::fputs(startUsage(), stdout);
        return 0;
    }
    VantryApplication app(argc, argv);
    EndSignals::install();
    connectWindows();
    try {
        app.setApplicationName(QStringLiteral("Vantry"));
        app.setDesktopFileName(QStringLiteral(VANTRY_APP_ID));
        // The windows name the classic form font; its metric-compatible stand-in where it is
        // not installed.
        QFont::insertSubstitution(QStringLiteral("MS Sans Serif"),
                                  QStringLiteral("Liberation Sans"));
        app.setWindowIcon(QIcon(QStringLiteral(":/images/vantry.png")));
        // Paths as the system's bytes: a folder name need not be valid UTF-8.
        QStringList words;
        for (int i = 0; i < argc; ++i) words << fromNativePath(argv[i]);
        const StartArguments arguments = parseStartArguments(words);
        if (!arguments.error.isEmpty()) {
            reportArgumentError(arguments.error);
            return 2;
        }
        const StartEnvironment environment = StartEnvironment::current();
        const LibraryChoice library = chooseLibrary(arguments.libraryPath, environment);
        if (!library.error.isEmpty()) {
            reportUnhandledError(library.errorNumber, library.error);
            return 1;
        }
        if (!library.notice.isEmpty()) {
            std::fprintf(stderr, "vantry: made a library of your own, with sample routines: %s\n",
                         nativePath(library.libraryPath).c_str());
        }
        modHelp::setHelpFolder(modHelp::helpFolderFor(environment.programFolder));
        if (arguments.pick) {
            // No splash: the pick window is wanted at once.
            if (!LoadPickWindow(library.libraryPath))
                return 1;
            return app.exec();
        }
        (new frmSplash(library.libraryPath, library.notice))->show();
        return app.exec();
    } catch (const vantry::Error& error) {
        reportUnhandledError(error.number(), QString::fromStdString(error.description()));
    } catch (const std::exception& error) {
        reportUnhandledError(0, QString::fromLocal8Bit(error.what()));
    }
    return 1;
}
