#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace vantry::tools {

// File-system steps shared by the commands. Failures raise std::runtime_error with a message
// that names the path and the reason.

bool pathExists(const std::string& path);  // a dangling symbolic link counts as existing
std::string readWholeFile(const std::string& path);
// A hidden name beside path that is not taken, for something built before it takes path's place.
std::string temporarySibling(const std::string& path);
// Renames from to to, failing instead of replacing when to exists.
void moveIntoPlace(const std::string& from, const std::string& to);
// Flushes a folder's entries to disk, so a rename into it survives a crash.
void syncFolder(const std::string& folder);
std::string parentFolder(const std::string& path);
// Refuses an output path that exists, naming it, and one whose folder is missing, naming that.
void refuseExisting(const std::string& path);

// An output file written under a temporary name and moved to its path only when complete.
class OutputFile {
  public:
    explicit OutputFile(std::string path);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    void write(std::string_view bytes);
    void commit();

  private:
    std::string path_;
    std::string temporary_;
    std::FILE* file_ = nullptr;
};

// Writes a whole small file (no replacement of an existing one).
void writeNewFile(const std::string& path, std::string_view bytes);

}  // namespace vantry::tools
