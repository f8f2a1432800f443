#pragma once

#include <string>

#include "formats/ExportCounts.h"
#include "formats/LibraryContent.h"

namespace vantry {
class OutputFile;
}

namespace vantry::formats {

class LibraryReader;

// One JSON document holding the whole library:
//   {"format": "vantry-library", "version": 1,
//    "lastCounters": {"category": N, "routine": N},
//    "categories": [{"counter": N, "name": TEXT}, ...],
//    "routines": [{"counter": N, "category": TEXT, "name": TEXT, "description": TEXT,
//                  "code": TEXT, "language": ID}, ...]}
// where TEXT is a string, null, or {"base64": "..."} for bytes that are not UTF-8, and ID a
// language id (Languages.h); a routine without one is Visual Basic unless its code starts
// with a "#!" line naming a known interpreter.
ExportCounts exportJson(LibraryReader& reader, OutputFile& out);
// Reads such a document; a member left out is NULL, a counter left out is a new one.
LibraryContent importJson(const std::string& file);

}  // namespace vantry::formats
