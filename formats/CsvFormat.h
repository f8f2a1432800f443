#pragma once

#include <string>

#include "formats/LibraryContent.h"
#include "formats/TextCodec.h"

namespace vantry::formats {

// The two tables as comma-separated files, the way database tools export them: a header row
// naming the columns (any order, letter case ignored; Category.csv: Counter, Category;
// Routine.csv: Counter, Category, Routine, Description, Snippet, Language; Counter, Language
// and the texts other than the names may be left out), then a row per record. An empty unquoted
// field is NULL, "" an empty text; a quoted field may hold commas, doubled quotes and line breaks,
// kept as they are. Records end with CR LF, LF or CR. Text in a legacy code page is converted to
// UTF-8.
LibraryContent importCsv(const std::string& categoryFile, const std::string& routineFile,
                         Encoding encoding);

}  // namespace vantry::formats
