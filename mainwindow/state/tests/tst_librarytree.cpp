#include <sqlite3.h>
#include <unistd.h>

#include "library/Database.h"
#include "library/LibraryFile.h"
#include "library/Statement.h"
#include "mainwindow/state/LibraryTree.h"
#include "mainwindow/state/RoutineCheck.h"
#include "mainwindow/state/tests/TreeShadow.h"
#include "tests/LibraryFixture.h"
#include "tests/TestChecks.h"
#include "tests/TestSupport.h"

using namespace vantry;
using namespace vantry::test;

namespace {

struct Library {
    TempDir dir;
    std::string path = LibraryFile(dir.path());
    std::unique_ptr<Database> db;
    std::unique_ptr<LibraryTree> tree;

    Library(const std::vector<std::string>& categories, const std::vector<RoutineRow>& routines) {
        makeLibrary(path, categories, routines);
        open();
    }
    void open() {
        tree.reset();
        db = Database::open(path);
        tree = std::make_unique<LibraryTree>(db->handle());
        tree->load();
    }
    LibraryTree::Category& category(long long counter) { return *tree->category(counter); }
    void readAll() {
        for (size_t row = 0; row < tree->categoryCount(); ++row) {
            LibraryTree::Category& category = tree->categoryAt(row);
            while (tree->canFetchMore(category)) tree->fetchMore(category);
        }
    }
    std::string shape() const { return TreeShadow::shape(*tree); }
    // The routines of a category name in the library's own order.
    std::vector<long long> sqlOrder(const std::string& name) const {
        Statement rows(db->handle(),
                       "SELECT Counter FROM Routine WHERE Category = ?1 COLLATE NOCASE ORDER BY "
                       "Routine COLLATE NOCASE, Counter");
        rows.bind(1, name);
        std::vector<long long> counters;
        while (rows.step()) counters.push_back(rows.columnInt64(0));
        return counters;
    }
};

std::vector<long long> shown(const LibraryTree::Category& category) {
    std::vector<long long> counters;
    for (const LibraryTree::Routine& routine : category.routines)
        counters.push_back(routine.counter);
    return counters;
}

std::string names(const std::vector<long long>& counters) {
    std::string out;
    for (long long c : counters) out += std::to_string(c) + " ";
    return out;
}

// Routines 1..n filed under Big, their names chosen so that many share one name (ties fall
// back to the counter) and letters differ only in case.
std::vector<RoutineRow> bigCategory(int n) {
    std::vector<RoutineRow> rows;
    const char* const names[] = {"same", "Same", "alpha", "ALPHA", "beta", "Zed"};
    for (int i = 0; i < n; ++i) {
        const std::string name = i % 7 == 0 ? "name" + std::to_string(i % 50) : names[i % 6];
        rows.push_back({"Big", name, "d", "c"});
    }
    return rows;
}

}  // namespace

class LibraryTreeTest : public QObject {
    Q_OBJECT

  private slots:
    void categories_in_name_order_with_routines_under_the_first_of_a_name();
    void names_of_every_kind_keep_the_library_order();
    void a_big_category_is_read_in_batches_each_routine_once_in_order();
    void a_routine_is_looked_for_until_it_is_read();
    void routines_placed_after_a_write_take_their_place_or_come_with_their_batch();
    void updated_routines_move_to_their_place();
    void categories_added_renamed_removed_and_restored();
    void a_shared_name_keeps_its_routines_with_the_first_category_of_it();
    void which_categories_have_routines_is_checked_in_name_order_and_elsewhere();
    void a_closed_library_reads_nothing_more();
    void another_programs_change_is_seen_and_read_again_as_far_as_the_tree_was_read_data();
    void another_programs_change_is_seen_and_read_again_as_far_as_the_tree_was_read();
};

