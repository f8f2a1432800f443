// Every exchange format carries a routine's language, and a round trip keeps it.

#include <sqlite3.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "cli/Commands.h"
#include "cli/tests/ToolTestSupport.h"
#include "library/Database.h"
#include "library/LibraryWrite.h"
#include "library/RoutineLanguage.h"
#include "library/SearchIndex.h"
#include "library/Statement.h"
#include "tests/TestChecks.h"
#include "tests/TestSupport.h"

using namespace vantry;
using namespace vantry::test;
using json = nlohmann::json;

namespace {

// Checks what becomes of a routine's language when a library is exported and imported as JSON,
// Markdown or editor snippets, and when it is imported from CSV. The first two tests fill a fresh
// library from the samples, run the export command into a temporary folder, import the result into
// another library and compare the two. The last two start from files written by hand, to show
// which language is chosen when a file names one, hints at one, or names none. The languages of a
// whole library are read back as one string, so a single comparison covers all its routines.
struct Sample {
    const char* name;
    const char* code;
    const char* language;
};

// One routine per language, and one whose code can only go in the front matter of Markdown
// (it holds a NUL), with a language the program does not know.
const Sample kSamples[] = {
    {"Parse", "with open('r', encoding='utf-8') as f:\n    pass", "python"},
    {"Hello", "Console.WriteLine(\"hi\"); // done", "csharp"},
    {"Count", "SELECT count(*) FROM t; -- all", "sql"},
    {"Script", "#!/bin/sh\ncat <<EOF\nx\nEOF", "shellscript"},
    {"Legacy", "Dim s As String ' a comment", "vb"},
    {"Odd", "const x = 1;\n", "zig"},
    {"Zero", "a\0b", "typescript"},
};

// Inserts the samples in the order of kSamples, so Parse goes in first; the JSON test counts on
// that when it looks at routine 0 of the export.
void makeLanguageLibrary(const std::string& path) {
    CreateLibrary(path);
    auto db = Database::open(path);
    Statement category(db->handle(), "INSERT INTO Category(Category) VALUES('Mixed')");
    category.step();
    writeLibrary(*db, [&](IndexedWrite&) {
        for (const Sample& sample : kSamples) {
            Statement insert(db->handle(),
                             "INSERT INTO Routine(Category, Routine, Description, Snippet) "
                             "VALUES('Mixed', ?1, 'd', ?2)");
            insert.bind(1, std::string(sample.name));
            // Building a string from a plain char pointer stops at the first NUL, which would
            // store Zero's code as "a". The explicit length of 3 keeps all three bytes: a, NUL, b.
            const std::string code = std::string(sample.name) == "Zero" ? std::string("a\0b", 3)
                                                                        : std::string(sample.code);
            insert.bind(2, code);
            insert.step();
            // sqlite3_last_insert_rowid gives the row of the latest insert on this connection, so
            // this has to follow the routine's insert with no other insert between them.
            writeRoutineLanguage(db->handle(), sqlite3_last_insert_rowid(db->handle()),
                                 sample.language);
        }
    });
}

// The routines' languages by name: "Count=sql,Hello=csharp,...".
std::string languagesByName(const std::string& path) {
    auto db = Database::open(path);
    std::string out;
    // Sorting by name makes the string independent of counters and insertion order, so libraries
    // whose routines were imported in another order can be compared with the same text.
    Statement rows(db->handle(), "SELECT Counter, Routine FROM Routine ORDER BY Routine");
    while (rows.step()) {
        // The comma is put before each entry but the first: an empty string becomes "Count=sql",
        // and the next row makes it "Count=sql,Hello=csharp".
        out += (out.empty() ? "" : ",") + rows.columnText(1).text() + "=" +
               routineLanguage(db->handle(), rows.columnInt64(0));
    }
    return out;
}

// Must be kept in step with kSamples, but sorted by name as languagesByName sorts: Count comes
// first here though Parse is inserted first.
const std::string kAllLanguages =
    "Count=sql,Hello=csharp,Legacy=vb,Odd=zig,Parse=python,Script=shellscript,Zero=typescript";

}  // namespace

