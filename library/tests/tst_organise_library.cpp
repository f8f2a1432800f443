#include <sqlite3.h>

#include "library/Database.h"
#include "library/Error.h"
#include "library/LibraryFile.h"
#include "library/Organise.h"
#include "library/Repair.h"
#include "library/RepairJob.h"
#include "library/SearchIndex.h"
#include "library/Statement.h"
#include "library/tests/RepairFixture.h"
#include "tests/LibraryFixture.h"
#include "tests/TestChecks.h"
#include "tests/TestSupport.h"

using namespace vantry;
using namespace vantry::test;

namespace {

// Counters: categories 1 Alpha, 2 Beta, 3 Empty; routines 1 to 3 under Alpha (the third filed
// as "ALPHA"), 4 under Beta.
const std::vector<std::string> kCategories{"Alpha", "Beta", "Empty"};
const std::vector<RoutineRow> kRoutines{
    {"Alpha", "OpenFile", "Opens a file", "Open strPath For Input As #1"},
    {"Alpha", "CloseFile", "Closes the caf\xC3\xA9 handle", "Close #1"},
    {"ALPHA", "Shout", "Upper-case filing", "Rem loud"},
    {"Beta", "Sorter", "Sorts an array quickly", "Dim zebraWord As Long"},
};

struct Library : OpenLibrary {
    std::unique_ptr<SearchIndex> index;

    Library() : OpenLibrary(kCategories, kRoutines) {
        index = std::make_unique<SearchIndex>(db->handle());
        settle();
    }
    // Brings the index up to date after a write from elsewhere.
    void settle() {
        for (int step = 0; step < 1000 && !index->update(); ++step) {
        }
        QVERIFY(index->isCurrent());
    }
    void raw(const std::string& sql) {
        rawExec(path, sql);
        settle();
    }

    // Every row of both tables and sqlite_sequence, each value quoted with its type, so a
    // difference in any byte or type shows.
    std::string dump() const {
        std::string out;
        for (const char* sql :
             {"SELECT Counter, quote(Category), 0, 0, 0 FROM Category ORDER BY Counter",
              "SELECT Counter, quote(Category), quote(Routine), quote(Description), "
              "quote(Snippet) FROM Routine ORDER BY Counter",
              "SELECT name, seq, 0, 0, 0 FROM sqlite_sequence ORDER BY name"}) {
            Statement rows(db->handle(), sql);
            while (rows.step()) {
                for (int c = 0; c < 5; ++c) {
                    const Value v = rows.columnText(c);
                    out += v.isNull() ? std::string("-") : v.text();
                    out += '|';
                }
                out += '\n';
            }
            out += "--\n";
        }
        return out;
    }

    std::string value(const std::string& sql) const {
        Statement row(db->handle(), sql);
        return row.step() ? row.columnText(0).textOrEmpty() : std::string("<none>");
    }

    // The index is still exact without a rebuild, and agrees with the rows.
    void checkIndex(const char* word, const std::string& expected) {
        const int rebuilds = index->rebuilds();
        QVERIFY(index->isCurrent());
        std::string found;
        for (const SearchHit& hit : index->search(word, 10).hits)
            found += std::to_string(hit.counter) + ",";
        QCOMPARE(found, expected);
        QCOMPARE(index->rebuilds(), rebuilds);
        QVERIFY(sqlite3_exec(
                    db->handle(),
                    "INSERT INTO VantrySearch(VantrySearch, rank) VALUES('integrity-check', 1)",
                    nullptr, nullptr, nullptr) == SQLITE_OK);
    }
};

}  // namespace

class OrganiseLibraryTest : public QObject {
    Q_OBJECT

