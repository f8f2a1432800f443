#include <signal.h>

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QMimeData>
#include <QProcess>
#include <QTimer>
#include <cerrno>

#include "library/Database.h"
#include "library/Error.h"
#include "library/LibraryWrite.h"
#include "mainwindow/ResultDelegate.h"
#include "pick/RoutineLink.h"
#include "pick/frmPick.h"
#include "platform/ClipboardText.h"
#include "platform/MsgBox.h"

// What the pick window does with the routine chosen: copies its code, or has the main window
// show it; and how long the program stays after a copy.

namespace {

// How often a main window that Shift+Enter started is asked whether it listens yet.
constexpr int kAskEveryMs = 200;
// How long one question may take; the main window answers at once.
constexpr int kAnswerMs = 1000;

bool startProgram(const QString& libraryPath, qint64* pid) {
    return QProcess::startDetached(QCoreApplication::applicationFilePath(),
                                   {QStringLiteral("--library"), libraryPath}, QString(), pid);
}

frmPick::ProgramStarter g_starter = &startProgram;
// A main window on a large library takes a while to load; the splash alone is two seconds.
int g_startWaitMs = 60000;

bool processGone(qint64 pid) {
    return pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

}  // namespace

void frmPick::setProgramStarter(ProgramStarter starter) {
    g_starter = starter ? std::move(starter) : ProgramStarter(&startProgram);
}

void frmPick::setStartWaitMs(int milliseconds) {
    g_startWaitMs = milliseconds;
}

void frmPick::choose(Choice choice) {
    if (ended_ || !db_)
        return;
    if (debounce_->isActive())
        runSearch();
    if (txtPick->text().trimmed().isEmpty())
        return;
    // The results of the text as it is now are waited for, so Enter never takes a routine
    // found for an older text.
    if (shownFor_ != txtPick->text() && awaited_ != 0) {
        pending_ = choice;
        return;
    }
    chooseCurrent(choice);
}

void frmPick::chooseCurrent(Choice choice) {
    QListWidgetItem* item = lstPick->currentItem();
    if (!item)
        return;
    const qint64 counter = item->data(ResultDelegate::CounterRole).toLongLong();
    if (choice == Choice::Copy)
        copyRoutine(counter);
    else
        openRoutine(counter);
}

void frmPick::copyRoutine(qint64 counter) {
    std::optional<vantry::RoutineFields> row;
    try {
        row = vantry::readRoutine(db_->handle(), counter);
    } catch (const vantry::Error& error) {
        problem_ = QStringLiteral("The routine cannot be read: ") +
                   QString::fromStdString(error.description());
        updateStatus();
        return;
    }
    if (!row) {
        problem_ = QStringLiteral("That routine is no longer in the library; choose another.");
        updateStatus();
        return;
    }
    const std::string code = row->snippet.textOrEmpty();
    if (code.empty()) {
        problem_ = QStringLiteral("That routine has no code to copy.");
        updateStatus();
        return;
    }
    QMimeData* data = putOnClipboard(clipboardText(QByteArray::fromStdString(code)));
    if (!data) {
        problem_ = QStringLiteral("Unable to put the routine on the Clipboard.");
        updateStatus();
        return;
    }
    hide();
    closeLibrary();
    keepClipboard(data);
}

void frmPick::keepClipboard(QMimeData* data) {
    // The text is served from this program until another takes the clipboard (a clipboard
    // manager may do so at once); at the program's end Qt hands it to a clipboard manager.
    kept_ = data;
    QClipboard* clipboard = QGuiApplication::clipboard();
    connect(clipboard, &QClipboard::changed, this, [this, clipboard](QClipboard::Mode mode) {
        if (mode != QClipboard::Clipboard)
            return;
        if (!kept_ || clipboard->mimeData(QClipboard::Clipboard) != kept_.data())
            end();
    });
}

void frmPick::openRoutine(qint64 counter) {
    hide();
    closeLibrary();
    QPointer<frmPick> self(this);
    RoutineLink::ask(libraryPath_, counter, kAnswerMs, [self, counter](bool shown) {
        if (!self)
            return;
        if (shown) {
            self->end();
            return;
        }
        qint64 pid = 0;
        if (!g_starter(self->libraryPath_, &pid)) {
            MsgBox(QStringLiteral("The main window could not be started."), vbExclamation,
                   QStringLiteral("Vantry"));
            self->end();
            return;
        }
        self->askStartedProgram(counter, pid, g_startWaitMs / kAskEveryMs);
    });
}

void frmPick::askStartedProgram(qint64 counter, qint64 pid, int triesLeft) {
    QTimer::singleShot(kAskEveryMs, this, [this, counter, pid, triesLeft] {
        QPointer<frmPick> self(this);
        RoutineLink::ask(libraryPath_, counter, kAnswerMs,
                         [self, counter, pid, triesLeft](bool shown) {
                             if (!self)
                                 return;
                             if (shown || triesLeft <= 0 || processGone(pid)) {
                                 self->end();
                                 return;
                             }
                             self->askStartedProgram(counter, pid, triesLeft - 1);
                         });
    });
}
