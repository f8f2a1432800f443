/*
 * Runs the import command on input it must refuse and checks that it exits with status 3, says
 * where the fault is and leaves the disk as it was. Two tests walk one shared table of broken
 * JSON, CSV and Markdown, first importing into a new path, then into an existing library. For each
 * case the input files are written, a snapshot is taken, the command runs and the snapshot is
 * compared. Two more tests use well-formed JSON and make the library itself impossible to write,
 * by its file mode or by a limit on file size.
 */
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <filesystem>

#include "cli/Commands.h"
#include "cli/tests/ToolTestSupport.h"
#include "tests/TestChecks.h"
#include "tests/TestSupport.h"

using namespace vantry::test;
namespace fs = std::filesystem;

namespace {

// A header and one row with nothing wrong in them, so that in the cases using it the fault lies in
// r.csv.
const std::string kCategories = "Category\r\nStrings\r\n";

// One broken import. What is given to the command and what the message names can differ: the
// Markdown cases pass the folder md and expect a file inside it, such as md/C/r.md.
struct Case {
    const char* name;
    const char* format;
    std::vector<std::pair<std::string, std::string>> files;  // path in the folder, bytes
    std::vector<std::string> inputs;                         // given to the command
    std::string reported;                                    // the file the message names
    // Line and column count from 1. In "json syntax" the brace after the trailing comma is the
    // 19th character of the third line.
    size_t line;
    size_t column;
    // Matched as a substring, so the rest of the message can change without breaking the case.
    const char* says;
};

const std::vector<Case>& cases() {
    static const std::vector<Case> all = {
        {"json syntax",
         "--json",
         {{"in.json", "{\n  \"categories\": [\n    {\"counter\": 1,}\n  ]\n}\n"}},
         {"in.json"},
         "in.json",
         3,
         19,
         "syntax error"},
        {"json not UTF-8",
         "--json",
         {{"in.json", "{\"routines\": [{\"name\": \"caf\xE9\"}]}"}},
         {"in.json"},
         "in.json",
         1,
         28,
         "UTF-8"},
        {"json counter of the wrong kind",
         "--json",
         {{"in.json", "{\"routines\": [\n  {\"counter\": \"7\", \"name\": \"x\"}\n]}"}},
         {"in.json"},
         "in.json",
         2,
         15,
         "must be a whole number, not a string"},
        {"json counter twice",
         "--json",
         {{"in.json", "{\"categories\": [{\"counter\": 1}, {\"counter\": 1}]}"}},
         {"in.json"},
         "in.json",
         1,
         45,
         "given to two categories"},
        {"json bad base64",
         "--json",
         {{"in.json", "{\"routines\": [{\"code\": {\"base64\": \"@@@@\"}}]}"}},
         {"in.json"},
         "in.json",
         1,
         35,
         "not valid base64"},
        {"json unknown member",
         "--json",
         {{"in.json", "{\"routines\": [{\"snippet\": \"x\"}]}"}},
         {"in.json"},
         "in.json",
         1,
         16,
         "no member \"snippet\""},
        {"csv quote never closed",
         "--csv",
         {{"c.csv", kCategories},
          {"r.csv", "Category,Routine,Snippet,Description\r\nStrings,A,\"Sub A()\r\nEnd Sub\r\n"}},
         {"c.csv", "r.csv"},
         "r.csv",
         2,
         11,
         "no closing quote"},
        {"csv text after a closing quote",
         "--csv",
         {{"c.csv", kCategories},
          {"r.csv", "Category,Routine,Description,Snippet\r\n\"Strings\"x,A,,\r\n"}},
         {"c.csv", "r.csv"},
         "r.csv",
         2,
         10,
         "after a closing quote"},
        {"csv quote in an unquoted field",
         "--csv",
         {{"c.csv", kCategories},
          {"r.csv", "Category,Routine,Description,Snippet\r\nStr\"ings,A,,\r\n"}},
         {"c.csv", "r.csv"},
         "r.csv",
         2,
         4,
         "quote inside an unquoted field"},
        {"csv not UTF-8 without --encoding",
         "--csv",
         {{"c.csv", "Category\r\nCaf\xE9\r\n"}, {"r.csv", "Category,Routine\r\n"}},
         {"c.csv", "r.csv"},
         "c.csv",
         2,
         4,
         "--encoding"},
        {"csv row of the wrong length",
         "--csv",
         {{"c.csv", kCategories},
          {"r.csv", "Category,Routine,Description,Snippet\r\nA,B,,\r\nA,B,C\r\n"}},
         {"c.csv", "r.csv"},
         "r.csv",
         3,
         1,
         "this row has 3 fields"},
        {"csv without the Snippet column",
         "--csv",
         {{"c.csv", kCategories}, {"r.csv", "Category,Routine,Description\r\nStrings,A,d\r\n"}},
         {"c.csv", "r.csv"},
         "r.csv",
         1,
         1,
         "no column Snippet"},
        {"csv unknown column",
         "--csv",
         {{"c.csv", kCategories}, {"r.csv", "Category,Routine,Notes\r\n"}},
         {"c.csv", "r.csv"},
         "r.csv",
         1,
         18,
         "\"Notes\""},
        {"csv counter not a number",
         "--csv",
         {{"c.csv", "Counter,Category\r\n1,A\r\nx1,B\r\n"}, {"r.csv", "Category,Routine\r\n"}},
         {"c.csv", "r.csv"},
         "c.csv",
         3,
         1,
         "not a whole number"},
        {"markdown front matter value",
         "--markdown",
         {{"md/C/_category.md", "---\ncounter: x\n---\n\n# C\n"}},
         {"md"},
         "md/C/_category.md",
         2,
         10,
         "syntax error"},
        {"markdown code block never opened",
         "--markdown",
         {{"md/C/r.md", "---\nname: \"r\"\n---\n\n# r\n\ndesc\n\nSub A()\n```\n"}},
         {"md"},
         "md/C/r.md",
         10,
         1,
         "never closed"},
        {"markdown not UTF-8",
         "--markdown",
         {{"md/C/r.md", "---\nname: \"r\"\n---\n\n# caf\xE9\n"}},
         {"md"},
         "md/C/r.md",
         5,
         6,
         "not valid UTF-8"},
        {"markdown counter twice",
         "--markdown",
         {{"md/C/a.md", "---\ncounter: 3\n---\n\n# a\n"},
          {"md/C/b.md", "---\ncounter: 3\n---\n\n# b\n"}},
         {"md"},
         "md/C/b.md",
         2,
         10,
         "given to two routines"},
    };
    return all;
}

// The order matters: format option, then the inputs as listed, which for CSV means categories
// before routines, then the library.
std::vector<std::string> commandFor(const Case& c, const TempDir& dir, const std::string& library) {
    std::vector<std::string> args = {c.format};
    for (const std::string& input : c.inputs) args.push_back(dir.file(input));
    args.push_back(library);
    return args;
}

// Parent folders are made first because a path such as md/C/r.md needs two levels that a new
// folder does not have.
void writeInputs(const Case& c, const TempDir& dir) {
    for (const auto& [path, bytes] : c.files) {
        fs::create_directories(fs::path(dir.file(path)).parent_path());
        writeFile(dir.file(path), bytes);
    }
}

// Requires both the place and the wording somewhere in the error output. The colon and space that
// end the place keep an expected column 1 from matching column 10.
void checkReport(const Case& c, const TempDir& dir, const CommandOutput& output) {
    const std::string place = dir.file(c.reported) + ": line " + std::to_string(c.line) +
                              ", column " + std::to_string(c.column) + ": ";
    QCOMPARE(output.status, 3);
    const bool placed = output.err.find(place) != std::string::npos;
    const bool said = output.err.find(c.says) != std::string::npos;
    QVERIFY(placed && said);
    if (!placed || !said)
        std::fprintf(stderr, "  case \"%s\" said: %s", c.name, output.err.c_str());
}

}  // namespace

