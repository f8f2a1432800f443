// The commands for scripts: list, find, show and add, each run as the tool runs it, with its
// standard streams in files.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <nlohmann/json.hpp>

#include "cli/Commands.h"
#include "cli/tests/ToolTestSupport.h"
#include "formats/TextCodec.h"
#include "library/Database.h"
#include "library/Languages.h"
#include "library/LibraryWrite.h"
#include "library/RoutineLanguage.h"
#include "library/SearchIndex.h"
#include "library/Statement.h"
#include "tests/LibraryFixture.h"
#include "tests/TestChecks.h"
#include "tests/TestSupport.h"

using namespace vantry;
using namespace vantry::test;

namespace {

// Counters 1 to 5. A tab in a name, CR LF, tabs and an accented letter in the code, and a
// routine filed under a category that does not exist.
const std::vector<RoutineRow> kRoutines{
    {"Alpha", "OpenFile", "Opens a file for reading",
     "Open strPath For Input As #1\r\n\tLine Input #1, s \xE2\x80\x94 caf\xC3\xA9"},
    {"Alpha", "Close\tFile", "Closes the file handle", "Close #1"},
    {"Beta", "Sorter", "Sorts an array quickly", "Dim zebraWord As Long"},
    {"Beta", "Sorts", "Orders things", "Rem sort"},
    {"Nowhere", "Lost", "Filed under no category", "Rem lost"},
};

// The files the commands are tried on, in a temporary folder of their own: a filled library, an
// empty one, a file that is no library, and texts for add to read. Cases reach them through the
// short words that expand replaces, so the tables need no real paths. Tests whose commands succeed
// in changing the library make a new fixture or allow for the routines added before.
struct Fixture {
    // Has to stay the first member: members are initialised in the order they are declared, and
    // the three paths below are made from it.
    TempDir dir;
    std::string library = dir.file("vantry.mdb");
    std::string empty = dir.file("empty.mdb");
    std::string notLibrary = dir.file("notes.mdb");

    Fixture() {
        // Only Alpha and Beta are made as categories, so the fifth routine, filed under Nowhere,
        // points at a category that has no row.
        makeLibrary(library, {"Alpha", "Beta"}, kRoutines);
        CreateLibrary(empty);
        writeFile(notLibrary, "just some notes\n");
        // CR LF line ends, a tab and letters of two bytes show whether add changes anything on the
        // way. The expected text in addStoresTheExactTextsThroughTheWritePath repeats these bytes,
        // so change both together.
        writeFile(dir.file("code.bas"),
                  "Sub Hello()\r\n\tMsgBox \"Gr\xC3\xBC\xC3\x9F dich\"\r\nEnd Sub\r\n");
        // A line break and a tab inside, but no line break at the end, so one added or trimmed by
        // the command would be noticed.
        writeFile(dir.file("description.txt"), "Says hello\n\tin German");
        // A file that can be read but holds nothing, which add must tell apart from a file that is
        // missing.
        writeFile(dir.file("blank.bas"), "");
    }
};

// Standard input read from a file while it lives.
class InputFrom {
  public:
    explicit InputFrom(const std::string& path) {
        // The real standard input is kept under a second descriptor, since dup2 below closes what
        // descriptor 0 refers to.
        saved_ = ::dup(STDIN_FILENO);
        const int file = ::open(path.c_str(), O_RDONLY);
        ::dup2(file, STDIN_FILENO);
        ::close(file);
        // An earlier command may have read stdin to its end. The end-of-file mark belongs to the C
        // stream and not to the descriptor, so without this the next command could see no input at
        // all.
        std::clearerr(stdin);
    }
    // Runs on every way out of the scope, also when a failing check returns early, so a later test
    // does not read from this file.
    ~InputFrom() {
        ::dup2(saved_, STDIN_FILENO);
        ::close(saved_);
        // Clears the mark again, because the command has probably read the file to its end.
        std::clearerr(stdin);
    }

