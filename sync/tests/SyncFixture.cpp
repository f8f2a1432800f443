/*
 * Gives the synchronisation tests a bare repository, small libraries to exchange through it, and
 * helpers that change a library by routine or category name. World makes the repository and
 * synchronises libraries with it, while contentOf() turns a library into a Content that can be
 * compared and printed. Each helper opens the library for itself, and those that change an
 * existing row first look up its counter by name. A static object points git at an empty home, so
 * the results do not depend on the user's settings.
 */
#include "sync/tests/SyncFixture.h"

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <tuple>

#include "library/Database.h"
#include "library/LibraryWrite.h"
#include "library/Organise.h"
#include "library/RoutineLanguage.h"
#include "library/Statement.h"
#include "sync/GitProcess.h"
#include "tests/LibraryFixture.h"

namespace vantry::test::sync {

namespace {

// Writes a value so that different values look different: NULL has no quotes, while the text NULL
// has them. Quotes, backslashes and bytes outside printable ASCII become hex, so "é" in UTF-8 is
// spelled '\xC3\xA9'.
std::string spell(const Value& value) {
    if (value.isNull())
        return "NULL";
    std::string out = "'";
    // The bytes are taken as unsigned: a negative char would be widened and printed with more than
    // two hex digits.
    for (unsigned char c : value.text()) {
        if (c >= 0x20 && c < 0x7F && c != '\\' && c != '\'') {
            out += static_cast<char>(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    return out + "'";
}

// git in the tests sees no configuration of the machine's user: each run of the tests starts
// from git's defaults, with no name or e-mail address for commits.
struct HermeticGit {
    // Members are initialised before this body runs, so the directory exists when its path goes
    // into the environment. The programs started later inherit these settings.
    HermeticGit() : home_() {
        ::setenv("HOME", home_.path().c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", home_.path().c_str(), 1);
        ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
        ::unsetenv("GIT_DIR");
        ::unsetenv("GIT_AUTHOR_NAME");
        ::unsetenv("GIT_COMMITTER_NAME");
    }
    // Kept as a member so that the directory lasts as long as the static object below.
    TempDir home_;
};
// Made during static initialisation for the effect of its constructor; nothing reads it.
const HermeticGit g_hermeticGit;

Value nameValue(const std::string& text) {
    return Value(text);
}

}  // namespace

// Compares the spelled forms, so NULL and empty text have separate places in the order. Only
// routines alike in all five fields count as equivalent.
bool Routine::operator<(const Routine& other) const {
    const auto key = [](const Routine& r) {
        return std::make_tuple(spell(r.category), spell(r.name), spell(r.description),
                               spell(r.code), r.language);
    };
    return key(*this) < key(other);
}

// Category names are printed as they stand, since contentOf() has already spelled them; a
// routine's values are spelled here.
std::ostream& operator<<(std::ostream& out, const Content& content) {
    out << "\n  categories:";
    for (const std::string& name : content.categories) out << " " << name;
    for (const Routine& r : content.routines) {
        out << "\n  " << spell(r.category) << "/" << spell(r.name) << ": " << spell(r.code) << " ("
            << spell(r.description) << ", " << r.language << ")";
    }
    return out << "\n";
}

std::string describe(const Content& content) {
    std::ostringstream out;
    out << content;
    return out.str();
}

Content contentOf(const std::string& library) {
    auto database = Database::open(library);
    Content content;
    Statement categories(database->handle(), "SELECT Category FROM Category");
    while (categories.step()) content.categories.insert(spell(categories.columnText(0)));
    // The counter serves only to look up the language and is left out of the result, so libraries
    // that gave the same routine different counters still compare equal.
    Statement routines(database->handle(),
                       "SELECT Category, Routine, Description, Snippet, Counter FROM Routine");
    while (routines.step()) {
        content.routines.insert({routines.columnText(0), routines.columnText(1),
                                 routines.columnText(2), routines.columnText(3),
                                 routineLanguage(database->handle(), routines.columnInt64(4))});
    }
    return content;
}

// Throws when git fails, so a test does not go on with a repository that was not set up as it
// expects.
std::string git(const std::vector<std::string>& args) {
    const vantry::sync::GitOutput output = vantry::sync::GitProcess::run(args);
    if (output.status != 0)
        throw std::runtime_error("git failed: " + output.err);
    return output.out;
}

// The repository is bare because git by default refuses a push to the branch checked out in a
// working tree. Naming the first branch makes the tests independent of git's own default.
World::World() : repository_(dir_.file("repository.git")) {
    git({"init", "--quiet", "--bare", "--initial-branch=main", repository_});
}

std::string World::makeLibrary(const std::string& name) const {
    const std::string path = library(name);
    // The qualifier is needed: inside this class the plain name would find the member function
    // instead.
    test::makeLibrary(path, {"Strings", "Maths"},
                      {{"Strings", "Trim", "About Trim", "trim"},
                       {"Strings", "PadLeft", "About PadLeft", "padleft"},
                       {"Maths", "Gcd", "About Gcd", "gcd"}});
    return path;
}

// A fixed mark replaces the one with today's date, so the names of conflict copies are the same on
// any day.
vantry::sync::SyncReport World::sync(const std::string& library) const {
    vantry::sync::SyncOptions options;
    options.conflictMark = " (conflict)";
    return vantry::sync::synchronise(library, repository_, options);
}

// The name should be unique in the library: the query sets no order, and the first row it gives is
// taken. A missing name throws, so a mistyped one in a test does not pass unnoticed.
long long routineCounter(const std::string& library, const std::string& name) {
    auto database = Database::open(library);
    Statement find(database->handle(), "SELECT Counter FROM Routine WHERE Routine = ?1");
    find.bind(1, name);
    if (!find.step())
        throw std::runtime_error("no routine " + name + " in " + library);
    return find.columnInt64(0);
}

long long categoryCounter(const std::string& library, const std::string& name) {
    auto database = Database::open(library);
    Statement find(database->handle(), "SELECT Counter FROM Category WHERE Category = ?1");
    find.bind(1, name);
    if (!find.step())
        throw std::runtime_error("no category " + name + " in " + library);
    return find.columnInt64(0);
}

// The description is made from the name, in the pattern that makeLibrary() uses.
void addRoutine(const std::string& library, const std::string& category, const std::string& name,
                const std::string& code) {
    auto database = Database::open(library);
    saveNewRoutine(*database,
                   {nameValue(category), {Value(name), Value("About " + name), Value(code)}});
}

// Saving takes all the texts, so the description is read and handed back unchanged. An empty
// newName keeps the old name.
void editRoutine(const std::string& library, const std::string& name, const std::string& code,
                 const std::string& newName) {
    const long long counter = routineCounter(library, name);
    auto database = Database::open(library);
    const Value description = readRoutine(database->handle(), counter)->description;
    saveChangedRoutine(
        *database, {counter, {Value(newName.empty() ? name : newName), description, Value(code)}});
}

void setLanguage(const std::string& library, const std::string& name, const std::string& language) {
    const long long counter = routineCounter(library, name);
    auto database = Database::open(library);
    // The result is read without a check, which relies on the counter having just been found. The
    // three texts go back as they were and only the language is new.
    const RoutineFields row = *readRoutine(database->handle(), counter);
    saveChangedRoutine(*database, {counter, {row.routine, row.description, row.snippet, language}});
}

void deleteRoutine(const std::string& library, const std::string& name) {
    const long long counter = routineCounter(library, name);
    auto database = Database::open(library);
    vantry::deleteRoutine(*database, counter);
}

// Both names are looked up before the change, so a missing routine or category throws with nothing
// moved.
void moveRoutine(const std::string& library, const std::string& name, const std::string& category) {
    const long long routine = routineCounter(library, name);
    const long long target = categoryCounter(library, category);
    auto database = Database::open(library);
    vantry::moveRoutine(*database, routine, target);
}

void addCategory(const std::string& library, const std::string& name) {
    auto database = Database::open(library);
    vantry::addCategory(*database, Value(name));
}

void renameCategory(const std::string& library, const std::string& name,
                    const std::string& newName) {
    const long long counter = categoryCounter(library, name);
    auto database = Database::open(library);
    vantry::renameCategory(*database, counter, newName);
}

// A missing category throws in the lookup, before anything is deleted.
void deleteCategory(const std::string& library, const std::string& name) {
    const long long counter = categoryCounter(library, name);
    auto database = Database::open(library);
    vantry::deleteCategory(*database, counter);
}

}  // namespace vantry::test::sync
