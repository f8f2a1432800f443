#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <iostream>
#include <thread>

#include "library/Database.h"
#include "library/Error.h"
#include "library/LibraryFile.h"
#include "library/RepairJob.h"
#include "library/SearchIndex.h"
#include "library/Statement.h"
#include "library/WritePriority.h"
#include "tests/LibraryFixture.h"
#include "tests/TestChecks.h"
#include "tests/TestSupport.h"

using namespace vantry;
using namespace vantry::test;

namespace {

std::string longDescription() {
    std::string text;
    for (int i = 1; i <= 60; ++i)
        text += (i == 41 ? std::string("needle") : "w" + std::to_string(i)) + " ";
    return text + "end.";
}

// Counters: 1 OpenFile, 2 CloseFile, 3 Sorter, 4 Dup (Alpha), 5 Dup (Beta), 6 Sorts,
// 7 Longwinded.
const std::vector<RoutineRow> kRoutines{
    {"Alpha", "OpenFile", "Opens a file for reading", "Open strPath For Input As #1"},
    {"Alpha", "CloseFile", "Closes the caf\xC3\xA9 handle and the file", "Close #1"},
    {"Beta", "Sorter", "Sorts an array quickly. Not for lists and queues.",
     "Dim zebraWord As Long"},
    {"Alpha", "Dup", "The first of two", "Rem one"},
    {"Beta", "Dup", "The second of two", "Rem two"},
    {"Beta", "Sorts", "Orders things", "Rem sort"},
    {"Beta", "Longwinded", longDescription(), "Rem long"},
};

std::vector<long long> counters(const SearchResult& result) {
    std::vector<long long> out;
    for (const SearchHit& hit : result.hits) out.push_back(hit.counter);
    return out;
}

std::vector<long long> sorted(std::vector<long long> values) {
    std::sort(values.begin(), values.end());
    return values;
}

std::string join(const std::vector<long long>& values) {
    std::string out;
    for (long long v : values) out += std::to_string(v) + ",";
    return out;
}

// A library on disk, opened the way the program's search worker opens it.
struct Library {
    TempDir dir;
    std::string path = LibraryFile(dir.path());

    explicit Library(const std::vector<RoutineRow>& routines = kRoutines) {
        makeLibrary(path, {"Alpha", "Beta"}, routines);
    }
};

struct Session {
    std::unique_ptr<Database> db;
    std::unique_ptr<SearchIndex> index;

    explicit Session(const std::string& path)
        : db(Database::open(path)), index(std::make_unique<SearchIndex>(db->handle())) {}

    void build() {
        for (int step = 0; step < 100000 && !index->update(); ++step) {
        }
        QVERIFY(index->isCurrent());
    }
    std::vector<long long> find(const std::string& text) {
        return counters(index->search(text, 100));
    }
};

// The index against the rows: FTS5's own check, comparing with the Routine table too.
bool indexMatchesRows(sqlite3* db, const std::string& schema = "main") {
    return sqlite3_exec(db,
                        ("INSERT INTO " + schema +
                         ".VantrySearch(VantrySearch, rank) VALUES('integrity-check', 1)")
                            .c_str(),
                        nullptr, nullptr, nullptr) == SQLITE_OK;
}

long long queryInt(const std::string& path, const std::string& sql) {
    sqlite3* db = openConnection(path, SQLITE_OPEN_READONLY);
    ConnectionGuard guard(db);
    Statement statement(db, sql);
    return statement.step() ? statement.columnInt64(0) : -1;
}

uint32_t headerCounter(const std::string& path) {
    const std::string bytes = readFile(path);
    auto b = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])); };
    return (b(24) << 24) | (b(25) << 16) | (b(26) << 8) | b(27);
}

// The program's own writes, as the main window makes them: the row changed through the
// library's cursor inside an IndexedWrite.
void ownEdit(Database& db, long long counter, const std::string& description) {
    IndexedWrite write(db.handle());
    write.beforeChange(counter);
    auto row = db.openRoutine(counter);
    row->edit();
    row->setField("Description", Value(description));
    row->update();
    write.afterChange(counter);
    write.commit();
}

long long ownInsert(Database& db, const std::string& name, const std::string& description) {
    IndexedWrite write(db.handle());
    auto all = db.openRoutines();
    all->addNew();
    all->setField("Category", Value("Alpha"));
    all->setField("Routine", Value(name));
    all->setField("Description", Value(description));
    all->setField("Snippet", Value("Rem new"));
    all->update();
    const long long counter = all->lastModified();
    write.afterChange(counter);
    write.commit();
    return counter;
}

