/*
 * Checks the library's storage layer against real SQLite files. Tests that need a file build one
 * in their own temporary folder, so none depends on another having run. A typical test opens the
 * file as a Database, walks or changes it through cursors, and compares the texts read back or the
 * number carried by the Error raised. Writes follow one sequence: addNew or edit, then setField,
 * then update, after which lastModified names the inserted row. Raw SQLite connections and second
 * processes stand in for other programs that hold, change or lock the same file.
 */
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <limits>

#include "library/Database.h"
#include "library/Error.h"
#include "library/LibraryFile.h"
#include "library/LibraryWrite.h"
#include "tests/LibraryFixture.h"
#include "tests/TestChecks.h"
#include "tests/TestSupport.h"

using namespace vantry;
using namespace vantry::test;

namespace {

// Opens a fresh cursor on each call, so it reports the categories as they stand at that moment, in
// the order the cursor delivers them.
std::vector<std::string> categoryOrder(Database& db) {
    std::vector<std::string> names;
    for (auto rs = db.openCategories(); !rs->eof(); rs->moveNext()) {
        names.push_back(rs->field("Category").text());
    }
    return names;
}

// Walks the caller's own cursor from its current row and leaves it at the end, so a cursor whose
// position still matters must not be passed in. The end is tested before each step because
// moveNext without a current row raises NoCurrentRecord.
std::vector<std::string> routineOrder(Recordset& rs) {
    std::vector<std::string> names;
    for (; !rs.eof(); rs.moveNext()) {
        names.push_back(rs.field("Category").text() + "/" + rs.field("Routine").text());
    }
    return names;
}

// Every item is followed by a bar, the last one too: {"A", "b"} gives "A|b|" and an empty list
// gives "". A whole order can then be checked in one comparison.
std::string join(const std::vector<std::string>& items) {
    std::string out;
    for (const auto& item : items) out += item + "|";
    return out;
}

}  // namespace

// Qt Test finds the tests through the private slots, so a new test must be declared here to run at
// all.
class LibraryTest : public QObject {
    Q_OBJECT

  private slots:
    void library_file_is_program_folder_separator_name();
    void counters_parse_in_canonical_form_over_the_whole_range();
    void write_errors_in_plain_words();
    void a_save_into_a_folder_renamed_meanwhile_says_so();
    void a_save_that_another_program_keeps_waiting_says_so();
    void texts_round_trip_byte_for_byte();
    void orders_fold_ascii_letters_and_break_ties_by_counter();
    void filter_keeps_base_order_matches_literally_and_leaves_base_in_place();
    void insert_then_bookmark_reads_assigned_counter_even_through_one_row_cursor();
    void cursor_errors_carry_numbers();
    void routine_cursor_reads_no_description_or_code_until_asked();
    void exclusive_open_fails_while_any_connection_is_open();
    void bad_files_raise_numbered_errors_and_change_nothing();
    void foreign_library_gets_our_indexes_and_the_same_behaviour();
    void read_only_library_opens_for_reading_and_refuses_writes();
    void busy_writer_waits_instead_of_failing();
};

// The separator is added unconditionally, so the root folder "/" gives a double slash rather than
// being folded into one.
void LibraryTest::library_file_is_program_folder_separator_name() {
    QCOMPARE(LibraryFile("/opt/vantry"), std::string("/opt/vantry/vantry.mdb"));
    QCOMPARE(LibraryFile("/"), std::string("//vantry.mdb"));
}

// A counter written as std::to_string writes it parses back, over the whole 64-bit range;
// anything else (signs, spaces, leading zeros, beyond the range) is not a counter.
void LibraryTest::counters_parse_in_canonical_form_over_the_whole_range() {
    const long long kMin = std::numeric_limits<long long>::min();
    const long long kMax = std::numeric_limits<long long>::max();
    // The values sit on both sides of the step from 18 to 19 digits. Every 18-digit number fits in
    // 64 bits, but only some 19-digit ones do, so a parser that judges by length alone goes wrong
    // here.
    for (long long n : {kMin, kMin + 1, -1000000000000000000LL, -999999999999999999LL, -3LL, 0LL,
                        7LL, 999999999999999999LL, 1000000000000000000LL, kMax - 1, kMax}) {
        const auto parsed = parseCounter(std::to_string(n));
        QVERIFY(parsed.has_value());
        if (parsed)
            QCOMPARE(*parsed, n);
    }
    // The 19-digit entries lie one step beyond the largest and smallest 64-bit values, and the
    // 20-digit ones are too long whatever their digits. "-0" is refused because std::to_string
    // writes zero as "0".
    for (const char* bad :
         {"", "-", "+3", " 3", "3 ", "03", "-0", "-03", "1e3", "3.0", "--3", "9223372036854775808",
          "-9223372036854775809", "10000000000000000000", "99999999999999999999"}) {
        QVERIFY(!parseCounter(bad).has_value());
    }
}