class MalformedInputTest : public QObject {
    Q_OBJECT

  private slots:
    void malformedInputIntoANewPathLeavesNoFile();
    void malformedInputLeavesAnExistingLibraryUnchanged();
    void importIntoAReadOnlyLibraryChangesNothing();
    void aWriteThatFailsHalfwayLeavesNoFile();
};

void MalformedInputTest::malformedInputIntoANewPathLeavesNoFile() {
    for (const Case& c : cases()) {
        TempDir dir;
        writeInputs(c, dir);
        // Taken after the inputs are written, so a difference afterwards comes from the import, be
        // it new.mdb or a leftover work file.
        const std::string before = listFolder(dir.path());
        checkReport(c, dir, runCommand(runImportCommand, commandFor(c, dir, dir.file("new.mdb"))));
        QCOMPARE(listFolder(dir.path()), before);
    }
}

void MalformedInputTest::malformedInputLeavesAnExistingLibraryUnchanged() {
    for (const Case& c : cases()) {
        TempDir dir;
        writeInputs(c, dir);
        const std::string library = dir.file("vantry.mdb");
        QCOMPARE(runCommand(runCreateCommand, {"--sample", library}).status, 0);
        // Read once the sample library is complete, so the comparison covers only what the refused
        // import did.
        const std::string bytes = readFile(library);
        checkReport(c, dir, runCommand(runImportCommand, commandFor(c, dir, library)));
        QVERIFY(readFile(library) == bytes);
    }
}

