#pragma once

class QColor;

// The contrast ratio of two colours as the WCAG defines it (1 to 21), worked out here on its own
// so that a fault in the program's colour choice cannot hide in the check.
double contrast(const QColor& a, const QColor& b);
