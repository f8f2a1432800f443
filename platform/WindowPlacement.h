#pragma once

#include <QList>
#include <QRect>

class QWidget;

// Where a top-level window of this frame size opens on a screen: centred on the screen when it
// fits the screen's available area, otherwise at the available area's top left, so that its
// title bar and menu bar can always be reached (a high scale factor on a small screen).
QPoint placeOnScreen(const QSize& frameSize, const QRect& screenGeometry,
                     const QRect& availableArea);

// The size a window wanting this size opens at: the wanted size where it fits the available area
// with its frame (frameExtra: the frame's width and height beyond the window's own), else as
// much of it as fits.
QSize sizeOnScreen(const QSize& wanted, const QSize& frameExtra, const QRect& availableArea);

// Moves the window to that place on the primary screen.
void placeWindow(QWidget* window);

// Whether a window kept at place (its client area) still lies on the screens whose available
// areas are given: the middle of its top edge is on one of them, and at least half of it is on
// them, so its title bar can be reached and most of it seen.
bool placeIsOnScreen(const QRect& place, const QList<QRect>& availableAreas);

// Where a window of this frame size goes over its owner: centred on the owner's frame, then
// moved (and, if it is larger, made smaller) so that it lies inside the available area.
QRect placeOverOwner(const QSize& frameSize, const QRect& ownerFrame, const QRect& availableArea);

// Moves (and if need be shrinks) the window to that place over its owner, on the owner's screen;
// with no owner, centred on the primary screen's available area.
void centreOnOwner(QWidget* window, const QWidget* owner);
