// A routine's language: the names the program knows, the signs an import reads, and the
// language kept with its routine through every write, the undo and the repair.

#include <sqlite3.h>

#include "library/Database.h"
#include "library/Error.h"
#include "library/Languages.h"
#include "library/LibraryFile.h"
#include "library/LibraryWrite.h"
#include "library/Organise.h"
#include "library/Repair.h"
#include "library/RepairJob.h"
#include "library/RoutineLanguage.h"
#include "library/SearchIndex.h"
#include "library/Statement.h"
#include "library/tests/RepairFixture.h"
#include "tests/LibraryFixture.h"
#include "tests/TestChecks.h"
#include "tests/TestSupport.h"

using namespace vantry;
using namespace vantry::test;

namespace {

// Categories 1 Alpha, 2 Beta; routines 1 and 2 under Alpha, 3 under Beta.
struct Library : OpenLibrary {
    // No language is given for the routines, so a test starts without the language table and all
    // three read as "vb", although two of the bodies look like Python and SQL.
    Library()
        : OpenLibrary({"Alpha", "Beta"}, {{"Alpha", "Parse", "Reads a file", "with open(p) as f:"},
                                          {"Alpha", "Shout", "Upper case", "Rem loud"},
                                          {"Beta", "Query", "Selects", "SELECT 1; -- one"}}) {}
    // Changes the language alone, inside a library write; the routine's own columns stay as they
    // are, so the callback has no use for its IndexedWrite.
    void set(long long counter, const std::string& language) {
        writeLibrary(*db,
                     [&](IndexedWrite&) { writeRoutineLanguage(handle(), counter, language); });
    }
    // Every routine's language, in Counter order: "1:python,2:vb,3:sql".
    std::string languages() const {
        // The list is driven by the Routine table, so a language row whose routine is gone does
        // not show here; rowsOf is what reveals such a row.
        std::string out;
        Statement rows(handle(), "SELECT Counter FROM Routine ORDER BY Counter");
        while (rows.step()) {
            const long long counter = rows.columnInt64(0);
            out += (out.empty() ? "" : ",") + std::to_string(counter) + ":" +
                   routineLanguage(handle(), counter);
        }
        return out;
    }
    // A table name cannot be bound as a parameter in SQLite, so it is joined into the text. -1
    // means that the count gave no row.
    long long rowsOf(const std::string& table) const {
        Statement count(handle(), "SELECT count(*) FROM " + table);
        return count.step() ? count.columnInt64(0) : -1;
    }
};

}  // namespace

// The first three tests check the pure lookups: names to ids, the limits of an id, and the signs
// of an import. The others work on a library and compare the languages read back after each write,
// mostly through Library::languages(). They share two rules: a language belongs to a routine's
// Counter, and Visual Basic is stored as the absence of a row, so a missing row or table reads as
// "vb".
class LanguageLibraryTest : public QObject {
    Q_OBJECT

  private slots:
    void languages_are_found_by_id_name_and_alias();
    void a_language_from_outside_is_kept_only_as_a_safe_id();
    void only_explicit_signs_name_a_language();
    void a_library_without_languages_is_visual_basic_and_stays_as_it_is();
    void save_writes_the_language_with_the_routine();
    void a_new_routine_starts_with_its_categorys_newest_language();
    void a_stored_language_that_is_no_id_reads_as_visual_basic();
    void delete_and_undo_keep_the_language();
    void an_undo_table_of_an_older_program_takes_the_language();
    void organising_keeps_the_language();
    void the_repair_keeps_languages_through_compaction_and_salvage();
};