void LibraryTreeTest::categories_in_name_order_with_routines_under_the_first_of_a_name() {
    // Counters: categories 1 Zeta, 2 alpha, 3 Beta, 4 tools, 5 Tools, 6 Empty; a routine
    // filed under a name no category has (7, "Missing") is shown nowhere.
    Library lib({"Zeta", "alpha", "Beta", "tools", "Tools", "Empty"},
                {{"Zeta", "second", "d", "c"},
                 {"alpha", "b routine", "d", "c"},
                 {"alpha", "A routine", "d", "c"},
                 {"Tools", "Saw", "d", "c"},
                 {"Beta", "only", "d", "c"},
                 {"Zeta", "First", "d", "c"},
                 {"Missing", "Orphan", "d", "c"},
                 {"ALPHA", "A routine", "d", "c"}});
    QCOMPARE(lib.shape(), std::string("2[] 3[] 6[] 4[] 5[] 1[]"));
    // Whether each has routines is known before any is read: that is the expander.
    QVERIFY(lib.category(2).hasChildren() && lib.category(3).hasChildren());
    QVERIFY(lib.category(4).home && !lib.category(5).home);
    QVERIFY(lib.category(4).hasChildren() && !lib.category(5).hasChildren());
    QVERIFY(!lib.category(6).hasChildren() && !lib.tree->canFetchMore(lib.category(6)));
    lib.readAll();
    QCOMPARE(lib.shape(), std::string("2[3,8,2] 3[5] 6[] 4[4] 5[] 1[6,1]"));
    QVERIFY(!lib.tree->contains(NodeId::routine(7)));
    QVERIFY(lib.tree->contains(NodeId::routine(8)));
    QVERIFY(lib.tree->parentNode(NodeId::routine(4)) == NodeId::category(4));
    QVERIFY(lib.tree->homeOf(Value("TOOLS")) == &lib.category(4));
    QVERIFY(lib.tree->homeOf(Value("Missing")) == nullptr);
}

void LibraryTreeTest::names_of_every_kind_keep_the_library_order() {
    Library lib({"Cat"}, {});
    rawExec(lib.path,
            "INSERT INTO Category(Category) VALUES (NULL);"
            "INSERT INTO Routine(Category, Routine) VALUES ('Cat', NULL), ('Cat', 'b'), "
            "('cat', NULL), ('CAT', 'a\xff'), ('Cat', 'A'), ('Cat', '');");
    lib.open();
    QCOMPARE(lib.shape(), std::string("2[] 1[]"));  // the unnamed category first, with nothing
    QVERIFY(!lib.category(2).hasChildren());
    lib.readAll();
    QCOMPARE(names(shown(lib.category(1))), names(lib.sqlOrder("Cat")));
    QCOMPARE(names(shown(lib.category(1))), std::string("1 3 6 5 4 2 "));
}

void LibraryTreeTest::a_big_category_is_read_in_batches_each_routine_once_in_order() {
    const int count = static_cast<int>(LibraryTree::kBatch * 5 / 2);
    Library lib({"Big", "Small"}, bigCategory(count));
    rawExec(lib.path, "UPDATE Routine SET Routine = NULL WHERE Counter IN (3, 700, 1000)");
    lib.open();
    TreeShadow shadow(*lib.tree);
    LibraryTree::Category& big = lib.category(1);
    QVERIFY(lib.tree->canFetchMore(big));
    lib.tree->fetchMore(big);
    QCOMPARE(big.routines.size(), LibraryTree::kBatch);
    lib.tree->fetchMore(big);
    QCOMPARE(big.routines.size(), 2 * LibraryTree::kBatch);
    QVERIFY(lib.tree->canFetchMore(big));
    lib.tree->fetchMore(big);
    QVERIFY(!lib.tree->canFetchMore(big));
    QCOMPARE(big.routines.size(), static_cast<size_t>(count));
    QCOMPARE(names(shown(big)), names(lib.sqlOrder("Big")));
    QVERIFY(shadow.matches());
    QCOMPARE(shadow.faults(), std::string());
}

void LibraryTreeTest::a_routine_is_looked_for_until_it_is_read() {
    Library lib({"Big"}, bigCategory(3 * static_cast<int>(LibraryTree::kBatch)));
    TreeShadow shadow(*lib.tree);
    LibraryTree::Category& big = lib.category(1);
    const long long last = lib.sqlOrder("Big").back();
    QVERIFY(lib.tree->fetchUntil(big, last));
    QVERIFY(lib.tree->contains(NodeId::routine(last)));
    QVERIFY(!lib.tree->fetchUntil(big, 999999));
    QVERIFY(shadow.matches());
}

