#include <cstdio>
#include <string>
#include <vector>

#include "CommandSupport.h"
#include "Commands.h"
#include "Synchronise.h"

using namespace vantry;
using namespace vantry::cli;

namespace {

// "2 routines added, 1 changed" from the counts that are not zero.
std::string changes(const std::vector<std::pair<size_t, const char*>>& counts, const char* one,
                    const char* many) {
    std::string text;
    for (const auto& [n, what] : counts) {
        if (!n)
            continue;
        text += text.empty() ? std::to_string(n) + " " + (n == 1 ? one : many) + " " + what
                             : ", " + std::to_string(n) + " " + what;
    }
    return text;
}

std::string joined(const std::string& a, const std::string& b) {
    return a.empty() ? b : b.empty() ? a : a + "; " + b;
}

}  // namespace

int runSyncCommand(const std::vector<std::string>& args) {
    const Arguments arguments = Arguments::split(args, {});
    if (!arguments.options.empty())
        return usageError("sync", "unknown option " + arguments.options[0]);
    if (arguments.values.empty() || arguments.values.size() > 2)
        return usageError("sync", "give the library and the repository");
    const std::string& library = arguments.values[0];
    const std::optional<std::string> repository =
        arguments.values.size() == 2 ? std::optional(arguments.values[1]) : std::nullopt;
    return runReporting("sync", [&] {
        const sync::SyncReport r = sync::synchronise(library, repository);
        printNotices("sync", r.openNotices);
        const std::string here = joined(
            changes({{r.routinesAdded, "added"}, {r.routinesChanged, "changed"}, {r.routinesDeleted, "deleted"}},
                    "routine", "routines"),
            changes({{r.categoriesAdded, "added"}, {r.categoriesChanged, "changed"},
                     {r.categoriesDeleted, "deleted"}},
                    "category", "categories"));
        const std::string there = joined(
            changes({{r.routinesSent, "sent"}, {r.routinesRemovedThere, "removed"}}, "routine", "routines"),
            changes({{r.categoriesSent, "sent"}, {r.categoriesRemovedThere, "removed"}}, "category",
                    "categories"));
        std::printf("Synchronised %s with %s.\n", library.c_str(), r.repository.c_str());
        if (here.empty() && there.empty()) {
            std::printf("Both were the same already.\n");
        } else {
            std::printf("This library: %s.\n", here.empty() ? "no change" : here.c_str());
            std::printf("The repository: %s.\n", there.empty() ? "no change" : there.c_str());
        }
        for (const std::string& conflict : r.conflicts) std::printf("%s\n", conflict.c_str());
        for (const std::string& note : r.notes) std::printf("%s\n", note.c_str());
        return 0;
    });
}
