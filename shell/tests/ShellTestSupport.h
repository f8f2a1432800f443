#pragma once

#include <QString>
#include <QTimer>
#include <functional>

#include "tests/qt/ModalDriver.h"

class HelpViewer;
class QWidget;

// The help viewer window if one exists.
HelpViewer* findHelpViewer();

// Deletes the help viewer, so the next test starts without one.
void deleteHelpViewer();

// A copy of the help file that ships with the program, for tests that need a real one.
QByteArray shippedHelpFile();

// Clicks the link with this target in the viewer as a user would, through the viewer's
// window, so a window that is blocked by a modal one ignores the click.
// Returns false when no such link is in view.
bool clickLink(HelpViewer* viewer, const QString& href);

// The text of the line shown at the top of the viewer.
QString topLineText(HelpViewer* viewer);

// Whether the viewer is scrolled to the anchor with this name: its line at the top, or the
// view at its end when the anchor is too near the end of the text for that.
bool scrolledToAnchor(HelpViewer* viewer, const QString& name);
