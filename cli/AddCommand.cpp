/*
 * Adds one routine to a library from the command line. The options are gathered and checked first,
 * and a mistake in them ends the command through usageError before any text is read. Then the
 * description and code are read, the language is settled, the library is opened and addRoutine is
 * called, in that order, so an unreadable or empty code text ends the command before the library
 * is opened. The new routine's counter is the only result on standard output.
 */
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>

#include "cli/CommandSupport.h"
#include "cli/Commands.h"
#include "library/Database.h"
#include "library/Error.h"
#include "library/FileOps.h"
#include "library/Languages.h"
#include "library/LibraryWrite.h"

using namespace vantry;
using namespace vantry::cli;

namespace {

// No routine's text comes near this; a bound keeps a device or an endless pipe from filling the
// memory.
constexpr size_t kLargestText = 64u * 1024 * 1024;

// The bytes of a file, or of standard input for "-", exactly as they are.
std::string readInput(const std::string& path, const std::string& what) {
    std::FILE* file = stdin;
    // Owns only a file opened here; standard input is used through the plain pointer and is never
    // closed.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> opened(nullptr, &std::fclose);
    if (path != "-") {
        // Only a regular file: a FIFO would wait for ever, a device might never end.
        const std::string kind = nonRegularKind(path);
        if (!kind.empty())
            throw std::runtime_error("cannot read the " + what + " from " + path + ": it is " +
                                     kind + ", and only a regular file is read; nothing was added");
        opened.reset(std::fopen(path.c_str(), "rb"));
        if (!opened) {
            throw std::runtime_error("cannot read the " + what + " from " + path + ": " +
                                     std::strerror(errno));
        }
        file = opened.get();
    } else if (isatty(STDIN_FILENO) == 1) {
        // Shown only when a person is at a terminal, and on standard error, to keep standard
        // output for the counter.
        std::fprintf(stderr, "Type the %s, then press Ctrl+D at the start of a line.\n",
                     what.c_str());
    }
    std::string bytes;
    char buffer[65536];
    size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
        // Tested before the bytes are appended, so the text never grows past the bound: exactly
        // 67,108,864 bytes are accepted and one more is refused.
        if (bytes.size() + got > kLargestText) {
            throw std::runtime_error(
                "the " + what + " in " + (path == "-" ? "the standard input" : path) +
                " is larger than " + std::to_string(kLargestText / (1024 * 1024)) +
                " MB; nothing was added");
        }
        bytes.append(buffer, got);
    }
    // fread returns 0 both at the end and on an error; without this test a text cut short by a
    // read error would be added as if whole.
    if (std::ferror(file)) {
        throw std::runtime_error("cannot read the " + what + " from " +
                                 (path == "-" ? "the standard input" : path) + ": " +
                                 std::strerror(errno));
    }
    return bytes;
}

}  // namespace

int runAddCommand(const std::vector<std::string>& args) {
    const Arguments arguments =
        Arguments::split(args, {"--category", "--name", "--description", "--description-file",
                                "--code-file", "--language"});
    // An option not given differs from one given empty: "--description=" counts as given, and so
    // clashes with --description-file.
    std::optional<std::string> category, name, description, descriptionFile, codeFile, language;
    for (const std::string& option : arguments.options) {
        struct Known {
            const char* name;
            std::optional<std::string>* value;
        };
        // Ties each option's name to the variable it fills; a new option needs an entry here and
        // its name in the list passed to split().
        const Known known[] = {
            {"--category", &category},       {"--name", &name},
            {"--description", &description}, {"--description-file", &descriptionFile},
            {"--code-file", &codeFile},      {"--language", &language}};
        bool matched = false;
        for (const Known& k : known) {
            // The "=" is part of the prefix, so "--description-file=a.txt" is not taken for
            // --description, whose prefix is "--description=".
            const std::string prefix = std::string(k.name) + "=";
            if (option == k.name)
                return usageError("add", std::string(k.name) + " needs a value");
            if (option.rfind(prefix, 0) != 0)
                continue;
            if (*k.value)
                return usageError("add", "give " + std::string(k.name) + " only once");
            *k.value = option.substr(prefix.size());
            matched = true;
        }
        if (!matched)
            return usageError("add", "unknown option " + option);
    }
    if (arguments.values.empty())
        return usageError("add", "give the library");
    // The one second value allowed is "-", which below becomes the same as --code-file=-.
    if (arguments.values.size() > 2 || (arguments.values.size() == 2 && arguments.values[1] != "-"))
        return usageError("add", "give the library only; the texts come with the options");
    if (arguments.values.size() == 2) {
        if (codeFile)
            return usageError("add", "give either --code-file or -, not both");
        codeFile = "-";
    }
    // An empty name is refused just as a missing one is.
    if (!category || category->empty())
        return usageError("add", "give the category with --category NAME");
    if (!name || name->empty())
        return usageError("add", "give the routine's name with --name NAME");
    if (description && descriptionFile)
        return usageError("add", "give either --description or --description-file, not both");
    if (!codeFile)
        codeFile = "-";  // the code comes from standard input unless a file is named
    // Standard input can be read only once. As the code has its default by now,
    // --description-file=- without a --code-file is refused here too.
    if (descriptionFile && *descriptionFile == "-" && *codeFile == "-")
        return usageError("add", "only one of the description and the code can come from -");
    // Looked up before any text is read, so a mistyped language is refused before the user has
    // typed the code.
    const LanguageInfo* named = language ? findLanguage(*language) : nullptr;
    if (language && !named)
        return usageError("add", "--language: Vantry knows no language \"" + *language + "\"");
    const std::string& library = arguments.values[0];
    return runReporting("add", [&] {
        RoutineTexts texts;
        texts.routine = Value(*name);
        texts.description = Value(descriptionFile ? readInput(*descriptionFile, "description")
                                                  : description.value_or(""));
        texts.snippet = Value(readInput(*codeFile, "code"));
        // An empty description is accepted, but a routine without code is not.
        if (texts.snippet.text().empty()) {
            throw std::runtime_error("the code is empty; nothing was added");
        }
        // The language named, else the one the code file's name or a "#!" line names, else
        // Visual Basic.
        LanguageSigns signs;
        // Code from standard input has no file name, so only its text can show the language.
        if (*codeFile != "-")
            signs.fileName = *codeFile;
        signs.code = texts.snippet.text();
        // A language given by the user wins, and detection is then not run at all.
        texts.language = named ? std::optional<std::string>(named->id) : detectLanguage(signs);
        const auto db = Database::open(library);
        AddedRoutine added;
        try {
            added = addRoutine(*db, Value(*category), texts);
        } catch (const Error& error) {
            // Keeps the error's number and adds to its text that the library gained nothing.
            throw Error(error.number(), writeErrorText(library, error) + " Nothing was added.");
        }
        // A mistyped category name makes a new category instead of failing, so the user is told of
        // it.
        if (added.categoryMade) {
            std::fprintf(stderr, "vantry-library add: made the new category \"%s\".\n",
                         added.category.text().c_str());
        }
        // The bare number on a line of its own, so that a script can capture it.
        std::printf("%lld\n", added.counter);
        finishOutput();
        return 0;
    });
}