// QtTest runs the private slots one by one. Each test makes its own TempDir and libraries, so none
// depends on what another left behind.
class LanguageFormatsTest : public QObject {
    Q_OBJECT

  private slots:
    void json_and_markdown_round_trips_keep_every_language();
    void vscode_export_writes_a_file_per_language_and_reads_back();
    void a_snippets_file_from_the_editor_gives_languages_from_its_signs();
    void csv_and_json_take_a_language_when_given_and_refuse_a_bad_one();
};

void LanguageFormatsTest::json_and_markdown_round_trips_keep_every_language() {
    TempDir dir;
    const std::string library = dir.file("vantry.mdb");
    makeLanguageLibrary(library);
    // Checks the starting library itself, so that a difference found further down comes from the
    // export or the import and not from the setup.
    QCOMPARE(languagesByName(library), kAllLanguages);

    QCOMPARE(runCommand(runExportCommand, {"--json", library, dir.file("out.json")}).status, 0);
    const json document = json::parse(readFile(dir.file("out.json")));
    QCOMPARE(document.at("routines").at(0).at("language").get<std::string>(),
             std::string("python"));
    QCOMPARE(
        runCommand(runImportCommand, {"--json", dir.file("out.json"), dir.file("j.mdb")}).status,
        0);
    // The whole dumps are compared, so the import has to bring back more than the languages
    // checked above.
    QCOMPARE(dumpLibrary(dir.file("j.mdb")), dumpLibrary(library));

    QCOMPARE(runCommand(runExportCommand, {"--markdown", library, dir.file("md")}).status, 0);
    // The fence names the language as other tools read it.
    const std::string parse = readFile(dir.file("md/Mixed/Parse.md"));
    // The code must start on the line right after the fence, with the language directly behind the
    // backticks.
    QVERIFY(parse.find("\n```python\nwith open(") != std::string::npos);
    // The stored identifier is shellscript but the fence says bash, so the name in the file is not
    // always the stored one; vb below is written as it stands.
    QVERIFY(readFile(dir.file("md/Mixed/Script.md")).find("\n```bash\n") != std::string::npos);
    QVERIFY(readFile(dir.file("md/Mixed/Legacy.md")).find("\n```vb\n") != std::string::npos);
    // Zero's code holds a NUL, so its language is looked for in the front matter, as a quoted
    // value, and not behind a fence.
    QVERIFY(readFile(dir.file("md/Mixed/Zero.md")).find("language: \"typescript\"") !=
            std::string::npos);
    QCOMPARE(runCommand(runImportCommand, {"--markdown", dir.file("md"), dir.file("m.mdb")}).status,
             0);
    QCOMPARE(dumpLibrary(dir.file("m.mdb")), dumpLibrary(library));
    // Added to a library that has routines: new counters, the same languages.
    QCOMPARE(
        runCommand(runImportCommand, {"--json", dir.file("out.json"), dir.file("m.mdb")}).status,
        0);
    // The library now holds 14 routines, the seven samples twice. The expected 12 is twice the six
    // samples that are not vb, so the two Legacy routines are not counted among the stored
    // languages.
    QCOMPARE(storedLanguages(Database::open(dir.file("m.mdb"))->handle()).size(), size_t(12));
}

