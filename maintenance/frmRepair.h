#pragma once

#include <QString>

// The repair window (progress of the backup, repair and compaction of the library).
class frmRepair {
public:
    // Shows the repair window for the library in programFolder (not modal).
    static void start(const QString& programFolder);
};
