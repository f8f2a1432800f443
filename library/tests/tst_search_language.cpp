// A search limited to one language: the "lang:" filter taken from the user's text, and the
// search and the listing by language, on a library's own index and on one in memory.
#include <algorithm>
#include <functional>

#include "library/Database.h"
#include "library/LibraryFile.h"
#include "library/LibraryWrite.h"
#include "library/SearchIndex.h"
#include "tests/LibraryFixture.h"
#include "tests/TestChecks.h"
#include "tests/TestSupport.h"

using namespace vantry;
using namespace vantry::test;

namespace {

// Checks searches held to one language in two stages: takeLanguageFilter() splits the user's text
// into words, a language id and the name as typed, and SearchIndex::search() takes such an id in a
// SearchScope. With words it gives ranked hits; with no words but a language it lists that
// language's routines by name. MixedLibrary supplies seven routines whose stored languages cover
// the special cases, and join() reduces a result to its counters for comparison. A search by words
// needs the index built first with update(), while the listing is also tried on an index that was
// not.
std::string text(const std::optional<std::string>& value) {
    return value ? "[" + *value + "]" : "none";
}

// Keeps the order of the hits and ends each counter with a comma: hits 6, 1 and 7 give "6,1,7,",
// no hits an empty text.
std::string join(const SearchResult& result) {
    std::string out;
    for (const SearchHit& hit : result.hits) out += std::to_string(hit.counter) + ",";
    return out;
}

// Counters 1 to 7, with their languages: 1 Python, 2 Visual Basic, 3 C#, 4 a stored language
// that is no id ("Python", so Visual Basic), 5 a language this program does not know (kept as
// "zig"), 6 Python without a description, 7 Python with a long description.
struct MixedLibrary {
    TempDir dir;
    std::string path = LibraryFile(dir.path());

    MixedLibrary() {
        makeLibrary(path, {"Alpha", "Beta"}, {});
        auto db = Database::open(path);
        auto add = [&](const char* category, const char* name, const char* description,
                       const char* code, std::optional<std::string> language) {
            // The library starts without routines, so the counters follow the order of the add()
            // calls below, and the expected texts of the tests rest on that order.
            saveNewRoutine(
                *db, {Value(category), {Value(name), Value(description), Value(code), language}});
        };
        add("Alpha", "OpenFile", "Opens a file for reading", "with open(p) as f:", "python");
        add("Alpha", "CloseFile", "Closes the file handle", "Close #1", std::nullopt);
        add("Beta", "ReadFile", "Reads a file whole", "File.ReadAllText(p);", "csharp");
        add("Beta", "Foreign", "Opens a file elsewhere", "Open p For Input As #1", "rust");
        add("Beta", "Newer", "Opens a file in a newer way", "const f = open(p);", "rust");
        add("Beta", "Blank", "", "print('file')", "python");
        add("Beta", "Zlong",
            "one two three four five six seven eight nine ten eleven twelve thirteen fourteen "
            "fifteen file",
            "pass", "python");
        db.reset();
        // Routines 4 and 5 were both saved as rust, so each has a language row for its UPDATE to
        // change.
        rawExec(path,
                "UPDATE VantryLanguage SET Language = 'Python' WHERE Counter = 4; "
                "UPDATE VantryLanguage SET Language = 'zig' WHERE Counter = 5");
    }
};

}  // namespace

class SearchLanguageTest : public QObject {
    Q_OBJECT

  private slots:
    void the_language_filter_is_taken_from_the_text();
    void a_search_keeps_to_one_language_and_a_listing_shows_all_of_it();
    void a_listing_shows_the_start_of_the_description_or_the_code();
    void a_library_without_languages_is_all_visual_basic();
};

