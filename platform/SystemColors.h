#pragma once

#include <QColor>
#include <optional>

// The colour of the active window's caption bar: the palette's active highlight colour.
QColor activeCaptionColor();

// While set, activeCaptionColor() returns this colour; std::nullopt restores the real one.
void setActiveCaptionColorForTesting(std::optional<QColor> color);