// A write the file system refused says so in plain words; any other error keeps its own text.
void LibraryTest::write_errors_in_plain_words() {
    TempDir dir;
    const std::string path = LibraryFile(dir.path());
    makeLibrary(path, {"Cat"}, {});
    // The expected sentence shares nothing with the text passed in, so the wording here comes from
    // the error number.
    QCOMPARE(writeErrorText(path, Error(SQLITE_FULL, "database or disk is full")),
             std::string("The library file cannot be written: the disk is full, or the library "
                         "has no room left for another row."));
    QCOMPARE(
        writeErrorText(path, Error(SQLITE_IOERR_WRITE, "disk I/O error")),
        std::string(
            "The library file cannot be written: the disk refused the write; it may be full."));
    // A constraint failure concerns the row and not the file, so the message passes through
    // unchanged.
    QCOMPARE(writeErrorText(path, Error(SQLITE_CONSTRAINT_NOTNULL, "NOT NULL constraint failed")),
             std::string("NOT NULL constraint failed"));
    // A writable library: nothing is seen to stop a write, so the engine's text stands.
    QVERIFY(whyNotWritable(path).empty());
    QCOMPARE(writeErrorText(path, Error(SQLITE_READONLY, "attempt to write a readonly database")),
             std::string("attempt to write a readonly database"));
}

// The library's folder renamed while the library is open: the save cannot make its journal
// there, and its message says the file is no longer where it was, not that it is read-only.
void LibraryTest::a_save_into_a_folder_renamed_meanwhile_says_so() {
    TempDir dir;
    const std::string folder = dir.file("first"), moved = dir.file("second");
    std::filesystem::create_directory(folder);
    const std::string path = folder + "/vantry.mdb";
    makeLibrary(path, {"Cat"}, {});
    // The library must be open before the rename: the connection keeps its open file, while the
    // rollback journal has to be created by path, in a folder that no longer has that name.
    auto db = Database::open(path);
    std::filesystem::rename(folder, moved);
    try {
        saveNewRoutine(*db,
                       NewRoutine{Value("Cat"), RoutineTexts{Value("r"), Value("d"), Value("c")}});
        // Reached only if no Error was raised, so a save that succeeds counts as a failure of this
        // test.
        QFAIL("the save went through");
    } catch (const Error& error) {
        const std::string text = writeErrorText(db->path(), error);
        QVERIFY2(text.find("is no longer there") != std::string::npos, text.c_str());
        QVERIFY2(text.find("read-only") == std::string::npos, text.c_str());
    }
}

// Another program holds the library with a read of its own for longer than a save waits: the
// message says so in plain words, not the engine's "database is locked".
void LibraryTest::a_save_that_another_program_keeps_waiting_says_so() {
    TempDir dir;
    const std::string path = LibraryFile(dir.path());
    makeLibrary(path, {"Cat"}, {{"Cat", "r", "d", "c"}});
    ForeignWriter other(path);
    auto db = Database::open(path);
    // The save below is refused only while this transaction is open, so begin must be seen to
    // succeed first.
    QCOMPARE(other.begin(), ForeignWriter::Written);  // its write transaction stays open
    try {
        saveNewRoutine(*db,
                       NewRoutine{Value("Cat"), RoutineTexts{Value("r2"), Value("d"), Value("c")}});
        QFAIL("the save went through");
    } catch (const Error& error) {
        const std::string text = writeErrorText(db->path(), error);
        QVERIFY2(text.find("in use by another program") != std::string::npos, text.c_str());
    }
    // The other program must still be able to commit after our save has given up, which fails if
    // that save left a lock behind that stands in its way.
    QCOMPARE(other.commit(), ForeignWriter::Written);
}