void ownDelete(Database& db, long long counter) {
    IndexedWrite write(db.handle());
    write.beforeChange(counter);
    db.openRoutine(counter)->remove();
    write.commit();
}

}  // namespace

static std::string repeated(const std::string& text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
}

class SearchIndexTest : public QObject {
    Q_OBJECT

  private slots:
    void query_text_becomes_safe_fts_syntax();
    void finds_routines_by_name_description_and_code();
    void hits_mark_the_matched_words_and_rank_names_first();
    void listed_routines_and_limit();
    void hostile_query_texts_never_fail();
    void own_writes_keep_the_index_exact_without_a_rebuild();
    void changes_by_other_programs_are_caught();
    void own_writes_during_a_build_and_two_builders();
    void index_after_compaction_and_after_repair_of_a_damaged_file();
    void damaged_index_is_made_again();
    void libraries_that_cannot_take_the_index_get_one_in_memory();
    void a_read_only_connection_uses_the_librarys_exact_index();
    void a_save_stops_a_runaway_search_instead_of_waiting_for_it();
    void search_during_a_build_and_of_the_newest_routines();
    void an_index_that_does_not_match_the_routines_is_not_trusted();
    void the_check_against_the_texts_leaves_a_right_index_alone();
};

void SearchIndexTest::query_text_becomes_safe_fts_syntax() {
    struct Case {
        const char* name;
        std::string text;
        std::string query;
    };
    const Case cases[] = {
        {"words are prefix terms", "open file", "\"open\"* \"file\"*"},
        {"quotes make a phrase", "\"open file\"", "\"open file\""},
        {"phrase among words", "say \"hello world\" now", "\"say\"* \"hello world\" \"now\"*"},
        {"lone quote is text", "unbalanced \"quote", "\"unbalanced\"* \"quote\"*"},
        {"quote inside a word", "abc\"def", "\"abc\"* \"def\"*"},
        {"operators are words", "NOT a OR b AND NEAR",
         "\"NOT\"* \"a\" \"OR\" \"b\" \"AND\"* \"NEAR\"*"},
        {"near group", "NEAR(a b, 3)", "\"NEAR(a\"* \"b,\" \"3)\""},
        {"column filter", "Routine:open {a b}:c", "\"Routine:open\"* \"{a\" \"b}:c\""},
        {"caret and star", "^start end*", "\"^start\"* \"end*\"*"},
        {"only punctuation", "* ( ) : ^ - + ,", ""},
        {"empty phrase", "\"\" \"  \"", ""},
        {"whitespace of all kinds", "one\ttwo\r\nsix", "\"one\"* \"two\"* \"six\"*"},
        {"NUL separates", std::string("abc\0def", 7), "\"abc\"* \"def\"*"},
        {"accented word", "caf\xC3\xA9", "\"caf\xC3\xA9\"*"},
        {"three quotes", "\"a\" \"bcd", "\"a\" \"bcd\"*"},
        {"short words match whole", "ab abc x\xC3\xA9", "\"ab\" \"abc\"* \"x\xC3\xA9\"*"},
        {"a runaway text is cut", repeated("a ", 5000), repeated("\"a\" ", 15) + "\"a\""},
        {"terms after the sixteenth dropped", repeated("word ", 20) + "\"a phrase\"",
         repeated("\"word\"* ", 15) + "\"word\"*"},
        {"phrases count as terms", repeated("\"ab cd\" ", 20),
         repeated("\"ab cd\" ", 15) + "\"ab cd\""},
        {"nothing", "   ", ""},
    };
    for (const Case& c : cases) {
        const std::string got = ftsQuery(c.text);
        if (got != c.query)
            fail(__FILE__, __LINE__, std::string(c.name) + ": " + describe(got, c.query));
    }
}

void SearchIndexTest::finds_routines_by_name_description_and_code() {
    Library library;
    Session s(library.path);
    s.build();
    struct Case {
        const char* name;
        std::string text;
        std::vector<long long> expected;  // in any order
    };
    const Case cases[] = {
        {"name", "sorter", {3}},
        {"description", "quickly", {3}},
        {"code", "zebraword", {3}},
        {"prefix of a name", "clos", {2}},
        {"prefix of code", "zeb", {3}},
        {"letter case ignored", "QUICKLY", {3}},
        {"accents ignored", "CAFE", {2}},
        {"accented query", "caf\xC3\xA9", {2}},
        {"all words, any order", "reading opens", {1}},
        {"every word must match", "file quickly", {}},
        {"phrase in order", "\"sorts an array\"", {3}},
        {"phrase out of order", "\"array sorts\"", {}},
        {"words of a phrase apart", "array sorts", {3}},
        {"operator word is literal", "NOT", {3}},
        {"shared name", "dup", {4, 5}},
        {"prefix across rows", "file", {1, 2}},
    };
    for (const Case& c : cases) {
        const auto got = sorted(s.find(c.text));
        if (got != sorted(c.expected)) {
            fail(__FILE__, __LINE__,
                 std::string(c.name) + ": " + describe(join(got), join(sorted(c.expected))));
        }
    }
}