void LanguageLibraryTest::languages_are_found_by_id_name_and_alias() {
    struct Row {
        const char* text;
        const char* id;
    };
    const Row rows[] = {
        {"python", "python"},  {"Py", "python"},        {" PYTHON3 ", "python"},
        {"C#", "csharp"},      {"cs", "csharp"},        {"c++", "cpp"},
        {"sh", "shellscript"}, {"Bash", "shellscript"}, {"zsh", "shellscript"},
        {"ps1", "powershell"}, {"yml", "yaml"},         {"Visual Basic", "vb"},
        {"vbs", "vbscript"},   {"Delphi", "pascal"},    {"nasm", "asm"},
        {"js", "javascript"},  {"ts", "typescript"},    {"golang", "go"},
    };
    for (const Row& row : rows) {
        // The answer is a pointer, null for an unknown name. It is tested once more before id is
        // read, so a failed check that does not leave the function cannot lead to a null
        // dereference.
        const LanguageInfo* found = findLanguage(row.text);
        QVERIFY(found != nullptr);
        if (found)
            QCOMPARE(std::string(found->id), std::string(row.id));
    }
    // An unknown name gives null and not a default language; falling back to Visual Basic is left
    // to the functions that read a routine's language.
    QVERIFY(findLanguage("") == nullptr);
    QVERIFY(findLanguage("klingon") == nullptr);
    // The thirty languages every library is likely to hold are all known.
    for (const char* id :
         {"vb",         "vba",        "vbscript", "c",           "cpp",        "csharp", "java",
          "javascript", "typescript", "python",   "ruby",        "go",         "rust",   "php",
          "perl",       "lua",        "sql",      "shellscript", "powershell", "html",   "css",
          "xml",        "json",       "yaml",     "markdown",    "kotlin",     "swift",  "r",
          "haskell",    "pascal",     "asm"})
        QVERIFY(languageById(id) != nullptr);
    // Every id is one the table can keep, and is found as itself.
    for (const LanguageInfo& language : knownLanguages()) {
        QVERIFY(isLanguageId(language.id));
        // The addresses are compared, not the texts: findLanguage has to return the very entry of
        // knownLanguages(). An id that is also an alias of another language could lead to the
        // wrong entry and would fail here.
        QVERIFY(findLanguage(language.id) == &language);
    }
}

void LanguageLibraryTest::a_language_from_outside_is_kept_only_as_a_safe_id() {
    // A known name becomes its id first, so an alias would not be stored under its own spelling.
    QVERIFY(languageIdOf("Python") == std::optional<std::string>("python"));
    // A language the program does not know is kept as it is, in lower case.
    QVERIFY(languageIdOf("Zig") == std::optional<std::string>("zig"));
    QVERIFY(languageIdOf("objective-c++") == std::optional<std::string>("objective-c++"));
    // Ids become file names: nothing that could name a folder, and nothing long.
    for (const char* bad :
         {"", "../etc", "a/b", ".hidden", "tab\there", "caf\xC3\xA9", "a b c", "semi;colon"})
        QVERIFY(!languageIdOf(bad));
    // The limit is 40 characters: 41 are refused, and the next line shows that exactly 40 still
    // pass.
    QVERIFY(!languageIdOf(std::string(41, 'x')));
    QVERIFY(languageIdOf(std::string(40, 'x')));
    // The way back from id to display name. An id that the program does not know is shown as it
    // stands, so it still has a name.
    QCOMPARE(languageName("csharp"), std::string("C#"));
    QCOMPARE(languageName("zig"), std::string("zig"));
}

void LanguageLibraryTest::only_explicit_signs_name_a_language() {
    struct Row {
        const char* what;
        // The signs are, in order, a file name, the info text of a code fence, a comma-separated
        // list of scopes, and the code, of which only a "#!" at its very start counts.
        LanguageSigns signs;
        const char* expected;  // nullptr: none
    };
    // The extension comes from the last part of a path, so "folder.py/readme" has none, and the
    // leading dot of ".bashrc" does not begin one. Of several scopes the first known one counts:
    // "klingon,csharp" gives "csharp". In a "#!" line, env and its -S are passed over to reach
    // "perl", and "python3.11" is found without its version.
    const Row rows[] = {
        {"extension", {"Parse.py", "", "", ""}, "python"},
        {"extension in capitals", {"QUERY.SQL", "", "", ""}, "sql"},
        {"extension of a path", {"folder.d/run.sh", "", "", ""}, "shellscript"},
        {"dot in a folder only", {"folder.py/readme", "", "", ""}, nullptr},
        {"hidden file", {".bashrc", "", "", ""}, nullptr},
        {"fence", {"", "python", "", ""}, "python"},
        {"fence with attributes", {"", "js title=\"a.js\"", "", ""}, "javascript"},
        {"fence in braces", {"", "{.cpp}", "", ""}, nullptr},
        {"fence unknown", {"", "klingon", "", ""}, nullptr},
        {"scope", {"", "", "typescript,javascript", ""}, "typescript"},
        {"scope of unknowns first", {"", "", "klingon,csharp", ""}, "csharp"},
        {"shebang", {"", "", "", "#!/bin/bash\necho hi"}, "shellscript"},
        {"shebang through env", {"", "", "", "#!/usr/bin/env python3\nprint(1)"}, "python"},
        {"shebang env -S", {"", "", "", "#!/usr/bin/env -S perl -w\r\n"}, "perl"},
        {"shebang with a version", {"", "", "", "#!/usr/bin/python3.11"}, "python"},
        {"shebang of a stranger", {"", "", "", "#!/opt/frob\n"}, nullptr},
        {"not a first line", {"", "", "", "\n#!/bin/sh"}, nullptr},
        // Words of the code are never read: Python-looking code stays without a language.
        {"code words", {"", "", "", "def main():\n    import os\n    print('x')\n"}, nullptr},
        {"extension before fence", {"a.rb", "python", "", ""}, "ruby"},
        {"nothing", {"", "", "", ""}, nullptr},
    };
    for (const Row& row : rows) {
        // The signs have a rank: with both "a.rb" and a "python" fence present the file name wins,
        // and the answer is "ruby".
        const auto found = detectLanguage(row.signs);
        const std::string got = found ? *found : "(none)";
        const std::string want = row.expected ? row.expected : "(none)";
        // The failure is reported with the row's own label, since all rows share this one line and
        // the line number alone would not tell them apart.
        if (got != want)
            fail(__FILE__, __LINE__, std::string(row.what) + ": " + describe(got, want));
    }
}

