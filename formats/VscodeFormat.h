#pragma once

#include "ExportCounts.h"

namespace vantry {
class OutputFile;
}

namespace vantry::formats {

class LibraryReader;

// A Visual Studio Code snippets file (".code-snippets", for the user snippets folder): one
// snippet per routine for the language "vb", named and triggered by the routine's name (on one
// line; a name used twice gets " (2)", ...), its body the code's lines with "$", "}" and "\"
// escaped so they insert as they are, and the description shown beside it. Text that is not
// UTF-8 is shown with replacement characters.
ExportCounts exportVscode(LibraryReader& reader, OutputFile& out);

}  // namespace vantry::formats
