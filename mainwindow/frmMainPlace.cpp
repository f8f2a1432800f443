#include <QGuiApplication>
#include <QScreen>

#include "mainwindow/TextPane.h"
#include "mainwindow/frmMain.h"
#include "platform/WindowPlacement.h"

// The window kept as the user left it, from one start to the next. What the library holds is
// only a wish: a size is fitted to the screen, a place off every screen is not used, a zoom
// that is no level is left out, a split is kept within what each side needs.

namespace {

QList<QRect> availableAreas() {
    QList<QRect> areas;
    for (const QScreen* screen : QGuiApplication::screens()) areas << screen->availableGeometry();
    return areas;
}

}  // namespace

void frmMain::restoreWindow(const vantry::SavedWindow& saved) {
    const std::pair<const std::optional<int>&, int> zooms[] = {{saved.descriptionZoom, 0},
                                                               {saved.codeZoom, 1}};
    for (const auto& [zoom, pane] : zooms) {
        if (zoom && TextPane::isZoomLevel(*zoom)) {
            txtCodeWindow[pane]->setZoom(*zoom);
            txtCodeWindow[pane + 2]->setZoom(*zoom);
        }
    }
    if (saved.width && saved.height) {
        QRect place(saved.x.value_or(0), saved.y.value_or(0), *saved.width, *saved.height);
        const bool placed = saved.x && saved.y && placeIsOnScreen(place, availableAreas());
        QScreen* screen = placed
                              ? QGuiApplication::screenAt(QPoint(place.center().x(), place.top()))
                              : QGuiApplication::primaryScreen();
        if (screen)
            place.setSize(place.size().boundedTo(screen->availableGeometry().size()));
        place.setSize(place.size().expandedTo(minimumSizeHint()));
        if (placed) {
            setGeometry(place);
        } else {
            resize(place.size());
            placeWindow(this);
        }
    }
    if (saved.maximised.value_or(false))
        setWindowState(windowState() | Qt::WindowMaximized);
    // The split keeps both sides at their minimum widths whatever width it is asked for.
    if (saved.split && *saved.split > 0)
        setSplitPosition(*saved.split);
}

vantry::SavedWindow frmMain::windowToKeep() const {
    vantry::SavedWindow kept;
    // A maximised window keeps the place and size it goes back to.
    const QRect normal = isMaximized() || isFullScreen() ? normalGeometry() : geometry();
    if (normal.isValid()) {
        kept.x = normal.x();
        kept.y = normal.y();
        kept.width = normal.width();
        kept.height = normal.height();
    }
    kept.maximised = isMaximized();
    kept.split = splitPosition();
    kept.descriptionZoom = txtCodeWindow[0]->zoom();
    kept.codeZoom = txtCodeWindow[1]->zoom();
    return kept;
}