  private:
    // The duplicate of the original standard input, owned by this object from the constructor
    // until the destructor closes it.
    int saved_ = -1;
};

// Any name other than list, find and show means add, so a further command needs its own branch
// here or its cases would run add.
Command commandNamed(const std::string& name) {
    if (name == "list")
        return runListCommand;
    if (name == "find")
        return runFindCommand;
    if (name == "show")
        return runShowCommand;
    return runAddCommand;
}

// Words of a case, with the fixture's paths put in for LIB, EMPTY, NOTLIB and F:name.
std::vector<std::string> expand(const Fixture& f, const std::vector<std::string>& words) {
    std::vector<std::string> out;
    // The short words are replaced only when they are the whole word: "LIB" becomes a path, but an
    // option such as "--category=LIB" would pass through unchanged. F: is the exception and is
    // matched at the start, so "F:code.bas" becomes the path of code.bas in the fixture's folder.
    for (const std::string& word : words) {
        if (word == "LIB")
            out.push_back(f.library);
        else if (word == "EMPTY")
            out.push_back(f.empty);
        else if (word == "NOTLIB")
            out.push_back(f.notLibrary);
        else if (word == "MISSING")
            out.push_back(f.dir.file("missing.mdb"));
        else if (word.rfind("F:", 0) == 0)
            out.push_back(f.dir.file(word.substr(2)));
        else
            out.push_back(word);
    }
    return out;
}

CommandOutput run(const Fixture& f, const std::string& command,
                  const std::vector<std::string>& words, const std::string& input = {}) {
    // The input is written to a file even when it is empty, so a command that reads standard input
    // meets its end at once and does not wait for a terminal. This puts a file named stdin in the
    // fixture's folder, so tests that lock the folder or compare its listing call runCommand
    // themselves.
    const std::string inputFile = f.dir.file("stdin");
    writeFile(inputFile, input);
    // Must outlive the command; it goes out of scope after the result has been made, which puts
    // the real standard input back.
    InputFrom in(inputFile);
    return runCommand(commandNamed(command), expand(f, words));
}

// A text field of a JSON line: null, a string, or {"base64": ...}.
Value jsonText(const nlohmann::json& field) {
    // A JSON null becomes an empty Value, which stands for NULL and differs from the Value of an
    // empty string, so comparing Values keeps the two apart.
    if (field.is_null())
        return Value();
    if (field.is_string())
        return Value(field.get<std::string>());
    const auto bytes = formats::fromBase64(field.at("base64").get<std::string>());
    // QVERIFY returns without a value when it fails, so it cannot be used in a function that
    // returns one. The check is recorded instead and an empty text is handed back.
    VERIFY_NONFATAL(bytes.has_value());
    return Value(bytes.value_or(""));
}

// Splits the output at line feeds and parses each piece; a piece that is not valid JSON throws.
// For "{}\n{}\n" the starts are 0 and 3, and the loop ends at 6, the size.
std::vector<nlohmann::json> jsonLines(const std::string& out) {
    std::vector<nlohmann::json> lines;
    size_t start = 0;
    while (start < out.size()) {
        const size_t end = out.find('\n', start);
        // The last line needs its line feed as well. Without one there is no end to cut at, so the
        // rest is reported and left unparsed.
        VERIFY_NONFATAL(end != std::string::npos);
        if (end == std::string::npos)
            break;
        lines.push_back(nlohmann::json::parse(out.substr(start, end - start)));
        start = end + 1;
    }
    return lines;
}

void buildIndex(const std::string& path) {
    auto db = Database::open(path);
    SearchIndex index(db->handle());
    // update is called again until it says it is done. The limit of 1000 rounds keeps an index
    // that does not finish from hanging the test, and the check below then reports it.
    for (int i = 0; i < 1000 && !index.update(); ++i) {
    }
    QVERIFY(index.isCurrent());
}

}  // namespace

// The table tests report a bad case through fail and go on with the next one, so one run shows
// every case that is wrong. QCOMPARE and QVERIFY leave the test at the first failure and are kept
// for what the following steps depend on.
class LibraryCommandsTest : public QObject {
    Q_OBJECT

  private slots:
    void commandsByCase();
    void jsonIsWellFormedAndExact();
    void findByLanguage();
    void addStoresTheExactTextsThroughTheWritePath();
    void addKeepsTheLanguageNamedOrShown();
    void addBesideOtherProgramsAndOnALibraryThatCannotBeWritten();
    void readingCommandsChangeNothing();
};

