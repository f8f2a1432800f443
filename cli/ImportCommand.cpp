/*
 * Brings routines from JSON, Markdown, CSV or snippets into a library. The options are checked
 * against the format first, then the chosen importer turns its input into one LibraryContent, the
 * common form that both ways of writing accept. Whether the library path exists decides between
 * making a new library and adding to the present one.
 */
#include <cstdio>

#include "cli/CommandSupport.h"
#include "cli/Commands.h"
#include "formats/CsvFormat.h"
#include "formats/JsonFormat.h"
#include "formats/LibraryWriter.h"
#include "formats/MarkdownFormat.h"
#include "formats/VscodeFormat.h"
#include "library/FileOps.h"

using namespace vantry;
using namespace vantry::cli;
using namespace vantry::formats;

int runImportCommand(const std::vector<std::string>& args) {
    const Arguments arguments = Arguments::split(args, {"--encoding", "--category"});
    std::string format;
    // Optional rather than defaulted, so that an option given with the wrong format can be refused
    // even if its value equals the default.
    std::optional<std::string> encodingName;
    std::optional<std::string> category;
    for (const std::string& option : arguments.options) {
        // The options with a value are handled before the format check, as they may stand before
        // or after the format. If one is repeated, the last value counts.
        if (option.rfind("--encoding=", 0) == 0) {
            encodingName = option.substr(11);
            continue;
        }
        if (option.rfind("--category=", 0) == 0) {
            category = option.substr(11);
            continue;
        }
        if (option != "--json" && option != "--markdown" && option != "--csv" &&
            option != "--vscode") {
            return usageError("import", "unknown option " + option);
        }
        if (!format.empty())
            return usageError("import", "give only one format");
        format = option;
    }
    if (format.empty())
        return usageError("import", "give a format: --json, --markdown, --csv or --vscode");
    // This has to wait until all options are read: "--category X --vscode" is valid although the
    // format comes second.
    if (category && format != "--vscode")
        return usageError("import", "--category is for snippets files only");
    Encoding encoding = Encoding::Utf8;
    if (encodingName) {
        if (format != "--csv")
            return usageError("import", "--encoding is for CSV files only");
        const auto known = encodingByName(*encodingName);
        if (!known) {
            return usageError("import", "unknown encoding \"" + *encodingName +
                                            "\"; known are utf-8, windows-1252 and iso-8859-1");
        }
        encoding = *known;
    }
    // CSV needs two input files, so three values in all; the other formats need two. The library
    // is the last value in each case.
    const size_t inputs = format == "--csv" ? 2 : 1;
    if (arguments.values.size() != inputs + 1) {
        return usageError(
            "import", format == "--csv" ? "give the category file, the routine file and the library"
                      : format == "--json"   ? "give the JSON file and the library"
                      : format == "--vscode" ? "give the snippets file and the library"
                                             : "give the folder and the library");
    }
    const std::vector<std::string>& values = arguments.values;
    const std::string& library = values.back();
    return runReporting("import", [&] {
        // Everything is read and checked before the library is touched.
        const LibraryContent content = format == "--json"       ? importJson(values[0])
                                       : format == "--markdown" ? importMarkdown(values[0])
                                       : format == "--vscode"
                                           ? importVscode(values[0], category.value_or("Snippets"))
                                           : importCsv(values[0], values[1], encoding);
        // No option selects this: a mistyped library path makes a new library instead of an error.
        if (!pathExists(library)) {
            const ImportResult result = writeNewLibrary(content, library);
            std::printf("Made the library %s with %zu categories and %zu routines.\n",
                        library.c_str(), result.categoriesAdded, result.routinesAdded);
        } else {
            // Here categories may already be present, so the result also counts those matched by
            // name, which the message for a new library leaves out.
            const ImportResult result = addToLibrary(content, library);
            printNotices("import", result.notices);
            std::printf(
                "Added %zu routines to %s; %zu categories were added and %zu found there "
                "by name.\n",
                result.routinesAdded, library.c_str(), result.categoriesAdded,
                result.categoriesMatched);
        }
        return 0;
    });
}