void LibraryTreeTest::routines_placed_after_a_write_take_their_place_or_come_with_their_batch() {
    const int count = static_cast<int>(LibraryTree::kBatch) + 10;
    Library lib({"Big", "Other"}, bigCategory(count));
    TreeShadow shadow(*lib.tree);
    LibraryTree::Category& big = lib.category(1);
    lib.tree->fetchMore(big);  // one batch read: names up to somewhere in the middle
    // "aaa" sorts before every name read: it takes its place at once.
    rawExec(lib.path,
            "INSERT INTO Routine(Counter, Category, Routine) VALUES (5001, 'Big', 'aaa')");
    lib.tree->placeRoutine(5001, Value("big"), Value("aaa"));
    QVERIFY(lib.tree->contains(NodeId::routine(5001)));
    QCOMPARE(big.routines.front().counter, 5001LL);
    // "zzz" sorts after what is read: the next batch brings it, and only once.
    rawExec(lib.path,
            "INSERT INTO Routine(Counter, Category, Routine) VALUES (5002, 'Big', 'zzz')");
    lib.tree->placeRoutine(5002, Value("Big"), Value("zzz"));
    QVERIFY(!lib.tree->contains(NodeId::routine(5002)));
    while (lib.tree->canFetchMore(big)) lib.tree->fetchMore(big);
    QVERIFY(lib.tree->contains(NodeId::routine(5002)));
    QCOMPARE(names(shown(big)), names(lib.sqlOrder("Big")));
    // A category read whole takes new routines anywhere; one filed under no category nowhere.
    lib.tree->placeRoutine(5003, Value("Other"), Value("x"));
    QVERIFY(shown(lib.category(2)) == std::vector<long long>{5003});
    QVERIFY(lib.category(2).hasChildren());
    lib.tree->placeRoutine(5004, Value("Nowhere"), Value("x"));
    QVERIFY(!lib.tree->contains(NodeId::routine(5004)));
    QVERIFY(shadow.matches());
    QCOMPARE(shadow.faults(), std::string());
}

void LibraryTreeTest::updated_routines_move_to_their_place() {
    Library lib({"Cat", "Dog", "cat"}, {{"Cat", "b", "d", "c"},
                                        {"Cat", "d", "d", "c"},
                                        {"Cat", "f", "d", "c"},
                                        {"Dog", "m", "d", "c"}});
    lib.readAll();
    TreeShadow shadow(*lib.tree);
    const struct {
        long long routine;
        const char* category;
        const char* name;
        const char* shape;
    } steps[] = {
        {1, "Cat", "e", "1[2,1,3] 3[] 2[4]"},  // down past one
        {1, "Cat", "z", "1[2,3,1] 3[] 2[4]"},  // to the end
        {1, "Cat", "a", "1[1,2,3] 3[] 2[4]"},  // to the start
        {1, "Cat", "A", "1[1,2,3] 3[] 2[4]"},  // the same place, another text
        {2, "Dog", "d", "1[1,3] 3[] 2[2,4]"},  // to another category
        {3, "CAT", "f", "1[1,3] 3[] 2[2,4]"},  // filed under a name of another case
        {4, "Cat", "m", "1[1,3,4] 3[] 2[2]"},  // and back
    };
    for (const auto& step : steps) {
        lib.tree->updateRoutine(step.routine, Value(step.category), Value(step.name));
        QCOMPARE(lib.shape(), std::string(step.shape));
        QVERIFY(shadow.matches());
    }
    QVERIFY(lib.tree->routine(1)->name == Value("A"));
    lib.tree->removeRoutine(2);
    QCOMPARE(lib.shape(), std::string("1[1,3,4] 3[] 2[]"));
    QVERIFY(!lib.category(2).hasChildren());
    QVERIFY(shadow.matches());
    QCOMPARE(shadow.faults(), std::string());
}