// Every command's outcome by its words: the exit status, what it prints (exactly, where the
// case gives it) and a piece of its message.
void LibraryCommandsTest::commandsByCase() {
    struct Case {
        // Printed when the case fails, as it is the only thing that tells the cases apart.
        const char* name;
        const char* command;
        // Arguments before expand has put in the fixture's paths.
        std::vector<std::string> words;
        // The cases hold the commands to four outcomes: 0 for success, 1 when nothing matches, 2
        // for wrong arguments, and 3 when the library or a file cannot be used or the code is
        // empty.
        int status;
        const char* out;  // the whole standard output; nullptr: not checked
        const char* err;  // a piece of standard error; "" for none at all
    };
    // The expected rows follow from kRoutines. list sorts by category and then name, so counter 2,
    // Close File, comes before counter 1, OpenFile. For find, "sorts" is the name of routine 4 but
    // stands only in the description of routine 3, so 4 comes first, and a limit of 1 keeps just
    // that one.
    const Case cases[] = {
        {"list: the tree's order, a tab in a name as a space",
         "list",
         {"LIB"},
         0,
         "2\tAlpha\tClose File\n1\tAlpha\tOpenFile\n3\tBeta\tSorter\n4\tBeta\tSorts\n"
         "5\tNowhere\tLost\n",
         ""},
        {"list: one category, its letter case ignored",
         "list",
         {"LIB", "--category", "beta"},
         0,
         "3\tBeta\tSorter\n4\tBeta\tSorts\n",
         ""},
        {"list: a routine of a category that does not exist",
         "list",
         {"--category=nowhere", "LIB"},
         0,
         "5\tNowhere\tLost\n",
         ""},
        {"list: an unknown category",
         "list",
         {"LIB", "--category", "Gamma"},
         1,
         "",
         "there is no category \"Gamma\""},
        {"list: an empty library", "list", {"EMPTY"}, 1, "", "holds no routines"},
        {"list: a missing library", "list", {"MISSING"}, 3, "", "Could not find the library file"},
        {"list: a file that is no library", "list", {"NOTLIB"}, 3, "", "is not a Vantry library"},
        {"list: no library given", "list", {}, 2, "", "give the library"},
        {"list: an unknown option", "list", {"LIB", "--all"}, 2, "", "unknown option --all"},
        {"list: two categories",
         "list",
         {"LIB", "--category=a", "--category=b"},
         2,
         "",
         "only one category"},

        {"find: names first, then descriptions, with the excerpt",
         "find",
         {"LIB", "sorts"},
         0,
         "4\tBeta\tSorts\tOrders things\n3\tBeta\tSorter\tSorts an array quickly\n",
         ""},
        {"find: a word of the code; a prefix of three letters",
         "find",
         {"LIB", "zeb"},
         0,
         "3\tBeta\tSorter\tDim zebraWord As Long\n",
         ""},
        {"find: every word must be there",
         "find",
         {"LIB", "file", "reading"},
         0,
         "1\tAlpha\tOpenFile\tOpens a file for reading\n",
         ""},
        {"find: at most the limit",
         "find",
         {"LIB", "--limit", "1", "sorts"},
         0,
         "4\tBeta\tSorts\tOrders things\n",
         ""},
        {"find: nothing holds the words",
         "find",
         {"LIB", "nonexistentword"},
         1,
         "",
         "no routine holds the words \"nonexistentword\""},
        {"find: no words at all", "find", {"LIB", "!!", "--"}, 2, "", "give words to find"},
        {"find: no words given", "find", {"LIB"}, 2, "", "give the library and the words"},
        {"find: a limit of nothing",
         "find",
         {"LIB", "sorts", "--limit=0"},
         2,
         "",
         "--limit takes a whole number"},
        {"find: a limit that is no number",
         "find",
         {"LIB", "sorts", "--limit", "ten"},
         2,
         "",
         "--limit takes a whole number"},
        {"find: a missing library",
         "find",
         {"MISSING", "sorts"},
         3,
         "",
         "Could not find the library file"},

        {"show: the code's exact bytes, no line break added",
         "show",
         {"LIB", "1"},
         0,
         "Open strPath For Input As #1\r\n\tLine Input #1, s \xE2\x80\x94 caf\xC3\xA9",
         ""},
        {"show: the description",
         "show",
         {"LIB", "2", "--description"},
         0,
         "Closes the file handle",
         ""},
        {"show: --code said twice is still one part",
         "show",
         {"LIB", "4", "--code", "--code"},
         0,
         "Rem sort",
         ""},
        {"show: an unknown counter",
         "show",
         {"LIB", "99"},
         1,
         "",
         "there is no routine with the counter 99"},
        {"show: a counter that is no number",
         "show",
         {"LIB", "one"},
         2,
         "",
         "the counter must be a whole number"},
        {"show: a counter with a sign",
         "show",
         {"LIB", "+1"},
         2,
         "",
         "the counter must be a whole number"},
        {"show: two parts asked for",
         "show",
         {"LIB", "1", "--code", "--json"},
         2,
         "",
         "give only one of"},
        {"show: a missing library",
         "show",
         {"MISSING", "1"},
         3,
         "",
         "Could not find the library file"},

        {"add: no category",
         "add",
         {"LIB", "--name", "X", "--code-file", "F:code.bas"},
         2,
         "",
         "give the category"},
        {"add: no name",
         "add",
         {"LIB", "--category", "Alpha", "--code-file", "F:code.bas"},
         2,
         "",
         "give the routine's name"},
        {"add: an empty name",
         "add",
         {"LIB", "--category", "Alpha", "--name=", "-"},
         2,
         "",
         "give the routine's name"},
        {"add: both descriptions",
         "add",
         {"LIB", "--category", "A", "--name", "X", "--description", "d", "--description-file",
          "F:description.txt", "-"},
         2,
         "",
         "either --description or --description-file"},
        {"add: two codes",
         "add",
         {"LIB", "--category", "A", "--name", "X", "--code-file", "F:code.bas", "-"},
         2,
         "",
         "either --code-file or -"},
        {"add: description and code both from standard input",
         "add",
         {"LIB", "--category", "A", "--name", "X", "--description-file", "-"},
         2,
         "",
         "only one of the description and the code"},
        {"add: a word too many",
         "add",
         {"LIB", "--category", "A", "--name", "X", "extra"},
         2,
         "",
         "give the library only"},
        {"add: an option said twice",
         "add",
         {"LIB", "--category", "A", "--category", "B", "--name", "X", "-"},
         2,
         "",
         "give --category only once"},
        {"add: empty code",
         "add",
         {"LIB", "--category", "Alpha", "--name", "X", "--code-file", "F:blank.bas"},
         3,
         "",
         "the code is empty; nothing was added"},
        {"add: a code file that does not exist",
         "add",
         {"LIB", "--category", "Alpha", "--name", "X", "--code-file", "F:none.bas"},
         3,
         "",
         "cannot read the code from"},
        {"add: a missing library",
         "add",
         {"MISSING", "--category", "Alpha", "--name", "X", "--code-file", "F:code.bas"},
         3,
         "",
         "Could not find the library file"},
    };
    // One fixture serves all the cases, because each add among them is refused. A case that added
    // a routine would change what later list and find cases print; such cases belong in the tests
    // for add.
    Fixture f;
    const std::string before = dumpLibrary(f.library);
    for (const Case& c : cases) {
        const CommandOutput output = run(f, c.command, c.words);
        bool ok = output.status == c.status;
        // Compared in full, so a stray line or a missing line break fails the case.
        if (c.out && output.out != c.out)
            ok = false;
        // An empty expectation is the strict one: nothing at all may be on standard error.
        // Otherwise the given piece has to be somewhere in the message, so the rest of its wording
        // is free to change.
        if (std::string(c.err).empty() ? !output.err.empty()
                                       : output.err.find(c.err) == std::string::npos) {
            ok = false;
        }
        if (!ok) {
            // Everything the command gave is put in the message, because the cases share this one
            // line and its number says nothing about which of them failed.
            fail(__FILE__, __LINE__,
                 std::string(c.name) + ": status " + std::to_string(output.status) + ", out [" +
                     output.out + "], err [" + output.err + "]");
        }
    }
    // None of them changed the library (the search index aside, which find may build).
    QCOMPARE(dumpLibrary(f.library), before);
}

