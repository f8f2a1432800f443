/*
 * Lets tests run a command inside their own process with both standard streams caught in files,
 * and builds, dumps and lists what such commands work on. makeAwkwardLibrary fills a library with
 * names and texts that are hard to carry through other formats, and dumpLibrary turns a library
 * into text that can be compared as a whole. The dump and the stream operator both write values
 * through spelt, so bytes that would not show on a screen appear as escapes.
 */
#include "cli/tests/ToolTestSupport.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "library/Database.h"
#include "library/RoutineLanguage.h"
#include "library/Statement.h"
#include "tests/TestSupport.h"

namespace vantry::test {

namespace {

// Sends a standard stream to a file while it lives.
class Redirect {
  public:
    // Switches the descriptor under the stream, so the code being run can go on using stdout or
    // stderr unchanged. The flush comes first because text still buffered belongs to the old
    // target and would otherwise land in the file.
    Redirect(std::FILE* stream, const std::string& path) : stream_(stream) {
        std::fflush(stream_);
        fd_ = ::fileno(stream_);
        // This duplicate keeps the old target open while the descriptor points at the file, and
        // the destructor restores the stream from it.
        saved_ = ::dup(fd_);
        const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(file, fd_);
        ::close(file);
    }
    ~Redirect() {
        // Flushing has to come before the descriptor is switched back, or the last buffered output
        // would go to the old target and be missing from the file.
        std::fflush(stream_);
        ::dup2(saved_, fd_);
        ::close(saved_);
    }