void SearchIndexTest::hits_mark_the_matched_words_and_rank_names_first() {
    Library library;
    Session s(library.path);
    s.build();
    // "sorts" is the name of 6 and a word of 3's description: the name counts more.
    QCOMPARE(join(s.find("sorts")), std::string("6,3,"));

    const SearchResult code = s.index->search("zebraword", 10);
    QCOMPARE(code.hits.size(), size_t(1));
    QCOMPARE(code.hits[0].name, std::string("Sorter"));
    QCOMPARE(code.hits[0].category, std::string("Beta"));
    // Found in the code only: the excerpt is the code, with the word marked.
    QCOMPARE(code.hits[0].excerpt, std::string("Dim \x01zebraWord\x02 As Long"));

    const SearchResult name = s.index->search("sorter", 10);
    QCOMPARE(name.hits[0].name, std::string("\x01Sorter\x02"));
    // Found by its name alone: the excerpt is the start of the description.
    QVERIFY(name.hits[0].excerpt.rfind("Sorts an array", 0) == 0);

    struct Case {
        const char* name;
        std::string text;
        std::string excerpt;
    };
    const std::string dots = "\xE2\x80\xA6";
    const Case cases[] = {
        {"phrase words all marked, the end kept", "\"sorts an array\"",
         "\x01Sorts\x02 \x01"
         "an\x02 \x01"
         "array\x02 quickly. Not for lists and queues."},
        {"prefix marks the whole word, three words before it", "queue",
         dots + "for lists and \x01queues\x02."},
        {"far into a long text: a window around the match", "needle",
         dots + "w38 w39 w40 \x01needle\x02 w42 w43 w44 w45 w46 w47 w48 w49 w50 w51" + dots},
        {"found in the code only, the description there", "strpath",
         "Open \x01strPath\x02 For Input As #1"},
    };
    for (const Case& c : cases) {
        const SearchResult found = s.index->search(c.text, 10);
        const std::string got = found.hits.empty() ? "(nothing)" : found.hits[0].excerpt;
        if (got != c.excerpt)
            fail(__FILE__, __LINE__, std::string(c.name) + ": " + describe(got, c.excerpt));
    }
}

void SearchIndexTest::listed_routines_and_limit() {
    Library library;
    Session s(library.path);
    s.build();
    // Routines without a node in the tree are not listed; the limit counts listed ones only.
    const SearchResult unlisted = s.index->search("dup", 10, [](long long c) { return c != 4; });
    QCOMPARE(join(counters(unlisted)), std::string("5,"));
    QVERIFY(!unlisted.more);
    const SearchResult limited = s.index->search("file", 1);
    QCOMPARE(limited.hits.size(), size_t(1));
    QVERIFY(limited.more);
    const SearchResult exact = s.index->search("file", 2);
    QCOMPARE(exact.hits.size(), size_t(2));
    QVERIFY(!exact.more);
}

void SearchIndexTest::hostile_query_texts_never_fail() {
    Library library;
    Session s(library.path);
    s.build();
    std::string longText;
    for (int i = 0; i < 2000; ++i) longText += "w" + std::to_string(i) + " ";
    const std::string hostile[] = {
        "\"",
        "\"\"\"",
        "(",
        ")",
        "()",
        "NOT",
        "AND OR",
        "NEAR",
        "NEAR(",
        "NEAR/3",
        "a NEAR/2 b",
        "*",
        "a*b*",
        "^",
        "^a",
        ":",
        "Routine:",
        "col:x",
        "{a b}:c",
        "- a",
        "+",
        "'",
        "''",
        "a'b",
        "; DROP TABLE Routine; --",
        "\\",
        "%",
        "_",
        "\x01\x02",
        "\xff\xfe\xfd",
        "\xC3",
        "\"a \"b\" c\"",
        "AND AND AND",
        "OR (a",
        "x\"y\"z\"",
        std::string(5000, '"'),
        longText,
        std::string("\0\0", 2),
    };
    for (const std::string& text : hostile) {
        try {
            s.index->search(text, 200);
        } catch (const Error& e) {
            fail(__FILE__, __LINE__, "query [" + text.substr(0, 40) + "]: " + e.description());
        }
    }
    // Literal, not syntax: the words of "NOT for lists" as text.
    QCOMPARE(join(s.find("\"not for lists\"")), std::string("3,"));
    QCOMPARE(join(s.find("and")), std::string("2,3,"));
    QVERIFY(s.find(longText).empty());
}

