#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "cli/CommandSupport.h"
#include "cli/Commands.h"
#include "cli/tests/ToolTestSupport.h"
#include "library/Database.h"
#include "library/WriteFault.h"
#include "sync/GitProcess.h"
#include "tests/LibraryFixture.h"
#include "tests/TestChecks.h"
#include "tests/TestSupport.h"

using namespace vantry;
using namespace vantry::test;
namespace fs = std::filesystem;

namespace {

// git sees no configuration of the machine's user here.
struct HermeticGit {
    HermeticGit() {
        ::setenv("HOME", home.path().c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", home.path().c_str(), 1);
        ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    }
    TempDir home;
};
const HermeticGit g_hermeticGit;

std::string bareRepository(const TempDir& dir) {
    const std::string path = dir.file("repository.git");
    COMPARE_NONFATAL(sync::GitProcess::run({"init", "--quiet", "--bare", path}).status, 0);
    return path;
}

bool says(const CommandOutput& output, const std::string& text) {
    const bool found =
        output.out.find(text) != std::string::npos || output.err.find(text) != std::string::npos;
    if (!found)
        std::fprintf(stderr, "  expected \"%s\"; printed:\n%s%s", text.c_str(), output.out.c_str(),
                     output.err.c_str());
    return found;
}

}  // namespace

class SyncCommandTest : public QObject {
    Q_OBJECT

