/*
 * Shows an HTML help file in one reusable window. The shared instance is made on demand, and each
 * request to show the contents reloads the file, places the window if this is its first showing,
 * and then brings it forward. Loading turns the bytes into text itself and hands the browser
 * either that text or an error page, so a failure ends up in the same window.
 */
#include "shell/HelpViewer.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QPointer>
#include <QScreen>
#include <QScrollBar>
#include <QStringDecoder>
#include <QTextBrowser>
#include <QTextDocument>
#include <QUrl>

#include "platform/Twips.h"

namespace {

// A QPointer becomes null when the viewer is deleted from elsewhere, so instance() then builds a
// new one instead of returning a dangling pointer.
QPointer<HelpViewer>& theViewer() {
    static QPointer<HelpViewer> viewer;
    return viewer;
}

QString decodeHtml(const QByteArray& bytes) {
    QStringDecoder decoder = QStringDecoder::decoderForHtml(bytes);
    // Qt already assumes UTF-8 when the page names no encoding; this covers a page that names one
    // Qt cannot convert.
    if (!decoder.isValid())
        decoder = QStringDecoder(QStringDecoder::Utf8);
    return decoder.decode(bytes);
}

}  // namespace

HelpViewer* HelpViewer::instance() {
    QPointer<HelpViewer>& viewer = theViewer();
    if (!viewer) {
        viewer = new HelpViewer;
        // The viewer has no parent to delete it, so its deletion is tied to the application's quit
        // signal. The application object must exist before the first call.
        QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, viewer,
                         &QObject::deleteLater);
    }
    return viewer;
}

HelpViewer::HelpViewer() : QMainWindow(nullptr) {
    setObjectName(QStringLiteral("HelpViewer"));
    setWindowTitle(QStringLiteral("Vantry Help"));
    setAccessibleName(QStringLiteral("Vantry Help"));
    // An open help window alone does not keep the program running.
    setAttribute(Qt::WA_QuitOnClose, false);

    browser_ = new QTextBrowser(this);
    browser_->setObjectName(QStringLiteral("helpBrowser"));
    browser_->setAccessibleName(QStringLiteral("Help text"));
    setCentralWidget(browser_);
    resize(twipsX(9000), twipsY(7500));
}

void HelpViewer::keyPressEvent(QKeyEvent* event) {
    // Esc and Ctrl+W close the window; they come here from the text, which has no use for them.
    if (event->matches(QKeySequence::Cancel) ||
        (event->key() == Qt::Key_W && event->modifiers() == Qt::ControlModifier)) {
        // Closing merely hides the window, as WA_DeleteOnClose is not set, so its size and
        // position survive until it is shown again.
        close();
        return;
    }
    QMainWindow::keyPressEvent(event);
}

void HelpViewer::showContents(const QString& helpFile, QWidget* owner) {
    loadFile(helpFile);
    if (!placed_) {
        placeOnScreenOf(owner);
        placed_ = true;
    }
    // show() would leave a minimized window minimized, hence showNormal() for that case.
    if (isMinimized())
        showNormal();
    else
        show();
    raise();
    activateWindow();
}

void HelpViewer::loadFile(const QString& helpFile) {
    browser_->clearHistory();
    QFile file(helpFile);
    QString html;
    if (file.open(QIODevice::ReadOnly)) {
        const QByteArray bytes = file.readAll();
        // A read that fails midway leaves html empty and falls into the error branch below, so
        // half a page is not shown.
        if (file.error() == QFileDevice::NoError)
            html = decodeHtml(bytes);
    }
    if (file.error() != QFileDevice::NoError) {
        const QString message = QStringLiteral("The help file %1 could not be opened: %2.")
                                    .arg(helpFile, file.errorString());
        browser_->setSearchPaths({});
        // The path and the system's message are escaped because a name holding & or < would
        // otherwise be read as markup.
        browser_->setHtml(QStringLiteral("<p>") + message.toHtmlEscaped() + QStringLiteral("</p>"));
    } else {
        // The file is named .HLP but holds HTML, so it is read here rather than by its name;
        // pictures and other files it names are looked up beside it.
        const QFileInfo info(helpFile);
        browser_->setSearchPaths({info.absolutePath()});
        browser_->setHtml(html);
        // Relative links in the page resolve against this URL, which names the file and not its
        // folder.
        browser_->document()->setBaseUrl(QUrl::fromLocalFile(info.absoluteFilePath()));
    }
    browser_->moveCursor(QTextCursor::Start);
    browser_->verticalScrollBar()->setValue(0);
    browser_->horizontalScrollBar()->setValue(0);
}

void HelpViewer::placeOnScreenOf(QWidget* owner) {
    if (!owner || !owner->screen())
        return;
    const QRect available = owner->screen()->availableGeometry();
    // The size excludes the window frame. For example, 600 by 500 on a free area of 1000 by 800 at
    // the origin is moved to (200, 150).
    QRect frame(QPoint(0, 0), size());
    frame.moveCenter(available.center());
    move(frame.topLeft());
}
