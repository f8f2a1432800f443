#include "LibraryFile.h"

namespace vantry {

std::string ProgramFile(const std::string& programFolder, const std::string& name) {
    return programFolder + kSeparator + name;
}

std::string LibraryFile(const std::string& programFolder) {
    return ProgramFile(programFolder, kLibraryName);
}

namespace {

std::string besideLibrary(const std::string& libraryPath, const char* suffix) {
    const std::string ending = ".mdb";
    const size_t slash = libraryPath.find_last_of(kSeparator);
    const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    // "x.mdb" but not ".mdb" alone, which is a hidden file's whole name.
    if (libraryPath.size() > nameStart + ending.size() &&
        libraryPath.compare(libraryPath.size() - ending.size(), ending.size(), ending) == 0) {
        return libraryPath.substr(0, libraryPath.size() - ending.size()) + suffix;
    }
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