  private slots:
    void rename_category_changes_the_row_and_every_routine_filed_under_it();
    void rename_category_touching_many_routines();
    void rename_refused_when_another_category_has_the_name();
    void a_shared_name_keeps_its_routines();
    void move_routine_copies_the_category_name_as_stored();
    void undo_after_deleting_a_routine_is_byte_for_byte();
    void undo_after_deleting_a_category_brings_back_its_routines();
    void the_next_delete_replaces_what_undo_keeps();
    void undo_kept_across_a_crash_and_forgotten_at_the_end();
    void undo_refused_when_a_counter_is_taken_again();
    void the_repair_of_a_sound_library_keeps_the_undo_table();
    void salvage_drops_the_undo_table_and_never_brings_its_rows_back();
    void a_routine_kept_for_undo_follows_its_category_renamed();
    void a_deleted_category_keeps_its_routines_when_a_new_one_of_its_name_is_renamed();
    void each_owner_takes_back_its_own_delete();
    void undo_rows_of_no_live_owner_are_never_put_back_data();
    void undo_rows_of_no_live_owner_are_never_put_back();
    void crafted_rows_under_a_windows_own_id_are_refused();
    void settling_leaves_the_rows_of_another_programs_windows();
};

void OrganiseLibraryTest::rename_category_changes_the_row_and_every_routine_filed_under_it() {
    Library lib;
    const std::string name = "Gamma's \"files\"; DROP TABLE Routine";
    renameCategory(*lib.db, 1, name);
    QCOMPARE(lib.value("SELECT Category FROM Category WHERE Counter = 1"), name);
    for (int counter : {1, 2, 3}) {
        QCOMPARE(
            lib.value("SELECT Category FROM Routine WHERE Counter = " + std::to_string(counter)),
            name);
    }
    QCOMPARE(lib.value("SELECT Category FROM Routine WHERE Counter = 4"), std::string("Beta"));
    QCOMPARE(
        lib.value(
            "SELECT group_concat(Routine) FROM (SELECT Routine FROM Routine ORDER BY Counter)"),
        std::string("OpenFile,CloseFile,Shout,Sorter"));
    lib.checkIndex("handle", "2,");
}

void OrganiseLibraryTest::rename_category_touching_many_routines() {
    TempDir dir;
    const std::string path = LibraryFile(dir.path());
    std::vector<RoutineRow> routines;
    for (int i = 0; i < 2000; ++i)
        routines.push_back({i % 2 ? "Big" : "big", "R" + std::to_string(i), "d", "c"});
    routines.push_back({"Other", "Stays", "d", "c"});
    makeLibrary(path, {"Big", "Other"}, routines);
    auto db = Database::open(path);
    renameCategory(*db, 1, "Huge");
    Statement count(db->handle(),
                    "SELECT sum(Category = 'Huge'), sum(Category = 'Other') FROM Routine");
    QVERIFY(count.step());
    QCOMPARE(count.columnInt64(0), 2000LL);
    QCOMPARE(count.columnInt64(1), 1LL);
}

void OrganiseLibraryTest::rename_refused_when_another_category_has_the_name() {
    Library lib;
    const std::string before = lib.dump();
    QVERIFY(categoryNameTaken(lib.handle(), "bETA", 1));
    QVERIFY(!categoryNameTaken(lib.handle(), "alpha", 1));  // its own name, another case
    VERIFY_ERROR(renameCategory(*lib.db, 1, "beta"), Error::InvalidArgument);
    VERIFY_ERROR(renameCategory(*lib.db, 99, "New"), Error::NoCurrentRecord);
    QCOMPARE(lib.dump(), before);
    QVERIFY(sqlite3_get_autocommit(lib.handle()));
    renameCategory(*lib.db, 1, "aLPHA");
    QCOMPARE(
        lib.value(
            "SELECT group_concat(Category) FROM (SELECT Category FROM Routine ORDER BY Counter)"),
        std::string("aLPHA,aLPHA,aLPHA,Beta"));
}

void OrganiseLibraryTest::a_shared_name_keeps_its_routines() {
    // Two categories of one name: renaming or deleting one of them leaves the routines filed
    // under the name to the other.
    Library lib;
    lib.raw("INSERT INTO Category(Category) VALUES('alpha')");  // counter 4
    QVERIFY(routinesOfCategory(lib.handle(), 1).empty());
    QVERIFY(routinesOfCategory(lib.handle(), 4).empty());
    renameCategory(*lib.db, 4, "Fourth");
    QCOMPARE(
        lib.value(
            "SELECT group_concat(Category) FROM (SELECT Category FROM Routine ORDER BY Counter)"),
        std::string("Alpha,Alpha,ALPHA,Beta"));
    QVERIFY(routinesOfCategory(lib.handle(), 1) == (std::vector<long long>{1, 2, 3}));
}

