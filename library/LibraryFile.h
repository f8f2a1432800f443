#pragma once

#include <string>

namespace vantry {

// The file names of a library kept in the program folder.
inline constexpr const char* kLibraryName = "vantry.mdb";
inline constexpr const char* kBackupName = "vantry.bak";
inline constexpr const char* kTemporaryName = "vantry.tmp";

// The path separator.
inline constexpr char kSeparator = '/';

// The program folder followed by the separator and the name, appended unconditionally
// (a folder that ends in a separator gives a doubled one, which the file functions accept).
std::string ProgramFile(const std::string& programFolder, const std::string& name);
std::string LibraryFile(const std::string& programFolder);

// The repair's backup and temporary file, named after the library in its folder: a name
// ending in ".mdb" has that ending replaced ("vantry.mdb" gives "vantry.bak" and
// "vantry.tmp"); any other name has ".bak" and ".tmp" added ("snips.db" gives "snips.db.bak"),
// so that neither can ever be the library itself (a library named "notes.tmp").
std::string BackupFileOf(const std::string& libraryPath);
std::string TemporaryFileOf(const std::string& libraryPath);

}  // namespace vantry
