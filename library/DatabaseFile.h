#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct sqlite3_file;

namespace vantry {

// Reads a library file through SQLite's own file layer rather than a descriptor of our own.
// Closing any descriptor of a file drops every POSIX lock the process holds on it, SQLite's
// included; SQLite's layer knows its connections' locks and keeps the descriptor until they
// are released. So the file can be read while a connection of this process holds a lock on it.
class DatabaseFile {
  public:
    explicit DatabaseFile(const std::string& path);
    ~DatabaseFile();
    DatabaseFile(const DatabaseFile&) = delete;
    DatabaseFile& operator=(const DatabaseFile&) = delete;

    uint64_t size() const { return size_; }
    // Reads up to size bytes at offset; returns how many the file had there.
    size_t readAt(uint64_t offset, void* buffer, size_t size) const;

  private:
    std::string path_;
    char* memory_ = nullptr;
    sqlite3_file* file_ = nullptr;
    uint64_t size_ = 0;
};

// Copies the library at source to target, which must not exist, through DatabaseFile, and
// flushes the copy and its folder to disk. The copy gets the source's permission bits. On any
// failure the partial target is removed.
void copyDatabaseDurably(const std::string& source, const std::string& target);

}  // namespace vantry
