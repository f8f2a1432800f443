#include "startup/frmSplash.h"

#include <QGuiApplication>
#include <QLabel>
#include <QPixmap>
#include <QScreen>
#include <QTimer>

#include "mainwindow/frmMain.h"
#include "platform/MsgBox.h"
#include "platform/Twips.h"
#include "startup/LibraryLoad.h"
#include "startup/Startup.h"

frmSplash::frmSplash(const QString& libraryPath, const QString& notice, QWidget* parent)
    : QDialog(parent, Qt::SplashScreen | Qt::FramelessWindowHint),
      libraryPath_(libraryPath),
      notice_(notice) {
    setObjectName(QStringLiteral("frmSplash"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowIcon(QIcon(QStringLiteral(":/images/vantry.png")));
    setWindowTitle(QStringLiteral("Vantry"));
    setFixedSize(twipsX(5985), twipsY(2985));

    Picture1 = new QLabel(this);
    Picture1->setObjectName(QStringLiteral("Picture1"));
    Picture1->setAccessibleName(QStringLiteral("Vantry"));
    Picture1->setGeometry(twipsRect(0, 0, 6000, 3000));
    Picture1->setAutoFillBackground(true);
    Picture1->setBackgroundRole(QPalette::Base);
    Picture1->setAlignment(Qt::AlignCenter);
    Picture1->setPixmap(
        QPixmap(QStringLiteral(":/images/splash.png"))
            .scaled(Picture1->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));

    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->geometry();
        move(area.x() + (area.width() - width()) / 2, area.y() + (area.height() - height()) / 2);
    }

    // A precise timer never ticks early (a coarse one may, by up to 5 %). It runs from the
    // moment the splash is shown, which is the moment it loads in main().
    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setTimerType(Qt::PreciseTimer);
    Timer1->setInterval(2000);
    connect(Timer1, &QTimer::timeout, this, &frmSplash::timerTick);
}

frmSplash::~frmSplash() = default;

void frmSplash::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!started_) {
        started_ = true;
        Timer1->start();
        load_ = std::make_unique<LibraryLoad>(libraryPath_);
    }
}

void frmSplash::timerTick() {
    // Unloading the splash stops its timer, so this runs once.
    Timer1->stop();
    // The splash stays up while the main window loads, and behind the message of a load that
    // fails; it goes before the main window shows. Hidden first and closed after, so the
    // program never has no visible window at a close, which would end it.
    frmMain* window = LoadMainWindow(libraryPath_, false, [this] { return load_->take(); });
    hide();
    if (window) {
        window->show();
        if (!notice_.isEmpty()) {
            QTimer::singleShot(0, window, [window, notice = notice_] {
                MsgBox(notice, vbInformation, QStringLiteral("Vantry"), window);
            });
        }
    }
    close();
}
