#include <filesystem>
#include <map>
#include <set>

#include "cli/Commands.h"
#include "cli/tests/ToolTestSupport.h"
#include "formats/SafeNames.h"
#include "library/Database.h"
#include "library/Statement.h"
#include "tests/LibraryFixture.h"
#include "tests/TestChecks.h"
#include "tests/TestSupport.h"

using namespace vantry;
using namespace vantry::test;
namespace fs = std::filesystem;

namespace {

// An export option with the name to write to: a file for JSON, a folder for Markdown.
struct Format {
    const char* option;
    const char* output;
};
const Format kExactFormats[] = {{"--json", "library.json"}, {"--markdown", "library-md"}};

// A name that Windows, macOS and Linux all accept.
bool acceptedEverywhere(const std::string& name) {
    if (name.empty() || name.back() == '.' || name.back() == ' ' || name[0] == ' ' ||
        name[0] == '.') {
        return false;
    }
    for (unsigned char c : name) {
        if (c < 0x20 || c == 0x7F ||
            std::string("<>:\"/\\|?*").find(static_cast<char>(c)) != std::string::npos) {
            return false;
        }
    }
    const std::string stem = toUpperAscii(name.substr(0, name.find('.')));
    static const std::set<std::string> reserved = {"CON",  "PRN",  "AUX", "NUL",
                                                   "COM1", "LPT1", "COM9"};
    return reserved.count(stem) == 0 && name.size() <= formats::SafeNames::kMaxStemBytes + 16;
}

// Adds a routine with nothing but a name and returns the counter it was given, which shows where
// the library's numbering goes on.
long long addRoutine(const std::string& path) {
    auto database = Database::open(path);
    auto routine = database->openRoutine(0);
    routine->addNew();
    routine->setField("Routine", Value("new"));
    routine->update();
    return routine->lastModified();
}

}  // namespace

class RoundTripTest : public QObject {
    Q_OBJECT

  private slots:
    void exportThenImportIntoANewFileGivesTheSameLibrary();
    void jsonKeepsBytesThatAreNotUtf8AsBase64();
    void markdownNamesAreSafeAndUniqueOnEverySystem();
    void markdownExportRefusesAFolderInUse();
    void importIntoAnExistingLibraryAddsRowsWithNewCounters();
    void largeExportsShowTheirProgress();
    void markdownWrittenByHandJoinsTheCategoryOfItsFolder();
    void markdownNamesStayDistinctUnderUnicodeCaseAndNormalisation();
};

void RoundTripTest::exportThenImportIntoANewFileGivesTheSameLibrary() {
    for (const Format& format : kExactFormats) {
        TempDir dir;
        const std::string library = dir.file("vantry.mdb");
        const std::string output = dir.file(format.output);
        const std::string copy = dir.file("copy.mdb");
        makeAwkwardLibrary(library);

        const CommandOutput exported =
            runCommand(runExportCommand, {format.option, library, output});
        QCOMPARE(exported.status, 0);
        QCOMPARE(exported.err, std::string());
        const CommandOutput imported = runCommand(runImportCommand, {format.option, output, copy});
        QCOMPARE(imported.status, 0);
        QCOMPARE(imported.err, std::string());
        QCOMPARE(dumpLibrary(copy), dumpLibrary(library));
        // The source gave out counters up to 90; the copy goes on after them.
        QCOMPARE(addRoutine(copy), 91LL);
    }
}

void RoundTripTest::jsonKeepsBytesThatAreNotUtf8AsBase64() {
    TempDir dir;
    const std::string library = dir.file("vantry.mdb");
    makeAwkwardLibrary(library);
    QCOMPARE(runCommand(runExportCommand, {"--json", library, dir.file("out.json")}).status, 0);
    const std::string json = readFile(dir.file("out.json"));
    QVERIFY(json.find("\"name\": {\"base64\": \"wIAgb3Zlcmxvbmc=\"}") != std::string::npos);
    QVERIFY(json.find("\"description\": null,") != std::string::npos);
    QVERIFY(json.find("\"code\": \"x = Chr$(0)\\u0000y\"") != std::string::npos);
}