// list --json and show --json carry every text exactly: NULL apart from empty, NUL, CR, bytes
// that are not UTF-8; each line is one well-formed JSON object.
void LibraryCommandsTest::jsonIsWellFormedAndExact() {
    TempDir dir;
    const std::string library = dir.file("vantry.mdb");
    makeAwkwardLibrary(library);
    const CommandOutput listed = runCommand(runListCommand, {library, "--json"});
    QCOMPARE(listed.status, 0);
    const std::vector<nlohmann::json> lines = jsonLines(listed.out);
    auto db = Database::open(library);
    Statement all(db->handle(), "SELECT count(*) FROM Routine");
    all.step();
    // As many lines as routines means that none was left out, and that no line break inside a text
    // split an object in two. The cast gives both sides the same type, as QCOMPARE asks.
    QCOMPARE(static_cast<long long>(lines.size()), all.columnInt64(0));
    // A SELECT that has been stepped but not finished keeps its read lock; the reset gives it up
    // before the commands open the same library.
    all.reset();
    // Prepared once and used for each routine with another counter, which is why it is reset after
    // every row has been read.
    Statement row(db->handle(),
                  "SELECT Category, Routine, Description, Snippet FROM Routine WHERE Counter = ?1");
    for (const nlohmann::json& line : lines) {
        // Just the counter, category and name: a field added to the output of list has to be added
        // here too.
        QCOMPARE(line.size(), size_t(3));
        const long long counter = line.at("counter").get<long long>();
        row.bind(1, counter);
        QVERIFY(row.step());
        QCOMPARE(jsonText(line.at("category")), row.columnText(0));
        QCOMPARE(jsonText(line.at("name")), row.columnText(1));
        // Taken before the reset below, after which the row can no longer be read; both are
        // compared further down with what show prints.
        const Value description = row.columnText(2), code = row.columnText(3);
        // SQLite refuses to bind a new value to a statement that is still on a row, so without
        // this the next round's bind would fail.
        row.reset();

        const CommandOutput shown =
            runCommand(runShowCommand, {library, std::to_string(counter), "--json"});
        QCOMPARE(shown.status, 0);
        const std::vector<nlohmann::json> one = jsonLines(shown.out);
        // Texts with line breaks inside must still come out as one line, with the breaks escaped.
        QCOMPARE(one.size(), size_t(1));
        QCOMPARE(one.at(0).at("counter").get<long long>(), counter);
        QCOMPARE(jsonText(one.at(0).at("category")), jsonText(line.at("category")));
        QCOMPARE(jsonText(one.at(0).at("name")), jsonText(line.at("name")));
        QCOMPARE(jsonText(one.at(0).at("description")), description);
        QCOMPARE(jsonText(one.at(0).at("code")), code);
        QCOMPARE(one.at(0).at("language").get<std::string>(),
                 routineLanguage(db->handle(), counter));
        // The code alone: its bytes, a NULL one as nothing.
        const CommandOutput bytes = runCommand(runShowCommand, {library, std::to_string(counter)});
        QCOMPARE(bytes.status, 0);
        // As plain bytes, a NULL code and an empty one look the same, hence textOrEmpty; the JSON
        // form checked above is the one that tells them apart.
        QCOMPARE(Value(bytes.out), Value(code.textOrEmpty()));
    }
    const CommandOutput found = runCommand(runFindCommand, {library, "--json", "sub"});
    QCOMPARE(found.status, 0);
    const std::vector<nlohmann::json> hits = jsonLines(found.out);
    // Without hits the loop below would check nothing and still pass.
    QVERIFY(hits.size() >= 2);
    for (const nlohmann::json& hit : hits) {
        row.bind(1, hit.at("counter").get<long long>());
        QVERIFY(row.step());
        QCOMPARE(jsonText(hit.at("category")), row.columnText(0));
        QCOMPARE(jsonText(hit.at("name")), row.columnText(1));
        row.reset();
        // The word was given as "sub" and the excerpt holds "Sub": the search ignores letter case,
        // but the excerpt shows the text as it is stored.
        QVERIFY(jsonText(hit.at("excerpt")).textOrEmpty().find("Sub") != std::string::npos);
    }
}

