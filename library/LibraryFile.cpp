/*
 * Builds paths by joining strings; nothing here looks at the disk.
 */
#include "LibraryFile.h"

namespace vantry {

std::string ProgramFile(const std::string& programFolder, const std::string& name) {
    return programFolder + kSeparator + name;
}

std::string LibraryFile(const std::string& programFolder) {
    return ProgramFile(programFolder, kLibraryName);
}

}  // namespace vantry