void RoundTripTest::markdownNamesAreSafeAndUniqueOnEverySystem() {
    TempDir dir;
    const std::string library = dir.file("vantry.mdb");
    const std::string folder = dir.file("md");
    makeAwkwardLibrary(library);
    QCOMPARE(runCommand(runExportCommand, {"--markdown", library, folder}).status, 0);

    size_t files = 0;
    std::map<std::string, std::set<std::string>> foldedPerFolder;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        QVERIFY(acceptedEverywhere(name));
        if (!acceptedEverywhere(name))
            std::fprintf(stderr, "  refused name: %s\n", name.c_str());
        const bool fresh = foldedPerFolder[entry.path().parent_path().string()]
                               .insert(formats::foldForFileSystem(name))
                               .second;
        QVERIFY(fresh);
        if (entry.is_regular_file())
            ++files;
    }
    // One file per routine and per category, and the library's own.
    QCOMPARE(files, size_t(19 + 13 + 1));
    // "a/b", "a:b" and "A/B" share a safe name; so do the two "Dup" categories, and the
    // category "_library.md" and the library's own file. Routines go with the first category
    // whose name matches theirs with letter case ignored.
    for (const char* expected :
         {"a_b/a_b.md", "a_b/A_B (2).md", "a_b/A_B (3).md", "a_b (2)/a_b.md",
          "A_B (3)/_category.md", "Dup/_category.md", "Dup (2)/_category.md", "_CON/_CON.md",
          "(no category)/orphan.md", "(no category)/(no name).md", "_library.md (2)/_hidden.md",
          "_library.md", "trailing dots/_category.md", "a_b/NUL_name.md"}) {
        QVERIFY(fs::exists(fs::path(folder) / expected));
        if (!fs::exists(fs::path(folder) / expected))
            std::fprintf(stderr, "  missing: %s\n", expected);
    }
    const std::string code = readFile(folder + "/a_b (2)/a_b.md");
    // The code holds a run of four backticks, so its fence has five.
    QVERIFY(code.find("\n`````vb\n") != std::string::npos);
    QVERIFY(code.find("front matter") == std::string::npos);
    QVERIFY(code.rfind("\n`````\n") == code.size() - 7);
}

void RoundTripTest::markdownExportRefusesAFolderInUse() {
    TempDir dir;
    const std::string library = dir.file("vantry.mdb");
    makeAwkwardLibrary(library);
    fs::create_directory(dir.file("md"));
    writeFile(dir.file("md/notes.txt"), "mine");
    const CommandOutput exported =
        runCommand(runExportCommand, {"--markdown", library, dir.file("md")});
    QCOMPARE(exported.status, 3);
    QVERIFY(exported.err.find("not empty") != std::string::npos);
    QCOMPARE(listFolder(dir.file("md")), std::string("notes.txt\n"));
    // An empty folder is filled.
    fs::create_directory(dir.file("empty"));
    QCOMPARE(runCommand(runExportCommand, {"--markdown", library, dir.file("empty")}).status, 0);
    QVERIFY(fs::exists(dir.file("empty/_library.md")));
}

void RoundTripTest::importIntoAnExistingLibraryAddsRowsWithNewCounters() {
    TempDir dir;
    const std::string target = dir.file("vantry.mdb");
    CreateLibrary(target);
    {
        auto database = Database::open(target);
        exec(
            database->handle(),
            "INSERT INTO Category(Category) VALUES('strings');"
            "INSERT INTO Routine(Category, Routine) VALUES('strings', 'one'), ('strings', 'two');");
    }
    const std::string json = dir.file("in.json");
    writeFile(json,
              R"({"categories": [{"counter": 1, "name": "Strings"}, {"counter": 2, "name": "Maths"},
                                       {"counter": 3, "name": "MATHS"}, {"counter": 4, "name": "Ärger"},
                                       {"counter": 5, "name": "ärger"}],
                        "routines": [{"counter": 1, "category": "Strings", "name": "Trim it",
                                      "description": null, "code": "x\r\ny"},
                                     {"counter": 2, "category": "MATHS", "name": "Add", "description": ""}]})");
    const CommandOutput imported = runCommand(runImportCommand, {"--json", json, target});
    QCOMPARE(imported.status, 0);
    QVERIFY(imported.out.find("Added 2 routines") != std::string::npos);
    // "Strings" is found as "strings" and "MATHS" as the "Maths" just added; letters beyond
    // ASCII are compared as they are, so "Ärger" and "ärger" are two categories.
    QCOMPARE(dumpLibrary(target), std::string("Category 1 'strings'\n"
                                              "Category 2 'Maths'\n"
                                              "Category 3 '\\xC3\\x84rger'\n"
                                              "Category 4 '\\xC3\\xA4rger'\n"
                                              "Routine 1 'strings' 'one' NULL NULL\n"
                                              "Routine 2 'strings' 'two' NULL NULL\n"
                                              "Routine 3 'Strings' 'Trim it' NULL 'x\\x0D\\x0Ay'\n"
                                              "Routine 4 'MATHS' 'Add' '' NULL\n"
                                              "Sequence Category 4\n"
                                              "Sequence Routine 4\n"));
}