void SearchIndexTest::own_writes_keep_the_index_exact_without_a_rebuild() {
    Library library;
    Session s(library.path);
    s.build();
    const int rebuilds = s.index->rebuilds();
    auto main = Database::open(library.path);  // the main window's connection

    ownEdit(*main, 3, "Arranges an array of numbers");
    QVERIFY(s.index->isCurrent());
    QVERIFY(s.find("quickly").empty());
    QCOMPARE(join(s.find("arranges")), std::string("3,"));

    const long long added = ownInsert(*main, "Brandnew", "Freshly written words");
    QVERIFY(s.index->isCurrent());
    QCOMPARE(join(s.find("freshly")), std::to_string(added) + ",");

    ownDelete(*main, 1);
    QVERIFY(s.index->isCurrent());
    QVERIFY(s.find("reading").empty());

    QCOMPARE(s.index->rebuilds(), rebuilds);
    QVERIFY(indexMatchesRows(s.db->handle()));

    // The change counter recorded is the one the last write left in the file.
    main->close();
    s.db->close();
    QCOMPARE(queryInt(library.path, "SELECT ChangeCounter FROM VantrySearchState"),
             static_cast<long long>(headerCounter(library.path)));

    // A new session finds the index current at once.
    Session again(library.path);
    QVERIFY(again.index->isCurrent());
    QCOMPARE(join(again.find("arranges")), std::string("3,"));
}

void SearchIndexTest::changes_by_other_programs_are_caught() {
    Library library;
    Session s(library.path);
    s.build();
    const int rebuilds = s.index->rebuilds();

    // While running: another connection edits a row behind our back.
    rawExec(library.path, "UPDATE Routine SET Description = 'Walks the tree' WHERE Counter = 2");
    QVERIFY(!s.index->isCurrent());
    s.build();
    QCOMPARE(s.index->rebuilds(), rebuilds + 1);
    QCOMPARE(join(s.find("walks")), std::string("2,"));
    QVERIFY(s.find("handle").empty());
    QVERIFY(indexMatchesRows(s.db->handle()));

    // Between runs: the next session sees the header's counter moved on.
    s.db->close();
    rawExec(library.path,
            "DELETE FROM Routine WHERE Counter = 3;"
            "INSERT INTO Routine(Category, Routine, Description, Snippet) "
            "VALUES ('Beta', 'Later', 'Added while Vantry was closed', 'Rem later')");
    Session next(library.path);
    QVERIFY(!next.index->isCurrent());
    next.build();
    QVERIFY(next.find("quickly").empty());
    QCOMPARE(join(next.find("closed")), std::string("8,"));
    QVERIFY(indexMatchesRows(next.db->handle()));

    // An own write after a foreign one does not hide it: the index stays out of date.
    auto main = Database::open(library.path);
    rawExec(library.path, "UPDATE Routine SET Description = 'Foreign words' WHERE Counter = 4");
    ownEdit(*main, 5, "Own words");
    QVERIFY(!next.index->isCurrent());
    next.build();
    QCOMPARE(join(next.find("foreign")), std::string("4,"));
    QVERIFY(indexMatchesRows(next.db->handle()));
}

void SearchIndexTest::own_writes_during_a_build_and_two_builders() {
    std::vector<RoutineRow> many;
    for (int i = 1; i <= 5000; ++i) {
        many.push_back(
            {"Alpha", "Routine" + std::to_string(i), "Plain text " + std::to_string(i), "Rem x"});
    }
    Library library(many);
    Session first(library.path);
    QVERIFY(!first.index->update());  // makes the tables
    QVERIFY(!first.index->update());  // indexes the first batch
    QVERIFY(first.index->progress() > 0.0 && first.index->progress() < 1.0);

    // The main window writes meanwhile: a row already indexed, one not yet, and a new one.
    auto main = Database::open(library.path);
    ownEdit(*main, 10, "Marmalade");
    ownEdit(*main, 4900, "Porridge");
    const long long added = ownInsert(*main, "Added", "Crumpets");

    // A second program finishes the build the first one began.
    Session second(library.path);
    second.build();
    QVERIFY(first.index->isCurrent());
    QCOMPARE(first.index->rebuilds(), 1);
    QCOMPARE(second.index->rebuilds(), 0);
    QCOMPARE(join(first.find("marmalade")), std::string("10,"));
    QCOMPARE(join(first.find("porridge")), std::string("4900,"));
    QCOMPARE(join(first.find("crumpets")), std::to_string(added) + ",");
    QVERIFY(indexMatchesRows(first.db->handle()));
}

