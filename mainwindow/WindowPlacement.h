#pragma once

#include <QRect>

class QWidget;

// Where a top-level window of this frame size opens on a screen: centred on the screen when it
// fits the screen's available area, otherwise at the available area's top left, so that its
// title bar and menu bar can always be reached (a high scale factor on a small screen).
QPoint placeOnScreen(const QSize& frameSize, const QRect& screenGeometry, const QRect& availableArea);

// Moves the window to that place on the primary screen.
void placeWindow(QWidget* window);