void LibraryTreeTest::categories_added_renamed_removed_and_restored() {
    Library lib({"Beta", "Delta", "beta"}, {{"Beta", "one", "d", "c"}, {"Nu", "orphan", "d", "c"}});
    lib.readAll();
    TreeShadow shadow(*lib.tree);
    // Added: at the end, out of order, with nothing under it (what is filed under its name
    // shows at the next start).
    lib.tree->addCategory(4, Value("Nu"));
    QCOMPARE(lib.shape(), std::string("1[1] 3[] 2[] 4[]"));
    QVERIFY(lib.category(4).home && !lib.category(4).hasChildren());
    // Renamed to a name a routine is filed under: placed by name, with it.
    rawExec(lib.path, "UPDATE Routine SET Category = 'Alpha' WHERE Counter = 2");
    lib.tree->renameCategory(2, Value("Alpha"));
    QCOMPARE(lib.shape(), std::string("2[2] 1[1] 3[] 4[]"));
    // Renamed away from a name another category shares: the routines stay with that one, and
    // those filed under the new name are read when it is opened.
    rawExec(lib.path, "INSERT INTO Routine(Counter, Category, Routine) VALUES (3, 'Omega', 'o')");
    lib.tree->renameCategory(1, Value("Omega"));
    QCOMPARE(lib.shape(), std::string("2[2] 3[1] 4[] 1[]"));
    QVERIFY(lib.tree->homeOf(Value("BETA")) == &lib.category(3));
    QVERIFY(lib.tree->canFetchMore(lib.category(1)));
    lib.readAll();
    QCOMPARE(lib.shape(), std::string("2[2] 3[1] 4[] 1[3]"));
    // Removed alone: with its routines.
    lib.tree->removeCategory(2);
    QCOMPARE(lib.shape(), std::string("3[1] 4[] 1[3]"));
    QVERIFY(!lib.tree->contains(NodeId::routine(2)));
    // Restored: placed by name, and takes its routines back.
    lib.tree->restoreCategory(2, Value("Alpha"));
    lib.tree->placeRoutine(2, Value("Alpha"), Value("two"));
    QCOMPARE(lib.shape(), std::string("2[2] 3[1] 4[] 1[3]"));
    QVERIFY(shadow.matches());
    QCOMPARE(shadow.faults(), std::string());
    QVERIFY(shadow.changes() > 8);
}

void LibraryTreeTest::a_shared_name_keeps_its_routines_with_the_first_category_of_it() {
    Library lib({"tools", "Other", "Tools"},
                {{"Tools", "Saw", "d", "c"}, {"tools", "Hammer", "d", "c"}});
    lib.readAll();
    TreeShadow shadow(*lib.tree);
    QCOMPARE(lib.shape(), std::string("2[] 1[2,1] 3[]"));
    // The first of the name removed: the next of it shows the routines.
    lib.tree->removeCategory(1);
    QCOMPARE(lib.shape(), std::string("2[] 3[2,1]"));
    QVERIFY(lib.tree->homeOf(Value("tools")) == &lib.category(3));
    // Brought back, it comes first of its name again, and the routines with it.
    lib.tree->restoreCategory(1, Value("tools"));
    QCOMPARE(lib.shape(), std::string("2[] 1[2,1] 3[]"));
    QVERIFY(lib.tree->homeOf(Value("TOOLS")) == &lib.category(1));
    QVERIFY(shadow.matches());
    QCOMPARE(shadow.faults(), std::string());
}

void LibraryTreeTest::which_categories_have_routines_is_checked_in_name_order_and_elsewhere() {
    // Counters: 1 Delta (empty), 2 Alpha, 3 Charlie (empty), 4 Bravo (empty), 5 Echo.
    Library lib({"Delta", "Alpha", "Charlie", "Bravo", "Echo"},
                {{"Alpha", "a", "d", "c"}, {"Echo", "e", "d", "c"}});
    lib.tree->load(2);  // Alpha and Bravo
    TreeShadow shadow(*lib.tree);
    QVERIFY(!lib.tree->allChecked());
    QVERIFY(lib.category(2).hasChildren() && !lib.category(4).hasChildren());
    // Not checked yet: they may have routines, and show an expander until known.
    QVERIFY(lib.category(3).hasChildren() && lib.category(1).hasChildren());
    // Asked to stop, it checks nothing more.
    const std::atomic<bool> stop{true};
    QVERIFY(!lib.tree->checkSome(3, &stop));
    QVERIFY(lib.category(3).hasChildren());
    QVERIFY(!lib.tree->checkSome(1));  // Charlie
    QVERIFY(!lib.category(3).hasChildren());
    const auto rest = lib.tree->unchecked();
    QCOMPARE(rest.size(), size_t(2));
    QCOMPARE(rest[0].first, 1LL);  // Delta, then Echo
    lib.tree->checkedAll();
    QVERIFY(lib.tree->allChecked());
    // The rest, on a connection and a thread of their own; one of them renamed meanwhile.
    RoutineCheck check(lib.path, rest);
    bool done = false;
    std::vector<std::pair<long long, Value>> empty;
    for (int wait = 0; wait < 60000 && !done; ++wait) {
        for (auto& found : check.takeEmpty(&done)) empty.push_back(found);
        if (!done)
            usleep(1000);
    }
    for (auto& found : check.takeEmpty(&done)) empty.push_back(found);
    QVERIFY(done);
    QCOMPARE(empty.size(), size_t(1));
    QCOMPARE(empty[0].first, 1LL);
    // Until the check is over, an expander on a category not known to have routines is no
    // difference from the library.
    QVERIFY(lib.tree->showsLibraryAsItIs());
    lib.tree->checkedEmpty(empty);
    lib.tree->checkDone();
    QVERIFY(!lib.category(1).hasChildren());
    QVERIFY(lib.category(5).hasChildren());
    QVERIFY(lib.tree->showsLibraryAsItIs());
    // Once it is over, a category found to have routines that loses them elsewhere is seen.
    rawExec(lib.path, "DELETE FROM Routine WHERE Category = 'Echo'");
    QVERIFY(!lib.tree->showsLibraryAsItIs());
    rawExec(lib.path, "INSERT INTO Routine(Category, Routine) VALUES ('Echo', 'e')");
    // What a check found of a category renamed since is not about it any more.
    lib.tree->renameCategory(5, Value("Foxtrot"));
    lib.tree->checkedEmpty({{5, Value("Echo")}});
    QVERIFY(lib.category(5).hasChildren());
    QVERIFY(shadow.matches());
    QCOMPARE(shadow.faults(), std::string());
}