void SearchIndexTest::index_after_compaction_and_after_repair_of_a_damaged_file() {
    std::vector<RoutineRow> rows;
    for (int i = 1; i <= 400; ++i) {
        rows.push_back({"Alpha", "Name" + std::to_string(i),
                        "Description number" + std::to_string(i) + " " + std::string(300, 'x'),
                        "Rem " + std::to_string(i)});
    }
    Library library(rows);
    {
        Session s(library.path);
        s.build();
    }
    // A sound library: the repair leaves it, the compaction copies every table into a new file.
    {
        RepairJob job(library.path);
        job.lockExclusive();
        QVERIFY(!job.repair().damaged);
        job.removeTemporary();
        job.compact();
        job.replace();
    }
    QCOMPARE(
        queryInt(library.path, "SELECT count(*) FROM sqlite_schema WHERE name = 'VantrySearch'"),
        1LL);
    // The compacted file's change counter starts again, so it can come round to the value the
    // index recorded: here after a foreign edit and a few more writes. The schema cookie, which
    // the compaction raised, still tells.
    const long long recorded =
        queryInt(library.path, "SELECT ChangeCounter FROM VantrySearchState");
    rawExec(library.path, "UPDATE Routine SET Description = 'Rewritten' WHERE Counter = 7");
    QVERIFY(headerCounter(library.path) <= recorded);
    while (headerCounter(library.path) < recorded) {
        rawExec(library.path,
                "BEGIN; INSERT INTO Category(Category) VALUES ('pad');"
                "DELETE FROM Category WHERE Category = 'pad'; COMMIT;");
    }
    QCOMPARE(static_cast<long long>(headerCounter(library.path)), recorded);
    {
        Session s(library.path);
        QVERIFY(!s.index->isCurrent());
        s.build();
        QVERIFY(s.find("\"number7\"").empty());
        QCOMPARE(join(s.find("rewritten")), std::string("7,"));
        QCOMPARE(join(s.find("\"number8\"")), std::string("8,"));
        QVERIFY(indexMatchesRows(s.db->handle()));
    }
    // A damaged library is rebuilt from its rows alone: the index is gone and made again.
    const long long leaf = queryInt(library.path,
                                    "SELECT pageno FROM dbstat WHERE name = 'Routine' AND "
                                    "pagetype = 'leaf' ORDER BY pageno LIMIT 1 OFFSET 3");
    QVERIFY(leaf > 1);
    const unsigned pageSize = static_cast<unsigned>(queryInt(library.path, "PRAGMA page_size"));
    {
        std::string bytes = readFile(library.path);
        std::fill_n(bytes.begin() + static_cast<long>((leaf - 1) * pageSize), 64, '\x7f');
        writeFile(library.path, bytes);
    }
    {
        RepairJob job(library.path);
        job.lockExclusive();
        QVERIFY(job.repair().damaged);
    }
    QCOMPARE(queryInt(library.path,
                      "SELECT count(*) FROM sqlite_schema WHERE name LIKE 'VantrySearch%'"),
             0LL);
    Session s(library.path);
    QVERIFY(!s.index->isCurrent());
    s.build();
    const long long survivors = queryInt(library.path, "SELECT count(*) FROM Routine");
    QCOMPARE(static_cast<long long>(s.index->search("rem", 1000).hits.size()), survivors);
    QVERIFY(indexMatchesRows(s.db->handle()));
}

