/*
 * Writes small CSV files, imports them inside the test process and checks the library that
 * results. The command takes the category file, then the routine file, then the library, which
 * does not exist beforehand and is made by the import. One test covers the CSV syntax through a
 * full dump of the library, one the conversion of text to UTF-8, and one the option errors that
 * must leave no library behind.
 */
#include "cli/Commands.h"
#include "cli/tests/ToolTestSupport.h"
#include "library/Database.h"
#include "tests/TestChecks.h"
#include "tests/TestSupport.h"

using namespace vantry;
using namespace vantry::test;

class CsvImportTest : public QObject {
    Q_OBJECT

  private slots:
    void csvImportReadsQuotedFieldsAndNulls();
    void csvImportConvertsLegacyCodePages();
    void csvImportRefusesAnUnknownEncoding();
};

void CsvImportTest::csvImportReadsQuotedFieldsAndNulls() {
    TempDir dir;
    // As a database tool writes them: CR LF records, texts quoted, numbers not; an empty
    // unquoted field is NULL and "" an empty text. The routine file's columns come in another
    // order and letter case, and its last record has no line break.
    writeFile(dir.file("Category.csv"),
              "Counter,Category\r\n1,Strings\r\n2,\"Files, folders\"\r\n3,\r\n5,\"\"\r\n");
    // The records end in turn with CR LF, LF, a lone CR and the end of the file, and the blank
    // line between them gives no row. Inside quotes a line break belongs to the text and a doubled
    // quote stands for one.
    writeFile(dir.file("Routine.csv"),
              "Routine,category,COUNTER,Snippet,Description\r\n"
              "\"Say \"\"hi\"\"\",Strings,7,\"Sub Hi()\r\n\tMsgBox \"\"hi\"\"\r\nEnd Sub\",\r\n"
              "\r\n"
              "Blank,\"Files, folders\",8,\"\",\"\"\n"
              "Lone CR,Strings,9,\"a\rb\",\"line\nbreak\"\r"
              "No counter,,,\"x\",\"don't\"");
    const std::string library = dir.file("vantry.mdb");
    const CommandOutput imported = runCommand(
        runImportCommand, {"--csv", dir.file("Category.csv"), dir.file("Routine.csv"), library});
    QCOMPARE(imported.status, 0);
    QCOMPARE(imported.err, std::string());
    // Counters from the files are kept, gap included, and the record without one gets 10, the next
    // after the highest, 9. The sequences end at the highest counters, 5 and 10. Fields are
    // printed in the library's column order, not the file's, and the apostrophe appears as \x27
    // because it is the dump's own quote mark.
    QCOMPARE(dumpLibrary(library),
             std::string("Category 1 'Strings'\n"
                         "Category 2 'Files, folders'\n"
                         "Category 3 NULL\n"
                         "Category 5 ''\n"
                         "Routine 7 'Strings' 'Say \"hi\"' NULL 'Sub Hi()\\x0D\\x0A\\x09MsgBox "
                         "\"hi\"\\x0D\\x0AEnd Sub'\n"
                         "Routine 8 'Files, folders' 'Blank' '' ''\n"
                         "Routine 9 'Strings' 'Lone CR' 'line\\x0Abreak' 'a\\x0Db'\n"
                         "Routine 10 NULL 'No counter' 'don\\x27t' 'x'\n"
                         "Sequence Category 5\n"
                         "Sequence Routine 10\n"));
}

void CsvImportTest::csvImportConvertsLegacyCodePages() {
    struct Case {
        const char* encoding;
        std::string bytes;
        std::string utf8;
    };
    // Byte 0x80 tells the two code pages apart: in windows-1252 it is the euro sign, U+20AC,
    // stored as E2 82 AC, while in iso-8859-1 it is U+0080, stored as C2 80. The utf-8 row must
    // come through unchanged.
    const Case cases[] = {
        // The euro sign, typographic quotes and an accented letter; 0x81 is undefined in
        // windows-1252 and keeps its value.
        {"windows-1252", "caf\xE9 \x80 \x93q\x94 \x81",
         "caf\xC3\xA9 \xE2\x82\xAC \xE2\x80\x9Cq\xE2\x80\x9D \xC2\x81"},
        {"cp1252", "\x8A\x9F", "\xC5\xA0\xC5\xB8"},
        {"iso-8859-1", "caf\xE9 \x80", "caf\xC3\xA9 \xC2\x80"},
        {"latin1", "\xFF", "\xC3\xBF"},
        {"utf-8", "caf\xC3\xA9", "caf\xC3\xA9"},
    };
    for (const Case& c : cases) {
        // A new folder for each case means a new library, so the first record read below is the
        // one just imported.
        TempDir dir;
        writeFile(dir.file("c.csv"), "Category\r\n\"" + c.bytes + "\"\r\n");
        // The same bytes go into the category and the routine name, so both files must be
        // converted alike for the routine to match its category. Neither file has a Counter
        // column.
        writeFile(dir.file("r.csv"), "Category,Routine,Description,Snippet\r\n\"" + c.bytes +
                                         "\",\"" + c.bytes + "\",,\r\n");
        const std::string library = dir.file("vantry.mdb");
        const CommandOutput imported = runCommand(
            runImportCommand,
            {"--csv", "--encoding", c.encoding, dir.file("c.csv"), dir.file("r.csv"), library});
        QCOMPARE(imported.status, 0);
        auto database = Database::open(library);
        auto routines = database->openRoutines();
        QCOMPARE(routines->field("Routine"), Value(c.utf8));
        QCOMPARE(routines->field("Category"), Value(c.utf8));
        QCOMPARE(database->openCategories()->field("Category"), Value(c.utf8));
    }
}

void CsvImportTest::csvImportRefusesAnUnknownEncoding() {
    TempDir dir;
    // Both files are readable and have a header, so the refusal cannot be put down to a missing
    // input.
    writeFile(dir.file("c.csv"), "Category\r\n");
    writeFile(dir.file("r.csv"), "Category,Routine\r\n");
    // The first command line names an encoding the tool does not know, in the form with an equals
    // sign. The second names a known one but combines it with --json, which does not accept the
    // option.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--csv", "--encoding=ebcdic", dir.file("c.csv"),
                                   dir.file("r.csv"), dir.file("x.mdb")},
          std::vector<std::string>{"--json", "--encoding", "windows-1252", dir.file("c.csv"),
                                   dir.file("x.mdb")}}) {
        const CommandOutput imported = runCommand(runImportCommand, args);
        // Status 2 marks a wrong command line. The second case gives a CSV file as the JSON input,
        // so a 3 here would mean the file was judged before the options.
        QCOMPARE(imported.status, 2);
        QVERIFY(!fileExists(dir.file("x.mdb")));
    }
}

QTEST_APPLESS_MAIN(CsvImportTest)
#include "tst_CsvImport.moc"
