// Libraries the repair cannot read row by row: refused in plain words, left byte for byte.

#include <iostream>

#include "library/Error.h"
#include "library/Repair.h"
#include "tests/LibraryFixture.h"
#include "tests/TestChecks.h"
#include "tests/TestSupport.h"

using namespace vantry;
using namespace vantry::test;

// Runs RepairDatabase on two hand-made libraries and expects it to refuse both. Each case's schema
// goes as raw SQL into a fresh file, and the file's bytes are kept before the repair and compared
// after it. In between, the thrown Error must carry the NotALibrary number, the case's own phrase
// and the statement that nothing was changed.
class RepairRefusalsTest : public QObject {
    Q_OBJECT

  private slots:
    void viewsAndTablesWithoutRowidsAreRefusedInPlainWords();
};

void RepairRefusalsTest::viewsAndTablesWithoutRowidsAreRefusedInPlainWords() {
    struct Case {
        const char* name;
        const char* schema;
        const char* says;
    };
    // In the first case both tables lack rowids and the refusal names Category; in the second
    // Category is an ordinary table, so the refusal has to come from Routine being a view.
    const Case cases[] = {
        {"without rowid",
         "CREATE TABLE Category(Counter INTEGER PRIMARY KEY, Category TEXT) WITHOUT ROWID;"
         "CREATE TABLE Routine(Counter INTEGER PRIMARY KEY, Category TEXT, Routine TEXT, Description TEXT,"
         " Snippet TEXT) WITHOUT ROWID; INSERT INTO Routine VALUES(1, 'A', 'r', 'd', 'c');",
         "Category is a table without rowids"},
        {"view",
         "CREATE TABLE Category(Counter INTEGER PRIMARY KEY, Category TEXT);"
         "CREATE TABLE Kept(Counter INTEGER PRIMARY KEY, Category TEXT, Routine TEXT, Description TEXT,"
         " Snippet TEXT); CREATE VIEW Routine AS SELECT * FROM Kept;",
         "Routine is a view"},
    };
    for (const Case& c : cases) {
        std::cerr << "case: " << c.name << "\n";
        TempDir dir;
        const std::string path = dir.file("vantry.mdb");
        rawExec(path, c.schema);
        // Read after the schema is in place, so that a difference at the end can come from the
        // repair alone.
        const std::string before = readFile(path);
        try {
            RepairDatabase(path);
            QFAIL("no error");
        } catch (const Error& e) {
            QCOMPARE(e.number(), Error::NotALibrary);
            QVERIFY(e.description().find(c.says) != std::string::npos);
            QVERIFY(e.description().find("It was not changed") != std::string::npos);
            if (e.description().find(c.says) == std::string::npos)
                std::cerr << "  said: " << e.description() << "\n";
        }
        QVERIFY(readFile(path) == before);
    }
}

QTEST_APPLESS_MAIN(RepairRefusalsTest)
#include "tst_repair_refusals.moc"
