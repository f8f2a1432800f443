/*
 * Works out where a window opens on the primary screen and whether a given place is still visible
 * enough on the screens.
 */
#include "mainwindow/WindowPlacement.h"

#include <QGuiApplication>
#include <QRegion>
#include <QScreen>
#include <QWidget>

QPoint placeOnScreen(const QSize& frameSize, const QRect& screenGeometry, const QRect& availableArea) {
    if (frameSize.width() > availableArea.width() || frameSize.height() > availableArea.height())
        return availableArea.topLeft();
    // An 800x600 frame on a 1920x1080 screen at the origin goes to (560, 240).
    return {screenGeometry.x() + (screenGeometry.width() - frameSize.width()) / 2,
            screenGeometry.y() + (screenGeometry.height() - frameSize.height()) / 2};
}

void placeWindow(QWidget* window) {
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    window->move(placeOnScreen(window->frameGeometry().size(), screen->geometry(),
                               screen->availableGeometry()));
}

bool placeIsOnScreen(const QRect& place, const QList<QRect>& availableAreas) {
    if (!place.isValid())
        return false;
    // Uniting the areas in a region counts overlapping screens once.
    QRegion screens;
    for (const QRect& area : availableAreas) screens += area;
    if (!screens.contains(QPoint(place.center().x(), place.top())))
        return false;
    long long seen = 0;
    for (const QRect& part : screens.intersected(place)) seen += static_cast<long long>(part.width()) * part.height();
    // Exactly half is enough: 400x600 visible of 800x600 passes. The 64-bit products keep large
    // rectangles from overflowing int.
    return seen * 2 >= static_cast<long long>(place.width()) * place.height();
}
