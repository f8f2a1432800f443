#include "frmRepair.h"

#include <QTimer>

#include "Startup.h"

// Placeholder until the repair window lands: the main window comes straight back.
void frmRepair::start(const QString& programFolder) {
    QTimer::singleShot(0, [programFolder] { LoadMainWindow(programFolder); });
}