void LanguageFormatsTest::vscode_export_writes_a_file_per_language_and_reads_back() {
    TempDir dir;
    const std::string library = dir.file("vantry.mdb");
    makeLanguageLibrary(library);
    const std::string folder = dir.file("snippets");
    const CommandOutput exported = runCommand(runExportCommand, {"--vscode", library, folder});
    QCOMPARE(exported.status, 0);
    // The exact listing proves two things at once: every sample's language has its file, even zig,
    // which the program does not know, and no other file was written.
    QCOMPARE(listFolder(folder),
             std::string("csharp.json\npython.json\nshellscript.json\nsql.json\ntypescript."
                         "json\nvb.json\nzig.json\n"));
    const json python = json::parse(readFile(folder + "/python.json"));
    // Each sample has a language of its own, so each file holds one snippet, keyed by the
    // routine's name.
    QCOMPARE(python.size(), size_t(1));
    QVERIFY(!python.at("Parse").contains("scope"));  // the file is the language's own

    // A second export into the folder replaces nothing.
    const std::string before = readFile(folder + "/python.json");
    const CommandOutput again = runCommand(runExportCommand, {"--vscode", library, folder});
    QVERIFY(again.status != 0);
    QVERIFY(again.err.find("is there already") != std::string::npos);
    // A failing status alone would not show that the file was left as it was, so its text is
    // compared too.
    QCOMPARE(readFile(folder + "/python.json"), before);

    // Each file read back gives its routines the language it is named after.
    const std::string back = dir.file("back.mdb");
    // The language comes from the file's name, so the files are imported one at a time, all into
    // the same library: the first import starts it and the others add to it.
    for (const char* file : {"python.json", "csharp.json", "sql.json", "shellscript.json",
                             "vb.json", "zig.json", "typescript.json"}) {
        // The category is given because it would otherwise be "Snippets", as the next test shows.
        const CommandOutput imported = runCommand(
            runImportCommand, {"--vscode", "--category", "Mixed", folder + "/" + file, back});
        QCOMPARE(imported.status, 0);
        if (imported.status != 0)
            std::fprintf(stderr, "%s: %s\n", file, imported.err.c_str());
    }
    // zig.json names no language the program knows: only a known name counts.
    QCOMPARE(languagesByName(back),
             std::string("Count=sql,Hello=csharp,Legacy=vb,Odd=vb,Parse=python,Script=shellscript,"
                         "Zero=typescript"));
    // The code comes back as it was exported (lines joined with LF).
    Statement code(Database::open(back)->handle(),
                   "SELECT Snippet FROM Routine WHERE Routine = 'Hello'");
    QVERIFY(code.step());
    QCOMPARE(code.columnText(0).text(), std::string("Console.WriteLine(\"hi\"); // done"));

    // One .code-snippets file: each snippet scoped to its language.
    const std::string one = dir.file("all.code-snippets");
    // The same option with a path ending in .code-snippets writes one file instead of a folder. It
    // mixes languages, so here each snippet needs the scope that python.json did without.
    QCOMPARE(runCommand(runExportCommand, {"--vscode", library, one}).status, 0);
    const json all = json::parse(readFile(one));
    QCOMPARE(all.at("Count").at("scope").get<std::string>(), std::string("sql"));
    QCOMPARE(all.at("Legacy").at("scope").get<std::string>(), std::string("vb"));
}