void LanguageLibraryTest::a_library_without_languages_is_visual_basic_and_stays_as_it_is() {
    Library lib;
    // Later tests depend on this too: the table comes into being with the first language that
    // needs a row, so a test that inserts into it by hand must set one first.
    QVERIFY(!languageTableExists(lib.handle()));
    QCOMPARE(lib.languages(), std::string("1:vb,2:vb,3:vb"));
    QVERIFY(storedLanguages(lib.handle()).empty());
    // Saving Visual Basic routines makes no table.
    saveNewRoutine(*lib.db, {Value("Alpha"), {Value("New"), Value("d"), Value("c"), {}}});
    saveChangedRoutine(*lib.db, {1, {Value("Parse"), Value("d"), Value("c"), "vb"}});
    // One save named no language and the other named "vb"; neither needs a row, so neither creates
    // the table.
    QVERIFY(!languageTableExists(lib.handle()));
}

void LanguageLibraryTest::save_writes_the_language_with_the_routine() {
    Library lib;
    // The returned Counter is kept, because the edits below address the routine by it and the
    // language is looked up by it.
    const long long added = saveNewRoutine(
        *lib.db, {Value("Alpha"), {Value("Greet"), Value("d"), Value("print()"), "python"}});
    QCOMPARE(routineLanguage(lib.handle(), added), std::string("python"));
    // An edit that names no language keeps the one stored.
    saveChangedRoutine(*lib.db, {added, {Value("Greet2"), Value("d"), Value("c"), {}}});
    QCOMPARE(routineLanguage(lib.handle(), added), std::string("python"));
    saveChangedRoutine(*lib.db, {added, {Value("Greet2"), Value("d"), Value("c"), "sql"}});
    QCOMPARE(routineLanguage(lib.handle(), added), std::string("sql"));
    // Back to Visual Basic: no row is left.
    saveChangedRoutine(*lib.db, {added, {Value("Greet2"), Value("d"), Value("c"), "vb"}});
    QCOMPARE(routineLanguage(lib.handle(), added), std::string("vb"));
    // The table made for "python" remains but is empty: setting "vb" deletes the row instead of
    // storing the word.
    QCOMPARE(lib.rowsOf("VantryLanguage"), 0LL);

    // A language that is not an id is refused, and the whole save with it.
    const std::string before = lib.languages();
    VERIFY_ERROR(
        saveChangedRoutine(*lib.db, {added, {Value("Changed"), Value("d"), Value("c"), "../x"}}),
        Error::InvalidArgument);
    // The refused save also carried the new name "Changed". Reading "Greet2" here shows that name
    // and language are written together or not at all.
    Statement name(lib.handle(), "SELECT Routine FROM Routine WHERE Counter = ?1");
    name.bind(1, added);
    QVERIFY(name.step());
    QCOMPARE(name.columnText(0).text(), std::string("Greet2"));
    // Ends the read, so this statement no longer holds its read lock on the library while the
    // checks go on.
    name.reset();
    QCOMPARE(lib.languages(), before);
    // Non-zero means that no transaction is open: the refused save has ended its own and left the
    // connection ready for the next write.
    QVERIFY(sqlite3_get_autocommit(lib.handle()));
}

