/*
 * Measures how well two colours read together and adjusts one of them when they don't. Every
 * decision rests on luminance, which contrastRatio turns into a ratio to hold against
 * kReadableContrast. The two search functions mix colours in steps of 2% and stop at the first
 * that passes.
 */
#include "platform/ThemeColours.h"

#include <QPalette>
#include <algorithm>
#include <cmath>

namespace {

// Undoes the sRGB gamma curve for one channel (0 to 1), since luminance is a weighted sum of
// linear light.
double channel(double value) {
    return value <= 0.04045 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
}

double luminance(const QColor& colour) {
    const QColor rgb = colour.toRgb();
    return 0.2126 * channel(rgb.redF()) + 0.7152 * channel(rgb.greenF()) +
           0.0722 * channel(rgb.blueF());
}

// A share of 0 gives from and 1 gives to, channel by channel: 200 towards 100 at 0.25 is 175.
QColor mix(const QColor& from, const QColor& to, double share) {
    const QColor a = from.toRgb();
    const QColor b = to.toRgb();
    auto part = [share](int x, int y) {
        return static_cast<int>(std::lround(x + (y - x) * share));
    };
    return QColor(part(a.red(), b.red()), part(a.green(), b.green()), part(a.blue(), b.blue()));
}

}  // namespace

double contrastRatio(const QColor& a, const QColor& b) {
    const double la = luminance(a);
    const double lb = luminance(b);
    // The larger goes on top, so the order of the arguments doesn't matter; black and white give
    // 1.05 / 0.05 = 21.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

bool isDarkPalette(const QPalette& palette) {
    return luminance(palette.color(QPalette::WindowText)) >
           luminance(palette.color(QPalette::Window));
}

QColor readableOn(const QColor& text, const QColor& base) {
    if (contrastRatio(text, base) >= kReadableContrast)
        return text;
    const QColor black(Qt::black);
    const QColor white(Qt::white);
    // Even on the base that suits both worst, each has a contrast of about 4.58, so the better one
    // passes 4.5.
    return contrastRatio(black, base) >= contrastRatio(white, base) ? black : white;
}

QColor readableBehind(const QColor& text, const QColor& base) {
    const QColor away = luminance(text) > 0.5 ? QColor(Qt::black) : QColor(Qt::white);
    for (double share = 0; share < 1; share += 0.02) {
        const QColor moved = mix(base, away, share);
        // At share 0 the caller's own colour is returned, not the copy mix has rounded to 8-bit
        // RGB.
        if (contrastRatio(text, moved) >= kReadableContrast)
            return share == 0 ? base : moved;
    }
    return away;
}

QColor secondaryText(const QColor& text, const QColor& base) {
    const QColor main = readableOn(text, base);
    // Black on white starts at grey 128 (contrast 3.95), then tries 122 (4.29) and settles on 117
    // (4.6).
    for (double share = 0.5; share > 0; share -= 0.02) {
        const QColor dimmed = mix(main, base, share);
        if (contrastRatio(dimmed, base) >= kReadableContrast)
            return dimmed;
    }
    return main;
}

ViewColours descriptionViewColours(const QPalette& palette) {
    if (!isDarkPalette(palette))
        return {QColor(0xC0, 0xC0, 0xC0), QColor(Qt::black)};
    const QColor face = palette.color(QPalette::Active, QPalette::Button);
    return {face, readableOn(palette.color(QPalette::Active, QPalette::ButtonText), face)};
}