void LibraryTreeTest::a_closed_library_reads_nothing_more() {
    Library lib({"Big"}, bigCategory(10));
    LibraryTree::Category& big = lib.category(1);
    QVERIFY(lib.tree->canFetchMore(big));
    lib.tree->closeLibrary();
    lib.db->close();
    QVERIFY(!lib.tree->canFetchMore(big));
    lib.tree->fetchMore(big);
    QVERIFY(big.routines.empty());
}

void LibraryTreeTest::
    another_programs_change_is_seen_and_read_again_as_far_as_the_tree_was_read_data() {
    QTest::addColumn<QString>("sql");
    QTest::addColumn<bool>("seen");  // the tree shows it: it no longer matches the library
    // Big (1) holds more than two batches, of which two are read; Small (2) is not read.
    QTest::newRow("nothing") << "" << false;
    QTest::newRow("a routine's code, which the tree does not show")
        << "UPDATE Routine SET Snippet = 'x' WHERE Counter = 5" << false;
    QTest::newRow("a routine beyond what was read")
        << "UPDATE Routine SET Routine = 'zzzz' WHERE Counter = 1200" << false;
    QTest::newRow("a routine read, renamed")
        << "UPDATE Routine SET Routine = 'Renamed' WHERE Counter = 5" << true;
    QTest::newRow("a routine read, deleted") << "DELETE FROM Routine WHERE Counter = 5" << true;
    QTest::newRow("a routine added among those read")
        << "INSERT INTO Routine(Category, Routine) VALUES('Big', 'a0')" << true;
    QTest::newRow("a routine for the category not read")
        << "INSERT INTO Routine(Category, Routine) VALUES('Empty', 'x')" << true;
    QTest::newRow("a category renamed")
        << "UPDATE Category SET Category = 'Tiny' WHERE Counter = 2" << true;
    QTest::newRow("a category added") << "INSERT INTO Category(Category) VALUES('New')" << true;
}

void LibraryTreeTest::another_programs_change_is_seen_and_read_again_as_far_as_the_tree_was_read() {
    QFETCH(QString, sql);
    QFETCH(bool, seen);
    const int count = static_cast<int>(LibraryTree::kBatch * 5 / 2);
    std::vector<RoutineRow> rows = bigCategory(count);
    rows.push_back({"Small", "Little", "d", "c"});
    Library lib({"Big", "Small", "Empty"}, rows);
    lib.tree->fetchMore(lib.category(1));
    lib.tree->fetchMore(lib.category(1));
    QVERIFY(lib.tree->showsLibraryAsItIs());
    if (!sql.isEmpty())
        rawExec(lib.path, sql.toStdString());
    QCOMPARE(lib.tree->showsLibraryAsItIs(), !seen);
    lib.tree->reload();
    QVERIFY(lib.tree->showsLibraryAsItIs());
    // Read again as far as before: two batches of Big, nothing of the others.
    QCOMPARE(lib.category(1).routines.size(), 2 * LibraryTree::kBatch);
    QVERIFY(lib.tree->canFetchMore(lib.category(1)));
    TreeShadow shadow(*lib.tree);
    QVERIFY(shadow.matches());
}

QTEST_APPLESS_MAIN(LibraryTreeTest)
#include "tst_librarytree.moc"
