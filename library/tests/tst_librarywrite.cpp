/*
 * Checks that routines and categories written to a library come back exactly as given, whatever
 * bytes they hold, and that the search index follows the writes. Each test builds its own small
 * library, writes through the open database, then reads the result back. Some reads use the same
 * handle; others use a second connection that opens the file by its path, so they see only what
 * was committed. The expected counters follow from the fixture's rows, so a change to those rows
 * changes the numbers in the tests.
 */
#include <sqlite3.h>

#include "library/Database.h"
#include "library/Error.h"
#include "library/LibraryFile.h"
#include "library/LibraryWrite.h"
#include "library/SearchIndex.h"
#include "library/Statement.h"
#include "tests/LibraryFixture.h"
#include "tests/TestChecks.h"
#include "tests/TestSupport.h"

using namespace vantry;
using namespace vantry::test;

namespace {

// Alpha gets counter 1, Beta 2 and the single routine 1, so the next routine saved is 2 and the
// next category 3.
struct Library : OpenLibrary {
    Library()
        : OpenLibrary({"Alpha", "Beta"},
                      {{"Alpha", "OpenFile", "Opens a file", "Open strPath For Input As #1"}}) {}
    // The row as another connection reads it, each value quoted with its type.
    std::string rawRow(const std::string& table, long long counter) const {
        // The guard is declared before the statement and so destroyed after it; SQLite will not
        // close a connection that still has an unfinalized statement.
        sqlite3* other = openConnection(path, SQLITE_OPEN_READONLY);
        ConnectionGuard guard(other);
        // quote() turns NULL into the text NULL. Without it, one NULL column would make the whole
        // || chain NULL; with it, such a row reads 'Beta'|NULL|NULL|NULL.
        const std::string columns = table == "Category"
                                        ? "quote(Category)"
                                        : "quote(Category) || '|' || quote(Routine) || '|' || "
                                          "quote(Description) || '|' || quote(Snippet)";
        Statement row(other, "SELECT " + columns + " FROM " + table + " WHERE Counter = ?1");
        row.bind(1, counter);
        return row.step() ? row.columnText(0).textOrEmpty() : "(none)";
    }
};

// Texts a user may type or a library from elsewhere may hold; each is stored byte for byte.
const struct OddText {
    // Also selects the comparison: the test for new routines looks for "a NUL inside" by this
    // text, so renaming that case sends it down the wrong branch.
    const char* name;
    // The NUL case passes its length, 6 + 1 + 5 = 12, because a std::string built from the bare
    // literal would end at "before".
    Value value;
    const char* quoted;
} kOddTexts[] = {
    {"apostrophes and quotes", Value("O'Brien's \"quoted\" 'text'"),
     "'O''Brien''s \"quoted\" ''text'''"},
    {"line breaks and tabs", Value("a\r\nb\nc\rd\te"), "'a\r\nb\nc\rd\te'"},
    {"a NUL inside", Value(std::string("before\0after", 12)), "(compared through hex)"},
    {"bytes that are not UTF-8", Value("bad \xff\xfe byte"), "'bad \xff\xfe byte'"},
    {"SQL syntax", Value("x'); DROP TABLE Routine; --"), "'x''); DROP TABLE Routine; --'"},
    {"NULL", Value(), "NULL"},
};

}  // namespace

class LibraryWriteTest : public QObject {
    Q_OBJECT

  private slots:
    void new_routines_store_every_value_as_given();
    void a_change_writes_the_texts_and_keeps_the_category();
    void a_change_of_a_routine_that_is_gone_writes_nothing();
    void categories_are_added_with_their_name_as_given();
    void saves_keep_the_search_index_exact();
};