void MalformedInputTest::importIntoAReadOnlyLibraryChangesNothing() {
    TempDir dir;
    const std::string library = dir.file("vantry.mdb");
    QCOMPARE(runCommand(runCreateCommand, {"--sample", library}).status, 0);
    // Exporting from the same library gives well-formed input, so the refusal has to come from the
    // file mode and not from the JSON.
    QCOMPARE(runCommand(runExportCommand, {"--json", library, dir.file("in.json")}).status, 0);
    const std::string bytes = readFile(library);
    ::chmod(library.c_str(), 0444);
    // Root can write to a file whatever its mode, so a plain call could succeed there. The result
    // comes back as a number, so the lambda checks status and message itself and returns 0 when
    // both fit.
    const int status = runWithoutFileOverride([&] {
        const CommandOutput imported =
            runCommand(runImportCommand, {"--json", dir.file("in.json"), library});
        return imported.status == 3 && imported.err.find("read-only") != std::string::npos ? 0 : 1;
    });
    QCOMPARE(status, 0);
    QVERIFY(readFile(library) == bytes);
}

void MalformedInputTest::aWriteThatFailsHalfwayLeavesNoFile() {
    TempDir dir;
    std::string json = "{\"routines\": [";
    const std::string code(1000, 'x');
    // 1500 routines with 1000 characters of code each make about 1.5 MB, nearly six times the
    // limit set below. The counters differ because a repeated one would be refused as malformed
    // before the write is put to the test.
    for (int i = 1; i <= 1500; ++i) {
        json += (i > 1 ? ",\n" : "\n") + std::string("{\"counter\": ") + std::to_string(i) +
                ", \"name\": \"r\", \"code\": \"" + code + "\"}";
    }
    // Has to be written before the limit applies, as this input is itself larger than 256 KB.
    writeFile(dir.file("in.json"), json + "]}");
    const std::string before = listFolder(dir.path());
    // A disk that fills up: no file of this process may grow past 256 KB.
    const int status = runInChild([&] {
        ::signal(SIGXFSZ, SIG_IGN);
        // Soft and hard limit are both 262144 bytes. With SIGXFSZ ignored, a write past that
        // returns an error the command can report; by default the signal would end the process.
        const rlimit limit{256 * 1024, 256 * 1024};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        const CommandOutput imported =
            runCommand(runImportCommand, {"--json", dir.file("in.json"), dir.file("new.mdb")});
        return imported.status;
    });
    QCOMPARE(status, 3);
    QCOMPARE(listFolder(dir.path()), before);
}

QTEST_APPLESS_MAIN(MalformedInputTest)
#include "tst_MalformedInput.moc"