// find keeps to one language, named by --language or by lang: among the words; with no words
// it lists the language's routines by name.
void LibraryCommandsTest::findByLanguage() {
    TempDir dir;
    const std::string library = dir.file("vantry.mdb");
    // Made without routines, because the ones below are saved together with a language.
    makeLibrary(library, {"Alpha", "Beta"}, {});
    {
        auto db = Database::open(library);
        // The order of the four calls fixes the counters the cases expect: ReadLines is 1,
        // OpenFile 2, CopyFile 3 and Walk 4.
        const auto add = [&](const char* category, const char* name, const char* description,
                             const char* code, const char* language) {
            saveNewRoutine(*db,
                           {Value(category),
                            {Value(name), Value(description), Value(code), std::string(language)}});
        };
        add("Alpha", "ReadLines", "Reads a file line by line", "with open(p) as f:", "python");
        add("Alpha", "OpenFile", "Opens a file for reading", "Open p For Input As #1", "vb");
        add("Beta", "CopyFile", "Copies a file", "File.Copy(a, b);", "csharp");
        add("Beta", "Walk", "Walks a folder", "import os", "python");
    }
    struct Case {
        const char* name;
        std::vector<std::string> words;
        int status;
        const char* out;
        const char* err;  // a piece of standard error; "" for none at all
    };
    // The word "file" is in three of the four routines, each in another language, so a filter that
    // did nothing would print three rows where one is expected. A well-formed name that no routine
    // carries ends with 1, whether the program knows it (rust) or not (zig), while "@@" could not
    // be a language and ends with 2. "py" and "lang:python" mean the same language and may stand
    // together; python and c may not.
    const Case cases[] = {
        {"--language by its identifier",
         {"LIB", "file", "--language", "python"},
         0,
         "1\tAlpha\tReadLines\tReads a file line by line\n",
         ""},
        {"lang: among the words, a short name in capitals",
         {"LIB", "lang:PY", "file"},
         0,
         "1\tAlpha\tReadLines\tReads a file line by line\n",
         ""},
        {"a name of two words",
         {"LIB", "lang:\"visual basic\"", "file"},
         0,
         "2\tAlpha\tOpenFile\tOpens a file for reading\n",
         ""},
        {"no words: the language's routines by name",
         {"LIB", "--language=Python"},
         0,
         "1\tAlpha\tReadLines\tReads a file line by line\n4\tBeta\tWalk\tWalks a folder\n",
         ""},
        {"no words, lang: alone", {"LIB", "lang:c#"}, 0, "3\tBeta\tCopyFile\tCopies a file\n", ""},
        {"the same language twice",
         {"LIB", "--language", "py", "lang:python", "walks"},
         0,
         "4\tBeta\tWalk\tWalks a folder\n",
         ""},
        {"no routine of the language holds the words",
         {"LIB", "file", "--language", "rust"},
         1,
         "",
         "no Rust routine holds the words \"file\""},
        {"a language no routine has, no words",
         {"LIB", "--language", "go"},
         1,
         "",
         "the library holds no Go routine"},
        {"a language this program does not know",
         {"LIB", "lang:zig"},
         1,
         "",
         "routine of the language \"zig\" (a language Vantry does not know)"},
        {"no language by that name",
         {"LIB", "file", "--language", "@@"},
         2,
         "",
         "\"@@\" is not the name of a language"},
        {"--language without its name",
         {"LIB", "file", "--language"},
         2,
         "",
         "--language needs the name of a language"},
        {"two languages",
         {"LIB", "file", "--language", "python", "lang:c"},
         2,
         "",
         "give one language"},
        {"no words and no language", {"LIB", "lang:"}, 2, "", "give words to find"},
    };
    const std::string before = dumpLibrary(library);
    for (const Case& c : cases) {
        std::vector<std::string> words = c.words;
        // There is no Fixture here, so only the first word is replaced; each case has to start
        // with the library.
        words[0] = library;
        const CommandOutput output = runCommand(runFindCommand, words);
        // Both must hold, so a refused search may not print rows before its message.
        bool ok = output.status == c.status && output.out == c.out;
        if (std::string(c.err).empty() ? !output.err.empty()
                                       : output.err.find(c.err) == std::string::npos) {
            ok = false;
        }
        if (!ok) {
            fail(__FILE__, __LINE__,
                 std::string(c.name) + ": status " + std::to_string(output.status) + ", out [" +
                     output.out + "], err [" + output.err + "]");
        }
    }
    // Searching may build an index, but the dump has to stay the same.
    QCOMPARE(dumpLibrary(library), before);
    // JSON lines name each routine's language.
    const CommandOutput found = runCommand(runFindCommand, {library, "--json", "file"});
    QCOMPARE(found.status, 0);
    // Gathers the hits as "1=python 2=vb 3=csharp " in whatever order they come. Each expected
    // piece is looked for by itself, so the ranking does not matter, and the space at its end
    // keeps a longer name from passing for a shorter one.
    std::string languages;
    for (const nlohmann::json& hit : jsonLines(found.out))
        languages += std::to_string(hit.at("counter").get<long long>()) + "=" +
                     hit.at("language").get<std::string>() + " ";
    for (const char* expected : {"1=python ", "2=vb ", "3=csharp "}) {
        if (languages.find(expected) == std::string::npos)
            fail(__FILE__, __LINE__, "languages " + languages);
    }
}