void LibraryWriteTest::new_routines_store_every_value_as_given() {
    for (const OddText& odd : kOddTexts) {
        // A fresh library on each pass keeps the expected counter at 2 for every text.
        Library lib;
        const long long counter =
            saveNewRoutine(*lib.db, {Value("Beta"), {odd.value, odd.value, odd.value}});
        QCOMPARE(counter, 2LL);
        const std::string q = odd.quoted;
        // A NUL makes SQLite's quote() give up on text; the bytes are compared through hex then.
        if (std::string(odd.name) == "a NUL inside") {
            sqlite3* other = openConnection(lib.path, SQLITE_OPEN_READONLY);
            ConnectionGuard guard(other);
            Statement hex(other,
                          "SELECT hex(Routine), hex(Snippet) FROM Routine WHERE Counter = 2");
            QVERIFY(hex.step());
            // "before" is 62 65 66 6F 72 65, then 00, then "after" as 61 66 74 65 72: all 12
            // bytes, so nothing was cut at the NUL.
            QCOMPARE(hex.columnText(0).text(), std::string("6265666F7265006166746572"));
            QCOMPARE(hex.columnText(1).text(), std::string("6265666F7265006166746572"));
        } else {
            QCOMPARE(lib.rawRow("Routine", counter), "'Beta'|" + q + "|" + q + "|" + q);
        }
        const auto read = readRoutine(lib.db->handle(), counter);
        QVERIFY(read.has_value());
        QVERIFY(read->category == Value("Beta"));
        QVERIFY(read->routine == odd.value);
        QVERIFY(read->description == odd.value);
        QVERIFY(read->snippet == odd.value);
    }
}

void LibraryWriteTest::a_change_writes_the_texts_and_keeps_the_category() {
    for (const OddText& odd : kOddTexts) {
        Library lib;
        // Only the counter and three texts are passed, no category. The description differs from
        // the other two, so a mix-up of columns shows.
        saveChangedRoutine(*lib.db, {1, {odd.value, Value("new description"), odd.value}});
        const auto read = readRoutine(lib.db->handle(), 1);
        QVERIFY(read.has_value());
        QVERIFY(read->category == Value("Alpha"));
        QVERIFY(read->routine == odd.value);
        QVERIFY(read->description == Value("new description"));
        QVERIFY(read->snippet == odd.value);
    }
}

void LibraryWriteTest::a_change_of_a_routine_that_is_gone_writes_nothing() {
    Library lib;
    const std::string before = lib.rawRow("Routine", 1);
    VERIFY_ERROR(saveChangedRoutine(*lib.db, {99, {Value("x"), Value("y"), Value("z")}}),
                 Error::NoCurrentRecord);
    QCOMPARE(lib.rawRow("Routine", 1), before);
    // Shows that the refused change did not insert a row under the missing counter either.
    QCOMPARE(lib.rawRow("Routine", 99), std::string("(none)"));
    QVERIFY(!readRoutine(lib.db->handle(), 99).has_value());
}

void LibraryWriteTest::categories_are_added_with_their_name_as_given() {
    Library lib;
    QCOMPARE(addCategory(*lib.db, Value("Bob's \"tools\"")), 3LL);
    QCOMPARE(addCategory(*lib.db, Value("Bob's \"tools\"")), 4LL);  // a name is not checked
    QCOMPARE(lib.rawRow("Category", 3), std::string("'Bob''s \"tools\"'"));
    QCOMPARE(lib.rawRow("Category", 4), std::string("'Bob''s \"tools\"'"));
}

void LibraryWriteTest::saves_keep_the_search_index_exact() {
    Library lib;
    SearchIndex index(lib.db->handle());
    // The bound keeps an index that never finishes from hanging the test; the check after the loop
    // then fails instead.
    for (int step = 0; step < 1000 && !index.update(); ++step) {
    }
    QVERIFY(index.isCurrent());
    const long long added =
        saveNewRoutine(*lib.db, {Value("Beta"), {Value("Zebra"), Value("stripes"), Value("Rem")}});
    // No update() runs after the save, so the save itself must have brought the index along.
    QVERIFY(index.isCurrent());
    QCOMPARE(index.search("stripes", 10).hits.size(), size_t(1));
    saveChangedRoutine(*lib.db, {added, {Value("Zebra"), Value("spots"), Value("Rem")}});
    QVERIFY(index.isCurrent());
    // The old word has to go as well as the new one arrive, or the index would still list text the
    // routine no longer holds.
    QVERIFY(index.search("stripes", 10).hits.empty());
    QCOMPARE(index.search("spots", 10).hits.size(), size_t(1));
    QCOMPARE(index.search("spots", 10).hits[0].counter, added);
}

QTEST_APPLESS_MAIN(LibraryWriteTest)
#include "tst_librarywrite.moc"