void SearchLanguageTest::the_language_filter_is_taken_from_the_text() {
    struct Case {
        const char* name;
        std::string text;
        std::string words;
        std::optional<std::string> language;
        std::string named;
    };
    // A filter counts at the start of a word outside a closed phrase, and is taken out of the
    // words even when it names nothing: "open lang:" gives the words "open" and no language. An
    // unknown name is kept in lower case as the id, Klingon as klingon, so the filter is not
    // dropped. The last field holds the name as the user typed it, without its quotes.
    const Case cases[] = {
        {"at the start", "lang:python open file", "open file", "python", "python"},
        {"between words", "open lang:python file", "open file", "python", "python"},
        {"an alias, any letter case", "Lang:PY", "", "python", "PY"},
        {"a display name", "lang:C# sort", "sort", "csharp", "C#"},
        {"a name of two words in quotes", "lang:\"Visual Basic\" sort", "sort", "vb",
         "Visual Basic"},
        {"a name with a slash in quotes", "lang:\"bash / shell\"", "", "shellscript",
         "bash / shell"},
        {"after a tab", "open\tlang:go", "open", "go", "go"},
        {"the last of two counts", "say lang:c lang:cpp", "say", "cpp", "cpp"},
        {"inside a phrase it is words", "\"lang:python\" open", "\"lang:python\" open",
         std::nullopt, ""},
        {"after a lone quote", "don\"t lang:sql", "don\"t", "sql", "sql"},
        {"inside a word it is words", "golang:x", "golang:x", std::nullopt, ""},
        {"nothing named", "open lang:", "open", std::nullopt, ""},
        {"a language of a newer program", "lang:Klingon", "", "klingon", "Klingon"},
        {"no language at all", "lang:@@ x", "x", "@@", "@@"},
        {"no filter", "open file", "open file", std::nullopt, ""},
    };
    for (const Case& c : cases) {
        const LanguageFilter got = takeLanguageFilter(c.text);
        if (got.words != c.words || got.language != c.language || got.named != c.named) {
            fail(__FILE__, __LINE__,
                 std::string(c.name) + ": words \"" + got.words + "\", language " +
                     text(got.language) + ", named \"" + got.named + "\"");
        }
    }
}

// The same cases on the library's index and on one in memory (a library whose index name is
// taken by a table of someone else's).
void SearchLanguageTest::a_search_keeps_to_one_language_and_a_listing_shows_all_of_it() {
    struct Case {
        const char* name;
        std::string text;
        std::optional<std::string> language;
        std::string counters;  // words: sorted by counter; a listing: in its order
        // The defaults mean room for every routine, an empty function, which lets all of them be
        // listed, and no hits beyond the limit.
        size_t limit = 100;
        std::function<bool(long long)> listed = {};
        bool more = false;
    };
    // Listings go by name: Blank, OpenFile, Zlong makes 6, 1, 7, and with a limit of 1 just 6 is
    // left and more is set. "!! " holds no searchable word and so counts as a listing.
    const Case cases[] = {
        {"words, every language", "file", std::nullopt, "1,2,3,4,5,6,7,"},
        {"words, Python", "file", "python", "1,6,7,"},
        {"words, Visual Basic: no row, and a stored text that is no id", "file", "vb", "2,4,"},
        {"words, C#", "file", "csharp", "3,"},
        {"words, a language this program does not know", "file", "zig", "5,"},
        {"words, a language no routine has", "file", "rust", ""},
        {"words, no language id", "file", "@@", ""},
        {"words only the language's routines hold", "whole", "csharp", "3,"},
        {"words no routine of the language holds", "whole", "python", ""},
        {"listing Python by name", "", "python", "6,1,7,"},
        {"listing Visual Basic by name", "", "vb", "2,4,"},
        {"listing only the routines listed", "", "vb", "4,", 100,
         [](long long counter) { return counter != 2; }},
        {"listing up to the limit", "", "python", "6,", 1, {}, true},
        {"no words that can match, a language", "!! ", "python", "6,1,7,"},
        {"no words and no language", "", std::nullopt, ""},
    };
    for (const bool memory : {false, true}) {
        MixedLibrary library;
        // The name must be taken before the SearchIndex below is made, whose storage is then
        // expected to be memory.
        if (memory)
            rawExec(library.path, "CREATE TABLE VantrySearch(x)");
        auto db = Database::open(library.path);
        SearchIndex index(db->handle());
        // update() does one step and returns true once the index is done; the bound of 1000 steps
        // turns a build without end into a failure of the check below.
        for (int step = 0; step < 1000 && !index.update(); ++step) {
        }
        QVERIFY(index.isCurrent());
        QVERIFY((index.storage() == SearchIndex::Storage::Memory) == memory);
        const std::string where = memory ? "memory, " : "library, ";
        for (const Case& c : cases) {
            SearchScope scope;
            scope.language = c.language;
            SearchResult got = index.search(c.text, c.limit, c.listed, scope);
            // Word hits come by rank, which the expected texts leave open, so they are put in
            // counter order. A listing has an empty query and keeps its order, since that is what
            // is tested.
            if (ftsQuery(c.text) != "") {
                std::sort(
                    got.hits.begin(), got.hits.end(),
                    [](const SearchHit& a, const SearchHit& b) { return a.counter < b.counter; });
            }
            const std::string label = where + c.name;
            if (join(got) != c.counters)
                fail(__FILE__, __LINE__, label + ": " + describe(join(got), c.counters));
            if (got.more != c.more)
                fail(__FILE__, __LINE__, label + ": more is wrong");
            for (const SearchHit& hit : got.hits) {
                if (c.language && hit.language != *c.language)
                    fail(__FILE__, __LINE__, label + ": a hit of " + hit.language);
            }
        }
        // The limit counts the language's routines only, best first.
        SearchScope python;
        python.language = "python";
        // Three Python routines match, 1, 6 and 7, so a limit of 1 must set more, and the one hit
        // must be the first of the full ranking.
        const SearchResult best = index.search("file", 1, {}, python);
        QCOMPARE(best.hits.size(), size_t{1});
        QVERIFY(best.more);
        QCOMPARE(best.hits.at(0).counter, index.search("file", 100, {}, python).hits.at(0).counter);
        // Every hit names its routine's language by the stored rule.
        std::string languages;
        // Joined into one text so that each pair can be looked for whatever its rank; the closing
        // blank makes the id match to its end.
        for (const SearchHit& hit : index.search("file", 100).hits)
            languages += std::to_string(hit.counter) + "=" + hit.language + " ";
        for (const char* expected : {"1=python ", "2=vb ", "3=csharp ", "4=vb ", "5=zig "}) {
            if (languages.find(expected) == std::string::npos)
                fail(__FILE__, __LINE__, where + "languages " + languages);
        }
    }
}

