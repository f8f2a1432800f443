/*
 * Converts lengths in twips to pixels of the primary screen, with separate DPI values across and
 * down.
 */
#include "platform/Twips.h"

#include <QGuiApplication>
#include <QScreen>
#include <cmath>

namespace {

constexpr qreal kTwipsPerInch = 1440.0;
constexpr qreal kFallbackDpi = 96.0;

QScreen* primaryScreen() {
    // The cast gives null without a GUI application, so the fallback DPI serves there too.
    return qobject_cast<QGuiApplication*>(QCoreApplication::instance())
               ? QGuiApplication::primaryScreen()
               : nullptr;
}

}  // namespace

int twipsToPixels(int twips, qreal logicalDpi) {
    // At 96 DPI a pixel is 15 twips, so 100 twips (6.67) give 7.
    return static_cast<int>(std::lround(twips * logicalDpi / kTwipsPerInch));
}

int twipsX(int twips) {
    QScreen* screen = primaryScreen();
    return twipsToPixels(twips, screen ? screen->logicalDotsPerInchX() : kFallbackDpi);
}

int twipsY(int twips) {
    QScreen* screen = primaryScreen();
    return twipsToPixels(twips, screen ? screen->logicalDotsPerInchY() : kFallbackDpi);
}

QRect twipsRect(int left, int top, int width, int height) {
    // Each value is rounded alone: at 96 DPI, left 8 and width 8 end at pixel 2, though twipsX(16)
    // is 1.
    return QRect(twipsX(left), twipsY(top), twipsX(width), twipsY(height));
}
