#include "mainwindow/WindowPlacement.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

QPoint placeOnScreen(const QSize& frameSize, const QRect& screenGeometry, const QRect& availableArea) {
    if (frameSize.width() > availableArea.width() || frameSize.height() > availableArea.height())
        return availableArea.topLeft();
    return {screenGeometry.x() + (screenGeometry.width() - frameSize.width()) / 2,
            screenGeometry.y() + (screenGeometry.height() - frameSize.height()) / 2};
}

void placeWindow(QWidget* window) {
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    window->move(placeOnScreen(window->frameGeometry().size(), screen->geometry(),
                               screen->availableGeometry()));
}
