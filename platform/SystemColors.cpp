/*
 * Answers with the colour held in one shared override while it is set, and otherwise asks the
 * platform afresh at each call, so no earlier colour is kept.
 */
#include "SystemColors.h"

#include <QGuiApplication>
#include <QPalette>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace {

std::optional<QColor>& captionOverride() {
    static std::optional<QColor> color;
    return color;
}

}  // namespace

QColor activeCaptionColor() {
    if (captionOverride())
        return *captionOverride();
#ifdef Q_OS_WIN
    const COLORREF color = GetSysColor(COLOR_ACTIVECAPTION);
    return QColor(GetRValue(color), GetGValue(color), GetBValue(color));
#else
    return QGuiApplication::palette().color(QPalette::Active, QPalette::Highlight);
#endif
}

void setActiveCaptionColorForTesting(std::optional<QColor> color) {
    captionOverride() = color;
}