// Sends each text down both write paths: Category, Routine and Description are inserted, while
// Snippet is inserted as "first" and then replaced through edit. The result is read through a
// third cursor, so it comes from neither of the cursors that wrote it.
void LibraryTest::texts_round_trip_byte_for_byte() {
    const std::string big(10 * 1024 * 1024, 'x');
    // The text with the NUL needs its explicit length, 6 + 1 + 5 = 12, because construction from a
    // plain C string would stop after "before". The no-break space entry is split into several
    // literals because "b" and "c" are hex digits and would otherwise be read as part of the
    // escape before them.
    const std::vector<std::pair<const char*, std::string>> texts = {
        {"empty", ""},
        {"spaces only", "   "},
        {"outside the BMP", "\xF0\x9F\x98\x80 emoji and \xE6\xBC\xA2\xE5\xAD\x97"},
        {"tabs", "\tIf x Then\r\n\t\ty = 1"},
        {"CR LF and lone CR", "a\r\nb\rc\nd"},
        {"embedded NUL", std::string("before\0after", 12)},
        {"apostrophes and quotes", "Don't \"quote\" me; -- % _"},
        {"no-break space and U+2028",
         "a\xC2\xA0"
         "b\xE2\x80\xA8"
         "c"},
        {"10 MB", big},
    };
    TempDir dir;
    const std::string path = dir.file(kLibraryName);
    CreateLibrary(path);
    auto db = Database::open(path);
    for (const auto& [label, text] : texts) {
        auto rs = db->openRoutines();
        rs->addNew();
        rs->setField("Category", Value(text));
        rs->setField("Routine", Value(text));
        rs->setField("Description", Value(text));
        rs->setField("Snippet", Value("first"));
        rs->update();
        // Taken straight after update, this is the counter given to the row just inserted;
        // openRoutine uses it to reach that single row.
        const long long counter = rs->lastModified();
        auto one = db->openRoutine(counter);
        one->edit();
        one->setField("Snippet", Value(text));
        one->update();
        auto check = db->openRoutine(counter);
        for (const char* field : {"Category", "Routine", "Description", "Snippet"}) {
            // Reports the label and field instead of the two texts, one of which is 10 MB long.
            if (check->field(field).text() != text)
                fail(__FILE__, __LINE__, std::string(label) + " " + field);
        }
    }
}

void LibraryTest::orders_fold_ascii_letters_and_break_ties_by_counter() {
    TempDir dir;
    const std::string path = dir.file(kLibraryName);
    // The accented name starts with byte 0xC3, above all ASCII letters, so it sorts last. A plain
    // byte order would instead put "Gamma" before "alpha".
    makeLibrary(path, {"beta", "Alpha", "alpha", "Gamma", "\xC3\x89t\xC3\xA9"},
                {{"beta", "zeta", "d", "s"},
                 {"Alpha", "b", "d", "s"},
                 {"ALPHA", "A", "d", "s"},
                 {"alpha", "a", "d", "s"},
                 {"gamma", "x", "d", "s"}});
    auto db = Database::open(path);
    QCOMPARE(join(categoryOrder(*db)), std::string("Alpha|alpha|beta|Gamma|\xC3\x89t\xC3\xA9|"));
    auto routines = db->openRoutines();
    // Category and routine are both folded before comparing, so the three alpha rows form one
    // group sorted by routine: A and a come before b although b was inserted first. ALPHA/A and
    // alpha/a are then equal, and the lower counter puts ALPHA/A first.
    QCOMPARE(join(routineOrder(*routines)),
             std::string("ALPHA/A|alpha/a|Alpha/b|beta/zeta|gamma/x|"));
}

