/*
 * Repairs a library in a fixed order: lock it, back it up, repair, remove temporary data, compact,
 * put the result in place and release. RepairJob carries the state between these steps, and an
 * exception from one skips the rest and goes to runReporting. The outcome is printed after the
 * release.
 */
#include <iostream>

#include "cli/CommandSupport.h"
#include "cli/Commands.h"
#include "library/Error.h"
#include "library/RepairJob.h"

using namespace vantry;

int runRepairCommand(const std::vector<std::string>& args) {
    const auto arguments = cli::Arguments::split(args, {});
    if (!arguments.options.empty()) {
        return cli::usageError("repair", "unknown option " + arguments.options.front());
    }
    if (arguments.values.size() != 1)
        return cli::usageError("repair", "give one library PATH");
    const std::string path = arguments.values.front();
    return cli::runReporting("repair", [&]() -> int {
        RepairJob job(path);
        try {
            job.lockExclusive();
        } catch (const Error& error) {
            // Only the in-use error gets a clearer text, with its number kept; others pass on
            // unchanged.
            if (error.number() != Error::InUse)
                throw;
            throw Error(error.number(), "the library " + path +
                                            " is open in another program; close it and try again");
        }
        cli::printNotices("repair", job.notices());
        // std::endl flushes, so each step is announced before its work starts, even when output is
        // piped.
        std::cout << "Backing up " << path << " to " << job.backupPath() << std::endl;
        job.backup();
        std::cout << "Checking and repairing " << path << std::endl;
        const RepairReport report = job.repair();
        job.removeTemporary();
        std::cout << "Compacting " << path << std::endl;
        job.compact();
        job.replace();
        job.release();
        // A recovered library also returns 0; the damage is told in the text alone.
        if (!report.damaged) {
            std::cout << "The library was sound: " << report.routines << " routines and "
                      << report.categories << " categories." << std::endl;
            return 0;
        }
        std::cout << "The library was damaged; recovered " << report.routines << " routines and "
                  << report.categories << " categories." << std::endl;
        if (!report.complete) {
            std::cout << "Not everything could be read";
            // The counts are lower bounds, so with both at 0 the sentence ends without figures.
            // With 3 and 0 both are printed.
            if (report.routinesLost + report.categoriesLost > 0) {
                std::cout << " (at least " << report.routinesLost << " routines and "
                          << report.categoriesLost << " categories are lost)";
            }
            std::cout << "." << std::endl;
        }
        std::cout << "The damaged original is kept as " << report.damagedCopy << std::endl;
        return 0;
    });
}
