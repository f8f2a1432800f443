#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QPointer>
#include <QProgressDialog>
#include <QScrollBar>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <thread>

#include "formats/Progress.h"
#include "library/Database.h"
#include "library/Error.h"
#include "library/LibraryWrite.h"
#include "mainwindow/TextPane.h"
#include "mainwindow/TreeModel.h"
#include "mainwindow/TreeView.h"
#include "mainwindow/frmMain.h"
#include "platform/MsgBox.h"
#include "sync/GitProcess.h"
#include "sync/ReportText.h"
#include "sync/SyncError.h"
#include "sync/SyncState.h"
#include "sync/Synchronise.h"

// What comes into the window from outside it: a synchronisation with the library's repository
// (File > Synchronise), and the changes other programs make to the library, which the window
// follows.

using vantry::NodeId;
using Item = vantry::MainWindowState::Item;

namespace {

QByteArray bytesOf(const vantry::Value& value) {
    const std::string& text = value.textOrEmpty();
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

// A step of the synchronisation shown in the progress window, from the thread it runs on.
class ProgressShownIn : public vantry::formats::ProgressDisplay {
  public:
    ProgressShownIn(QProgressDialog* dialog, const std::string& what, size_t total)
        : dialog_(dialog), total_(static_cast<int>(std::min<size_t>(total, INT_MAX))) {
        const QString label = QString::fromStdString(what) + QStringLiteral("...");
        QMetaObject::invokeMethod(
            dialog_,
            [dialog = dialog_, label, total = total_] {
                dialog->setLabelText(label);
                dialog->setRange(0, total);
                dialog->setValue(0);
            },
            Qt::QueuedConnection);
    }
    void advanced(size_t done) override {
        // A few updates a second are enough for the eye, and keep the window's queue short.
        const auto now = std::chrono::steady_clock::now();
        if (now - last_ < std::chrono::milliseconds(100))
            return;
        last_ = now;
        const int value = static_cast<int>(std::min<size_t>(done, INT_MAX));
        QMetaObject::invokeMethod(
            dialog_, [dialog = dialog_, value] { dialog->setValue(value); }, Qt::QueuedConnection);
    }
    void finished() override {
        QMetaObject::invokeMethod(
            dialog_,
            [dialog = dialog_] {
                // Back to the busy bar until the next step says how long it is.
                dialog->setRange(0, 0);
            },
            Qt::QueuedConnection);
    }

  private:
    QProgressDialog* dialog_;
    int total_;
    std::chrono::steady_clock::time_point last_{};
};

}  // namespace

void frmMain::startFollowingChanges() {
    state_->setSynchronised(vantry::sync::syncedRepository(state_->library().handle()).has_value());
    followTimer_ = new QTimer(this);
    followTimer_->setObjectName(QStringLiteral("followTimer"));
    followTimer_->setInterval(kFollowIntervalMs);
    connect(followTimer_, &QTimer::timeout, this, &frmMain::followChanges);
    followTimer_->start();
}

void frmMain::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        applyThemeColours();
    if (event->type() == QEvent::ActivationChange && isActiveWindow())
        QTimer::singleShot(0, this, &frmMain::followChanges);
}

void frmMain::followChanges() {
    // Only while the user browses and nothing else is under way: an edit keeps what it began
    // from, and the change waits until it ends.
    if (!state_ || !model_ || exiting_ || writing_ || syncing_ || !state_->browsing() ||
        QApplication::activeModalWidget() || QApplication::activePopupWidget()) {
        return;
    }
    try {
        if (!state_->changedElsewhere())
            return;
        state_->setSynchronised(
            vantry::sync::syncedRepository(state_->library().handle()).has_value());
        if (!state_->tree().showsLibraryAsItIs()) {
            refreshTree();
            return;
        }
        // The tree is as it was; the shown routine's texts may not be.
        const NodeId current = model_->node(tvwMain->currentIndex());
        if (current.isRoutine()) {
            const auto row = vantry::readRoutine(state_->library().handle(), current.counter);
            if (!row || bytesOf(row->description) != txtCodeWindow[0]->storedText() ||
                bytesOf(row->snippet) != txtCodeWindow[1]->storedText()) {
                ShowSelectedRoutine();
            }
        }
        showState();
    } catch (const vantry::Error&) {
        // The library cannot be read just now (another program holds it for a repair); the
        // next check tries again.
    }
}