void SearchLanguageTest::a_listing_shows_the_start_of_the_description_or_the_code() {
    MixedLibrary library;
    auto db = Database::open(library.path);
    // No update() here: a listing by language gives its full answer before the index is built.
    SearchIndex index(db->handle());
    SearchScope scope;
    scope.language = "python";
    const SearchResult listed = index.search("", 100, {}, scope);
    QCOMPARE(join(listed), std::string("6,1,7,"));
    // Routine 6 has an empty description, so the start of its code stands in.
    QCOMPARE(listed.hits.at(0).excerpt, std::string("print('file')"));
    QCOMPARE(listed.hits.at(0).category, std::string("Beta"));
    QCOMPARE(listed.hits.at(1).name, std::string("OpenFile"));
    QCOMPARE(listed.hits.at(1).excerpt, std::string("Opens a file for reading"));
    // Of the sixteen words of the description the first fourteen are shown, then an ellipsis.
    QCOMPARE(listed.hits.at(2).excerpt,
             std::string("one two three four five six seven eight nine ten eleven twelve "
                         "thirteen fourteen\xE2\x80\xA6"));
}

void SearchLanguageTest::a_library_without_languages_is_all_visual_basic() {
    TempDir dir;
    const std::string path = LibraryFile(dir.path());
    makeLibrary(path, {"Alpha"},
                {{"Alpha", "OpenFile", "Opens a file", "Open p"},
                 {"Alpha", "CloseFile", "Closes a file", "Close #1"}});
    auto db = Database::open(path);
    SearchIndex index(db->handle());
    for (int step = 0; step < 1000 && !index.update(); ++step) {
    }
    SearchScope scope;
    scope.language = "vb";
    // Compares lengths, four characters either way, because the rank order of the two hits is left
    // open: "1,2," and "2,1," both fit.
    QCOMPARE(join(index.search("file", 100, {}, scope)).size(), std::string("1,2,").size());
    // By name CloseFile, counter 2, comes before OpenFile, counter 1.
    QCOMPARE(join(index.search("", 100, {}, scope)), std::string("2,1,"));
    // Neither routine was given a language, so Python must find none, by words or as a listing.
    scope.language = "python";
    QVERIFY(index.search("file", 100, {}, scope).hits.empty());
    QVERIFY(index.search("", 100, {}, scope).hits.empty());
}

QTEST_APPLESS_MAIN(SearchLanguageTest)
#include "tst_search_language.moc"
