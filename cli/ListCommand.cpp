/*
 * Prints the routines of a library, or of one category, as tab-separated lines or as one JSON
 * object per line. Rows are written as the query delivers them, so the listing is never held in
 * memory as a whole. When no row came, a second query may be needed to tell an empty category from
 * one that does not exist.
 */
#include <cstdio>
#include <optional>

#include "cli/CommandSupport.h"
#include "cli/Commands.h"
#include "formats/JsonText.h"
#include "library/Database.h"
#include "library/Statement.h"

using namespace vantry;
using namespace vantry::cli;

namespace {

// The tree's order: categories, then names, letters folded, ties by counter.
const char* const kAll =
    "SELECT Counter, Category, Routine FROM Routine "
    "ORDER BY Category COLLATE NOCASE, Routine COLLATE NOCASE, Counter";
// NOCASE makes "parsing" find "Parsing" too; it folds ASCII letters only, so "É" and "é" remain
// different. All rows found have equal categories under this collation, which leaves name and
// counter to settle the order.
const char* const kOfCategory =
    "SELECT Counter, Category, Routine FROM Routine WHERE Category = ?1 COLLATE NOCASE "
    "ORDER BY Category COLLATE NOCASE, Routine COLLATE NOCASE, Counter";

// Compares names with the same collation as the listing, so both agree on which category is meant.
bool categoryExists(Database& db, const std::string& name) {
    Statement find(db.handle(),
                   "SELECT 1 FROM Category WHERE Category = ?1 COLLATE NOCASE LIMIT 1");
    find.bind(1, name);
    return find.step();
}

}  // namespace

int runListCommand(const std::vector<std::string>& args) {
    const Arguments arguments = Arguments::split(args, {"--category"});
    bool json = false;
    std::optional<std::string> category;
    for (const std::string& option : arguments.options) {
        if (option == "--json") {
            // Under --json a library without routines prints nothing on standard output; the
            // message and the status tell of it.
            json = true;
        } else if (option.rfind("--category=", 0) == 0 && !category) {
            // A second "--category=" fails the test for an unset category and falls through to the
            // branch that refuses it.
            category = option.substr(11);
        } else if (option == "--category") {
            // The bare form remains only when it was the last word, because split joins it to a
            // following one.
            return usageError("list", "--category needs the name of a category");
        } else if (option.rfind("--category=", 0) == 0) {
            return usageError("list", "give only one category");
        } else {
            return usageError("list", "unknown option " + option);
        }
    }
    if (arguments.values.size() != 1)
        return usageError("list", "give the library");
    const std::string& library = arguments.values[0];
    return runReporting("list", [&] {
        const auto db = openToRead(library);
        Statement select(db->handle(), category ? kOfCategory : kAll);
        if (category)
            select.bind(1, *category);
        // One buffer serves all rows; it is cleared for each and keeps its storage.
        std::string line;
        size_t listed = 0;
        while (select.step()) {
            line.clear();
            const long long counter = select.columnInt64(0);
            if (json) {
                line += "{\"counter\": " + std::to_string(counter) + ", \"category\": ";
                formats::appendJsonText(line, select.columnText(1));
                line += ", \"name\": ";
                formats::appendJsonText(line, select.columnText(2));
                line += "}\n";
            } else {
                line += std::to_string(counter);
                line += '\t';
                line += oneLineField(select.columnText(1).textOrEmpty());
                line += '\t';
                line += oneLineField(select.columnText(2).textOrEmpty());
                line += '\n';
            }
            std::fwrite(line.data(), 1, line.size(), stdout);
            ++listed;
        }
        // Ends the read before the database may be asked about the category.
        select.reset();
        // Comes before the choice of status, so a listing that could not be written ends as a
        // failure and not as 0.
        finishOutput();
        if (listed > 0)
            return 0;
        if (!category)
            return nothingFound("list", "the library " + library + " holds no routines.");
        // Asked only after an empty listing. The listing itself reads the Routine table alone, so
        // it does not depend on a matching Category row.
        if (!categoryExists(*db, *category))
            return nothingFound("list",
                                "there is no category \"" + *category + "\" in " + library + ".");
        return nothingFound("list", "the category \"" + *category + "\" holds no routines.");
    });
}
