// How the main window was left, kept in the library for the next start: what is written is read
// back, and whatever else a library file holds in that table is left out.

#include <sqlite3.h>

#include <QTest>

#include "library/Database.h"
#include "library/Error.h"
#include "library/LibraryFile.h"
#include "library/SavedWindow.h"
#include "library/Statement.h"
#include "tests/LibraryFixture.h"
#include "tests/TestChecks.h"
#include "tests/TestSupport.h"

using namespace vantry;
using namespace vantry::test;

// Checks that window state survives the trip through a library file, and that a VantryWindow table
// with unexpected content or shape yields no wrong values. The round trip and the odd tables are
// data-driven: a _data slot fills rows and the slot of the same name runs once for each. Each run
// makes its own Library, and describe() turns the state read into text that can be compared. The
// metatype declaration lets SavedWindow be a column of such test data.
Q_DECLARE_METATYPE(vantry::SavedWindow)

namespace {

// A throwaway library with one routine, which a test can count to see that routine rows outlive a
// window write. dir stands before path because path is built from it, and members are initialised
// in order of declaration.
struct Library {
    TempDir dir;
    std::string path = LibraryFile(dir.path());
    Library() { makeLibrary(path, {"Alpha"}, {{"Alpha", "Parse", "Reads a file", "Rem"}}); }
    // Opens the file anew on each call, so a value written before comes back through the file and
    // not from a connection's own state.
    SavedWindow read() const {
        auto db = Database::open(path);
        return readSavedWindow(db->handle());
    }
    void write(const SavedWindow& window) const {
        auto db = Database::open(path);
        writeSavedWindow(db->handle(), window);
    }
    long long count(const std::string& sql) const {
        auto db = Database::open(path);
        Statement count(db->handle(), sql);
        // -1 marks a query that gave no row, which must not be mistaken for a count of 0.
        return count.step() ? count.columnInt64(0) : -1;
    }
};

// Lists the set fields in a fixed order, each with a trailing blank, and skips unset ones: a split
// of 0 gives "split=0 ", an unset split gives nothing, and an empty SavedWindow gives an empty
// text.
QString describe(const SavedWindow& w) {
    auto part = [](const char* name, const auto& value) {
        return value ? QStringLiteral("%1=%2 ").arg(QLatin1String(name)).arg(int(*value))
                     : QString();
    };
    return part("x", w.x) + part("y", w.y) + part("width", w.width) + part("height", w.height) +
           part("maximised", w.maximised) + part("split", w.split) +
           part("descriptionZoom", w.descriptionZoom) + part("codeZoom", w.codeZoom);
}

SavedWindow full() {
    SavedWindow w;
    w.x = -1200;
    w.y = 40;
    w.width = 1500;
    w.height = 900;
    w.maximised = true;
    w.split = 410;
    w.descriptionZoom = 90;
    w.codeZoom = 150;
    return w;
}

const char* const kOurTable =
    "CREATE TABLE VantryWindow(Name TEXT PRIMARY KEY, Value INTEGER) WITHOUT ROWID; ";

}  // namespace

class TestSavedWindow : public QObject {
    Q_OBJECT

  private slots:
    void whatIsWrittenIsRead_data();
    void whatIsWrittenIsRead();
    void aLibraryWithoutTheTableReadsNothing();
    void oddRowsAreLeftOut_data();
    void oddRowsAreLeftOut();
    void aWriteReplacesWhatIsThere();
};

void TestSavedWindow::whatIsWrittenIsRead_data() {
    QTest::addColumn<SavedWindow>("window");
    QTest::newRow("everything") << full();
    SavedWindow normal = full();
    // False is a set value, maximised=0 in describe(), and must not come back as unset.
    normal.maximised = false;
    QTest::newRow("not maximised") << normal;
    SavedWindow some;
    some.width = 700;
    some.height = 500;
    some.codeZoom = 400;
    QTest::newRow("some values only") << some;
    SavedWindow limits;
    limits.x = -kSavedPlaceLimit;
    limits.y = kSavedPlaceLimit;
    limits.width = 1;
    limits.height = kSavedPlaceLimit;
    limits.split = 0;
    limits.codeZoom = kSavedZoomLimit;
    QTest::newRow("at the limits") << limits;
    QTest::newRow("nothing") << SavedWindow();
}

void TestSavedWindow::whatIsWrittenIsRead() {
    QFETCH(SavedWindow, window);
    Library lib;
    lib.write(full());  // what was there before is replaced, not merged
    lib.write(window);
    // The texts are compared first, so a failure shows which field differs.
    QCOMPARE(describe(lib.read()), describe(window));
    QVERIFY(lib.read() == window);
}