// add writes the language --language names, else the one the code file's name or its "#!"
// line shows, else Visual Basic; a name of no language is refused and nothing is added.
void LibraryCommandsTest::addKeepsTheLanguageNamedOrShown() {
    struct Case {
        const char* name;
        // Only what differs between the cases; the library, category and name are put in front of
        // it below.
        std::vector<std::string> words;
        std::string input;
        int status;
        std::string language;  // of the routine added
    };
    // The cases run down the order of precedence. With "--language=C#" and query.sql the option
    // wins and gives csharp; without the option the extension gives sql; with standard input there
    // is no file name, so the #! line decides, and "MsgBox 1" has none, which leaves vb. A name
    // that is not known is refused here, though find accepts one such as zig.
    const Case cases[] = {
        {"named by a short name", {"--language", "py"}, "print(1)", 0, "python"},
        {"named by its name, over the file's extension",
         {"--language=C#", "--code-file", "F:query.sql"},
         "",
         0,
         "csharp"},
        {"the file's extension", {"--code-file", "F:query.sql"}, "", 0, "sql"},
        {"a #! line on standard input", {}, "#!/usr/bin/env bash\necho hi\n", 0, "shellscript"},
        {"nothing to go by", {}, "MsgBox 1", 0, "vb"},
        {"no language of that name", {"--language", "Klingon"}, "x", 2, ""},
        {"no name given", {"--language"}, "x", 2, ""},
    };
    for (const Case& c : cases) {
        // A new library for each case, since the successful ones add a routine under the same
        // name.
        Fixture f;
        // Not among the fixture's own files, and written before run so that F:query.sql can be
        // read.
        writeFile(f.dir.file("query.sql"), "SELECT 1;");
        std::vector<std::string> words{"LIB", "--category", "Alpha", "--name", "Added"};
        words.insert(words.end(), c.words.begin(), c.words.end());
        const std::string before = dumpLibrary(f.library);
        const CommandOutput output = run(f, "add", words, c.input);
        if (output.status != c.status) {
            fail(__FILE__, __LINE__,
                 std::string(c.name) + ": status " + std::to_string(output.status) + ", err [" +
                     output.err + "]");
            // Without the expected status there may be no counter in the output to go on with.
            continue;
        }
        if (c.status != 0) {
            // A refusal must come before anything is written, a new routine included.
            QCOMPARE(dumpLibrary(f.library), before);
            continue;
        }
        // add prints the new counter and a line feed; cutting at the line feed leaves the digits,
        // so "6\n" gives "6".
        const std::optional<long long> counter =
            parseCounter(output.out.substr(0, output.out.find('\n')));
        QVERIFY(counter.has_value());
        auto db = Database::open(f.library);
        QCOMPARE(routineLanguage(db->handle(), *counter), c.language);
    }
}

