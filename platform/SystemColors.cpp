/*
 * Reads the application palette afresh on each call unless a test colour is set, so a changed
 * theme shows from the next call on.
 */
#include "platform/SystemColors.h"

#include <QGuiApplication>
#include <QPalette>

namespace {

std::optional<QColor>& captionOverride() {
    static std::optional<QColor> color;
    return color;
}

}  // namespace

QColor activeCaptionColor() {
    if (captionOverride())
        return *captionOverride();
    return QGuiApplication::palette().color(QPalette::Active, QPalette::Highlight);
}

void setActiveCaptionColorForTesting(std::optional<QColor> color) {
    captionOverride() = color;
}
