#pragma once

#include <string>

struct sqlite3;

namespace vantry {

// A new library built under a temporary name beside its path and moved there only when
// complete, so a failure or a crash never leaves a half-made library at the path. An existing
// path is refused, both at the start and at the move.
class NewLibraryFile {
  public:
    explicit NewLibraryFile(std::string path);
    ~NewLibraryFile();
    NewLibraryFile(const NewLibraryFile&) = delete;
    NewLibraryFile& operator=(const NewLibraryFile&) = delete;

    // A connection on the new file, with the library's settings; nobody else knows the file yet.
    sqlite3* handle() const { return db_; }
    void commit();

  private:
    void discard();

    std::string path_;
    std::string temporary_;
    sqlite3* db_ = nullptr;
    bool committed_ = false;
};

}  // namespace vantry