// A routine added from a file or from standard input is stored byte for byte, under the
// category's stored name, and the word index stays exact, so it is found at once.
void LibraryCommandsTest::addStoresTheExactTextsThroughTheWritePath() {
    struct Case {
        const char* name;
        std::vector<std::string> words;
        std::string input;
        std::string routine;
        std::string category;  // as stored afterwards
        // Whether the command should report that it made the category.
        bool newCategory;
        std::string description, code;
    };
    const std::string file = "Sub Hello()\r\n\tMsgBox \"Gr\xC3\xBC\xC3\x9F dich\"\r\nEnd Sub\r\n";
    // Between them the cases name the code in each way add takes it: a file, standard input by
    // default, a lone "-", and "--code-file -". The texts hold what a careless path would lose: a
    // lone CR at the end, quotes, a character of four bytes, and spaces around a description.
    const Case cases[] = {
        {"from a file, into a category named in other letter case",
         {"LIB", "--category", "alpha", "--name", "Hello", "--code-file", "F:code.bas",
          "--description-file", "F:description.txt"},
         "",
         "Hello",
         "Alpha",
         false,
         "Says hello\n\tin German",
         file},
        {"from standard input, no option",
         {"LIB", "--category=Beta", "--name=Piped"},
         "Rem piped\n\xF0\x9F\x98\x80 it's \"quoted\"\r",
         "Piped",
         "Beta",
         false,
         "",
         "Rem piped\n\xF0\x9F\x98\x80 it's \"quoted\"\r"},
        {"from standard input, named by -, into a new category",
         {"LIB", "--category", "Gamma Rays", "--name", "Dashed", "--description", "  spaced  ",
          "-"},
         "Rem dashed",
         "Dashed",
         "Gamma Rays",
         true,
         "  spaced  ",
         "Rem dashed"},
        {"the code file named -",
         {"LIB", "--category", "Beta", "--name", "Named", "--code-file", "-"},
         "Rem named",
         "Named",
         "Beta",
         false,
         "",
         "Rem named"},
    };
    // The cases share this library, so each add works on one that already holds the routines of
    // the cases before it; their names all differ.
    Fixture f;
    // The index has to be complete before the first add. The check after each add then shows
    // whether add itself kept it current.
    buildIndex(f.library);
    for (const Case& c : cases) {
        const CommandOutput added = run(f, "add", c.words, c.input);
        if (added.status != 0) {
            fail(__FILE__, __LINE__, std::string(c.name) + ": " + added.err);
            continue;
        }
        const std::optional<long long> counter =
            parseCounter(added.out.substr(0, added.out.find('\n')));
        QVERIFY(counter.has_value());
        // The first line was parsed above; this makes sure that nothing follows it, so a script
        // can take the whole output as the counter.
        QCOMPARE(added.out, std::to_string(counter.value_or(0)) + "\n");
        // Works both ways: the message has to be there for Gamma Rays and must be absent for a
        // category that exists.
        QCOMPARE(added.err.find("made the new category") != std::string::npos, c.newCategory);
        auto db = Database::open(f.library);
        Statement row(
            db->handle(),
            "SELECT Category, Routine, Description, Snippet FROM Routine WHERE Counter = ?1");
        row.bind(1, counter.value_or(0));
        QVERIFY(row.step());
        // The first case asks for "alpha" and has to be stored as "Alpha", the spelling the
        // library already has.
        QCOMPARE(row.columnText(0), Value(c.category));
        QCOMPARE(row.columnText(1), Value(c.routine));
        QCOMPARE(row.columnText(2), Value(c.description));
        QCOMPARE(row.columnText(3), Value(c.code));
        row.reset();
        // No case names a language, and neither code.bas nor any of the texts points to another
        // one.
        QCOMPARE(routineLanguage(db->handle(), *counter), std::string(kVisualBasic));
        Statement categories(db->handle(), "SELECT count(*) FROM Category WHERE Category = ?1");
        categories.bind(1, c.category);
        categories.step();
        // One row in either case: a new category is made once, and an existing one is not entered
        // a second time.
        QCOMPARE(categories.columnInt64(0), 1LL);
        categories.reset();
        // The index was patched, not rebuilt, and finds the routine by a word of its code.
        SearchIndex index(db->handle());
        // Nothing in this loop calls update, so the index can only be current if add saw to it.
        QVERIFY(index.isCurrent());
        // Takes four letters after the first space: "Sub Hello()" gives "Hell" and "Rem piped"
        // gives "pipe". These are the beginnings of words, so the search has to match prefixes. A
        // new case needs code whose second word has at least four letters.
        const std::string word = c.code.substr(c.code.find(' ') + 1, 4);
        bool found = false;
        // The routine may stand anywhere among the first 100 hits, since other texts can hold the
        // same beginning.
        for (const SearchHit& hit : index.search(word, 100).hits)
            found = found || hit.counter == *counter;
        if (!found)
            fail(__FILE__, __LINE__, std::string(c.name) + ": not found by \"" + word + "\"");
        // show gives back the very bytes.
        const CommandOutput shown = run(f, "show", {"LIB", std::to_string(*counter)});
        QCOMPARE(Value(shown.out), Value(c.code));
    }
}

