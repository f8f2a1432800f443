/*
 * Weights linearised red, green and blue into a luminance for each colour, then divides the
 * lighter by the darker, so argument order does not matter.
 */
#include "mainwindow/tests/Contrast.h"

#include <QColor>
#include <algorithm>
#include <cmath>

namespace {

double luminance(const QColor& color) {
    auto channel = [](double c) {
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(color.redF()) + 0.7152 * channel(color.greenF()) +
           0.0722 * channel(color.blueF());
}

}  // namespace

double contrast(const QColor& a, const QColor& b) {
    const double la = luminance(a);
    const double lb = luminance(b);
    // Black against white gives 1.05 / 0.05 = 21.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}
