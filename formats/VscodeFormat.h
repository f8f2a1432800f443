#pragma once

#include <string>

#include "formats/ExportCounts.h"
#include "formats/LibraryContent.h"

namespace vantry {
class OutputFile;
}

namespace vantry::formats {

class LibraryReader;

// Visual Studio Code snippets: one snippet per routine, named and triggered by the routine's
// name (on one line; a name used twice in a file gets " (2)", ...), its body the code's lines
// with "$", "}" and "\" escaped so they insert as they are, and the description shown beside
// it. Text that is not UTF-8 is shown with replacement characters.
//
// exportVscode writes one ".code-snippets" file holding every routine, each scoped to its
// language's id; exportVscodeFolder writes one file per language into folder, named as the
// editor names a language's snippet file ("python.json", "csharp.json"), refusing to replace a
// file that is there.
ExportCounts exportVscode(LibraryReader& reader, OutputFile& out);
ExportCounts exportVscodeFolder(LibraryReader& reader, const std::string& folder);

// Reads a snippets file (comments and trailing commas allowed, as the editor allows them) into
// routines of the category named category. A snippet's language is the one its file is named
// after ("python.json"), else the first known language of its "scope", else the one a "#!"
// first line names, else Visual Basic. Bodies lose the escapes the export adds.
LibraryContent importVscode(const std::string& file, const std::string& category);

}  // namespace vantry::formats