void TestSavedWindow::aLibraryWithoutTheTableReadsNothing() {
    Library lib;
    QVERIFY(lib.read() == SavedWindow());
    // Reading makes nothing: the library stays as it was.
    QCOMPARE(lib.count("SELECT count(*) FROM sqlite_schema WHERE name = 'VantryWindow'"), 0LL);
}

void TestSavedWindow::oddRowsAreLeftOut_data() {
    QTest::addColumn<QString>("sql");
    QTest::addColumn<QString>("expected");
    const QString table = QString::fromLatin1(kOurTable);
    const QString good =
        QStringLiteral("INSERT INTO VantryWindow VALUES('Width', 800), ('Height', 600); ");
    QTest::newRow("sound rows") << table + good << "width=800 height=600 ";
    QTest::newRow("text") << table + good + "INSERT INTO VantryWindow VALUES('X', '120px')"
                          << "width=800 height=600 ";
    // INTEGER affinity stores 12.5 as a real because it has no exact integer form.
    QTest::newRow("a real number") << table + good + "INSERT INTO VantryWindow VALUES('Y', 12.5)"
                                   << "width=800 height=600 ";
    QTest::newRow("a blob") << table + good + "INSERT INTO VantryWindow VALUES('Split', x'0102')"
                            << "width=800 height=600 ";
    QTest::newRow("NULL") << table + good + "INSERT INTO VantryWindow VALUES('CodeZoom', NULL)"
                          << "width=800 height=600 ";
    // 4294967396 is 2^32 + 100, so cutting it to 32 bits would give a believable height of 100.
    // The sound Y in the same statement is still read: a bad row costs only itself.
    QTest::newRow("huge numbers")
        << table +
               "INSERT INTO VantryWindow VALUES('Width', 9223372036854775807), ('Height', 4294967396), "
               "('X', -100001), ('Split', 100001), ('CodeZoom', 1001), ('Y', 5)"
        << "y=5 ";
    QTest::newRow("no size") << table +
                                    "INSERT INTO VantryWindow VALUES('Width', 0), ('Height', -600)"
                             << "";
    QTest::newRow("maximised is 0 or 1")
        << table + "INSERT INTO VantryWindow VALUES('Maximised', 2), ('DescriptionZoom', 0)"
        << "";
    QTest::newRow("names of another case or unknown")
        << table + good + "INSERT INTO VantryWindow VALUES('x', 5), ('WIDTH ', 9), ('Zoom', 150)"
        << "width=800 height=600 ";
    // x'58' is the byte of the letter X, but a blob stays a blob in a TEXT column, so this name
    // does not count as X.
    QTest::newRow("a name that is no text")
        << table + good + "INSERT INTO VantryWindow VALUES(x'58', 5)"
        << "width=800 height=600 ";
    QTest::newRow("a table of other columns")
        << "CREATE TABLE VantryWindow(Name TEXT PRIMARY KEY, Value INTEGER, Extra); "
           "INSERT INTO VantryWindow VALUES('Width', 800, 1)"
        << "";
    // Without a key, Width can stand there twice, 800 and 900, with nothing to choose between
    // them; the whole table is passed over, Height too.
    QTest::newRow("a table not keyed by name")
        << "CREATE TABLE VantryWindow(Name TEXT, Value INTEGER); "
           "INSERT INTO VantryWindow VALUES('Width', 800), ('Width', 900), ('Height', 600)"
        << "";
    QTest::newRow("a view") << "CREATE VIEW VantryWindow AS SELECT 'Width' AS Name, 800 AS Value"
                            << "";
}

void TestSavedWindow::oddRowsAreLeftOut() {
    QFETCH(QString, sql);
    QFETCH(QString, expected);
    Library lib;
    rawExec(lib.path, sql.toStdString());
    QCOMPARE(describe(lib.read()), expected);
}

// Something else of that name (a view, a table of another shape) gives way to the table.
void TestSavedWindow::aWriteReplacesWhatIsThere() {
    // The last entry is the right table, still empty: here the write has nothing of another shape
    // to clear away.
    for (const char* sql : {"CREATE VIEW VantryWindow AS SELECT 'Width' AS Name, 800 AS Value",
                            "CREATE TABLE VantryWindow(Name, Value, Extra); INSERT INTO "
                            "VantryWindow VALUES('Width', 1, 2)",
                            kOurTable}) {
        Library lib;
        rawExec(lib.path, sql);
        lib.write(full());
        QVERIFY2(lib.read() == full(), sql);
        QCOMPARE(lib.count("SELECT count(*) FROM Routine"), 1LL);
    }
}

QTEST_APPLESS_MAIN(TestSavedWindow)
#include "tst_savedwindow.moc"
