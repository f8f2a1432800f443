#include <map>
#include <set>

#include "Commands.h"
#include "Database.h"
#include "Error.h"
#include "SampleLibrary.h"
#include "TestSupport.h"
#include "ToolTestSupport.h"

using namespace vantry;
using namespace vantry::test;

namespace {

// True when every line break of text is CR LF.
bool onlyCrLf(const std::string& text) {
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && (i + 1 >= text.size() || text[i + 1] != '\n'))
            return false;
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r'))
            return false;
    }
    return true;
}

}  // namespace

TEST_CASE(createMakesAnEmptyLibraryThatOpens) {
    TempDir dir;
    const std::string path = dir.file("vantry.mdb");
    const CommandOutput created = runCommand(runCreateCommand, {path});
    CHECK_EQ(created.status, 0);
    auto database = Database::open(path);
    CHECK(!database->isReadOnly());
    CHECK_EQ(database->openCategories()->recordCount(), size_t(0));
    CHECK_EQ(database->openRoutines()->recordCount(), size_t(0));
    database->close();
    // Only the library and the in-use lock of the open above: no temporary file is left.
    CHECK_EQ(listFolder(dir.path()), std::string("vantry.mdb\nvantry.mdb.lock\n"));
}

TEST_CASE(createRefusesAnExistingPath) {
    TempDir dir;
    for (const bool sample : {false, true}) {
        const std::string path = dir.file(sample ? "taken-sample" : "taken");
        writeFile(path, "someone's file");
        std::vector<std::string> args = {path};
        if (sample)
            args.insert(args.begin(), "--sample");
        const CommandOutput created = runCommand(runCreateCommand, args);
        CHECK_EQ(created.status, 3);
        CHECK(created.err.find(path + " already exists") != std::string::npos);
        CHECK_EQ(readFile(path), std::string("someone's file"));
    }
    CHECK_EQ(listFolder(dir.path()), std::string("taken\ntaken-sample\n"));
}

TEST_CASE(createRejectsAWrongCommandLine) {
    TempDir dir;
    const std::vector<std::vector<std::string>> wrong = {
        {}, {"--sample"}, {"--smaple", dir.file("a")}, {dir.file("a"), dir.file("b")}};
    for (const auto& args : wrong) {
        const CommandOutput created = runCommand(runCreateCommand, args);
        CHECK_EQ(created.status, 2);
        CHECK(created.err.find("help create") != std::string::npos);
    }
    CHECK(listFolder(dir.path()).empty());
}

TEST_CASE(sampleLibraryHoldsCategoriesOfUsefulRoutines) {
    TempDir dir;
    const std::string path = dir.file("vantry.mdb");
    CHECK_EQ(runCommand(runCreateCommand, {"--sample", path}).status, 0);
    auto database = Database::open(path);

    std::vector<std::string> names;
    for (auto categories = database->openCategories(); !categories->eof(); categories->moveNext()) {
        names.push_back(categories->field("Category").text());
    }
    CHECK(names.size() >= 6 && names.size() <= 8);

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
        CHECK(!description.empty() && onlyCrLf(description));
        CHECK(code.find("\r\n") != std::string::npos && onlyCrLf(code));
        // Indented lines use four spaces or a tab.
        for (size_t at = code.find("\r\n"); at != std::string::npos;
             at = code.find("\r\n", at + 2)) {
            const char next = at + 2 < code.size() ? code[at + 2] : '\r';
            if (next == ' ')
                CHECK(code.compare(at + 2, 4, "    ") == 0);
        }
    }
    CHECK_EQ(perCategory.size(), names.size());
    for (const std::string& category : names) {
        CHECK(perCategory[category] >= 3 && perCategory[category] <= 5);
    }
    // A name with an apostrophe is stored and found literally.
    const std::string apostrophe = "Don't repeat: RemoveDuplicates";
    CHECK(routineNames.count(apostrophe) == 1);
    auto found = routines->filter("Routine", apostrophe);
    CHECK_EQ(found->recordCount(), size_t(1));
    CHECK_EQ(found->field("Category"), Value("Arrays and collections"));
}

TEST_CASE(fillSampleLibraryAddsToAnOpenLibrary) {
    // The benchmarks fill libraries of their own this way.
    TempDir dir;
    const std::string path = dir.file("vantry.mdb");
    CreateLibrary(path);
    auto database = Database::open(path);
    sample::FillSampleLibrary(*database);
    CHECK_EQ(database->openCategories()->recordCount(), sample::sampleCategories().size());
    CHECK_EQ(database->openRoutines()->recordCount(), sample::sampleRoutines().size());
}