void SearchIndexTest::damaged_index_is_made_again() {
    struct Case {
        const char* name;
        const char* damage;
        SearchIndex::Storage storage;  // where the index is afterwards
    };
    // Segment blocks lost: the index is emptied and built again in the library. Its structure
    // record lost too: FTS5 cannot even open the table to drop it, so the session searches in
    // memory (the repair removes such a table).
    const Case cases[] = {
        {"segments lost", "DELETE FROM VantrySearch_data WHERE id > 10",
         SearchIndex::Storage::Library},
        {"structure lost", "DELETE FROM VantrySearch_data WHERE id > 1",
         SearchIndex::Storage::Memory},
    };
    for (const Case& c : cases) {
        Library library;
        {
            Session s(library.path);
            s.build();
        }
        // Damage the index and leave the record saying it is exact.
        const uint32_t counter = headerCounter(library.path);
        const long long cookie = queryInt(library.path, "PRAGMA schema_version");
        rawExec(library.path, std::string("BEGIN; ") + c.damage +
                                  "; UPDATE VantrySearchState SET ChangeCounter = " +
                                  std::to_string(counter + 1) +
                                  ", SchemaVersion = " + std::to_string(cookie) + "; COMMIT;");
        Session again(library.path);
        QVERIFY(again.index->isCurrent());
        bool failed = false;
        try {
            again.index->search("sorter", 10);
        } catch (const Error&) {
            failed = true;
        }
        if (!failed)
            fail(__FILE__, __LINE__, std::string(c.name) + ": the damage went unnoticed");
        again.index->invalidate();
        again.build();
        if (again.index->storage() != c.storage)
            fail(__FILE__, __LINE__, std::string(c.name) + ": storage");
        if (again.find("sorter") != std::vector<long long>{3})
            fail(__FILE__, __LINE__, c.name);
        const bool memory = again.index->storage() == SearchIndex::Storage::Memory;
        if (!indexMatchesRows(again.db->handle(), memory ? "temp" : "main")) {
            fail(__FILE__, __LINE__, std::string(c.name) + ": index and rows differ");
        }
        // The program's own saves still succeed.
        auto main = Database::open(library.path);
        ownEdit(*main, 3, "Still saved");
        QCOMPARE(queryInt(library.path,
                          "SELECT count(*) FROM Routine WHERE Description = 'Still saved'"),
                 1LL);
    }
}

void SearchIndexTest::libraries_that_cannot_take_the_index_get_one_in_memory() {
    // A table of someone else's under the index's name is left alone.
    {
        Library library;
        rawExec(library.path, "CREATE TABLE VantrySearch(x); INSERT INTO VantrySearch VALUES (42)");
        Session s(library.path);
        s.build();
        QVERIFY(s.index->storage() == SearchIndex::Storage::Memory);
        QCOMPARE(join(s.find("sorter")), std::string("3,"));
        QVERIFY(indexMatchesRows(s.db->handle(), "temp"));
        QCOMPARE(queryInt(library.path, "SELECT x FROM VantrySearch"), 42LL);
        // Changes by another connection are caught in memory too.
        rawExec(library.path, "UPDATE Routine SET Routine = 'Shuffler' WHERE Counter = 3");
        QVERIFY(!s.index->isCurrent());
        s.build();
        QCOMPARE(join(s.find("shuffler")), std::string("3,"));
    }
    // A read-only file: searched in memory, the file not changed by a single byte.
    {
        Library library;
        const std::string before = readFile(library.path);
        chmod(library.path.c_str(), 0444);
        const int status = runWithoutFileOverride([&]() -> int {
            try {
                Session s(library.path);
                if (s.index->storage() != SearchIndex::Storage::Memory)
                    return 2;
                for (int i = 0; i < 100 && !s.index->update(); ++i) {
                }
                if (!s.index->isCurrent())
                    return 3;
                if (counters(s.index->search("quickly", 10)) != std::vector<long long>{3})
                    return 4;
                return 0;
            } catch (const Error&) {
                return 5;
            }
        });
        QCOMPARE(status, 0);
        QVERIFY(readFile(library.path) == before);
    }
    // A library in WAL mode that another program keeps open, whose header counter does not
    // move.
    {
        Library library;
        WalProgram other(library.path);
        QVERIFY(other.ready());
        Session s(library.path);
        s.build();
        QVERIFY(s.index->storage() == SearchIndex::Storage::Memory);
        QCOMPARE(join(s.find("zebraword")), std::string("3,"));
    }
    // In WAL mode with no other program: the open puts it back into rollback mode.
    {
        Library library;
        rawExec(library.path, "PRAGMA journal_mode = WAL");
        Session s(library.path);
        s.build();
        QVERIFY(s.index->storage() == SearchIndex::Storage::Library);
        QVERIFY(!fileExists(library.path + "-wal"));
    }
}

