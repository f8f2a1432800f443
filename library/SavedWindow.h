#pragma once

#include <optional>

struct sqlite3;

namespace vantry {

// How the main window was left, kept for the next start in the library's table "VantryWindow",
// one row a value:
//
//   Name   what the value is: "X", "Y", "Width", "Height" (the window's place and size when it
//          is not maximised), "Maximised" (0 or 1), "Split" (the tree's width beside the
//          panes), "DescriptionZoom" and "CodeZoom" (percent)
//   Value  a whole number
//
// A library may come from anywhere, so what is read is only a wish the window checks against
// its screens: a row of another name, a name given twice, a value that is no integer or lies
// beyond its limits, and a table of another shape are all left out. The table is WITHOUT ROWID,
// as the language table is, so the repair's page reader never takes its rows for categories.
struct SavedWindow {
    std::optional<int> x, y, width, height;
    std::optional<bool> maximised;
    std::optional<int> split;
    std::optional<int> descriptionZoom, codeZoom;

    bool operator==(const SavedWindow&) const = default;
};

// The limits a value read must lie within.
constexpr int kSavedPlaceLimit = 100000;  // |X|, |Y|, Width, Height and Split at most this
constexpr int kSavedZoomLimit = 1000;

// What the table holds; nothing when the library has none, or when it cannot be read.
SavedWindow readSavedWindow(sqlite3* db);

// Replaces what the table holds by window in one transaction of its own, making the table (in
// place of anything else of that name) when the library has none; values left empty are not
// kept. Raises the library's error.
void writeSavedWindow(sqlite3* db, const SavedWindow& window);

}  // namespace vantry
