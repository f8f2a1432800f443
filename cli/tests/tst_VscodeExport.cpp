#include <nlohmann/json.hpp>

#include "cli/Commands.h"
#include "cli/tests/ToolTestSupport.h"
#include "library/Database.h"
#include "library/Statement.h"
#include "tests/TestChecks.h"
#include "tests/TestSupport.h"

using namespace vantry;
using namespace vantry::test;
using json = nlohmann::json;

class VscodeExportTest : public QObject {
    Q_OBJECT

  private slots:
    void vscodeSnippetsInsertTheCodeAsItIs();
};

void VscodeExportTest::vscodeSnippetsInsertTheCodeAsItIs() {
    TempDir dir;
    const std::string library = dir.file("vantry.mdb");
    CreateLibrary(library);
    {
        auto database = Database::open(library);
        Statement insert(
            database->handle(),
            "INSERT INTO Routine(Category, Routine, Description, Snippet) VALUES('c', ?, ?, ?)");
        const std::vector<std::vector<Value>> rows = {
            {"FirstLetter", "The first letter.\r\nOf a text.",
             "Function FirstLetter$(s As String)\r\n\tFirstLetter$ = Left$(s, 1) ' ${not a "
             "placeholder}\r\n"
             "End Function"},
            {"FirstLetter", Value(), "path = \"C:\\\"\rlone CR\nLF"},
            {"Two\r\nlines", "bad \xFF byte", ""},
        };
        for (const auto& row : rows) {
            for (int i = 0; i < 3; ++i) insert.bind(i + 1, row[i]);
            insert.step();
            insert.reset();
        }
    }
    const std::string file = dir.file("vantry.code-snippets");
    const CommandOutput exported = runCommand(runExportCommand, {"--vscode", library, file});
    QCOMPARE(exported.status, 0);
    const json snippets = json::parse(readFile(file));
    QCOMPARE(snippets.size(), size_t(3));

    const json& first = snippets.at("FirstLetter");
    QCOMPARE(first.at("scope").get<std::string>(), std::string("vb"));
    QCOMPARE(first.at("prefix").get<std::string>(), std::string("FirstLetter"));
    QCOMPARE(first.at("description").get<std::string>(),
             std::string("The first letter.\r\nOf a text."));
    // "$", "}" and "\" would mean something to the editor; each comes escaped.
    QVERIFY(first.at("body") ==
            json::array({"Function FirstLetter\\$(s As String)",
                         "\tFirstLetter\\$ = Left\\$(s, 1) ' \\${not a placeholder\\}",
                         "End Function"}));

    // A second routine of that name keeps its prefix under a name of its own.
    const json& second = snippets.at("FirstLetter (2)");
    QCOMPARE(second.at("prefix").get<std::string>(), std::string("FirstLetter"));
    QVERIFY(second.at("body") == json::array({"path = \"C:\\\\\"", "lone CR", "LF"}));
    QVERIFY(!second.contains("description"));

    const json& third = snippets.at("Two  lines");
    QCOMPARE(third.at("description").get<std::string>(), std::string("bad \xEF\xBF\xBD byte"));
    QVERIFY(third.at("body") == json::array({""}));
}

QTEST_APPLESS_MAIN(VscodeExportTest)
#include "tst_VscodeExport.moc"
