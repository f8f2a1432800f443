/*
 * Prints one routine of a library to standard output, either a single text column as raw bytes or
 * the whole row as one JSON object. The arguments are checked in full first, so a mistake on the
 * command line returns through usageError before the library is opened. The database work then
 * runs in a lambda handed to runReporting, which gathers the output in one string and writes it
 * with a single call.
 */
#include <cstdio>

#include "cli/CommandSupport.h"
#include "cli/Commands.h"
#include "formats/JsonText.h"
#include "library/Database.h"
#include "library/RoutineLanguage.h"
#include "library/Statement.h"
#include "library/Value.h"

using namespace vantry;
using namespace vantry::cli;

int runShowCommand(const std::vector<std::string>& args) {
    const Arguments arguments = Arguments::split(args, {});
    enum class Part { Code, Description, Json };
    std::optional<Part> part;
    for (const std::string& option : arguments.options) {
        std::optional<Part> asked;
        if (option == "--code") {
            asked = Part::Code;
        } else if (option == "--description") {
            asked = Part::Description;
        } else if (option == "--json") {
            asked = Part::Json;
        } else {
            return usageError("show", "unknown option " + option);
        }
        // Repeating an option is accepted and mixing two is not: "--code --code" passes, "--code
        // --json" is refused.
        if (part && *part != *asked)
            return usageError("show", "give only one of --code, --description and --json");
        part = asked;
    }
    if (arguments.values.size() != 2)
        return usageError("show", "give the library and the routine's counter");
    const std::string& library = arguments.values[0];
    const std::optional<long long> counter = parseCounter(arguments.values[1]);
    if (!counter) {
        return usageError("show",
                          "the counter must be a whole number, as \"list\" prints it, not \"" +
                              arguments.values[1] + "\"");
    }
    return runReporting("show", [&] {
        const auto db = openToRead(library);
        Statement select(db->handle(),
                         "SELECT Category, Routine, Description, Snippet FROM Routine "
                         "WHERE Counter = ?1");
        select.bind(1, *counter);
        if (!select.step()) {
            return nothingFound("show", "there is no routine with the counter " +
                                            std::to_string(*counter) + " in " + library + ".");
        }
        std::string out;
        // With no option given, part is still empty and the code is printed.
        switch (part.value_or(Part::Code)) {
            case Part::Code:
                // Columns count from 0 in the order of the SELECT, so 3 is Snippet; the bound
                // parameter above counts from 1.
                out = select.columnText(3).textOrEmpty();
                break;
            case Part::Description:
                out = select.columnText(2).textOrEmpty();
                break;
            case Part::Json:
                out = "{\"counter\": " + std::to_string(*counter) + ", \"category\": ";
                // The JSON branch hands over the Value itself instead of textOrEmpty, which would
                // make NULL and an empty text look the same.
                formats::appendJsonText(out, select.columnText(0));
                out += ", \"name\": ";
                formats::appendJsonText(out, select.columnText(1));
                out += ", \"description\": ";
                formats::appendJsonText(out, select.columnText(2));
                out += ", \"code\": ";
                formats::appendJsonText(out, select.columnText(3));
                out += ", \"language\": ";
                formats::appendJsonString(out, routineLanguage(db->handle(), *counter));
                out += "}\n";
                break;
        }
        select.reset();
        // The length is passed explicitly because a stored text may hold NUL bytes, at which a
        // "%s" format would stop.
        std::fwrite(out.data(), 1, out.size(), stdout);
        finishOutput();
        return 0;
    });
}