void OrganiseLibraryTest::move_routine_copies_the_category_name_as_stored() {
    Library lib;
    lib.raw(
        "UPDATE Category SET Category = CAST('Bin' || char(0) || 'ary' AS BLOB) "
        "WHERE Counter = 3");
    moveRoutine(*lib.db, 1, 3);
    QCOMPARE(lib.value("SELECT quote(Category) FROM Routine WHERE Counter = 1"),
             std::string("X'42696E00617279'"));
    moveRoutine(*lib.db, 1, 2);
    QCOMPARE(lib.value("SELECT Category FROM Routine WHERE Counter = 1"), std::string("Beta"));
    const std::string before = lib.dump();
    VERIFY_ERROR(moveRoutine(*lib.db, 99, 2), Error::NoCurrentRecord);
    VERIFY_ERROR(moveRoutine(*lib.db, 1, 99), Error::NoCurrentRecord);
    QCOMPARE(lib.dump(), before);
    lib.checkIndex("opens", "1,");
}

void OrganiseLibraryTest::undo_after_deleting_a_routine_is_byte_for_byte() {
    Library lib;
    // Values of every kind a library from elsewhere may hold.
    lib.raw(
        "UPDATE Routine SET Description = NULL, Snippet = CAST(x'00FF0D0A' AS BLOB) "
        "WHERE Counter = 2");
    const std::string before = lib.dump();
    QVERIFY(!undoAvailable(lib.handle()));
    deleteRoutine(*lib.db, 2);
    QVERIFY(undoAvailable(lib.handle()));
    QCOMPARE(lib.value("SELECT count(*) FROM Routine WHERE Counter = 2"), std::string("0"));
    lib.checkIndex("handle", "");
    const Restored restored = undoDelete(*lib.db);
    QVERIFY(!restored.category);
    QCOMPARE(restored.routines.size(), size_t(1));
    QCOMPARE(restored.routines[0].counter, 2LL);
    QVERIFY(restored.routines[0].name == std::optional<std::string>("CloseFile"));
    QCOMPARE(lib.dump(), before);
    QVERIFY(!undoAvailable(lib.handle()));
    lib.checkIndex("closefile", "2,");
    VERIFY_ERROR(undoDelete(*lib.db), Error::NoCurrentRecord);
    VERIFY_ERROR(deleteRoutine(*lib.db, 99), Error::NoCurrentRecord);
    QVERIFY(!undoAvailable(lib.handle()));
}

void OrganiseLibraryTest::undo_after_deleting_a_category_brings_back_its_routines() {
    Library lib;
    const std::string before = lib.dump();
    QVERIFY(routinesOfCategory(lib.handle(), 1) == (std::vector<long long>{1, 2, 3}));
    deleteCategory(*lib.db, 1);
    QCOMPARE(lib.value("SELECT group_concat(Counter) FROM Routine"), std::string("4"));
    QCOMPARE(lib.value("SELECT group_concat(Category) FROM Category"), std::string("Beta,Empty"));
    lib.checkIndex("opens", "");
    const Restored restored = undoDelete(*lib.db);
    QVERIFY(restored.category == std::optional<long long>(1));
    QVERIFY(restored.categoryName == std::optional<std::string>("Alpha"));
    QCOMPARE(restored.routines.size(), size_t(3));
    QCOMPARE(lib.dump(), before);
    lib.checkIndex("opens", "1,");

    // An empty category, and one whose name is NULL.
    deleteCategory(*lib.db, 3);
    QCOMPARE(undoDelete(*lib.db).routines.size(), size_t(0));
    lib.raw("UPDATE Category SET Category = NULL WHERE Counter = 3");
    const std::string withNull = lib.dump();
    deleteCategory(*lib.db, 3);
    const Restored nameless = undoDelete(*lib.db);
    QVERIFY(!nameless.categoryName);
    QCOMPARE(lib.dump(), withNull);
}

