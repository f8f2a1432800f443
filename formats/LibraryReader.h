#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "formats/LibraryContent.h"
#include "library/Database.h"

namespace vantry::formats {

// Reads a library for an export, through a read-only open that changes no byte: every row in
// Counter order, all from one snapshot (a read transaction held while the reader lives), routines
// streamed so a large library is never held in memory at once.
class LibraryReader {
  public:
    explicit LibraryReader(const std::string& path);
    ~LibraryReader();
    LibraryReader(const LibraryReader&) = delete;
    LibraryReader& operator=(const LibraryReader&) = delete;

    long long count(Table table);
    // The table's sqlite_sequence entry, when the library has one.
    std::optional<long long> lastCounter(Table table);
    std::vector<CategoryRow> categories();
    void forEachRoutine(const std::function<void(const RoutineRow&)>& visit);

  private:
    std::unique_ptr<Database> db_;
};

}  // namespace vantry::formats
