#pragma once

#include <memory>
#include <string>
#include <vector>

#include "BenchRow.h"

class QTreeWidget;

struct BenchSettings {
    std::string dataFolder;
    int repeats = 7;  // timed runs per figure; fewer for the largest libraries
};

// Wall time of a real main window's load (OpenTables and LoadTreeView) beside one ordered
// SQLite pass filling a bare tree, and the peak memory of a child process doing only either.
std::vector<BenchRow> openRows(const BenchSettings& settings, const std::string& programFolder,
                               long long routines);
// ShowSelectedRoutine on nodes spread through the tree beside one point query and two panes set.
std::vector<BenchRow> showRows(const BenchSettings& settings, const std::string& programFolder,
                               long long routines);
// Saving a new routine and an edit through the window beside the same SQL in one transaction.
std::vector<BenchRow> saveRows(const BenchSettings& settings, const std::string& programFolder,
                               long long routines);
// The repair's file steps without their pauses beside a plain copy and a bare VACUUM INTO.
std::vector<BenchRow> repairRows(const BenchSettings& settings, const std::string& programFolder,
                                 long long routines);
// Building the search index from the find window (the longest event-loop stall meanwhile), and
// a search as the window's worker runs it beside the bare FTS5 query of the same words.
std::vector<BenchRow> findRows(const BenchSettings& settings, const std::string& programFolder,
                               long long routines);
// The longest event-loop stalls while a huge routine is shown and while typing in a huge editor.
std::vector<BenchRow> responsivenessRows(const BenchSettings& settings);

// The raw limit of the load: the tree every routine and category goes into.
std::unique_ptr<QTreeWidget> rawOpen(const std::string& libraryPath);

// The child processes for the memory figures: "open" loads a main window, "raw-open" fills
// a bare tree. Prints the peak resident memory in kilobytes.
int childMain(int argc, char** argv);