  private slots:
    void aLibraryMadeFromTheRepositoryIsTheSameLibrary();
    void theCommandSaysWhatItKeptOfAConflict();
    void aSynchronisationThatCannotBeDoneChangesNothing_data();
    void aSynchronisationThatCannotBeDoneChangesNothing();
    void withoutGitTheCommandSaysWhatToInstall();
    void aReadOnlyLibraryIsNotSynchronised();
    void anEmptyRepositoryTakesTheLibraryOnTheBranchItsHeadNames_data();
    void anEmptyRepositoryTakesTheLibraryOnTheBranchItsHeadNames();
    void aFullDiskIsSaidAndLosesNothing_data();
    void aFullDiskIsSaidAndLosesNothing();
};

// Every odd row and text of a library reaches a library made from the repository exactly:
// counters, NULL beside empty texts, CR LF, NUL, bytes that are not UTF-8, two categories of
// one name, a routine whose category does not exist, and the counters given out before.
void SyncCommandTest::aLibraryMadeFromTheRepositoryIsTheSameLibrary() {
    TempDir dir;
    const std::string repository = bareRepository(dir);
    const std::string first = dir.file("first.mdb");
    const std::string second = dir.file("second.mdb");
    makeAwkwardLibrary(first);

    const CommandOutput sent = runCommand(runSyncCommand, {first, repository});
    QCOMPARE(sent.status, 0);
    QVERIFY(says(sent, "Synchronised " + first + " with " + repository + "."));
    QVERIFY(says(sent, "This library: no change."));
    QVERIFY(says(sent, "The repository: 19 routines sent; 13 categories sent."));

    const CommandOutput made = runCommand(runSyncCommand, {second, repository});
    QCOMPARE(made.status, 0);
    QVERIFY(says(made, "This library: 19 routines added; 13 categories added."));
    QCOMPARE(dumpLibrary(second), dumpLibrary(first));

    // Nothing is left to exchange, and the repository is remembered.
    const CommandOutput again = runCommand(runSyncCommand, {first});
    QCOMPARE(again.status, 0);
    QVERIFY(says(again, "Both were the same already."));
}

void SyncCommandTest::theCommandSaysWhatItKeptOfAConflict() {
    TempDir dir;
    const std::string repository = bareRepository(dir);
    const std::string here = dir.file("here.mdb"), there = dir.file("there.mdb");
    makeLibrary(here, {"Strings"}, {{"Strings", "Trim", "About Trim", "trim"}});
    QCOMPARE(runCommand(runSyncCommand, {here, repository}).status, 0);
    QCOMPARE(runCommand(runSyncCommand, {there, repository}).status, 0);
    rawExec(there, "UPDATE Routine SET Snippet = 'there'");
    QCOMPARE(runCommand(runSyncCommand, {there}).status, 0);
    rawExec(here, "UPDATE Routine SET Snippet = 'here'");
    const CommandOutput merged = runCommand(runSyncCommand, {here});
    QCOMPARE(merged.status, 0);
    QVERIFY(says(merged,
                 "The routine \"Trim\" was changed both here and in the repository: this "
                 "library's version keeps its name, and the repository's is beside it as "
                 "\"Trim (conflict "));
    QVERIFY(says(merged, "This library: 1 routine added."));
}

void SyncCommandTest::aSynchronisationThatCannotBeDoneChangesNothing_data() {
    // LIBRARY stands for the library, MISSING for a repository that is not there, FOREIGN for
    // a repository of something else.
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("says");
    QTest::addColumn<bool>("exists");
    const struct {
        const char* name;
        QStringList args;
        const char* says;
    } cases[] = {
        {"never synchronised, no repository given", {"LIBRARY"}, "give the repository"},
        {"an address with a password",
         {"LIBRARY", "https://me:secret@example.org/lib.git"},
         "holds a password"},
        {"an address that is an option", {"LIBRARY", "--upload-pack=touch x"}, "unknown option"},
        {"an address that starts with a dash", {"LIBRARY", "--", "-x"}, "starts with \"-\""},
        {"an unreachable repository", {"LIBRARY", "MISSING"}, "Cannot reach the repository"},
        {"a repository that is not a library", {"LIBRARY", "FOREIGN"}, "is not a Vantry library"},
    };
    for (const auto& c : cases) {
        QTest::addRow("%s", c.name) << c.args << QString(c.says) << true;
        QTest::addRow("%s, no library", c.name) << c.args << QString(c.says) << false;
    }
}

// A synchronisation that cannot be done says why and changes nothing: not a byte of the
// library, and no library is left where there was none.
void SyncCommandTest::aSynchronisationThatCannotBeDoneChangesNothing() {
    QFETCH(QStringList, args);
    QFETCH(QString, says);
    QFETCH(bool, exists);
    TempDir dir;
    const std::string library = dir.file("vantry.mdb");
    const std::string foreign = dir.file("foreign.git");
    QCOMPARE(sync::GitProcess::run({"init", "--quiet", "--bare", foreign}).status, 0);
    const std::string import =
        "commit refs/heads/main\ncommitter A <a@b> 1 +0000\ndata 1\nx\nM 100644 inline README.md\ndata "
        "3\nhi\nM 100644 inline docs/guide.md\ndata 7\n# Guide\n\n";
    QCOMPARE(
        sync::GitProcess::run({"--git-dir=" + foreign, "fast-import", "--quiet"}, import).status,
        0);
    if (exists)
        makeLibrary(library, {"Strings"}, {{"Strings", "Trim", "About Trim", "trim"}});
    const std::string before = exists ? readFile(library) : std::string();
    std::vector<std::string> words;
    for (const QString& arg : args) {
        const std::string word = arg.toStdString();
        words.push_back(word == "LIBRARY"   ? library
                        : word == "MISSING" ? dir.file("missing.git")
                        : word == "FOREIGN" ? foreign
                                            : word);
    }
    const CommandOutput output = runCommand(runSyncCommand, words);
    QVERIFY(output.status != 0);
    QVERIFY(::says(output, says.toStdString()));
    QVERIFY(output.err.find("secret") == std::string::npos);
    if (exists)
        QVERIFY(readFile(library) == before);
    else
        QVERIFY(!fs::exists(library));
}

void SyncCommandTest::withoutGitTheCommandSaysWhatToInstall() {
    TempDir dir;
    const std::string library = dir.file("vantry.mdb");
    makeLibrary(library, {"Strings"}, {});
    sync::GitProcess::setProgramForTesting(dir.file("no-git-here"));
    const CommandOutput output = runCommand(runSyncCommand, {library, dir.file("repository.git")});
    sync::GitProcess::setProgramForTesting("git");
    QCOMPARE(output.status, cli::kExitFailure);
    QVERIFY(says(output, "Synchronising needs the git program"));
    QVERIFY(says(output, "apt install git"));
}

// A library that cannot be written is not synchronised, and the repository gets nothing.
void SyncCommandTest::aReadOnlyLibraryIsNotSynchronised() {
    TempDir dir;
    const std::string repository = bareRepository(dir);
    const std::string library = dir.file("vantry.mdb");
    makeLibrary(library, {"Strings"}, {{"Strings", "Trim", "About Trim", "trim"}});
    ::chmod(library.c_str(), 0444);
    const int status = runWithoutFileOverride([&] {
        const CommandOutput output = runCommand(runSyncCommand, {library, repository});
        return output.status == cli::kExitFailure &&
                       output.err.find("cannot be written") != std::string::npos
                   ? 0
                   : 1;
    });
    QCOMPARE(status, 0);
    // No branch at all, whatever its name.
    const sync::GitOutput refs = sync::GitProcess::run({"--git-dir=" + repository, "for-each-ref"});
    QCOMPARE(refs.status, 0);
    QCOMPARE(refs.out, std::string());
}

void SyncCommandTest::anEmptyRepositoryTakesTheLibraryOnTheBranchItsHeadNames_data() {
    QTest::addColumn<QString>("initialBranch");  // empty: git's own default
    QTest::addColumn<QString>("address");        // how the repository is given
    QTest::newRow("git's default, a relative path") << QString() << "relative";
    QTest::newRow("git's default, a whole path") << QString() << "whole";
    QTest::newRow("a branch of the user's, a file address") << "trunk"
                                                            << "file";
    QTest::newRow("a branch of the user's, a relative path") << "trunk"
                                                             << "relative";
}

// A repository made with "git init --bare" gets the library on the branch its HEAD names, so a
// clone of it checks the routines out; the address is kept whole, so the next synchronisation
// (the window's too) finds the repository from any folder.
void SyncCommandTest::anEmptyRepositoryTakesTheLibraryOnTheBranchItsHeadNames() {
    QFETCH(QString, initialBranch);
    QFETCH(QString, address);
    TempDir dir;
    const std::string repository = dir.file("repository.git");
    std::vector<std::string> init{"init", "--quiet", "--bare"};
    if (!initialBranch.isEmpty())
        init.push_back("--initial-branch=" + initialBranch.toStdString());
    init.push_back(repository);
    QCOMPARE(sync::GitProcess::run(init).status, 0);
    const std::string library = dir.file("vantry.mdb");
    makeLibrary(library, {"Strings"}, {{"Strings", "Trim", "About Trim", "trim"}});

    const fs::path before = fs::current_path();
    fs::current_path(dir.path());
    const std::string given = address == "relative" ? "./repository.git/"
                              : address == "file"   ? "file://" + repository
                                                    : repository;
    const CommandOutput sent = runCommand(runSyncCommand, {library, given});
    fs::current_path(before);
    QCOMPARE(sent.status, 0);

    const sync::GitOutput head =
        sync::GitProcess::run({"--git-dir=" + repository, "ls-tree", "-r", "--name-only", "HEAD"});
    QCOMPARE(head.status, 0);
    QVERIFY2(head.out.find("Strings/Trim.md") != std::string::npos, head.out.c_str());
    // From another folder, with the repository it remembers.
    rawExec(library, "UPDATE Routine SET Snippet = 'trim twice'");
    const CommandOutput again = runCommand(runSyncCommand, {library});
    QCOMPARE(again.status, 0);
    QVERIFY(says(again, "The repository: 1 routine sent"));
}

void SyncCommandTest::aFullDiskIsSaidAndLosesNothing_data() {
    QTest::addColumn<bool>("exists");
    QTest::newRow("a library made from the repository") << false;
    QTest::newRow("a library taking the repository's routines") << true;
}

// A disk that fills while the merge is written: the command says so, the library is as it was
// (or not made), and the next synchronisation, with room again, completes the exchange.
void SyncCommandTest::aFullDiskIsSaidAndLosesNothing() {
    QFETCH(bool, exists);
    TempDir dir;
    const std::string repository = bareRepository(dir);
    const std::string source = dir.file("source.mdb"), library = dir.file("vantry.mdb");
    std::vector<RoutineRow> routines;
    for (int i = 0; i < 200; ++i)
        routines.push_back(
            {"Strings", "Routine " + std::to_string(i), "About it", std::string(2000, 'x')});
    makeLibrary(source, {"Strings"}, routines);
    QCOMPARE(runCommand(runSyncCommand, {source, repository}).status, 0);
    // The room left: a few pages beyond what an empty library (or this one) takes.
    const std::string sized = dir.file("sized.mdb");
    if (exists)
        makeLibrary(library, {"Maths"}, {{"Maths", "Gcd", "About Gcd", "gcd"}});
    else
        CreateLibrary(sized);
    const std::string before = exists ? readFile(library) : std::string();
    const long long room = static_cast<long long>(fs::file_size(exists ? library : sized)) + 16384;

    CommandOutput full;
    {
        const SqliteWriteFault disk(room);
        full = runCommand(runSyncCommand, {library, repository});
    }
    QCOMPARE(full.status, cli::kExitFailure);
    QVERIFY(says(full, "the disk is full"));
    // Sending comes before the library's commit: a library that had routines to send says the
    // repository has them.
    QVERIFY(says(full, exists ? "the next synchronisation completes the exchange"
                              : "Nothing was synchronised"));
    if (exists)
        QVERIFY(readFile(library) == before);
    else
        QVERIFY(!fs::exists(library));

    const CommandOutput again = runCommand(runSyncCommand, {library, repository});
    QCOMPARE(again.status, 0);
    QVERIFY(says(again, "200 routines added"));
}

QTEST_APPLESS_MAIN(SyncCommandTest)
#include "tst_SyncCommand.moc"