void LibraryTest::filter_keeps_base_order_matches_literally_and_leaves_base_in_place() {
    TempDir dir;
    const std::string path = dir.file(kLibraryName);
    const std::vector<std::string> hostile = {"it's", "\"q\"", "100%", "a_b", "x--y", "a;b", "A_B"};
    std::vector<RoutineRow> rows;
    // "second" is inserted before "First", so a filter that returned insertion order instead of
    // the base order would be noticed.
    for (const auto& name : hostile) {
        rows.push_back({name, "second", "", ""});
        rows.push_back({name, "First", "", ""});
    }
    // The two decoys match only if the filter treats its value as a LIKE pattern: "_" would let
    // "a_b" match "aXb", and "%" would let "100%" match "1000%".
    rows.push_back({"aXb", "decoy for a_b", "", ""});
    rows.push_back({"1000%", "decoy for 100%", "", ""});
    makeLibrary(path, hostile, rows);
    auto db = Database::open(path);
    auto base = db->openRoutines();
    // Moves base off its first row, so that a filter which rewound or advanced it would change the
    // bookmark compared at the end.
    base->moveNext();
    const long long before = base->bookmark();
    for (const auto& name : {"it's", "\"q\"", "100%", "x--y", "a;b"}) {
        auto work = base->filter("Category", name);
        QCOMPARE(join(routineOrder(*work)), std::string(name) + "/First|" + name + "/second|");
    }
    // a_b and A_B are one name with letters folded: four rows, by name, then counter.
    auto folded = base->filter("Category", "a_b");
    QCOMPARE(join(routineOrder(*folded)),
             std::string("a_b/First|A_B/First|a_b/second|A_B/second|"));
    // A value without matches gives a cursor that is already at its end, not an error.
    QVERIFY(base->filter("Category", "nothing")->eof());
    QCOMPARE(base->bookmark(), before);
}

void LibraryTest::insert_then_bookmark_reads_assigned_counter_even_through_one_row_cursor() {
    TempDir dir;
    const std::string path = dir.file(kLibraryName);
    makeLibrary(path, {"Cat"}, {{"Cat", "one", "d", "s"}, {"Cat", "two", "d", "s"}});
    auto db = Database::open(path);
    auto all = db->openRoutines();
    all->addNew();
    all->setField("Category", Value("Cat"));
    all->setField("Routine", Value("three"));
    all->setField("Description", Value("desc"));
    all->setField("Snippet", Value("code"));
    all->update();
    // The row did not exist when the cursor was opened, yet its counter is accepted as a bookmark
    // and makes it the current row.
    all->setBookmark(all->lastModified());
    QCOMPARE(all->field("Counter").toInteger(), 3LL);
    QCOMPARE(all->field("Routine").text(), std::string("three"));
    QCOMPARE(all->field("Snippet").text(), std::string("code"));

    // Delete the newest row through a one-row cursor; the next insert through that cursor gets
    // a fresh counter, never the deleted one.
    auto one = db->openRoutine(3);
    one->remove();
    // After remove the cursor still stands on the deleted row, so reading a field raises
    // RecordDeleted until the cursor is moved.
    VERIFY_ERROR(one->field("Routine"), Error::RecordDeleted);
    one->addNew();
    one->setField("Category", Value("Cat"));
    one->setField("Routine", Value("four"));
    one->update();
    // The cursor was opened on counter 3 alone, but it can be placed on the row it has just added.
    one->setBookmark(one->lastModified());
    // The counter is 4 although 3 is free again. A plain SQLite integer key would give out 3 once
    // more, because it takes the highest existing value plus one. The lower-case "counter" also
    // shows that field names match without regard to case.
    QCOMPARE(one->field("counter").toInteger(), 4LL);
    QCOMPARE(one->field("Routine").text(), std::string("four"));
    // A field never set before update is stored as null, not as an empty text.
    QVERIFY(one->field("Description").isNull());
}

void LibraryTest::cursor_errors_carry_numbers() {
    TempDir dir;
    const std::string path = dir.file(kLibraryName);
    makeLibrary(path, {}, {});
    auto db = Database::open(path);
    auto rs = db->openRoutines();
    QVERIFY(rs->eof());
    VERIFY_ERROR(rs->field("Routine"), Error::NoCurrentRecord);
    // The cursor has no current row here either, so the field name is checked before the position:
    // an unknown name gives FieldNotFound, not NoCurrentRecord.
    VERIFY_ERROR(rs->field("NoSuchField"), Error::FieldNotFound);
    VERIFY_ERROR(rs->setField("Routine", Value("x")), Error::UpdateWithoutEdit);
    VERIFY_ERROR(rs->update(), Error::UpdateWithoutEdit);
    VERIFY_ERROR(rs->moveNext(), Error::NoCurrentRecord);
    // Opening a counter that does not exist succeeds and yields an empty cursor; the error comes
    // only when a row is needed.
    VERIFY_ERROR(db->openRoutine(42)->edit(), Error::NoCurrentRecord);
    VERIFY_ERROR(Value().text(), Error::InvalidUseOfNull);
    // A row removed by another connection after the cursor read its keys.
    makeLibrary(dir.file("other.mdb"), {"c"}, {{"c", "r", "d", "s"}});
    auto other = Database::open(dir.file("other.mdb"));
    auto stale = other->openRoutines();
    // The delete goes around the open cursor, which still lists the row's key.
    rawExec(dir.file("other.mdb"), "DELETE FROM Routine");
    VERIFY_ERROR(stale->field("Description"), Error::RecordDeleted);
    // Neither edit nor setField notices that the row is gone. The loss shows up at update, which
    // must raise instead of quietly changing nothing.
    stale->edit();
    stale->setField("Routine", Value("changed"));
    VERIFY_ERROR(stale->update(), Error::RecordDeleted);
}

