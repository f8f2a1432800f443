#pragma once

#include <optional>

namespace vantry {

// The seam for a disk that fills at one exact step of a repair or an import, which a file-size
// limit cannot aim at. Tests arm it; the program never does. The next writer that honours it
// (FileOps's writeNewFileDurably and so every durable copy, and the compaction) takes it, which
// disarms it, and fails as on a full disk once its file would grow past the armed size.
namespace testing {
void failNextWriteAfter(long long bytes);
void clearWriteFault();
}  // namespace testing

// For the writers that honour it: the armed size, taken; nothing when none is armed.
std::optional<long long> takeWriteFault();

// While it lives, with a size given, SQLite's writes fail with SQLITE_FULL past that size (a VFS
// over the default one, made the default for that time).
class SqliteWriteFault {
  public:
    explicit SqliteWriteFault(std::optional<long long> limit);
    ~SqliteWriteFault();
    SqliteWriteFault(const SqliteWriteFault&) = delete;
    SqliteWriteFault& operator=(const SqliteWriteFault&) = delete;

  private:
    bool active_ = false;
};

}  // namespace vantry
