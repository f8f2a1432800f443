/*
 * Starts the built tool through a shell, as a user would, and checks its exit status and what it
 * prints on each stream. Most runs go through one helper that sends both streams to files in the
 * test's temporary folder and reads them back once the shell has ended. The file-size test builds
 * its own command line instead, because the limit has to be set in the same shell that starts the
 * tool. Expected statuses are 0 for success, 2 for a wrong command line and 3 for a library or
 * input file that could not be used.
 */
#include <sys/wait.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>

#include "library/Database.h"
#include "tests/LibraryFixture.h"
#include "tests/TestChecks.h"
#include "tests/TestSupport.h"
#include "vantry/Version.h"

using namespace vantry;
using namespace vantry::test;

namespace {

// The outcome of one run; status is the exit code, or -1 when the shell did not exit normally.
struct Run {
    int status;
    std::string out;
    std::string err;
};

// Runs the built tool with words, which must need no quoting beyond single quotes.
Run runTool(const TempDir& dir, const std::string& words) {
    // The words are put in unquoted so that the shell splits them: "help create" gives two
    // arguments and "" gives none. A caller must therefore put single quotes round its own paths.
    const std::string command = std::string("'") + VANTRY_TEST_BIN_DIR + "/vantry-library' " +
                                words + " >'" + dir.file("out") + "' 2>'" + dir.file("err") + "'";
    // The result is a wait status, not an exit code, so it has to be decoded with the W macros
    // before it is compared.
    const int status = std::system(command.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, readFile(dir.file("out")),
            readFile(dir.file("err"))};
}

}  // namespace

class CommandLineTest : public QObject {
    Q_OBJECT

  private slots:
    void createNamesTheMissingFolder();
    void theToolExplainsItselfAndEachCommand();
    void theToolCreatesASampleLibraryOnce();
    void repairUnderAFileSizeLimitFailsCleanly();
};

// A library in a folder that does not exist: the message names the folder, and nothing is made.
void CommandLineTest::createNamesTheMissingFolder() {
    TempDir dir;
    const std::string folder = dir.file("missing");
    const Run run = runTool(dir, "create '" + folder + "/vantry.mdb'");
    QCOMPARE(run.status, 3);
    QVERIFY(run.err.find("The folder " + folder + " does not exist") != std::string::npos);
    if (run.err.find("The folder " + folder + " does not exist") == std::string::npos)
        std::fprintf(stderr, "  printed: %s\n", run.err.c_str());
    QVERIFY(!std::filesystem::exists(folder));
}

void CommandLineTest::theToolExplainsItselfAndEachCommand() {
    // The text in says need only occur somewhere in the stream that onStdout selects, so the rest
    // of a message can change without touching the table.
    struct Case {
        const char* words;
        int status;
        bool onStdout;
        const char* says;
    };
    // Help that was asked for goes to standard output with status 0, while a wrong command line is
    // answered on standard error with 2. The last row is well formed but names a library that does
    // not exist, hence 3.
    const Case cases[] = {
        {"--help", 0, true, "file given with \"vantry --library PATH\""},
        {"help", 0, true, "Commands:"},
        {"", 2, false, "Usage: vantry-library COMMAND"},
        {"help create", 0, true, "Usage: vantry-library create [--sample] PATH"},
        {"create --help", 0, true, "An existing file is never replaced"},
        {"help repair", 0, true, "Usage: vantry-library repair PATH"},
        {"export -h", 0, true, "--vscode LIBRARY FOLDER"},
        {"help import", 0, true, "--encoding NAME"},
        {"frobnicate", 2, false, "there is no command \"frobnicate\""},
        {"help frobnicate", 2, false, "there is no command \"frobnicate\""},
        {"export --yaml a b", 2, false, "unknown option --yaml"},
        {"import --json only-one", 2, false, "give the JSON file and the library"},
        {"help sync", 0, true, "Usage: vantry-library sync LIBRARY [REPOSITORY]"},
        {"sync", 2, false, "give the library and the repository"},
        {"sync --force a b", 2, false, "unknown option --force"},
        {"--version", 0, true, "vantry-library " VANTRY_VERSION "\n"},
        {"help list", 0, true, "Usage: vantry-library list LIBRARY [--category NAME] [--json]"},
        {"find --help", 0, true, "--limit N"},
        {"show -h", 0, true, "vantry-library show LIB 42 | xclip"},
        {"help add", 0, true, "[--code-file FILE | -]"},
        {"--help", 0, true, "3  the library, or an input file, could not be used"},
        {"list", 2, false, "give the library"},
        {"list /nonexistent/vantry.mdb", 3, false, "Could not find the library file"},
    };
    // One folder serves all rows, as each run truncates the two output files before writing them.
    TempDir dir;
    for (const Case& c : cases) {
        const Run run = runTool(dir, c.words);
        QCOMPARE(run.status, c.status);
        const std::string& text = c.onStdout ? run.out : run.err;
        QVERIFY(text.find(c.says) != std::string::npos);
        if (text.find(c.says) == std::string::npos)
            std::fprintf(stderr, "  \"%s\" printed: %s\n", c.words, text.c_str());
    }
}

