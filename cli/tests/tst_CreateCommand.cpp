/*
 * Runs the create command inside the test process and opens the libraries it makes to check what
 * they hold. The tests cover an empty library, refusal of a taken path or a wrong command line,
 * and the rules the sample content keeps: counts per category, CR LF line breaks and indentation.
 * The last test skips the command and fills an open library directly. Each test works in a
 * temporary folder of its own, so they do not depend on their order.
 */
#include <map>
#include <set>

#include "cli/Commands.h"
#include "cli/tests/ToolTestSupport.h"
#include "library/Database.h"
#include "library/Error.h"
#include "sample/SampleLibrary.h"
#include "tests/TestChecks.h"
#include "tests/TestSupport.h"

using namespace vantry;
using namespace vantry::test;

namespace {

// True when every line break of text is CR LF.
bool onlyCrLf(const std::string& text) {
    // Each break character is checked against its neighbour: "a\r\n" passes, "a\n" fails at the
    // LF, and "a\r" fails because nothing follows the CR.
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && (i + 1 >= text.size() || text[i + 1] != '\n'))
            return false;
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r'))
            return false;
    }
    // Text without any line break, even empty text, also gets here, so a caller that needs a break
    // must look for one itself.
    return true;
}

}  // namespace

class CreateCommandTest : public QObject {
    Q_OBJECT

  private slots:
    void createMakesAnEmptyLibraryThatOpens();
    void createRefusesAnExistingPath();
    void createRejectsAWrongCommandLine();
    void sampleLibraryHoldsCategoriesOfUsefulRoutines();
    void fillSampleLibraryAddsToAnOpenLibrary();
};

void CreateCommandTest::createMakesAnEmptyLibraryThatOpens() {
    TempDir dir;
    const std::string path = dir.file("vantry.mdb");
    const CommandOutput created = runCommand(runCreateCommand, {path});
    QCOMPARE(created.status, 0);
    auto database = Database::open(path);
    QVERIFY(!database->isReadOnly());
    QCOMPARE(database->openCategories()->recordCount(), size_t(0));
    QCOMPARE(database->openRoutines()->recordCount(), size_t(0));
    // The folder is listed after the close, and the lock file is expected to be there still.
    database->close();
    // Only the library and the in-use lock of the open above: no temporary file is left.
    QCOMPARE(listFolder(dir.path()), std::string("vantry.mdb\nvantry.mdb.lock\n"));
}

void CreateCommandTest::createRefusesAnExistingPath() {
    TempDir dir;
    // Each pass uses a file name of its own, so the listing at the end can show that both files
    // survived and nothing was added.
    for (const bool sample : {false, true}) {
        const std::string path = dir.file(sample ? "taken-sample" : "taken");
        writeFile(path, "someone's file");
        std::vector<std::string> args = {path};
        if (sample)
            args.insert(args.begin(), "--sample");
        const CommandOutput created = runCommand(runCreateCommand, args);
        QCOMPARE(created.status, 3);
        QVERIFY(created.err.find(path + " already exists") != std::string::npos);
        QCOMPARE(readFile(path), std::string("someone's file"));
    }
    QCOMPARE(listFolder(dir.path()), std::string("taken\ntaken-sample\n"));
}

void CreateCommandTest::createRejectsAWrongCommandLine() {
    TempDir dir;
    // In order: no path, an option without a path, an unknown option, and two paths where one is
    // allowed.
    const std::vector<std::vector<std::string>> wrong = {
        {}, {"--sample"}, {"--smaple", dir.file("a")}, {dir.file("a"), dir.file("b")}};
    for (const auto& args : wrong) {
        const CommandOutput created = runCommand(runCreateCommand, args);
        QCOMPARE(created.status, 2);
        QVERIFY(created.err.find("help create") != std::string::npos);
    }
    // The last two command lines name usable paths, so an empty folder shows that they were
    // refused before anything was created.
    QVERIFY(listFolder(dir.path()).empty());
}

void CreateCommandTest::sampleLibraryHoldsCategoriesOfUsefulRoutines() {
    TempDir dir;
    const std::string path = dir.file("vantry.mdb");
    QCOMPARE(runCommand(runCreateCommand, {"--sample", path}).status, 0);
    auto database = Database::open(path);

    std::vector<std::string> names;
    for (auto categories = database->openCategories(); !categories->eof(); categories->moveNext()) {
        names.push_back(categories->field("Category").text());
    }
    QVERIFY(names.size() >= 6 && names.size() <= 8);

    auto routines = database->openRoutines();
    std::map<std::string, int> perCategory;
    std::set<std::string> routineNames;
    for (; !routines->eof(); routines->moveNext()) {
        const std::string category = routines->field("Category").text();
        const std::string name = routines->field("Routine").text();
        const std::string description = routines->field("Description").text();
        const std::string code = routines->field("Snippet").text();
        ++perCategory[category];
        routineNames.insert(name);
        QVERIFY(!description.empty() && onlyCrLf(description));
        // The search for a CR LF is needed as well, because onlyCrLf accepts code that is a single
        // line.
        QVERIFY(code.find("\r\n") != std::string::npos && onlyCrLf(code));
        // Indented lines use four spaces or a tab.
        for (size_t at = code.find("\r\n"); at != std::string::npos;
             at = code.find("\r\n", at + 2)) {
            // When the code ends in CR LF there is no next character, and the CR used instead
            // skips the check. In "End Sub\r\n" the break is at 7 and the size is 9, so index 9 is
            // not read.
            const char next = at + 2 < code.size() ? code[at + 2] : '\r';
            if (next == ' ')
                QVERIFY(code.compare(at + 2, 4, "    ") == 0);
        }
    }
    // This comes before the loop below, whose [] would add a missing category with a count of 0.
    // Equal sizes, with at least 3 routines for each listed name, mean that no routine sits in an
    // unlisted category.
    QCOMPARE(perCategory.size(), names.size());
    for (const std::string& category : names) {
        QVERIFY(perCategory[category] >= 3 && perCategory[category] <= 5);
    }
    // A name with an apostrophe is stored and found literally.
    const std::string apostrophe = "Don't repeat: RemoveDuplicates";
    // The set can only show that the name is present; that it occurs once is shown by the record
    // count of the filter below.
    QVERIFY(routineNames.count(apostrophe) == 1);
    auto found = routines->filter("Routine", apostrophe);
    QCOMPARE(found->recordCount(), size_t(1));
    QCOMPARE(found->field("Category"), Value("Arrays and collections"));
}

void CreateCommandTest::fillSampleLibraryAddsToAnOpenLibrary() {
    // The benchmarks fill libraries of their own this way.
    TempDir dir;
    const std::string path = dir.file("vantry.mdb");
    CreateLibrary(path);
    auto database = Database::open(path);
    sample::FillSampleLibrary(*database);
    // The counts are compared with the sample tables themselves, so adding a sample does not break
    // the test.
    QCOMPARE(database->openCategories()->recordCount(), sample::sampleCategories().size());
    QCOMPARE(database->openRoutines()->recordCount(), sample::sampleRoutines().size());
}

QTEST_APPLESS_MAIN(CreateCommandTest)
#include "tst_CreateCommand.moc"