void LibraryTest::routine_cursor_reads_no_description_or_code_until_asked() {
    TempDir dir;
    const std::string path = dir.file(kLibraryName);
    makeLibrary(path, {"c"}, {{"c", "r", "d", "s"}});
    // Every statement the layer runs is traced, so the test sees which columns it reads.
    auto db = Database::open(path);
    std::vector<std::string> statements;
    // The callback fires as each statement starts to run. It stores the SQL with bound values
    // filled in; that string belongs to the callback and must be released with sqlite3_free, and
    // it can be null when memory runs out.
    sqlite3_trace_v2(
        db->handle(), SQLITE_TRACE_STMT,
        [](unsigned, void* context, void* statement, void*) -> int {
            char* sql = sqlite3_expanded_sql(static_cast<sqlite3_stmt*>(statement));
            static_cast<std::vector<std::string>*>(context)->push_back(sql ? sql : "");
            sqlite3_free(sql);
            return 0;
        },
        &statements);
    auto rs = db->openRoutines();
    auto work = rs->filter("Category", "c");
    QCOMPARE(work->field("Routine").text(), std::string("r"));
    QCOMPARE(work->field("Counter").toInteger(), 1LL);
    // One statement covers opening, filtering and reading Routine and Counter, so the filter works
    // on rows already read and sends no query of its own.
    QCOMPARE(statements.size(), size_t(1));
    for (const auto& sql : statements) {
        QVERIFY(sql.find("Description") == std::string::npos);
        QVERIFY(sql.find("Snippet") == std::string::npos);
    }
    QCOMPARE(work->field("Snippet").text(), std::string("s"));
    // Asking for Snippet costs exactly one further statement.
    QCOMPARE(statements.size(), size_t(2));
    // The trace holds a pointer to statements, which is destroyed before db because it was
    // declared later. Without this call, a statement run while db closes would write into a dead
    // vector.
    sqlite3_trace_v2(db->handle(), 0, nullptr, nullptr);
}

void LibraryTest::exclusive_open_fails_while_any_connection_is_open() {
    TempDir dir;
    const std::string path = dir.file(kLibraryName);
    makeLibrary(path, {"c"}, {});
    {
        OtherProgram other(path);  // another process, idle
        VERIFY_ERROR(Database::open(path, Database::Mode::Exclusive), Error::InUse);
        // The same exclusive open that was just refused must succeed once the holder lets go,
        // which ties the refusal to that connection alone.
        other.release();
        QVERIFY(Database::open(path, Database::Mode::Exclusive) != nullptr);
    }
    {
        auto mine = Database::open(path);  // this process, idle
        VERIFY_ERROR(Database::open(path, Database::Mode::Exclusive), Error::InUse);
        // Our own shared connection has to be closed first, since it blocks an exclusive open just
        // as another process does.
        mine.reset();
        auto exclusive = Database::open(path, Database::Mode::Exclusive);
        // While a repair holds it exclusively, a shared open fails at once.
        VERIFY_ERROR(Database::open(path), Error::InUse);
    }
    {
        OtherProgram killed(path);
        killed.kill();  // a killed holder leaves no stale lock
        QVERIFY(Database::open(path, Database::Mode::Exclusive) != nullptr);
    }
}