void LanguageFormatsTest::a_snippets_file_from_the_editor_gives_languages_from_its_signs() {
    TempDir dir;
    // As users keep them: comments, trailing commas, a body given as one string, escapes.
    writeFile(dir.file("mine.code-snippets"),
              "// my snippets\n{\n"
              "  /* for both */ \"Log\": {\"scope\": \"klingon,javascript,typescript\",\n"
              "    \"prefix\": \"log\", \"body\": [\"console.log('\\\\$1');\", \"// end\"],},\n"
              "  \"Run\": {\"prefix\": \"run\", \"body\": \"#!/usr/bin/env bash\\necho \\\\}\"},\n"
              "  \"Plain\": {\"prefix\": \"p\", \"body\": [\"def f(): pass\"],\n"
              "    \"description\": \"looks like Python, says nothing\"},\n"
              "}\n");
    const std::string library = dir.file("vantry.mdb");
    const CommandOutput imported =
        runCommand(runImportCommand, {"--vscode", dir.file("mine.code-snippets"), library});
    QCOMPARE(imported.status, 0);
    if (imported.status != 0)
        std::fprintf(stderr, "%s\n", imported.err.c_str());
    // Log takes the first name in its scope that is known: klingon is passed over and javascript
    // comes before typescript. Run has no scope, but its #! line shows a shell. Plain has neither,
    // so it becomes vb although its code looks like Python.
    QCOMPARE(languagesByName(library), std::string("Log=javascript,Plain=vb,Run=shellscript"));
    auto db = Database::open(library);
    Statement rows(db->handle(), "SELECT Category, Snippet FROM Routine ORDER BY Routine");
    QVERIFY(rows.step());
    QCOMPARE(rows.columnText(0).text(), std::string("Snippets"));
    // Two layers of escapes are undone. The file holds two backslashes before $1, JSON turns them
    // into one, and the snippet syntax reads that one as an escape for a plain dollar sign.
    QCOMPARE(rows.columnText(1).text(), std::string("console.log('$1');\n// end"));
    QVERIFY(rows.step());
    // Rows come by name as Log, Plain, Run; two steps from Log pass over Plain and reach Run,
    // whose body was a single string and not a list of lines.
    QVERIFY(rows.step());
    QCOMPARE(rows.columnText(1).text(), std::string("#!/usr/bin/env bash\necho }"));
}

void LanguageFormatsTest::csv_and_json_take_a_language_when_given_and_refuse_a_bad_one() {
    TempDir dir;
    writeFile(dir.file("Category.csv"), "Category\r\nMixed\r\n");
    // The four rows cover a known name in capitals, an empty language with a #! line inside a
    // quoted field of two lines, an empty language with no hint, and a name with a hyphen.
    writeFile(dir.file("Routine.csv"),
              "Category,Routine,Description,Snippet,Language\r\n"
              "Mixed,A,,x = 1,Python\r\n"
              "Mixed,B,,\"#!/usr/bin/perl\nprint 1\",\r\n"
              "Mixed,C,,Dim x,\r\n"
              "Mixed,D,,SELECT 1,T-SQL\r\n");
    const std::string library = dir.file("vantry.mdb");
    QCOMPARE(runCommand(runImportCommand,
                        {"--csv", dir.file("Category.csv"), dir.file("Routine.csv"), library})
                 .status,
             0);
    // A and D take the name given, in lower case. B has none and falls back to its #! line, and C,
    // with nothing to go by, becomes vb.
    QCOMPARE(languagesByName(library), std::string("A=python,B=perl,C=vb,D=t-sql"));

    // A language that could not be an id is refused where it stands, and nothing is written.
    writeFile(dir.file("Bad.csv"),
              "Category,Routine,Description,Snippet,Language\r\nMixed,E,,x,../../x\r\n");
    // The target library already holds A to D, so a refused import has something to leave
    // untouched; a row written before the refusal would show up as E.
    const CommandOutput refused = runCommand(
        runImportCommand, {"--csv", dir.file("Category.csv"), dir.file("Bad.csv"), library});
    QVERIFY(refused.status != 0);
    QVERIFY(refused.err.find("is not the name of a language") != std::string::npos);
    writeFile(dir.file("bad.json"),
              "{\"routines\": [{\"name\": \"E\", \"code\": \"x\", \"language\": \"a b\"}]}");
    // The same rule holds for JSON, where the space in "a b" is enough for a refusal.
    const CommandOutput badJson =
        runCommand(runImportCommand, {"--json", dir.file("bad.json"), library});
    QVERIFY(badJson.status != 0);
    QVERIFY(badJson.err.find("is not the name of a language") != std::string::npos);
    QCOMPARE(languagesByName(library), std::string("A=python,B=perl,C=vb,D=t-sql"));
}

QTEST_APPLESS_MAIN(LanguageFormatsTest)
#include "tst_LanguageFormats.moc"
