#include "library/LibraryFile.h"

#include "library/FileOps.h"

namespace vantry {

std::string ProgramFile(const std::string& programFolder, const std::string& name) {
    return programFolder + kSeparator + name;
}

std::string LibraryFile(const std::string& programFolder) {
    return ProgramFile(programFolder, kLibraryName);
}

namespace {

// "x.mdb" gives "x" and the suffix; ".mdb" alone is a hidden file's whole name, not an ending.
std::string besideLibrary(const std::string& libraryPath, const char* suffix) {
    if (extensionOf(libraryPath) == ".mdb")
        return withoutExtension(libraryPath) + suffix;
    return libraryPath + suffix;
}

}  // namespace

std::string BackupFileOf(const std::string& libraryPath) {
    return besideLibrary(libraryPath, ".bak");
}

std::string TemporaryFileOf(const std::string& libraryPath) {
    return besideLibrary(libraryPath, ".tmp");
}

}  // namespace vantry
