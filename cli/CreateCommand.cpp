/*
 * Makes a new library file, empty or filled with the sample routines. The command line is checked
 * in full before the file is begun, and the result is announced after the commit.
 */
#include <cstdio>

#include "cli/CommandSupport.h"
#include "cli/Commands.h"
#include "library/NewLibraryFile.h"
#include "sample/SampleLibrary.h"

using namespace vantry;
using namespace vantry::cli;
using namespace vantry::sample;

int runCreateCommand(const std::vector<std::string>& args) {
    const Arguments arguments = Arguments::split(args, {});
    bool sample = false;
    for (const std::string& option : arguments.options) {
        if (option != "--sample")
            return usageError("create", "unknown option " + option);
        sample = true;
    }
    if (arguments.values.size() != 1) {
        return usageError("create", "give the path of the new library, and nothing else");
    }
    const std::string& path = arguments.values[0];
    return runReporting("create", [&] {
        NewLibraryFile file(path);
        if (sample)
            FillSampleLibrary(file.handle());
        // Filling comes first, so an exception from it leaves before the commit and before any
        // message of success. The status is then runReporting's kExitFailure.
        file.commit();
        if (sample) {
            std::printf("Created the library %s with %zu sample categories and %zu routines.\n",
                        path.c_str(), sampleCategories().size(), sampleRoutines().size());
        } else {
            std::printf("Created the empty library %s.\n", path.c_str());
        }
        return 0;
    });
}