void frmMain::refreshTree() {
    std::vector<long long> open;
    for (int row = 0; row < model_->rowCount(); ++row) {
        const QModelIndex index = model_->index(row, 0);
        if (tvwMain->isExpanded(index))
            open.push_back(model_->node(index).counter);
    }
    const NodeId current = model_->node(tvwMain->currentIndex());
    const NodeId parent = state_->tree().parentNode(current);
    const int scroll = tvwMain->verticalScrollBar()->value();
    try {
        model_->reload();
    } catch (const vantry::Error&) {
        return;  // the tree stays as it was; the next check tries again
    }
    for (long long counter : open) {
        const QModelIndex index = model_->indexOf(NodeId::category(counter));
        if (index.isValid())
            tvwMain->expand(index);
    }
    // The node the user was on, where it still is; a routine that went leaves its category.
    NodeId target = current;
    if (target.isRoutine() && !state_->tree().contains(target))
        target = state_->reveal(target.counter);
    if (target.isNone() || !state_->tree().contains(target))
        target = parent;
    if (!target.isNone()) {
        const QModelIndex index = model_->indexOf(target);
        if (index.isValid()) {
            if (index.parent().isValid())
                tvwMain->expand(index.parent());
            tvwMain->setCurrentIndex(model_->indexOf(target));
        }
    }
    tvwMain->verticalScrollBar()->setValue(scroll);
    ShowSelectedRoutine();
}

void frmMain::Synchronise() {
    if (!state_->enabled(Item::Synchronise))
        return;
    const std::optional<std::string> repository =
        vantry::sync::syncedRepository(state_->library().handle());
    // No terminal to answer on: git asks through its credential helpers (or fails and says so).
    vantry::sync::GitProcess::setExtraEnvironment({"GIT_TERMINAL_PROMPT=0"});

    QProgressDialog progress(this);
    progress.setObjectName(QStringLiteral("dlgSynchronise"));
    progress.setWindowTitle(QStringLiteral("Synchronise"));
    progress.setAccessibleName(QStringLiteral("Synchronising"));
    progress.setLabelText(QStringLiteral("Synchronising with ") +
                          QString::fromStdString(repository.value_or(std::string())) +
                          QStringLiteral("..."));
    progress.setCancelButtonText(QStringLiteral("Cancel"));
    progress.setRange(0, 0);
    progress.setAutoClose(false);
    progress.setAutoReset(false);
    progress.setMinimumDuration(0);
    progress.setWindowModality(Qt::WindowModal);
    std::atomic<bool> cancelled{false};
    connect(&progress, &QProgressDialog::canceled, this, [&] { cancelled = true; });

    std::optional<vantry::sync::SyncReport> report;
    QString failure;
    int failureFlags = vbExclamation;
    QEventLoop loop;
    syncing_ = true;
    const std::string library = state_->libraryPath();
    std::thread worker([&, dialog = &progress] {
        const vantry::formats::ProgressShown shown([dialog](const std::string& what, size_t total) {
            return std::make_unique<ProgressShownIn>(dialog, what, total);
        });
        try {
            vantry::sync::SyncOptions options;
            options.shouldStop = [&] { return cancelled.load(); };
            report = vantry::sync::synchronise(library, std::nullopt, options);
        } catch (const vantry::sync::SyncError& error) {
            failure = QString::fromStdString(error.what());
            if (error.kind() == vantry::sync::SyncError::Kind::Stopped)
                failureFlags = vbInformation;
        } catch (const vantry::Error& error) {
            failure = QString::fromStdString(error.description()) +
                      QStringLiteral("\r\n\r\nError ") + QString::number(error.number());
        } catch (const std::exception& error) {
            failure = QString::fromStdString(error.what());
        }
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    progress.show();
    loop.exec();
    worker.join();
    syncing_ = false;
    progress.hide();

    if (!report) {
        MsgBox(failure, failureFlags, QStringLiteral("Synchronise"), this);
        return;
    }
    // The window's own connection has seen the synchronisation's write as another's.
    state_->changedElsewhere();
    state_->setSynchronised(true);
    refreshTree();
    QString text;
    for (const std::string& line : vantry::sync::reportLines(*report, library))
        text +=
            (text.isEmpty() ? QString() : QStringLiteral("\r\n")) + QString::fromStdString(line);
    MsgBox(text, report->conflicts.empty() ? vbInformation : vbExclamation,
           QStringLiteral("Synchronise"), this);
}
