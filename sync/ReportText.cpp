/*
 * Turns the counts of a synchronisation into sentences for the user. reportLines() builds one
 * phrase for the library and one for the repository, each from a routine part and a category part,
 * and an empty phrase means that nothing changed on that side. Conflicts and notes follow
 * unaltered.
 */
#include "sync/ReportText.h"

#include <utility>

namespace vantry::sync {

namespace {

// "2 routines added, 1 changed" from the counts that are not zero.
std::string changes(const std::vector<std::pair<size_t, const char*>>& counts, const char* one,
                    const char* many) {
    std::string text;
    for (const auto& [n, what] : counts) {
        if (!n)
            continue;
        // Only the first count shown carries the noun, in the number that fits that count: 1 added
        // and 3 changed give "1 routine added, 3 changed", while 0 added and 3 changed give "3
        // routines changed".
        text += text.empty() ? std::to_string(n) + " " + (n == 1 ? one : many) + " " + what
                             : ", " + std::to_string(n) + " " + what;
    }
    return text;
}

std::string joined(const std::string& a, const std::string& b) {
    // The separator appears only between two parts that both have text, so an empty result still
    // means no change.
    return a.empty() ? b : b.empty() ? a : a + "; " + b;
}

}  // namespace

std::vector<std::string> reportLines(const SyncReport& r, const std::string& library) {
    const std::string here = joined(changes({{r.routinesAdded, "added"},
                                             {r.routinesChanged, "changed"},
                                             {r.routinesDeleted, "deleted"}},
                                            "routine", "routines"),
                                    changes({{r.categoriesAdded, "added"},
                                             {r.categoriesChanged, "changed"},
                                             {r.categoriesDeleted, "deleted"}},
                                            "category", "categories"));
    const std::string there =
        joined(changes({{r.routinesSent, "sent"}, {r.routinesRemovedThere, "removed"}}, "routine",
                       "routines"),
               changes({{r.categoriesSent, "sent"}, {r.categoriesRemovedThere, "removed"}},
                       "category", "categories"));
    std::vector<std::string> lines{"Synchronised " + library + " with " + r.repository + "."};
    if (here.empty() && there.empty()) {
        lines.push_back("Both were the same already.");
    } else {
        lines.push_back("This library: " + (here.empty() ? std::string("no change") : here) + ".");
        lines.push_back("The repository: " + (there.empty() ? std::string("no change") : there) +
                        ".");
    }
    // Added in both cases, so a conflict or note is shown even when no count changed.
    lines.insert(lines.end(), r.conflicts.begin(), r.conflicts.end());
    lines.insert(lines.end(), r.notes.begin(), r.notes.end());
    return lines;
}

}  // namespace vantry::sync