void RoundTripTest::largeExportsShowTheirProgress() {
    TempDir dir;
    const std::string library = dir.file("vantry.mdb");
    CreateLibrary(library);
    {
        auto database = Database::open(library);
        exec(database->handle(),
             "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1500) "
             "INSERT INTO Routine(Category, Routine, Snippet) SELECT 'c', 'r' || i, 'x' FROM n");
    }
    const CommandOutput exported =
        runCommand(runExportCommand, {"--json", library, dir.file("big.json")});
    QCOMPARE(exported.status, 0);
    // Standard error is a file here: a count line at each tenth and one at the end, no bar.
    QVERIFY(exported.err.find("Exporting routines: 150 of 1500\n") != std::string::npos);
    QVERIFY(exported.err.find("Exporting routines: 1500 of 1500\n") != std::string::npos);
    QVERIFY(exported.err.find('\r') == std::string::npos);
    const CommandOutput imported =
        runCommand(runImportCommand, {"--json", dir.file("big.json"), dir.file("copy.mdb")});
    QVERIFY(imported.err.find("Writing routines: 1500 of 1500\n") != std::string::npos);
    QCOMPARE(dumpLibrary(dir.file("copy.mdb")), dumpLibrary(library));
}

void RoundTripTest::markdownWrittenByHandJoinsTheCategoryOfItsFolder() {
    TempDir dir;
    const std::string library = dir.file("vantry.mdb");
    QCOMPARE(runCommand(runCreateCommand, {"--sample", library}).status, 0);
    fs::create_directories(dir.file("md/strings"));
    // No counter, no category and only a name: the folder gives the category, the body the
    // description and the code.
    writeFile(dir.file("md/strings/mine.md"),
              "---\nname: \"Mine\"\n---\n\n# Mine\n\nMy description.\n\n```vb\nSub Mine()\nEnd "
              "Sub\n```\n");
    writeFile(dir.file("md/strings/title.md"), "---\n---\n\n# Only a title\n");
    QCOMPARE(runCommand(runImportCommand, {"--markdown", dir.file("md"), library}).status, 0);
    auto database = Database::open(library);
    auto strings = database->openRoutines()->filter("Category", "Strings");
    std::map<std::string, std::pair<Value, Value>> added;
    for (; !strings->eof(); strings->moveNext()) {
        added[strings->field("Routine").text()] = {strings->field("Description"),
                                                   strings->field("Snippet")};
    }
    QCOMPARE(added["Mine"].first, Value("My description."));
    QCOMPARE(added["Mine"].second, Value("Sub Mine()\nEnd Sub"));
    QVERIFY(added.count("Only a title") == 1);
    QVERIFY(added["Only a title"].first.isNull() && added["Only a title"].second.isNull());
}

// Names that differ only in letter case outside ASCII, Latin-1, Greek and Cyrillic, or only in
// composed and decomposed accents, are one file on Windows or macOS: the second gets " (2)".
void RoundTripTest::markdownNamesStayDistinctUnderUnicodeCaseAndNormalisation() {
    const std::vector<std::pair<std::string, std::string>> pairs = {
        {"\xE1\xBA\xA0", "\xE1\xBA\xA1"},    // Ạ ạ
        {"\xC7\x8D", "\xC7\x8E"},            // Ǎ ǎ
        {"\xEF\xBC\xA1", "\xEF\xBD\x81"},    // fullwidth Ａ ａ
        {"\xD4\xB1", "\xD5\xA1"},            // Armenian Ա ա
        {"caf\xC3\xA9", "cafe\xCC\x81"},     // café composed and decomposed
        {"\xE1\xB8\x80x", "\xE1\xB8\x81X"},  // Ḁx ḁX
    };
    TempDir dir;
    const std::string library = dir.file("vantry.mdb");
    std::vector<vantry::test::RoutineRow> rows;
    for (const auto& [a, b] : pairs) {
        rows.push_back({"C", a, "d", "c"});
        rows.push_back({"C", b, "d", "c"});
    }
    vantry::test::makeLibrary(library, {"C"}, rows);
    QCOMPARE(runCommand(runExportCommand, {"--markdown", library, dir.file("md")}).status, 0);
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir.file("md/C")))
        names.insert(entry.path().filename().string());
    for (const auto& [a, b] : pairs) {
        const bool plain = names.count(a + ".md") + names.count(b + ".md") == 1;
        const bool second = names.count(a + " (2).md") + names.count(b + " (2).md") == 1;
        QVERIFY(plain && second);
        if (!plain || !second)
            std::fprintf(stderr, "  pair %s / %s not told apart\n", a.c_str(), b.c_str());
    }
}

QTEST_APPLESS_MAIN(RoundTripTest)
#include "tst_RoundTrip.moc"
