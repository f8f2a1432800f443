#include <QEventLoop>
#include <QGuiApplication>
#include <QTimer>
#include <atomic>
#include <exception>
#include <thread>
#include <utility>

#include "mainwindow/TextPane.h"
#include "mainwindow/frmMain.h"
#include "platform/ClipboardText.h"
#include "platform/InputBox.h"
#include "platform/MsgBox.h"
#include "shell/frmAbout.h"

namespace {

std::function<void()> g_beforeWrite;
frmMain::RepairHandler g_repairHandler = nullptr;

}  // namespace

void frmMain::setBeforeWriteForTesting(std::function<void()> hook) {
    g_beforeWrite = std::move(hook);
}

void frmMain::setRepairHandler(RepairHandler handler) {
    g_repairHandler = handler;
}

void frmMain::DeleteRoutine() {
    const State::Question question = state_->deleteRoutineQuestion();
    if (!question.ask) {
        showMessage(question.message);
        return;
    }
    if (askMessage(question.message) == vbNo)
        return;
    const State::Done done = state_->deleteRoutine();
    if (done.failure) {
        showMessage(*done.failure);
        return;
    }
    // The routine's category is selected; the chosen node stays the routine that is gone.
    select(done.select);
    txtCodeWindow[0]->clearText();
    txtCodeWindow[1]->clearText();
    showState();
}

void frmMain::NewCategory() {
    const QString answer =
        InputBox(QStringLiteral("Enter category name"), QStringLiteral("New category"), this);
    if (answer.isEmpty())
        return;
    if (const auto failure = state_->addCategory(answer.toUtf8().toStdString()))
        showMessage(*failure);
    showState();
}

void frmMain::CopyToClipboard() {
    if (txtCodeWindow[1]->isEmptyText()) {
        MsgBox(QStringLiteral("Please select a routine to copy."), vbExclamation,
               QStringLiteral("Nothing to copy"), this);
        return;
    }
    if (!putOnClipboard(clipboardText(txtCodeWindow[1]->storedText()))) {
        MsgBox(QStringLiteral("Unable to put the routine on the Clipboard."), vbExclamation,
               QStringLiteral("Code not copied"), this);
        return;
    }
    MsgBox(QStringLiteral("The selected routine is now on the Clipboard."), vbInformation,
           QStringLiteral("Code copied"), this);
}

void frmMain::showAbout() {
    frmAbout about(this);
    about.exec();
}

void frmMain::Repairdb() {
    CloseTables();
    exiting_ = true;  // an unload by the program asks nothing
    if (g_repairHandler)
        g_repairHandler(libraryPath_);
    close();
}

void frmMain::writeWhilePainting(const std::function<void()>& write) {
    // Every write ends with a full sync of the file to the disk, which can take a good part of
    // a second (the first write after the file was copied, say). It runs on a thread of its
    // own while this loop keeps the window painting; the user's input waits for its end, so
    // nothing acts on a write half done, and what comes after ("Code saved") comes only
    // once the write is on the disk.
    std::exception_ptr failure;
    std::atomic<bool> done{false};
    QEventLoop loop;
    writing_ = true;
    std::thread writer([&, before = g_beforeWrite] {
        try {
            if (before)
                before();
            write();
        } catch (...) {
            failure = std::current_exception();
        }
        done = true;
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    if (!done)
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    writer.join();
    writing_ = false;
    // A close box used meanwhile asks its question now.
    if (std::exchange(closeAfterWrite_, false))
        QTimer::singleShot(0, this, [this] { close(); });
    if (failure)
        std::rethrow_exception(failure);
}
