#include "maintenance/frmRepair.h"

#include <QCloseEvent>
#include <QEventLoop>
#include <QGuiApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <chrono>
#include <exception>
#include <functional>
#include <thread>

#include "library/Error.h"
#include "library/FileOps.h"
#include "library/RepairJob.h"
#include "platform/MsgBox.h"
#include "platform/NativePath.h"
#include "platform/Twips.h"
#include "platform/WindowPlacement.h"
#include "shell/modHelp.h"

namespace {

float g_pauseSeconds = 1.0f;
frmRepair::DoneHandler g_doneHandler = nullptr;

QFont boldFormFont() {
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setStyleHint(QFont::SansSerif);
    font.setPointSizeF(8.25);
    font.setBold(true);
    return font;
}

}  // namespace

frmRepair::frmRepair(const QString& libraryPath)
    : QDialog(nullptr, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      libraryPath_(libraryPath),
      libraryName_(fromNativePath(vantry::fileNameOf(nativePath(libraryPath)))) {
    setObjectName(QStringLiteral("frmRepair"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Repair database"));
    setFixedSize(twipsX(3675), twipsY(2220));
    // No control takes the focus before the Ok button shows, so the window itself does.
    setFocusPolicy(Qt::StrongFocus);

    lblRepair = new QLabel(this);
    lblRepair->setObjectName(QStringLiteral("lblRepair"));
    lblRepair->setGeometry(twipsRect(600, 480, 2415, 495));
    lblRepair->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    lblRepair->setWordWrap(true);
    lblRepair->setFont(boldFormFont());
    lblRepair->setTextFormat(Qt::PlainText);  // read out as its own text: it is the status

    ProgressBar1 = new QProgressBar(this);
    ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
    ProgressBar1->setGeometry(twipsRect(840, 1440, 1935, 255));
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(0);
    ProgressBar1->setAccessibleName(QStringLiteral("Progress"));

    cmdOkay = new QPushButton(QStringLiteral("&Ok"), this);
    cmdOkay->setObjectName(QStringLiteral("cmdOkay"));
    cmdOkay->setGeometry(twipsRect(1080, 1440, 1455, 300));
    cmdOkay->setFont(boldFormFont());
    cmdOkay->setAccessibleName(QStringLiteral("Ok"));
    cmdOkay->hide();
    connect(cmdOkay, &QPushButton::clicked, this, &frmRepair::cmdOkay_Click);

    // The main window is gone while the repair runs: centred on the screen's available area.
    centreOnOwner(this, nullptr);
    modHelp::installHelpKey(this);
}

frmRepair* frmRepair::start(const QString& libraryPath) {
    auto* window = new frmRepair(libraryPath);
    window->show();
    window->activateWindow();
    return window;
}

void frmRepair::setPauseForTesting(float seconds) {
    g_pauseSeconds = seconds;
}

void frmRepair::setDoneHandler(DoneHandler handler) {
    g_doneHandler = handler;
}

void frmRepair::Pause(float seconds) {
    using Clock = std::chrono::steady_clock;
    const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                        std::chrono::duration<float>(seconds));
    // Window events run while waiting (the window is redrawn and can be moved); the wait
    // sleeps in the event loop rather than spinning.
    for (auto now = Clock::now(); now < end; now = Clock::now()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - now).count();
        QEventLoop loop;
        QTimer::singleShot(static_cast<int>(std::max<long long>(1, left)), Qt::PreciseTimer, &loop,
                           &QEventLoop::quit);
        loop.exec();
    }
}

void frmRepair::offThread(const std::function<void()>& work) {
    // The file work of a large library takes seconds: it runs on a thread of its own while the
    // window's events go on (it is redrawn and can be moved), and its error is raised here.
    std::exception_ptr error;
    QEventLoop loop;
    std::thread worker([&] {
        try {
            work();
        } catch (...) {
            error = std::current_exception();
        }
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec();
    worker.join();
    if (error)
        std::rethrow_exception(error);
}

// The sequence runs once, when the window first gets the focus.
void frmRepair::changeEvent(QEvent* event) {
    QDialog::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && isActiveWindow())
        startOnce();
}

void frmRepair::focusInEvent(QFocusEvent* event) {
    QDialog::focusInEvent(event);
    startOnce();
}

void frmRepair::startOnce() {
    if (started_)
        return;
    started_ = true;
    // Run from the event loop, not inside the focus event.
    QTimer::singleShot(0, this, &frmRepair::runSequence);
}

void frmRepair::closeEvent(QCloseEvent* event) {
    // Only the program unloads this window: after the sequence, through the Ok button.
    if (unloading_) {
        event->accept();
    } else {
        event->ignore();
    }
}

void frmRepair::reject() {}

void frmRepair::setStage(const QString& status, int progress) {
    lblRepair->setText(status);
    ProgressBar1->setValue(progress);
    emit stageChanged(status, progress);
}

void frmRepair::runSequence() {
    running_ = true;
    struct Finish {
        frmRepair* window;
        ~Finish() {
            window->running_ = false;
            window->finished_ = true;
        }
    } finish{this};
    vantry::RepairJob job(nativePath(libraryPath_));
    setStage(QStringLiteral("Opening ") + libraryName_ + QStringLiteral(" for exclusive use"), 10);
    Pause(g_pauseSeconds);
    try {
        offThread([&] { job.lockExclusive(); });
    } catch (const vantry::Error& error) {
        if (error.number() == vantry::Error::InUse) {
            running_ = false;
            job.release();
            MsgBox(
                QStringLiteral(
                    "Unable to open database for exclusive use.\r\nAll other users must be logged off!"),
                vbCritical, QStringLiteral("Unable to repair database"), this);
            unloadAndShowMain();
            return;
        }
        // Any other reason the lock cannot be had is a failure of the repair itself.
        job.release();
        failed(error);
        return;
    }
    for (const std::string& notice : job.notices())
        MsgBox(QString::fromStdString(notice), vbExclamation, QStringLiteral("Repair"), this);
    vantry::RepairReport report;
    try {
        setStage(QStringLiteral("Making backup of current ") + libraryName_, 25);
        Pause(g_pauseSeconds);
        offThread([&] { job.backup(); });
        setStage(QStringLiteral("Repairing current ") + libraryName_, 50);
        Pause(g_pauseSeconds);
        offThread([&] {
            report = job.repair();
            job.removeTemporary();
        });
        setStage(QStringLiteral("Compacting current ") + libraryName_, 75);
        Pause(g_pauseSeconds);
        // Releasing the lock closes the last descriptor of the replaced file, whose blocks the
        // system then frees: for a large library that takes a while too.
        offThread([&] {
            job.compact();
            job.replace();
            job.release();
        });
    } catch (const vantry::Error& error) {
        job.release();
        failed(error);
        return;
    }
    running_ = false;
    // The sentence starts with the name: "Vantry.mdb repaired and compacted".
    QString done = libraryName_ + QStringLiteral(" repaired and compacted");
    done[0] = done.at(0).toUpper();
    setStage(done, ProgressBar1->value());
    ProgressBar1->hide();
    cmdOkay->show();
    cmdOkay->setDefault(true);
    cmdOkay->setFocus();
    if (report.damaged && !report.complete) {
        MsgBox(
            QStringLiteral("The library was damaged and not everything in it could be read.\r\n") +
                QStringLiteral("Recovered: ") + QString::number(report.routines) +
                QStringLiteral(" routines and ") + QString::number(report.categories) +
                QStringLiteral(" categories.\r\n\r\nThe damaged original is kept as ") +
                QString::fromStdString(report.damagedCopy) + QStringLiteral("."),
            vbExclamation, QStringLiteral("Repair database"), this);
    }
}

// Whatever step failed, the same message; what the steps before did stays done.
void frmRepair::failed(const vantry::Error& error) {
    running_ = false;
    MsgBox(QStringLiteral("Error ") + QString::number(error.number()) + QStringLiteral(" ") +
               QString::fromStdString(error.description()) +
               QStringLiteral("\r\nUnable to compact database."),
           vbCritical, QStringLiteral("Compacting database failed"), this);
    unloadAndShowMain();
}

void frmRepair::cmdOkay_Click() {
    unloadAndShowMain();
}

void frmRepair::unloadAndShowMain() {
    unloading_ = true;
    const QString library = libraryPath_;
    close();
    if (g_doneHandler)
        g_doneHandler(library);
}
