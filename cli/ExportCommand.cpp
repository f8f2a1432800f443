/*
 * Writes a library out as JSON, Markdown or editor snippets. After the command line is checked,
 * one LibraryReader feeds the exporter chosen by format and output path, and the counts it returns
 * go into the closing message. Folder exporters are given the path itself, while single-file
 * exporters write into an OutputFile that is committed here.
 */
#include <cstdio>

#include "cli/CommandSupport.h"
#include "cli/Commands.h"
#include "formats/JsonFormat.h"
#include "formats/LibraryReader.h"
#include "formats/MarkdownFormat.h"
#include "formats/VscodeFormat.h"
#include "library/FileOps.h"

using namespace vantry;
using namespace vantry::cli;
using namespace vantry::formats;

int runExportCommand(const std::vector<std::string>& args) {
    const Arguments arguments = Arguments::split(args, {});
    std::string format;
    for (const std::string& option : arguments.options) {
        if (option != "--json" && option != "--markdown" && option != "--vscode") {
            return usageError("export", "unknown option " + option);
        }
        // The format doubles as the mark that one was given, so even "--json --json" is refused.
        if (!format.empty())
            return usageError("export", "give only one format");
        format = option;
    }
    if (format.empty())
        return usageError("export", "give a format: --json, --markdown or --vscode");
    if (arguments.values.size() != 2) {
        return usageError(
            "export", format == "--markdown" ? "give the library and the folder to write"
                      : format == "--vscode" ? "give the library and the folder (or .code-snippets "
                                               "file) to write"
                                             : "give the library and the file to write");
    }
    const std::string& library = arguments.values[0];
    const std::string& output = arguments.values[1];
    return runReporting("export", [&] {
        ExportCounts counts;
        LibraryReader reader(library);
        // The suffix has 14 characters and something must precede it: "my.code-snippets" is one
        // file, a bare ".code-snippets" a folder. The answer matters for --vscode alone.
        const bool oneFile =
            output.size() > 14 && output.compare(output.size() - 14, 14, ".code-snippets") == 0;
        if (format == "--markdown") {
            counts = exportMarkdown(reader, output);
        } else if (format == "--vscode" && !oneFile) {
            counts = exportVscodeFolder(reader, output);
        } else {
            // Reached by --json and by --vscode with a single file. An exporter that throws skips
            // the commit.
            OutputFile file(output);
            counts = format == "--json" ? exportJson(reader, file) : exportVscode(reader, file);
            file.commit();
        }
        if (format == "--vscode") {
            std::printf("Exported %zu routines of %s as snippets to %s.\n", counts.routines,
                        library.c_str(), output.c_str());
        } else {
            std::printf("Exported %zu categories and %zu routines of %s to %s.\n",
                        counts.categories, counts.routines, library.c_str(), output.c_str());
        }
        return 0;
    });
}