// The language of the routine of the category added last, the category's name matched with
// ASCII letters folded; Visual Basic for a category without routines.
void LanguageLibraryTest::a_new_routine_starts_with_its_categorys_newest_language() {
    Library lib;
    QCOMPARE(newestRoutineLanguage(lib.handle(), Value("Alpha")), std::string("vb"));
    lib.set(1, "python");
    // Still "vb": Alpha's newest routine is number 2, which has no language yet, and the "python"
    // of the older routine 1 does not count.
    QCOMPARE(newestRoutineLanguage(lib.handle(), Value("Alpha")), std::string("vb"));
    lib.set(2, "sql");
    QCOMPARE(newestRoutineLanguage(lib.handle(), Value("alpha")), std::string("sql"));
    // The category is spelled "ALPHA" here and "Alpha" in the next check, so the new routine must
    // have landed in the existing category to be found as its newest.
    const long long added = saveNewRoutine(
        *lib.db, {Value("ALPHA"), {Value("Greet"), Value("d"), Value("echo hi"), "shellscript"}});
    QCOMPARE(newestRoutineLanguage(lib.handle(), Value("Alpha")), std::string("shellscript"));
    QCOMPARE(newestRoutineLanguage(lib.handle(), Value("Beta")), std::string("vb"));
    // A category that does not exist, and in the next line a null name, give the default instead
    // of an error, so a caller need not check first.
    QCOMPARE(newestRoutineLanguage(lib.handle(), Value("Gamma")), std::string("vb"));
    QCOMPARE(newestRoutineLanguage(lib.handle(), Value()), std::string("vb"));
    // Its delete makes the one before the newest again.
    deleteRoutine(*lib.db, added);
    QCOMPARE(newestRoutineLanguage(lib.handle(), Value("Alpha")), std::string("sql"));
}

void LanguageLibraryTest::a_stored_language_that_is_no_id_reads_as_visual_basic() {
    Library lib;
    // Creates the language table, which the raw INSERT below needs to exist.
    lib.set(1, "python");
    // The library is closed before the rows are added behind its back, then opened anew, so the
    // odd rows are met as they would be in a file that arrives with them.
    lib.db->close();
    rawExec(lib.path, "INSERT INTO VantryLanguage VALUES(2, 'a/b'), (3, 'Python'), (9, 'go')");
    lib.db = Database::open(lib.path);
    // 'a/b' holds a slash and 'Python' a capital, so neither is a valid id. Stored values are not
    // folded on reading, unlike names passing through languageIdOf, and both routines fall back to
    // "vb".
    QCOMPARE(lib.languages(), std::string("1:python,2:vb,3:vb"));
    QCOMPARE(storedLanguages(lib.handle()).size(), size_t(2));  // 1 and the routine-less 9
}

void LanguageLibraryTest::delete_and_undo_keep_the_language() {
    Library lib;
    lib.set(1, "python");
    lib.set(3, "sql");
    deleteRoutine(*lib.db, 1);
    QCOMPARE(lib.languages(), std::string("2:vb,3:sql"));
    QCOMPARE(lib.rowsOf("VantryLanguage"), 1LL);  // no row outlives its routine
    undoDelete(*lib.db);
    // The routine returns under its old Counter, 1, and its language with it; under a new number
    // the list would differ.
    QCOMPARE(lib.languages(), std::string("1:python,2:vb,3:sql"));

    // Category 1 holds routines 1 and 2, of which only the first has a language row, so the table
    // goes from two rows to one again while two routines disappear.
    deleteCategory(*lib.db, 1);
    QCOMPARE(lib.languages(), std::string("3:sql"));
    QCOMPARE(lib.rowsOf("VantryLanguage"), 1LL);
    undoDelete(*lib.db);
    QCOMPARE(lib.languages(), std::string("1:python,2:vb,3:sql"));
}

void LanguageLibraryTest::an_undo_table_of_an_older_program_takes_the_language() {
    Library lib;
    lib.db->close();
    // The undo table as an older Vantry made it, holding a delete of its own.
    rawExec(lib.path,
            "CREATE TABLE VantryUndo(Seq INTEGER PRIMARY KEY, Kind INTEGER NOT NULL, Counter "
            "INTEGER NOT NULL, Category, Routine, Description, Snippet);"
            "INSERT INTO VantryUndo(Kind, Counter, Category, Routine, Description, Snippet) "
            "SELECT 2, Counter, Category, Routine, Description, Snippet FROM Routine WHERE "
            "Counter = 2; DELETE FROM Routine WHERE Counter = 2;");
    lib.db = Database::open(lib.path);
    // The old table's delete is no owner's: it is never put back.
    VERIFY_ERROR(undoDelete(*lib.db), Error::NoCurrentRecord);
    // Routine 2, deleted under the old table, stays gone; the refused undo has changed nothing.
    QCOMPARE(lib.languages(), std::string("1:vb,3:vb"));
    lib.set(3, "sql");
    // The old undo table has no column for a language. That "sql" comes back with routine 3 shows
    // that a delete made now finds a place for it all the same.
    deleteRoutine(*lib.db, 3);
    undoDelete(*lib.db);
    QCOMPARE(lib.languages(), std::string("1:vb,3:sql"));
}