// add beside the program's own connection works; a library held by a repair, or one that
// cannot be written, says so and changes nothing.
void LibraryCommandsTest::addBesideOtherProgramsAndOnALibraryThatCannotBeWritten() {
    Fixture f;
    {
        // Keeps the library open as a second user for the length of this block and lets go at its
        // end, before the exclusive one below needs the file for itself.
        OtherProgram window(f.library);
        // If the library were not really held, the commands would succeed without proving
        // anything.
        QVERIFY(window.held());
        const CommandOutput added =
            run(f, "add", {"LIB", "--category", "Alpha", "--name", "Held"}, "Rem held");
        QCOMPARE(added.status, 0);
        const CommandOutput listed = run(f, "list", {"LIB", "--category", "Alpha"});
        QCOMPARE(listed.status, 0);
        // The tab before and the line feed after make sure that Held is the whole name column of a
        // row.
        QVERIFY(listed.out.find("\tHeld\n") != std::string::npos);
    }
    {
        OtherProgram repair(f.library, Database::Mode::Exclusive);
        QVERIFY(repair.held());
        // Read at this point and not at the start of the test, because the add above has already
        // changed the file.
        const std::string before = readFile(f.library);
        // Commands that only read are turned away as well, since an exclusive holder shuts out
        // readers too.
        for (const char* command : {"add", "list", "show"}) {
            const std::vector<std::string> words =
                std::string(command) == "add"
                    ? std::vector<std::string>{"LIB", "--category", "Alpha", "--name", "X"}
                : std::string(command) == "list" ? std::vector<std::string>{"LIB"}
                                                 : std::vector<std::string>{"LIB", "1"};
            // The same input goes to all three, though only add has a use for it.
            const CommandOutput output = run(f, command, words, "Rem x");
            QCOMPARE(output.status, 3);
            QVERIFY(output.err.find("a repair is running") != std::string::npos);
        }
        QVERIFY(readFile(f.library) == before);
    }
    // A read-only library file, and a library in a read-only folder.
    for (const bool folder : {false, true}) {
        Fixture g;
        const std::string before = readFile(g.library);
        // Written by hand before the modes change: run would write this file itself, which fails
        // once the folder is read-only.
        const std::string input = g.dir.file("stdin");
        writeFile(input, "Rem refused");
        // The lambda hands back a number, 0 when all is as expected, and the comparison is made
        // outside it. What the command said goes to standard error, because the number alone would
        // not explain a failure.
        const int status = runWithoutFileOverride([&] {
            // The two cases fail for different reasons. With mode 0444 the library file cannot be
            // written; with 0555 on the folder the file can, but SQLite cannot create its journal
            // beside it.
            if (folder)
                ::chmod(g.dir.path().c_str(), 0555);
            else
                ::chmod(g.library.c_str(), 0444);
            InputFrom in(input);
            const CommandOutput output =
                runCommand(runAddCommand, {g.library, "--category", "Alpha", "--name", "Refused"});
            std::fprintf(stderr, "  said: %s", output.err.c_str());
            // The status alone would also fit a missing library, so the message has to name the
            // reason and say that nothing was added.
            return output.status == 3 && output.err.find("read-only") != std::string::npos &&
                           output.err.find("Nothing was added") != std::string::npos
                       ? 0
                       : 1;
        });
        ::chmod(g.dir.path().c_str(), 0755);
        ::chmod(g.library.c_str(), 0644);
        // Checked after both modes are put back, because a failing check leaves the test at once
        // and files in a folder without write permission cannot be deleted.
        QCOMPARE(status, 0);
        QVERIFY(readFile(g.library) == before);
    }
}

// list, find and show change no byte of any file: a library without a word index gets one for
// the command's run only, and a read-only library or folder is read all the same.
void LibraryCommandsTest::readingCommandsChangeNothing() {
    struct Case {
        const char* name;
        const char* command;
        std::vector<std::string> words;
    };
    // Only the commands that read; add has its own tests for libraries it cannot write.
    const Case cases[] = {
        {"list", "list", {"LIB"}},
        {"find, no index yet", "find", {"LIB", "sorts"}},
        {"show", "show", {"LIB", "3", "--json"}},
    };
    for (const bool readOnly : {false, true}) {
        for (const Case& c : cases) {
            // A new library each time and no call to buildIndex, so find meets one without an
            // index in both rounds.
            Fixture f;
            const std::string before = readFile(f.library);
            // The names in the folder are compared as well as the library's bytes, so a journal or
            // an index left beside the library is noticed.
            const std::string listed = listFolder(f.dir.path());
            const int status = runWithoutFileOverride([&] {
                if (readOnly) {
                    ::chmod(f.library.c_str(), 0444);
                    ::chmod(f.dir.path().c_str(), 0555);
                }
                // Called directly and not through run, whose stdin file would change the listing
                // and could not be written in the read-only round.
                const CommandOutput output =
                    runCommand(commandNamed(c.command), expand(f, c.words));
                if (output.status != 0)
                    std::fprintf(stderr, "  %s said: %s", c.name, output.err.c_str());
                return output.status;
            });
            ::chmod(f.dir.path().c_str(), 0755);
            ::chmod(f.library.c_str(), 0644);
            // Three separate signs of trouble: the command failed, the library's bytes differ, or
            // a file came or went. The message below names those that apply.
            if (status != 0 || readFile(f.library) != before ||
                listFolder(f.dir.path()) != listed) {
                fail(__FILE__, __LINE__,
                     std::string(c.name) + (readOnly ? ", read-only" : "") + ": status " +
                         std::to_string(status) +
                         ", files changed: " + (readFile(f.library) != before ? "library" : "") +
                         (listFolder(f.dir.path()) != listed ? " folder" : ""));
            }
        }
    }
}

// QTEST_APPLESS_MAIN starts the tests without an application object. The .moc file goes last
// because it holds the generated code for the Q_OBJECT class defined above, which must be complete
// by then.
QTEST_APPLESS_MAIN(LibraryCommandsTest)
#include "tst_LibraryCommands.moc"