void LibraryTest::bad_files_raise_numbered_errors_and_change_nothing() {
    struct Case {
        const char* name;
        std::function<void(const std::string&)> make;
        // Either a plain SQLite result code or one of the layer's own Error numbers.
        long number;
    };
    const std::vector<Case> cases = {
        {"not a database", [](const std::string& p) { writeFile(p, std::string(4096, 'z')); },
         SQLITE_NOTADB},
        {"no tables", [](const std::string& p) { rawExec(p, "CREATE TABLE Other(x)"); },
         Error::NotALibrary},
        {"missing column",
         [](const std::string& p) {
             rawExec(p,
                     "CREATE TABLE Category(Counter INTEGER PRIMARY KEY, Category TEXT);"
                     "CREATE TABLE Routine(Counter INTEGER PRIMARY KEY, Category, Routine, "
                     "Description)");
         },
         Error::NotALibrary},
        {"view instead of table",
         [](const std::string& p) {
             rawExec(p,
                     "CREATE TABLE c(Counter INTEGER PRIMARY KEY, Category TEXT);"
                     "CREATE VIEW Category AS SELECT * FROM c;"
                     "CREATE TABLE Routine(Counter INTEGER PRIMARY KEY, Category, Routine, "
                     "Description, Snippet)");
         },
         Error::NotALibrary},
        {"triggers",
         [](const std::string& p) {
             // A proper library apart from the trigger, which would empty Category whenever a
             // routine is inserted. Its presence is enough for the open to be refused.
             CreateLibrary(p);
             rawExec(p, "CREATE TRIGGER t AFTER INSERT ON Routine BEGIN DELETE FROM Category; END");
         },
         Error::NotALibrary},
        {"truncated",
         [](const std::string& p) {
             makeLibrary(p, {"c"}, {{"c", "r", std::string(20000, 'd'), "s"}});
             // The long description spreads the file over several pages. Cut to 1500 bytes, it
             // keeps the SQLite header at its start, so it is still recognised as a database and
             // reported as corrupt, not as SQLITE_NOTADB.
             std::filesystem::resize_file(p, 1500);
         },
         SQLITE_CORRUPT},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const std::string path = dir.file(kLibraryName);
        c.make(path);
        const std::string before = readFile(path);
        try {
            auto db = Database::open(path);
            // Damage may show only when rows are first read, so the error may come from this call
            // as well as from the open.
            auto rs = db->openRoutines();
            fail(__FILE__, __LINE__, std::string(c.name) + ": opened");
        } catch (const Error& e) {
            // SQLite keeps the primary code in the low byte of an extended one: 267 & 0xff is 11,
            // which is SQLITE_CORRUPT. The second comparison accepts numbers that match only as a
            // whole.
            if ((e.number() & 0xff) != c.number && e.number() != c.number) {
                fail(__FILE__, __LINE__,
                     std::string(c.name) + ": number " + std::to_string(e.number()));
            }
            // The description must name the file, so that a user can tell which library failed to
            // open.
            if (e.description().find(path) == std::string::npos) {
                fail(__FILE__, __LINE__, std::string(c.name) + ": " + e.description());
            }
        }
        // A refused file must stay byte for byte as it was, so nothing may be written to it,
        // indexes included, before it has been accepted.
        QVERIFY(readFile(path) == before);
    }
    TempDir dir;
    VERIFY_ERROR(Database::open(dir.file("missing.mdb")), Error::FileNotFound);
    // SQLite's default open creates a missing file, so the layer must not leave an empty library
    // behind after reporting FileNotFound.
    QVERIFY(!fileExists(dir.file("missing.mdb")));
}

void LibraryTest::foreign_library_gets_our_indexes_and_the_same_behaviour() {
    TempDir dir;
    const std::string path = dir.file(kLibraryName);
    // The tables have the right columns but no indexes, since an INTEGER PRIMARY KEY does not
    // create one. The mixed case of 'a' and 'A' checks that folding does not depend on how the
    // file was made.
    rawExec(path,
            "CREATE TABLE Category(Counter INTEGER PRIMARY KEY, Category TEXT);"
            "CREATE TABLE Routine(Counter INTEGER PRIMARY KEY, Category TEXT, Routine TEXT, "
            "Description TEXT, Snippet TEXT);"
            "INSERT INTO Category(Category) VALUES ('b'), ('A');"
            "INSERT INTO Routine(Category, Routine) VALUES ('a', 'y'), ('A', 'X');");
    auto db = Database::open(path);
    QCOMPARE(join(categoryOrder(*db)), std::string("A|b|"));
    // The unfiltered cursor is a temporary here, so the filtered one has to go on working without
    // it.
    auto work = db->openRoutines()->filter("Category", "A");
    QCOMPARE(join(routineOrder(*work)), std::string("A/X|a/y|"));
    // Closing our connection first makes the count below reflect what was stored in the file, not
    // something known only to that connection.
    db.reset();
    sqlite3* raw = nullptr;
    sqlite3_open(path.c_str(), &raw);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(raw, "SELECT count(*) FROM sqlite_schema WHERE type='index'", -1, &st,
                       nullptr);
    sqlite3_step(st);
    QCOMPARE(sqlite3_column_int(st, 0), 3);
    sqlite3_finalize(st);
    sqlite3_close(raw);
}

