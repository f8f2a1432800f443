/*
 * Helpers that let tests find, click and inspect the help viewer as it appears on screen. The link
 * and anchor checks share one search, which turns matching pieces of text into cursors; cursor
 * rectangles then give positions in the visible area. They expect a viewer that is already shown
 * and loaded.
 */
#include "shell/tests/ShellTestSupport.h"

#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QPointer>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <QtTest>

#include "shell/HelpViewer.h"

HelpViewer* findHelpViewer() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* viewer = qobject_cast<HelpViewer*>(widget))
            return viewer;
    }
    return nullptr;
}

void deleteHelpViewer() {
    // Deleting a null pointer does nothing, so this may be called when no viewer exists.
    delete findHelpViewer();
}

QByteArray shippedHelpFile() {
    QFile file(QFINDTESTDATA("../../resources/help/vantry.html"));
    // An empty result means the file could not be opened or has no content.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

namespace {

// Cursors inside every text fragment that satisfies the test, in document order.
template <typename Test>
QList<QTextCursor> findFragments(QTextDocument* document, Test test) {
    QList<QTextCursor> found;
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (fragment.isValid() && test(fragment.charFormat())) {
                QTextCursor cursor(document);
                // The middle of the fragment is used so that a click lands within the text and not
                // on its edge: position 10 with length 6 gives 13.
                cursor.setPosition(fragment.position() + fragment.length() / 2);
                found.append(cursor);
            }
        }
    }
    return found;
}

}  // namespace

bool clickLink(HelpViewer* viewer, const QString& href) {
    QTextBrowser* browser = viewer->browser();
    const auto links = findFragments(browser->document(), [&](const QTextCharFormat& format) {
        return format.isAnchor() && format.anchorHref() == href;
    });
    for (const QTextCursor& cursor : links) {
        const QPoint inViewport = browser->cursorRect(cursor).center();
        // A link may occur several times, so those scrolled out of view are passed over until one
        // can be clicked.
        if (!browser->viewport()->rect().contains(inViewport))
            continue;
        const QPoint inWindow = browser->viewport()->mapTo(viewer, inViewport);
        QTest::mouseClick(viewer->windowHandle(), Qt::LeftButton, {}, inWindow);
        // True means that the click was sent, not that the viewer followed the link.
        return true;
    }
    return false;
}

QString topLineText(HelpViewer* viewer) {
    QTextBrowser* browser = viewer->browser();
    return browser->cursorForPosition(QPoint(4, 4)).block().text();
}

bool scrolledToAnchor(HelpViewer* viewer, const QString& name) {
    QTextBrowser* browser = viewer->browser();
    const auto targets = findFragments(browser->document(), [&](const QTextCharFormat& format) {
        return format.anchorNames().contains(name);
    });
    // A missing anchor, or one spread over several fragments, has no single position to check and
    // gives false.
    if (targets.size() != 1)
        return false;
    const int top = browser->cursorRect(targets.front()).top();
    const QScrollBar* bar = browser->verticalScrollBar();
    // The margin is 8 pixels: with a maximum of 500, a value of 492 counts as the end. A page that
    // fits without scrolling has a maximum of 0 and counts too.
    const bool atEnd = bar->value() >= bar->maximum() - 8;
    return (top >= 0 && top <= 8) || (atEnd && top >= 0 && top < browser->viewport()->height());
}
