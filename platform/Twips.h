#pragma once

#include <QRect>
#include <QtGlobal>

// Pixels for a length in twips (1/1440 inch) at the given logical DPI, rounded to nearest.
int twipsToPixels(int twips, qreal logicalDpi);

// The same at the primary screen's logical DPI (96 when there is no screen).
int twipsX(int twips);
int twipsY(int twips);

// A rectangle given in twips, in pixels of the primary screen.
QRect twipsRect(int left, int top, int width, int height);