void LibraryTest::read_only_library_opens_for_reading_and_refuses_writes() {
    TempDir dir;
    const std::string path = dir.file(kLibraryName);
    makeLibrary(path, {"c"}, {{"c", "r", "d", "s"}});
    chmod(path.c_str(), 0444);
    // The folder is closed to writing as well, so no journal can be created beside the library.
    chmod(dir.path().c_str(), 0555);
    const std::string before = readFile(path);
    // The checks inside are counted, and the count comes back as the status, so 0 means that all
    // of them held.
    int status = runWithoutFileOverride([&]() -> int {
        int failures = 0;
        auto db = Database::open(path);
        if (!db->isReadOnly())
            ++failures;
        auto rs = db->openRoutines();
        if (rs->field("Snippet").text() != "s")
            ++failures;
        // Adds one failure if the action completes or raises a different number. The mask accepts
        // extended forms too: SQLITE_READONLY_DIRECTORY is 1544, and 1544 & 0xff is 8, which is
        // SQLITE_READONLY.
        auto expectError = [&](auto&& action) {
            try {
                action();
                ++failures;
            } catch (const Error& e) {
                if ((e.number() & 0xff) != SQLITE_READONLY)
                    ++failures;
            }
        };
        // Any of the three steps may raise the refusal. The later attempts reuse this cursor, so a
        // refused write must leave it able to report the same error again.
        expectError([&] {
            rs->edit();
            rs->setField("Routine", Value("x"));
            rs->update();
        });
        expectError([&] {
            rs->addNew();
            rs->setField("Routine", Value("x"));
            rs->update();
        });
        expectError([&] { rs->remove(); });
        expectError([&] {
            auto cats = db->openCategories();
            cats->addNew();
            cats->setField("Category", Value("new"));
            cats->update();
        });
        return failures;
    });
    QCOMPARE(status, 0);
    QVERIFY(readFile(path) == before);
}

void LibraryTest::busy_writer_waits_instead_of_failing() {
    TempDir dir;
    const std::string path = dir.file(kLibraryName);
    makeLibrary(path, {"c"}, {});
    // A second process holds a write transaction for a moment; our insert waits for it.
    int ready[2];
    if (pipe(ready) != 0)
        std::abort();
    // The child is forked before the parent opens its Database, because a SQLite connection must
    // not be carried across a fork.
    pid_t pid = fork();
    if (pid == 0) {
        sqlite3* raw = nullptr;
        sqlite3_open(path.c_str(), &raw);
        // BEGIN IMMEDIATE takes the write lock at once, so the lock is already held when the byte
        // is sent through the pipe.
        sqlite3_exec(raw, "BEGIN IMMEDIATE; INSERT INTO Category(Category) VALUES ('x')", nullptr,
                     nullptr, nullptr);
        char c = 'r';
        (void)!write(ready[1], &c, 1);
        // Holds the lock for half a second, long enough for the parent to run into it but short
        // enough for a waiting writer to outlast.
        usleep(500 * 1000);
        sqlite3_exec(raw, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(raw);
        // Ends the child without running the TempDir destructor or the test program's exit
        // handlers; otherwise the child could remove the folder the parent is still using.
        _exit(0);
    }
    // The read that follows blocks until the child reports its lock, so the insert below cannot
    // slip in ahead of it.
    char c;
    (void)!read(ready[0], &c, 1);
    auto db = Database::open(path);
    auto cats = db->openCategories();
    cats->addNew();
    cats->setField("Category", Value("mine"));
    cats->update();
    waitpid(pid, nullptr, 0);
    // Both rows must be there: "x" from the child's commit and "mine" from the insert that waited
    // for it.
    QCOMPARE(join(categoryOrder(*db)), std::string("c|mine|x|"));
}

// Runs the tests without creating an application object. The moc output is included afterwards
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_APPLESS_MAIN(LibraryTest)
#include "tst_library.moc"
