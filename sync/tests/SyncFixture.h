#pragma once

#include <QTest>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "library/Value.h"
#include "sync/Synchronise.h"
#include "tests/TestChecks.h"
#include "tests/TestSupport.h"

// What the synchronisation tests share: machines (libraries) and a bare repository in one
// temporary folder, the program's own writes on a library, and the content of a library
// compared without its counters (which may differ from machine to machine).
namespace vantry::test::sync {

// A routine as the tests compare them: "Category/Name: code" (description and code exact).
struct Routine {
    Value category, name, description, code;
    std::string language = "vb";
    bool operator<(const Routine& other) const;
    bool operator==(const Routine& other) const = default;
};

struct Content {
    std::multiset<std::string> categories;  // spelt names
    std::multiset<Routine> routines;
    bool operator==(const Content&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Content& content);

Content contentOf(const std::string& library);
std::string describe(const Content& content);

// Runs git with these arguments (no shell); fails the test when it fails, and returns its
// output.
std::string git(const std::vector<std::string>& args);

class World {
  public:
    World();
    const std::string& repository() const { return repository_; }
    std::string library(const std::string& name) const { return dir_.file(name + ".mdb"); }
    std::string file(const std::string& name) const { return dir_.file(name); }

    // A library with Strings (Trim, PadLeft) and Maths (Gcd), each routine's code its name in
    // lower case and its description "About NAME".
    std::string makeLibrary(const std::string& name) const;

    // A synchronisation with the repository, conflicts named " (conflict)".
    vantry::sync::SyncReport sync(const std::string& library) const;

  private:
    TempDir dir_;
    std::string repository_;
};

// The program's own writes, by routine and category name (each name unique in the tests).
long long routineCounter(const std::string& library, const std::string& name);
long long categoryCounter(const std::string& library, const std::string& name);
// A new routine is described "About NAME".
void addRoutine(const std::string& library, const std::string& category, const std::string& name,
                const std::string& code);
void editRoutine(const std::string& library, const std::string& name, const std::string& code,
                 const std::string& newName = {});
void setLanguage(const std::string& library, const std::string& name, const std::string& language);
void deleteRoutine(const std::string& library, const std::string& name);
void moveRoutine(const std::string& library, const std::string& name, const std::string& category);
void addCategory(const std::string& library, const std::string& name);
void renameCategory(const std::string& library, const std::string& name,
                    const std::string& newName);
void deleteCategory(const std::string& library, const std::string& name);

}  // namespace vantry::test::sync

// QCOMPARE shows a library's content routine by routine.
namespace QTest {
template <>
inline char* toString<vantry::test::sync::Content>(const vantry::test::sync::Content& content) {
    return QTest::toString(QByteArray::fromStdString(vantry::test::sync::describe(content)));
}
}  // namespace QTest
