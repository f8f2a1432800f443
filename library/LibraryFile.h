#pragma once

#include <string>

namespace vantry {

// The program's file names, all in the program folder.
inline constexpr const char* kLibraryName = "vantry.mdb";
inline constexpr const char* kBackupName = "vantry.bak";
inline constexpr const char* kTemporaryName = "vantry.tmp";

// The platform's path separator.
#ifdef _WIN32
inline constexpr char kSeparator = '\\';
#else
inline constexpr char kSeparator = '/';
#endif

// The program folder followed by the separator and the name, appended unconditionally
// (a folder that ends in a separator gives a doubled one, which the file functions accept).
std::string ProgramFile(const std::string& programFolder, const std::string& name);
std::string LibraryFile(const std::string& programFolder);

}  // namespace vantry
