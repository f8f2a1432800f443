/*
 * Synchronises a library with a repository and prints the outcome, the open notices first and the
 * lines of the report after them. One or two values are accepted and no options at all.
 */
#include <cstdio>
#include <string>
#include <vector>

#include "cli/CommandSupport.h"
#include "cli/Commands.h"
#include "sync/ReportText.h"
#include "sync/Synchronise.h"

using namespace vantry;
using namespace vantry::cli;

int runSyncCommand(const std::vector<std::string>& args) {
    const Arguments arguments = Arguments::split(args, {});
    if (!arguments.options.empty())
        return usageError("sync", "unknown option " + arguments.options[0]);
    if (arguments.values.empty() || arguments.values.size() > 2)
        return usageError("sync", "give the library and the repository");
    const std::string& library = arguments.values[0];
    // An absent repository travels on as nullopt, not as an empty string, so synchronise can tell
    // "not given" from a given text.
    const std::optional<std::string> repository =
        arguments.values.size() == 2 ? std::optional(arguments.values[1]) : std::nullopt;
    return runReporting("sync", [&] {
        const sync::SyncReport report = sync::synchronise(library, repository);
        printNotices("sync", report.openNotices);
        for (const std::string& line : sync::reportLines(report, library))
            std::printf("%s\n", line.c_str());
        return 0;
    });
}
