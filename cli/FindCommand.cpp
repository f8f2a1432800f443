/*
 * Searches a library for words, for the routines of a language, or for both, and prints one line
 * for each hit. The language may come from an option or from the words, and the two are reconciled
 * before the library is opened. A search with words first brings the index up to date; a listing
 * by language alone skips that. The search yields counters and excerpts, and the category and name
 * are then read from the Routine table by counter. An empty result is told apart by what was asked
 * for.
 */
#include <unistd.h>

#include <cmath>
#include <cstdio>

#include "cli/CommandSupport.h"
#include "cli/Commands.h"
#include "formats/JsonText.h"
#include "formats/Progress.h"
#include "library/Database.h"
#include "library/Languages.h"
#include "library/SearchIndex.h"
#include "library/Statement.h"

using namespace vantry;
using namespace vantry::cli;

namespace {

constexpr long long kDefaultLimit = 20;
constexpr long long kLargestLimit = 100000;

// The search puts a start and an end character around matches in an excerpt; both are dropped
// here, since neither output form shows them.
std::string withoutMarks(const std::string& marked) {
    std::string plain;
    plain.reserve(marked.size());
    for (char c : marked) {
        if (c != kMatchStart && c != kMatchEnd)
            plain += c;
    }
    return plain;
}

// Brings the index up to date, showing how far it has come when that takes a while.
void prepare(Database& db, SearchIndex& index) {
    if (index.isCurrent())
        return;
    Statement count(db.handle(), "SELECT count(*) FROM Routine");
    const size_t total = count.step() ? static_cast<size_t>(count.columnInt64(0)) : 0;
    // Ends the count's read before the index is updated over the same handle.
    count.reset();
    formats::Progress progress("Building the word index", total);
    size_t shown = 0;
    while (!index.update()) {
        // The index reports a fraction and the display counts routines: at 0.256 of 1000 routines,
        // done is 256, and with 200 already shown the display advances by 56.
        const auto done =
            static_cast<size_t>(std::floor(index.progress() * static_cast<double>(total)));
        // Besides skipping empty steps, this keeps the unsigned subtraction from wrapping if done
        // is ever below shown.
        if (done > shown) {
            progress.advance(done - shown);
            shown = done;
        }
    }
    // The update that finishes the work ends the loop without running its body, so the remainder
    // is added here.
    if (total > shown)
        progress.advance(total - shown);
    progress.finish();
}

// What a message says of the language asked for: "Python routine", or the name as given when
// it is no language this program knows.
std::string routinesOf(const std::string& language, const std::string& named) {
    if (const LanguageInfo* known = languageById(language))
        return std::string(known->name) + " routine";
    return "routine of the language \"" + named + "\" (a language Vantry does not know)";
}

}  // namespace

