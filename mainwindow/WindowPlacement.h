#pragma once

#include <QList>
#include <QRect>

class QWidget;

// Where a top-level window of this frame size opens on a screen: centred on the screen when it
// fits the screen's available area, otherwise at the available area's top left, so that its
// title bar and menu bar can always be reached (a high scale factor on a small screen).
QPoint placeOnScreen(const QSize& frameSize, const QRect& screenGeometry, const QRect& availableArea);

// Moves the window to that place on the primary screen.
void placeWindow(QWidget* window);

// Whether a window kept at place (its client area) still lies on the screens whose available
// areas are given: the middle of its top edge is on one of them, and at least half of it is on
// them, so its title bar can be reached and most of it seen.
bool placeIsOnScreen(const QRect& place, const QList<QRect>& availableAreas);
