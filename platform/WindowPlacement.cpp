/*
 * Computes where windows open and how large they may be, keeping them within reach on the screen.
 * The geometry is in functions that take plain rectangles and need no window or screen;
 * placeWindow and centreOnOwner feed them live values and apply the result. Frame sizes and client
 * sizes are kept apart throughout: positions are worked out for the frame, while resize takes the
 * size without it.
 */
#include "platform/WindowPlacement.h"

#include <QGuiApplication>
#include <QRegion>
#include <QScreen>
#include <QWidget>
#include <algorithm>

QPoint placeOnScreen(const QSize& frameSize, const QRect& screenGeometry,
                     const QRect& availableArea) {
    if (frameSize.width() > availableArea.width() || frameSize.height() > availableArea.height())
        return availableArea.topLeft();
    // Centred on the whole screen, not the available area: an 800 x 600 frame on 1920 x 1080 goes
    // to (560, 240).
    return {screenGeometry.x() + (screenGeometry.width() - frameSize.width()) / 2,
            screenGeometry.y() + (screenGeometry.height() - frameSize.height()) / 2};
}

QSize sizeOnScreen(const QSize& wanted, const QSize& frameExtra, const QRect& availableArea) {
    // Each dimension is cut on its own: 800 x 900 wanted in a 1000 x 700 area with a 10 x 40 frame
    // gives 800 x 660.
    return wanted.boundedTo(availableArea.size() - frameExtra);
}

void placeWindow(QWidget* window) {
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    window->move(placeOnScreen(window->frameGeometry().size(), screen->geometry(),
                               screen->availableGeometry()));
}

bool placeIsOnScreen(const QRect& place, const QList<QRect>& availableAreas) {
    if (!place.isValid())
        return false;
    QRegion screens;
    for (const QRect& area : availableAreas) screens += area;
    if (!screens.contains(QPoint(place.center().x(), place.top())))
        return false;
    long long seen = 0;
    // A region's rectangles don't overlap, so a part covered by two screens is counted once.
    for (const QRect& part : screens.intersected(place))
        seen += static_cast<long long>(part.width()) * part.height();
    // Doubling the seen part avoids the rounding that halving an odd area would bring.
    return seen * 2 >= static_cast<long long>(place.width()) * place.height();
}

QRect placeOverOwner(const QSize& frameSize, const QRect& ownerFrame, const QRect& availableArea) {
    // The size must be cut first: std::clamp needs its lower bound not above its upper one, which
    // holds only when the size fits the area.
    const QSize size = frameSize.boundedTo(availableArea.size());
    const int x = ownerFrame.x() + (ownerFrame.width() - size.width()) / 2;
    const int y = ownerFrame.y() + (ownerFrame.height() - size.height()) / 2;
    // The far edge is left() + width() because QRect::right() is one pixel less.
    return {std::clamp(x, availableArea.left(),
                       availableArea.left() + availableArea.width() - size.width()),
            std::clamp(y, availableArea.top(),
                       availableArea.top() + availableArea.height() - size.height()),
            size.width(), size.height()};
}

void centreOnOwner(QWidget* window, const QWidget* owner) {
    // The owner may be a widget inside a window; its top-level window is what counts.
    const QWidget* ownerWindow = owner ? owner->window() : nullptr;
    QScreen* screen = ownerWindow ? ownerWindow->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    QSize frameExtra = window->frameGeometry().size() - window->size();
    // A window not shown yet has no frame: it is taken to get one like its owner's.
    if (frameExtra.isNull() && ownerWindow && !window->isVisible())
        frameExtra = ownerWindow->frameGeometry().size() - ownerWindow->size();
    const QRect frame(window->pos(), window->size() + frameExtra);
    // Without an owner the area stands in for the owner's frame, which centres the window on the
    // area.
    const QRect place =
        placeOverOwner(frame.size(), ownerWindow ? ownerWindow->frameGeometry() : area, area);
    // The place includes the frame, so the frame is taken off again for resize.
    if (place.size() != frame.size())
        window->resize(place.size() - frameExtra);
    window->move(place.topLeft());
}