void OrganiseLibraryTest::the_next_delete_replaces_what_undo_keeps() {
    Library lib;
    deleteCategory(*lib.db, 1);
    deleteRoutine(*lib.db, 4);
    const Restored restored = undoDelete(*lib.db);
    QVERIFY(!restored.category);
    QCOMPARE(restored.routines.size(), size_t(1));
    QCOMPARE(lib.value("SELECT group_concat(Counter) FROM Routine"), std::string("4"));
    QCOMPARE(lib.value("SELECT group_concat(Category) FROM Category"), std::string("Beta,Empty"));
}

void OrganiseLibraryTest::undo_kept_across_a_crash_and_forgotten_at_the_end() {
    Library lib;
    deleteRoutine(*lib.db, 1);
    lib.index.reset();
    lib.db->close();
    // The program died here: the next start opens the library (the schema check accepts the
    // table) and can still undo.
    auto next = Database::open(lib.path);
    QVERIFY(undoAvailable(next->handle()));
    forgetUndo(*next);
    QVERIFY(!undoAvailable(next->handle()));
    forgetUndo(*next);  // nothing kept: nothing to do
    Statement count(next->handle(), "SELECT count(*) FROM Routine");
    QVERIFY(count.step());
    QCOMPARE(count.columnInt64(0), 3LL);
}

void OrganiseLibraryTest::undo_refused_when_a_counter_is_taken_again() {
    Library lib;
    deleteRoutine(*lib.db, 4);
    // Another program, on a library without AUTOINCREMENT, reused the counter.
    lib.raw("INSERT INTO Routine(Counter, Category, Routine) VALUES(4, 'Beta', 'Usurper')");
    const std::string before = lib.dump();
    VERIFY_ERROR(undoDelete(*lib.db), Error::InvalidArgument);
    QCOMPARE(lib.dump(), before);
    QVERIFY(undoAvailable(lib.handle()));
}

void OrganiseLibraryTest::the_repair_of_a_sound_library_keeps_the_undo_table() {
    // The whole sequence the repair window runs: the file is sound, so it is compacted only,
    // and the compacted copy keeps the table.
    Library lib;
    deleteCategory(*lib.db, 1);
    lib.index.reset();
    lib.db->close();
    {
        RepairJob job(lib.path);
        job.lockExclusive();
        job.backup();
        QVERIFY(!job.repair().damaged);
        job.removeTemporary();
        job.compact();
        job.replace();
    }
    auto db = Database::open(lib.path);
    QVERIFY(undoAvailable(db->handle()));
    QCOMPARE(undoDelete(*db).routines.size(), size_t(3));
}

void OrganiseLibraryTest::salvage_drops_the_undo_table_and_never_brings_its_rows_back() {
    // The repair of a damaged library writes a fresh file of what it can vouch for: the rows a
    // delete kept for undo are not among them, not even when the schema is lost and every page
    // is read by the shape of its rows.
    Library lib;
    deleteCategory(*lib.db, 1);
    deleteRoutine(*lib.db, 4);  // the kept delete: routine 4; category 1's rows are gone for good
    lib.index.reset();
    lib.db->close();
    const std::string pageSizeText = [&] {
        sqlite3* db = openConnection(lib.path, SQLITE_OPEN_READONLY);
        ConnectionGuard guard(db);
        Statement size(db, "PRAGMA page_size");
        return size.step() ? size.columnText(0).text() : std::string("4096");
    }();
    overwrite(lib.path, 100, static_cast<size_t>(std::stoll(pageSizeText)) - 100, false);
    const RepairReport report = RepairDatabase(lib.path);
    QVERIFY(report.damaged);
    auto db = Database::open(lib.path);
    QVERIFY(!undoAvailable(db->handle()));
    Statement rows(
        db->handle(),
        "SELECT group_concat(Counter) FROM (SELECT Counter FROM Routine ORDER BY Counter)");
    QVERIFY(rows.step());
    QVERIFY(rows.columnText(0).isNull());  // routine 4 was deleted; 1 to 3 went with category 1
    rows.reset();
    Statement categories(
        db->handle(),
        "SELECT group_concat(Category) FROM (SELECT Category FROM Category ORDER BY Counter)");
    QVERIFY(categories.step());
    QCOMPARE(categories.columnText(0).textOrEmpty(), std::string("Beta,Empty"));
}