void LanguageLibraryTest::organising_keeps_the_language() {
    Library lib;
    lib.set(1, "python");
    lib.set(3, "sql");
    // Moving and renaming change the category side only. The routine keeps its Counter, by which
    // its language is found, so no language row has to follow.
    moveRoutine(*lib.db, 1, 2);
    renameCategory(*lib.db, 2, "Gamma");
    QCOMPARE(lib.languages(), std::string("1:python,2:vb,3:sql"));
}

void LanguageLibraryTest::the_repair_keeps_languages_through_compaction_and_salvage() {
    TempDir dir;
    const std::string path = LibraryFile(dir.path());
    std::vector<RoutineRow> routines;
    // 600 descriptions of 300 bytes spread the table over many leaf pages, so damage to one page
    // loses some routines and leaves the others readable.
    for (int i = 0; i < 600; ++i)
        routines.push_back({"Alpha", "R" + std::to_string(i), std::string(300, 'd'), "code"});
    makeLibrary(path, {"Alpha"}, routines);
    {
        auto db = Database::open(path);
        writeLibrary(*db, [&](IndexedWrite&) {
            // Odd counters get "python" and even ones "csharp", so the right language can be
            // worked out from the Counter alone after the repair. Neither is "vb", so each routine
            // has a row and rows can be counted against routines.
            for (long long counter = 1; counter <= 600; ++counter)
                writeRoutineLanguage(db->handle(), counter, counter % 2 ? "python" : "csharp");
        });
    }
    // A sound library is compacted: every language stays.
    {
        // The repair is taken step by step here, so that its finding can be checked before the
        // file is replaced. The block ends the job before the library is opened again.
        RepairJob job(path);
        job.lockExclusive();
        job.backup();
        QVERIFY(!job.repair().damaged);
        job.removeTemporary();
        job.compact();
        job.replace();
    }
    {
        auto db = Database::open(path);
        QCOMPARE(storedLanguages(db->handle()).size(), size_t(600));
    }
    // One leaf page of Routine damaged: the routines on the other pages keep their languages,
    // and no language stays for a routine that was lost.
    unsigned leaf = 0;
    {
        sqlite3* raw = openConnection(path, SQLITE_OPEN_READONLY);
        ConnectionGuard guard(raw);
        // dbstat lists the pages of each table; OFFSET 3 picks the fourth leaf of Routine in page
        // order.
        Statement page(raw,
                       "SELECT pageno FROM dbstat WHERE name = 'Routine' AND pagetype = 'leaf' "
                       "ORDER BY pageno LIMIT 1 OFFSET 3");
        QVERIFY(page.step());
        leaf = static_cast<unsigned>(page.columnInt64(0));
        Statement size(raw, "PRAGMA page_size");
        QVERIFY(size.step());
        // Pages are numbered from 1, so page 7 of 4096 bytes starts at 6 * 4096 = 24576. The 8
        // bytes skipped are the header of a leaf page; the 64 after it fall on the list of cell
        // positions, without which the page's rows cannot be found.
        overwrite(path, (leaf - 1) * static_cast<unsigned long long>(size.columnInt64(0)) + 8, 64,
                  false);
    }
    const RepairReport report = RepairDatabase(path);
    QVERIFY(report.damaged);
    auto db = Database::open(path);
    // Both bounds matter: 0 would mean that nothing was salvaged, 600 that the damage hit no
    // routine and the checks below prove nothing.
    QVERIFY(report.routines > 0 && report.routines < 600);
    const auto languages = storedLanguages(db->handle());
    // As each routine had a language row, the two counts must agree: fewer rows would be languages
    // lost, more would be rows left behind by lost routines.
    QCOMPARE(static_cast<long long>(languages.size()), report.routines);
    Statement rows(db->handle(), "SELECT Counter FROM Routine ORDER BY Counter");
    while (rows.step()) {
        const long long counter = rows.columnInt64(0);
        // Equal counts could still hide languages attached to the wrong routines; the parity of
        // the Counter rules that out for each survivor.
        QCOMPARE(routineLanguage(db->handle(), counter),
                 std::string(counter % 2 ? "python" : "csharp"));
    }
    // No language was taken for a category.
    Statement categories(db->handle(), "SELECT group_concat(Category) FROM Category");
    QVERIFY(categories.step());
    QCOMPARE(categories.columnText(0).textOrEmpty(), std::string("Alpha"));
}

QTEST_APPLESS_MAIN(LanguageLibraryTest)
#include "tst_language_library.moc"