void CommandLineTest::theToolCreatesASampleLibraryOnce() {
    TempDir dir;
    const std::string path = dir.file("vantry.mdb");
    const Run created = runTool(dir, "create --sample '" + path + "'");
    QCOMPARE(created.status, 0);
    // A count above 20 tells a sample library from an empty one without fixing the exact number.
    QVERIFY(Database::open(path)->openRoutines()->recordCount() > 20);
    // The second run leaves out --sample, so the refusal must come from the path being taken, not
    // from the sample option.
    const Run again = runTool(dir, "create '" + path + "'");
    QCOMPARE(again.status, 3);
    QVERIFY(again.err.find("already exists") != std::string::npos);
}

// Under a file-size limit smaller than the library, the repair's backup fails with the disk-full
// error (the tool is not killed by SIGXFSZ), leaves no partial backup, and the library is as it
// was.
void CommandLineTest::repairUnderAFileSizeLimitFailsCleanly() {
    TempDir dir;
    const std::string path = dir.file("vantry.mdb");
    std::vector<RoutineRow> rows;
    for (int i = 0; i < 1000; ++i)
        rows.push_back({"Cat", "R" + std::to_string(i), "d", std::string(2000, 'c')});
    makeLibrary(path, {"Cat"}, rows);
    const std::string before = readFile(path);
    // Shells count ulimit -f in blocks of 512 or 1024 bytes, so 2048 means 1 or 2 MiB, and a
    // library above 2 MiB exceeds both. The code texts alone come to 1000 * 2000 = 2,000,000
    // bytes, just under 2,097,152, so the size is checked rather than assumed.
    QVERIFY(before.size() > 2u * 1024 * 1024);
    // The tool's own handling is under test, so it must not inherit an ignored SIGXFSZ.
    std::signal(SIGXFSZ, SIG_DFL);
    const std::string command = "ulimit -f 2048; '" + std::string(VANTRY_TEST_BIN_DIR) +
                                "/vantry-library' repair '" + path + "' >'" + dir.file("out") +
                                "' 2>'" + dir.file("err") + "'";
    // The inner shell sets the limit and the tool inherits it, while this process stays unlimited.
    // The command sits inside double quotes, so it must hold no double quote or dollar sign of its
    // own.
    const int status = std::system(("sh -c \"" + command + "\"").c_str());
    QVERIFY(WIFEXITED(status));
    QCOMPARE(WEXITSTATUS(status), 3);
    const std::string err = readFile(dir.file("err"));
    QVERIFY(err.find("File too large") != std::string::npos);
    if (err.find("File too large") == std::string::npos)
        std::fprintf(stderr, "  printed: %s\n", err.c_str());
    // There was no backup before the run, so a file under either name would be left over from the
    // failed repair.
    QVERIFY(!fileExists(dir.file("vantry.bak.new")));
    QVERIFY(!fileExists(dir.file("vantry.bak")));
    // The whole file is compared byte by byte, so even a rewrite that kept the same rows would
    // fail.
    QVERIFY(readFile(path) == before);
}

QTEST_APPLESS_MAIN(CommandLineTest)
#include "tst_CommandLine.moc"
