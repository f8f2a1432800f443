#pragma once

#include <string>
#include <vector>

#include "bench/BenchRow.h"

struct BenchSettings {
    std::string dataFolder;
    int repeats = 7;  // timed runs per figure; fewer for the largest libraries
};

// The real vantry executable started as a child process on the library, from process start
// to the tree painted (the splash's fixed wait taken out), warm and cold, beside a minimal
// program doing the same; its peak memory then; and its exit.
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
// vantry --pick started as a child process on a library with a built word index, a word typed
// when its window is painted, until its first results are painted, beside a minimal program
// running the bare query of the same first results.
std::vector<BenchRow> pickRows(const BenchSettings& settings, const std::string& programFolder,
                               long long routines);
// vantry-library sync on the library and a bare repository, end to end as the command runs,
// beside git itself on the library's Markdown export: the first synchronisation both ways, one
// with nothing changed, and one with a routine changed on each side.
std::vector<BenchRow> syncRows(const BenchSettings& settings, const std::string& programFolder,
                               long long routines);
// Opening a category of 100,000 routines in a fresh window until its first routines are
// painted, beside one query of a batch given to a bare tree.
std::vector<BenchRow> expandRows(const BenchSettings& settings);
// The longest event-loop stalls while a huge routine is shown and while typing in a huge editor.
std::vector<BenchRow> responsivenessRows(const BenchSettings& settings);
// Editing a routine of one 20 MB line: the longest event-loop stalls from Ctrl+E until the
// editors hold it and while typing into it, and the peak memory of showing and editing it
// beside the text's own size.
std::vector<BenchRow> largeRoutineRows(const BenchSettings& settings);

// The longest event-loop stalls while a routine of 1 MB of each of a few languages is shown and
// coloured, and while typing in a 100,000-line routine of one, beside the same texts plain.
std::vector<BenchRow> languageRows(const BenchSettings& settings);

// The longest event-loop stall while the main window's size is dragged from its designed size to
// 1920 x 1080 with a 10 MB routine shown, beside a bare window with a plain text box.
std::vector<BenchRow> resizeRows(const BenchSettings& settings);