void OrganiseLibraryTest::a_routine_kept_for_undo_follows_its_category_renamed() {
    Library lib;
    deleteRoutine(*lib.db, 2);
    renameCategory(*lib.db, 1, "Renamed");
    const Restored restored = undoDelete(*lib.db);
    QVERIFY(restored.routines.size() == 1 &&
            restored.routines[0].category == std::optional<std::string>("Renamed"));
    QCOMPARE(lib.value("SELECT group_concat(Category) FROM (SELECT Category FROM Routine ORDER "
                       "BY Counter)"),
             std::string("Renamed,Renamed,Renamed,Beta"));
    lib.checkIndex("handle", "2,");
}

void OrganiseLibraryTest::
    a_deleted_category_keeps_its_routines_when_a_new_one_of_its_name_is_renamed() {
    // The kept routines belong to the deleted category, not to a category made later under
    // the same name: renaming that one leaves them as they were deleted.
    Library lib;
    deleteCategory(*lib.db, 1);
    lib.raw("INSERT INTO Category(Category) VALUES('alpha')");  // counter 4
    renameCategory(*lib.db, 4, "Later");
    const Restored restored = undoDelete(*lib.db);
    QCOMPARE(restored.routines.size(), size_t(3));
    for (const FiledRoutine& routine : restored.routines)
        QVERIFY(routine.category != std::optional<std::string>("Later"));
    QCOMPARE(lib.value("SELECT group_concat(Category, ',') FROM (SELECT Category FROM Routine "
                       "ORDER BY Counter)"),
             std::string("Alpha,Alpha,ALPHA,Beta"));
    QVERIFY(routinesOfCategory(lib.handle(), 1) == (std::vector<long long>{1, 2, 3}));
}

namespace {

const char* const kCountersInOrder =
    "SELECT group_concat(Counter) FROM (SELECT Counter FROM Routine ORDER BY Counter)";

}  // namespace

// Each owner (a window) takes back its own last delete only: one window's Ctrl+Z never brings
// back another's delete, and the other keeps its own to take back.
void OrganiseLibraryTest::each_owner_takes_back_its_own_delete() {
    Library lib;
    UndoOwner a, b;
    deleteRoutine(*lib.db, 2, a.id());
    deleteRoutine(*lib.db, 3, b.id());
    QVERIFY(undoAvailable(lib.handle(), a.id()));
    QVERIFY(undoAvailable(lib.handle(), b.id()));
    const Restored byA = undoDelete(*lib.db, a.id());
    QCOMPARE(byA.routines.size(), size_t(1));
    QCOMPARE(byA.routines[0].counter, 2LL);
    QCOMPARE(lib.value(kCountersInOrder), std::string("1,2,4"));
    QVERIFY(!undoAvailable(lib.handle(), a.id()));
    VERIFY_ERROR(undoDelete(*lib.db, a.id()), Error::NoCurrentRecord);
    QVERIFY(undoAvailable(lib.handle(), b.id()));
    // A's next delete replaces A's kept one only.
    deleteCategory(*lib.db, 2, a.id());
    QCOMPARE(undoDelete(*lib.db, b.id()).routines[0].counter, 3LL);
    QVERIFY(undoDelete(*lib.db, a.id()).category == std::optional<long long>(2));
    QCOMPARE(lib.value(kCountersInOrder), std::string("1,2,3,4"));
}

void OrganiseLibraryTest::undo_rows_of_no_live_owner_are_never_put_back_data() {
    QTest::addColumn<QString>("rows");
    QTest::newRow("an older program's table")
        << "DROP TABLE IF EXISTS VantryUndo; CREATE TABLE VantryUndo(Seq INTEGER PRIMARY KEY, Kind INTEGER NOT "
           "NULL, Counter INTEGER NOT NULL, Category, Routine, Description, Snippet); INSERT INTO VantryUndo(Kind, "
           "Counter, Category, Routine) VALUES(2, 99, 'Alpha', 'Never deleted')";
    QTest::newRow("the largest counter")
        << "INSERT INTO VantryUndo(Kind, Counter, Category, Routine, Owner) "
           "VALUES(2, 9223372036854775807, 'Alpha', 'Crafted', 12345)";
    QTest::newRow("a counter that is text")
        << "INSERT INTO VantryUndo(Kind, Counter, Category, Routine, Owner) "
           "VALUES(2, 'abc', 'Alpha', 'Crafted', 'owner')";
    QTest::newRow("a view of that name")
        << "DROP TABLE IF EXISTS VantryUndo; CREATE VIEW VantryUndo AS SELECT 1 AS Seq, 2 AS Kind, 77 AS Counter, "
           "'Alpha' AS Category, 'x' AS Routine";
}