// A connection that cannot write (the commands that only read open the library so) searches
// the library's own index while it is exact, and one in memory once another program's write
// leaves it behind; the file never changes.
void SearchIndexTest::a_read_only_connection_uses_the_librarys_exact_index() {
    Library library;
    {
        Session s(library.path);
        s.build();
    }
    const std::string before = readFile(library.path);
    sqlite3* db = openConnection(library.path, SQLITE_OPEN_READONLY);
    ConnectionGuard guard(db);
    {
        SearchIndex index(db);
        QVERIFY(index.storage() == SearchIndex::Storage::Library);
        QVERIFY(index.isCurrent());
        QVERIFY(index.update());
        QCOMPARE(join(counters(index.search("quickly", 10))), std::string("3,"));
        QCOMPARE(index.rebuilds(), 0);
        QVERIFY(readFile(library.path) == before);

        rawExec(library.path, "UPDATE Routine SET Routine = 'Shuffler' WHERE Counter = 3");
        const std::string written = readFile(library.path);
        QVERIFY(!index.isCurrent());
        QVERIFY(index.search("shuffler", 10).partial);
        for (int i = 0; i < 100 && !index.update(); ++i) {
        }
        QVERIFY(index.storage() == SearchIndex::Storage::Memory);
        QVERIFY(index.isCurrent());
        QCOMPARE(join(counters(index.search("shuffler", 10))), std::string("3,"));
        QVERIFY(readFile(library.path) == written);
    }
    // No index in the library at all: one in memory from the start.
    Library bare;
    sqlite3* other = openConnection(bare.path, SQLITE_OPEN_READONLY);
    ConnectionGuard otherGuard(other);
    SearchIndex index(other);
    QVERIFY(index.storage() == SearchIndex::Storage::Memory);
    for (int i = 0; i < 100 && !index.update(); ++i) {
    }
    QCOMPARE(join(counters(index.search("zebraword", 10))), std::string("3,"));
    QCOMPARE(
        queryInt(bare.path, "SELECT count(*) FROM sqlite_schema WHERE name LIKE 'VantrySearch%'"),
        0LL);
}

// A search that does not end (a query that reads the library without end) on a connection that
// gives way to writes, as the search worker's does: the program's save goes through at once
// instead of waiting for the reader's shared lock and failing at its busy timeout.
void SearchIndexTest::a_save_stops_a_runaway_search_instead_of_waiting_for_it() {
    Library library;
    auto writer = Database::open(library.path);
    auto searcher = Database::open(library.path);
    std::atomic<bool> running{false};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    struct Guard {
        std::atomic<bool>* running;
        std::chrono::steady_clock::time_point deadline;
    } guard{&running, deadline};
    // A bound of its own, so that a failure ends the test rather than hanging it.
    sqlite3_progress_handler(
        searcher->handle(), 1000,
        [](void* context) {
            auto* g = static_cast<Guard*>(context);
            *g->running = true;
            return std::chrono::steady_clock::now() > g->deadline ? 1 : 0;
        },
        &guard);
    int searchResult = SQLITE_OK;
    std::thread search([&] {
        const WritePriority::Yielding yielding(searcher->handle());
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(searcher->handle(),
                           "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n) "
                           "SELECT count(*) FROM n, main.Routine",
                           -1, &statement, nullptr);
        searchResult = sqlite3_step(statement);
        sqlite3_finalize(statement);
    });
    while (!running) std::this_thread::yield();
    bool saved = false;
    std::string error;
    try {
        ownEdit(*writer, 3, "Saved while a search ran");
        saved = true;
    } catch (const Error& e) {
        error = e.description();
    }
    search.join();
    sqlite3_progress_handler(searcher->handle(), 0, nullptr, nullptr);
    if (!saved)
        fail(__FILE__, __LINE__, "the save failed: " + error);
    QVERIFY(searchResult == SQLITE_INTERRUPT);
    QVERIFY(std::chrono::steady_clock::now() < deadline);
    QVERIFY(queryInt(library.path,
                     "SELECT count(*) FROM Routine WHERE Counter = 3 AND "
                     "Description = 'Saved while a search ran'") == 1);
}

// While a build is under way, a search answers from the routines indexed so far and says so;
// once the build is done the same search finds them all. A whole-word search of the newest
// routines finds only those.
void SearchIndexTest::search_during_a_build_and_of_the_newest_routines() {
    std::vector<RoutineRow> routines;
    for (int i = 1; i <= 1000; ++i)
        routines.push_back({"Alpha", "Routine" + std::to_string(i), "Reads a file", "Rem x"});
    Library library(routines);
    Session s(library.path);
    QVERIFY(!s.index->update());  // the tables made
    QVERIFY(!s.index->update());  // the first step
    const SearchResult early = s.index->search("file", 2000);
    QVERIFY(early.partial);
    QVERIFY(!early.hits.empty());
    QVERIFY(early.hits.size() < 1000);
    for (const SearchHit& hit : early.hits)
        QVERIFY(hit.counter <= static_cast<long long>(early.hits.size()));
    s.build();
    const SearchResult all = s.index->search("file", 2000);
    QVERIFY(!all.partial);
    QVERIFY(all.hits.size() == 1000);
    SearchScope newest;
    newest.wholeWords = true;
    newest.newest = 10;
    const SearchResult few = s.index->search("file", 2000, {}, newest);
    QVERIFY(few.partial);
    QVERIFY(sorted(counters(few)) ==
            (std::vector<long long>{991, 992, 993, 994, 995, 996, 997, 998, 999, 1000}));
    QVERIFY(s.index->search("fil", 2000, {}, newest).hits.empty());
}

