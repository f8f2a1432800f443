#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "library/Database.h"
#include "tests/TestSupport.h"

namespace vantry::test {

struct RoutineRow {
    std::string category;
    std::string routine;
    std::string description;
    std::string snippet;
};

// Makes a library at path holding the given categories and routines (counters in given order).
void makeLibrary(const std::string& path, const std::vector<std::string>& categories,
                 const std::vector<RoutineRow>& routines);

// A library made in a folder of its own with the given categories and routines, and opened.
struct OpenLibrary {
    TempDir dir;
    std::string path;
    std::unique_ptr<Database> db;

    OpenLibrary(const std::vector<std::string>& categories,
                const std::vector<RoutineRow>& routines);
    sqlite3* handle() const { return db->handle(); }
};

// Runs SQL directly on a library file, outside the layer under test.
void rawExec(const std::string& path, const std::string& sql);

// Another process holding the library open (shared, or exclusively as a repair does) until
// released or killed.
class OtherProgram {
  public:
    explicit OtherProgram(const std::string& path, Database::Mode mode = Database::Mode::Shared);
    ~OtherProgram();
    OtherProgram(const OtherProgram&) = delete;
    OtherProgram& operator=(const OtherProgram&) = delete;

    bool held() const { return held_; }  // the child has the library open
    void release();                      // the child closes the library and ends
    void kill();                         // the child is killed where it stands

  private:
    int pid_ = -1;
    int release_ = -1;
    bool held_ = false;
};

}  // namespace vantry::test