// Rows of the undo table that this program did not write for a live window (a library that
// arrives with them, crafted ones: a counter of 2^63-1, a counter that is text, an undo table of
// another shape) are never put back: no window is offered them, and the window that opens the
// library alone removes them. New routines are numbered as before.
void OrganiseLibraryTest::undo_rows_of_no_live_owner_are_never_put_back() {
    QFETCH(QString, rows);
    Library lib;
    deleteRoutine(*lib.db, 1, 12345);  // a window of another run, long gone
    lib.raw(rows.toStdString());
    UndoOwner window;
    QVERIFY(!undoAvailable(lib.handle(), window.id()));
    VERIFY_ERROR(undoDelete(*lib.db, window.id()), Error::NoCurrentRecord);
    const std::string before = lib.value(kCountersInOrder);
    settleUndo(*lib.db);
    QCOMPARE(
        lib.value("SELECT count(*) FROM sqlite_schema WHERE name = 'VantryUndo' AND type = 'view'"),
        std::string("0"));
    if (lib.value("SELECT count(*) FROM sqlite_schema WHERE name = 'VantryUndo'") != "0")
        QCOMPARE(lib.value("SELECT count(*) FROM VantryUndo"), std::string("0"));
    QCOMPARE(lib.value(kCountersInOrder), before);
    // Deletes and new routines work as ever.
    deleteRoutine(*lib.db, 4, window.id());
    QCOMPARE(undoDelete(*lib.db, window.id()).routines[0].counter, 4LL);
    lib.raw("INSERT INTO Routine(Category, Routine) VALUES('Alpha', 'New')");
    QCOMPARE(lib.value("SELECT max(Counter) FROM Routine"), std::string("5"));
}

// Rows under a window's own id that are not as this program writes them are refused, and
// removed; the library keeps no routine it never held.
void OrganiseLibraryTest::crafted_rows_under_a_windows_own_id_are_refused() {
    Library lib;
    UndoOwner window;
    deleteRoutine(*lib.db, 2, window.id());
    lib.raw("UPDATE VantryUndo SET Counter = 9223372036854775807");
    VERIFY_ERROR(undoDelete(*lib.db, window.id()), Error::NoCurrentRecord);
    QVERIFY(!undoAvailable(lib.handle(), window.id()));
    QCOMPARE(lib.value(kCountersInOrder), std::string("1,3,4"));
    lib.raw("INSERT INTO Routine(Category, Routine) VALUES('Alpha', 'New')");
    QCOMPARE(lib.value("SELECT max(Counter) FROM Routine"), std::string("5"));
}

// With another program on the library, its windows' kept deletes may be among the rows: they
// stay; only rows no program writes (an owner that is no whole number) go.
void OrganiseLibraryTest::settling_leaves_the_rows_of_another_programs_windows() {
    Library lib;
    deleteRoutine(*lib.db, 1, 777);
    lib.raw(
        "INSERT INTO VantryUndo(Kind, Counter, Category, Routine, Owner) VALUES(2, 99, 'Alpha', 'x', 'text')");
    {
        OtherProgram other(lib.path);
        QVERIFY(other.held());
        settleUndo(*lib.db);
        QCOMPARE(lib.value("SELECT group_concat(Owner) FROM VantryUndo"), std::string("777"));
    }
    settleUndo(*lib.db);
    QCOMPARE(lib.value("SELECT count(*) FROM VantryUndo"), std::string("0"));
}

QTEST_APPLESS_MAIN(OrganiseLibraryTest)
#include "tst_organise_library.moc"