namespace {

// Makes the index's state row agree with the file again after a write of another program
// (raw SQL, which keeps no index): the index is then an old one that says it is exact.
void makeStateRowLie(const std::string& path, const std::string& change) {
    sqlite3* db = openConnection(path, SQLITE_OPEN_READWRITE);
    ConnectionGuard guard(db);
    exec(db, change);
    // The commit of this update moves the change counter on by one, to what the row says.
    const uint32_t counter = headerCounter(path);
    exec(db, "UPDATE VantrySearchState SET ChangeCounter = " + std::to_string(counter + 1) +
                 ", SchemaVersion = (SELECT schema_version FROM pragma_schema_version)");
}

}  // namespace

// An index whose state row was made to agree with the file though the index is old: it is not
// taken on trust. Routines added without it cannot be hidden (its entries are counted against
// the routines before it is used), and a routine whose text no longer holds a word is not listed
// under it (each answer is checked against the routine's text), nor hidden by a change of its
// text (the check of the index against the routines' texts). Each time the index is built again
// and the next search is right.
void SearchIndexTest::an_index_that_does_not_match_the_routines_is_not_trusted() {
    struct Case {
        const char* name;
        const char* change;
        const char* search;
        std::string after;  // the answer once the index is built again
    };
    for (const Case& c : {Case{"routines added",
                               "INSERT INTO Routine(Category, Routine, Description) SELECT 'Beta', "
                               "'Added', 'holds quagga' FROM Routine",
                               "quagga", "8,9,10,11,12,13,14,"},
                          Case{"a text changed in place",
                               "UPDATE Routine SET Snippet = 'Dim horse As Long' WHERE Counter = 3",
                               "zebraword", ""},
                          Case{"a text given a word in place",
                               "UPDATE Routine SET Snippet = 'Dim quagga As Long Integer' "
                               "WHERE Counter = 3",
                               "quagga", "3,"}}) {
        std::cerr << "case: " << c.name << "\n";
        Library library;
        {
            Session s(library.path);
            s.build();
        }
        makeStateRowLie(library.path, c.change);
        Session s(library.path);
        // The first answer lists nothing the routines do not hold. Where the old index lists a
        // routine or lacks one, the answer says it is not the whole one (the worker then searches
        // again once the index is built); a routine it only lacks a word of is found out by the
        // check against the texts, which the worker runs when idle.
        const SearchResult first = s.index->search(c.search, 100);
        QVERIFY(first.hits.empty());
        if (!first.partial) {
            for (int step = 0; step < 1000 && !s.index->checkStep(); ++step) {
            }
        }
        QVERIFY(!s.index->isCurrent());
        s.build();
        QCOMPARE(join(sorted(s.find(c.search))), c.after);
        QVERIFY(indexMatchesRows(s.db->handle()));
    }
}

// The check against the texts finds nothing wrong with an index that is right, whatever the
// texts hold (no text, a blob, accents, long texts), so it never sends a library into builds
// without end.
void SearchIndexTest::the_check_against_the_texts_leaves_a_right_index_alone() {
    Library library;
    rawExec(
        library.path,
        "INSERT INTO Routine(Category, Routine, Description, Snippet) VALUES ('Beta', NULL, NULL, NULL),"
        "('Beta', 'Blob', CAST('caf\xC3\xA9 au lait' AS BLOB), x'00414243'),"
        "('Beta', 'Long', replace(hex(zeroblob(5000)), '00', 'ab cd '), 'end')");
    {
        Session s(library.path);
        s.build();
    }
    Session s(library.path);
    QVERIFY(s.index->isCurrent());
    int steps = 0;
    while (!s.index->checkStep() && steps < 1000) ++steps;
    QVERIFY(s.index->isCurrent());
    QCOMPARE(s.index->rebuilds(), 0);
}

QTEST_APPLESS_MAIN(SearchIndexTest)
#include "tst_searchindex.moc"
