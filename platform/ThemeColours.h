#pragma once

#include <QColor>

class QPalette;

// Colours the windows choose for themselves, so that what they draw reads in light and dark
// themes alike: text keeps a contrast of at least 4.5:1 on what it is drawn on.

constexpr double kReadableContrast = 4.5;

// The contrast ratio of two colours (1 to 21), from their relative luminance.
double contrastRatio(const QColor& a, const QColor& b);

// Whether the palette is a dark theme's: its window text is lighter than its window.
bool isDarkPalette(const QPalette& palette);

// text when it reads on base; otherwise black or white, whichever reads better.
QColor readableOn(const QColor& text, const QColor& base);

// base when text reads on it; otherwise base made darker (or lighter, for dark text) in small
// steps until text reads on it: a system colour drawn behind fixed text.
QColor readableBehind(const QColor& text, const QColor& base);

// A dimmer text than text on base, for what stands beside the main text (a category beside a
// routine's name): halfway to base, or as much nearer to text as keeps it readable.
QColor secondaryText(const QColor& text, const QColor& base);

// The description view's background and text: light grey with black text in a light theme, as
// the window was designed; in a dark theme the theme's own button face, its mid-tone, with its
// button text (black or white when that would not read).
struct ViewColours {
    QColor base;
    QColor text;
};
ViewColours descriptionViewColours(const QPalette& palette);