  private:
    std::FILE* stream_;
    int fd_;
    int saved_;
};

}  // namespace

// Writes NULL bare and a text in single quotes, so a text that reads NULL comes out as 'NULL' and
// stays distinct. Quotes, backslashes and bytes outside printable ASCII become escapes: a, tab, b
// is written as 'a\x09b'.
std::string spelt(const Value& value) {
    if (value.isNull())
        return "NULL";
    std::string out = "'";
    // Unsigned, so that byte 0xC3 stays 195; as a negative char it would widen to an int that
    // prints as more than two hex digits.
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

namespace {

struct Row {
    long long counter;
    Value category, name, description, code;
};

}  // namespace

CommandOutput runCommand(Command command, const std::vector<std::string>& args) {
    TempDir folder;
    CommandOutput output;
    {
        // The inner block ends both redirections before the files are read, since output may sit
        // in the stream's buffer until the destructors flush it. They also restore the streams
        // when the command throws.
        Redirect out(stdout, folder.file("out"));
        Redirect err(stderr, folder.file("err"));
        output.status = command(args);
    }
    output.out = readFile(folder.file("out"));
    output.err = readFile(folder.file("err"));
    return output;
}

void makeAwkwardLibrary(const std::string& path) {
    using namespace std::string_literals;
    CreateLibrary(path);
    auto database = Database::open(path);
    sqlite3* db = database->handle();
    // Two routines get this name plus one more character, so cutting names at 300 characters would
    // make them equal.
    const std::string longName(300, 'x');
    // Counter 5 is left out, and 19 among the routines, so renumbering shows in a dump. The
    // accented name is split into adjacent literals because a hex escape takes in every hex digit
    // after it: \xAF followed directly by c would be read as one escape.
    const std::vector<std::pair<long long, Value>> categories = {
        {1, "a/b"},
        {2, "a:b"},
        {3, "A/B"},
        {4, "CON"},
        {6, "Dup"},
        {7, "Dup"},
        {8, Value()},
        {9, ""},
        {10,
         "\xC3\x9Cn\xC3\xAF"
         "c\xC3\xB8"
         "d\xC3\xA9 \xF0\x9F\x98\x80"},
        {11, "\xFF\xFE not UTF-8"},
        {12, "Empty one"},
        {13, "_library.md"},
        {14, "trailing dots..."},
    };
    // Routine 7 names its category as dup, which matches Dup only when letter case is ignored, and
    // routine 8 names one that has no row. Texts with a NUL inside carry the s suffix, which keeps
    // their full length: "NUL\0inside"s has 10 characters, where a plain C string would end after
    // 3.
    const std::vector<Row> routines = {
        {1, "a/b", "a/b", "CR LF\r\nsecond line", "Sub A()\r\n\tx = 1\r\nEnd Sub"},
        {2, "a:b", "a:b", "lone\rCR", "s = \"``` and ```` runs\"\r\n```vb\r\nfake fence\r\n````"},
        {3, "A/B", "A/B", Value(), ""},
        {4, "a/b", "A/B", "", Value()},
        {5, "CON", "CON", "NUL\0inside"s, "x = Chr$(0)\0y"s},
        {6, "Dup", "Don't repeat: RemoveDuplicates", "it's", "' a comment\r\nEnd Sub"},
        {7, "dup", "lower-case category", "\n\nstarts and ends with breaks\n\n",
         "ends with a backtick`"},
        {8, "Gone", "orphan", "its category does not exist", "Sub Orphan()\r\nEnd Sub"},
        {9, Value(), Value(), Value(), Value()},
        {10,
         "\xC3\x9Cn\xC3\xAF"
         "c\xC3\xB8"
         "d\xC3\xA9 \xF0\x9F\x98\x80",
         "\xE5\x90\x8D\xE5\x89\x8D", "tab\there", "ends with CR\r"},
        {11, "\xFF\xFE not UTF-8", "\xC0\x80 overlong", "\xED\xA0\x80 surrogate", "bytes \x80\x81"},
        {12, "a/b", longName + "1", "long", "1"},
        {13, "a/b", longName + "2", "long", "2"},
        {14, "Dup", "trailing dots...", "desc", "```\r\n```"},
        {15, "Dup", "  spaces  ", " ", "   "},
        {16, "_library.md", ".hidden", "description", "code"},
        {17, "a/b", "NUL\0name"s, "---\n# not a title\n---", "\n"},
        {18, "", "in the category without a name", "\r\n", "\r\n"},
        {20, "A/B", "last", "desc\r\n", "````vb\r\nx\r\n````"},
    };
    Transaction transaction(db);
    Statement category(db, "INSERT INTO Category(Counter, Category) VALUES(?, ?)");
    for (const auto& [counter, name] : categories) {
        category.bind(1, counter);
        category.bind(2, name);
        category.step();
        // SQLite takes no new bindings on a statement that has been stepped until it is reset, so
        // this has to precede the next row.
        category.reset();
    }
    Statement routine(db,
                      "INSERT INTO Routine(Counter, Category, Routine, Description, Snippet) "
                      "VALUES(?, ?, ?, ?, ?)");
    for (const Row& row : routines) {
        routine.bind(1, row.counter);
        routine.bind(2, row.category);
        routine.bind(3, row.name);
        routine.bind(4, row.description);
        routine.bind(5, row.code);
        routine.step();
        routine.reset();
    }
    // Rows deleted at the end once: their counters must never be given out again.
    exec(db, "UPDATE sqlite_sequence SET seq = 40 WHERE name = 'Category'");
    // The highest counters inserted are 14 and 20, so without these updates the next rows would
    // get 15 and 21 instead of 41 and 91.
    exec(db, "UPDATE sqlite_sequence SET seq = 90 WHERE name = 'Routine'");
    transaction.commit();
}

// Rows are read in order of their counters, so the order in which they were inserted does not
// show. The sequence table is included, which makes two libraries with equal rows differ when
// their next counters would.
std::string dumpLibrary(const std::string& path) {
    auto database = Database::open(path);
    sqlite3* db = database->handle();
    std::string out;
    Statement categories(db, "SELECT Counter, Category FROM Category ORDER BY Counter");
    while (categories.step()) {
        out += "Category " + std::to_string(categories.columnInt64(0)) + " " +
               spelt(categories.columnText(1)) + "\n";
    }
    Statement routines(db,
                       "SELECT Counter, Category, Routine, Description, Snippet FROM Routine "
                       "ORDER BY Counter");
    while (routines.step()) {
        out += "Routine " + std::to_string(routines.columnInt64(0));
        for (int column = 1; column <= 4; ++column) out += " " + spelt(routines.columnText(column));
        out += "\n";
    }
    for (const auto& [counter, language] : storedLanguages(db))
        out += "Language " + std::to_string(counter) + " " + language + "\n";
    Statement sequence(db, "SELECT name, seq FROM sqlite_sequence ORDER BY name");
    while (sequence.step()) {
        out += "Sequence " + sequence.columnText(0).textOrEmpty() + " " +
               std::to_string(sequence.columnInt64(1)) + "\n";
    }
    return out;
}

std::string listFolder(const std::string& folder) {
    std::vector<std::string> entries;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        entries.push_back(std::filesystem::relative(entry.path(), folder).string());
    }
    // Directory iteration has no specified order, so the relative paths are sorted to give the
    // same list on each run. Folders are listed as well as files, and an empty folder gives an
    // empty string.
    std::sort(entries.begin(), entries.end());
    std::string list;
    for (const std::string& entry : entries) list += entry + "\n";
    return list;
}

}  // namespace vantry::test

namespace vantry {

// Gives streamed values the same spelling as dumpLibrary, so NULL and an empty text can be told
// apart in printed output.
std::ostream& operator<<(std::ostream& out, const Value& value) {
    return out << test::spelt(value);
}

}  // namespace vantry