int runFindCommand(const std::vector<std::string>& args) {
    const Arguments arguments = Arguments::split(args, {"--limit", "--language"});
    bool json = false;
    long long limit = kDefaultLimit;
    std::optional<std::string> language;
    std::string languageNamed;
    for (const std::string& option : arguments.options) {
        if (option == "--json") {
            json = true;
        } else if (option.rfind("--language=", 0) == 0) {
            // The name is kept as typed for messages, while language holds the form that is
            // compared and searched for. A later --language replaces an earlier one.
            languageNamed = option.substr(11);
            if (!languageIdOf(languageNamed))
                return usageError(
                    "find", "--language: \"" + languageNamed + "\" is not the name of a language");
            language = languageAskedFor(languageNamed);
        } else if (option == "--language") {
            return usageError("find", "--language needs the name of a language");
        } else if (option.rfind("--limit=", 0) == 0) {
            const std::optional<long long> n = parseCounter(option.substr(8));
            // Text that is no number, 0 and 100001 are refused alike; 1 and 100000 are both
            // accepted.
            if (!n || *n < 1 || *n > kLargestLimit) {
                return usageError("find", "--limit takes a whole number from 1 to " +
                                              std::to_string(kLargestLimit));
            }
            limit = *n;
        } else if (option == "--limit") {
            return usageError("find", "--limit needs a number");
        } else {
            return usageError("find", "unknown option " + option);
        }
    }
    // With --language the library alone is enough. Without it a second word is needed, and
    // "lang:NAME" counts as that word because it is taken out only later.
    if (arguments.values.empty() || (arguments.values.size() < 2 && !language))
        return usageError("find", "give the library and the words to find");
    const std::string& library = arguments.values[0];
    std::string given;
    for (size_t i = 1; i < arguments.values.size(); ++i) {
        if (i > 1)
            given += ' ';
        given += arguments.values[i];
    }
    // "lang:NAME" among the words does what --language does.
    const LanguageFilter filter = takeLanguageFilter(given);
    const std::string text = filter.words;
    // Both ways of naming a language may be used together as long as they come to the same one;
    // then the spelling after "lang:" is the one used in messages.
    if (filter.language) {
        if (language && *language != *filter.language)
            return usageError("find", "give one language: --language " + languageNamed +
                                          " and lang:" + filter.named + " differ");
        language = filter.language;
        languageNamed = filter.named;
    }
    // Text such as "--" or "?!" can leave no query. That is an error only when no language narrows
    // the search either.
    if (ftsQuery(text).empty() && !language)
        return usageError("find",
                          "give words to find: letters or digits, not only \"" + text + "\"");
    // From here on, listing implies that a language is set, since the check above has returned
    // otherwise.
    const bool listing = ftsQuery(text).empty();
    return runReporting("find", [&] {
        const auto db = openToRead(library);
        SearchIndex index(db->handle());
        // A listing by language needs no word index.
        if (!listing)
            prepare(*db, index);
        SearchScope scope;
        scope.language = language;
        SearchResult result = index.search(text, static_cast<size_t>(limit), {}, scope);
        // A listing has prepared no index, so a partial result is no reason to build one. With
        // words the search is repeated once, and the second result is used as it comes.
        if (result.partial && !listing) {
            // The index was found not to match the routines: it is built again, and searched again.
            prepare(*db, index);
            result = index.search(text, static_cast<size_t>(limit), {}, scope);
        }
        // The exact stored texts of each routine found, read in the same way as "show" reads them.
        Statement row(db->handle(), "SELECT Category, Routine FROM Routine WHERE Counter = ?1");
        std::string line;
        for (const SearchHit& hit : result.hits) {
            row.bind(1, hit.counter);
            const bool present = row.step();
            // A hit whose row is not there is still printed, with default values for category and
            // name.
            const Value category = present ? row.columnText(0) : Value();
            const Value name = present ? row.columnText(1) : Value();
            // The columns are copied out before this, and the statement has to be reset before the
            // next counter can be bound.
            row.reset();
            const std::string excerpt = withoutMarks(hit.excerpt);
            line.clear();
            if (json) {
                line += "{\"counter\": " + std::to_string(hit.counter) + ", \"category\": ";
                formats::appendJsonText(line, category);
                line += ", \"name\": ";
                formats::appendJsonText(line, name);
                line += ", \"excerpt\": ";
                formats::appendJsonText(line, Value(excerpt));
                line += ", \"language\": ";
                formats::appendJsonText(line, Value(hit.language));
                line += "}\n";
            } else {
                // Tabs separate the four columns, so a tab inside a name must become a space or
                // the line would gain a column.
                line += std::to_string(hit.counter) + '\t' + oneLineField(category.textOrEmpty()) +
                        '\t' + oneLineField(name.textOrEmpty()) + '\t' + oneLineField(excerpt) +
                        '\n';
            }
            std::fwrite(line.data(), 1, line.size(), stdout);
        }
        // The writes above are not checked one by one; a failure among them surfaces here, before
        // any status is chosen.
        finishOutput();
        if (result.hits.empty() && !language)
            return nothingFound("find", "no routine holds the words \"" + text + "\".");
        if (result.hits.empty() && listing)
            return nothingFound(
                "find", "the library holds no " + routinesOf(*language, languageNamed) + ".");
        // Only the search with both words and a language is left here, so language can be
        // dereferenced.
        if (result.hits.empty()) {
            return nothingFound("find", "no " + routinesOf(*language, languageNamed) +
                                            " holds the words \"" + text + "\".");
        }
        // The hint appears only when standard error is a terminal, so a script that captures it
        // does not receive it.
        if (result.more && isatty(STDERR_FILENO) == 1) {
            std::fprintf(stderr,
                         "vantry-library find: more routines match; the %lld best are shown "
                         "(--limit N shows more).\n",
                         limit);
        }
        return 0;
    });
}
