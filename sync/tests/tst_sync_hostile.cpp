/*
 * Commits trees straight to the shared repository's main and checks what the next synchronisation
 * makes of them. Each test builds its own World, usually synchronises a library, adds a commit
 * through commitOnMain, then synchronises again and compares library contents or the repository's
 * file list. The refusal cases come from a table whose rows build their commit as fast-import
 * commands. One test makes no commit by hand: it holds a synchronisation open in a child process
 * while the parent tries another on the same library.
 */
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "sync/GitProcess.h"
#include "sync/SyncError.h"
#include "sync/tests/SyncFixture.h"

using namespace vantry;
using namespace vantry::test;
using namespace vantry::test::sync;
using vantry::sync::SyncError;
namespace fs = std::filesystem;

namespace {

// Adds a commit on the repository's main that makes these changes, as git plumbing makes them
// (so a tree may hold what git's own commands would not write).
void commitOnMain(const std::string& repository, const std::string& changes) {
    // With -q and --verify, rev-parse prints nothing when main does not exist, so an empty parent
    // means that this commit will be the first one.
    const std::string parent =
        vantry::sync::GitProcess::run(
            {"--git-dir=" + repository, "rev-parse", "-q", "--verify", "main"})
            .out;
    // fast-import reads exactly as many bytes as data announces: 5 for "other". The line feed
    // after them is optional in the format and is not part of the message.
    std::string stream =
        "commit refs/heads/main\ncommitter Other <other@example.org> 1700000000 +0000\ndata 5\nother\n";
    // A new fast-import process does not continue an existing branch by itself. Without this line
    // the commit would have no parent and an empty tree to start from, and --force would let it
    // replace main. The ^0 is needed because a branch may not be named as its own start.
    if (!parent.empty())
        stream += "from refs/heads/main^0\n";
    stream += changes + "\n";
    const vantry::sync::GitOutput made = vantry::sync::GitProcess::run(
        {"--git-dir=" + repository, "fast-import", "--quiet", "--force"}, stream);
    if (made.status != 0)
        throw std::runtime_error("fast-import failed: " + made.err);
}

std::string inlineFile(const std::string& mode, const std::string& path,
                       const std::string& content) {
    // The size counts bytes and must match the content: "[core]\n" is announced as data 7. The
    // path is quoted, so it may hold spaces, but a quote or backslash in it would need escaping
    // here.
    return "M " + mode + " inline \"" + path + "\"\ndata " + std::to_string(content.size()) + "\n" +
           content + "\n";
}

std::string routineFile(const std::string& name) {
    // A routine with neither id nor counter. The by-hand test shows that this text is accepted, so
    // a table row that uses it is refused for its path and not for its content.
    return "---\ncategory: \"Strings\"\nname: \"" + name + "\"\n---\n\n# " + name +
           "\n\nAbout it\n\n```vb\ncode\n```\n";
}

// One row of the refusal table. changes is a function and not a text because a row may have to put
// an object into the repository before it can name it.
struct Hostile {
    const char* name;
    std::function<std::string(const std::string& repository, const TempDir& dir)> changes;
    const char* says;  // in the message, which names the file
};

const Hostile kHostile[] = {
    {"a symbolic link",
     [](auto&, auto&) { return inlineFile("120000", "Strings/Link.md", "../../../etc/passwd"); },
     "Strings/Link.md, a symbolic link"},
    {"a symbolic link at the top",
     [](auto&, auto&) { return inlineFile("120000", "Outside", "/etc"); },
     "Outside, a symbolic link"},
    {"a submodule",
     [](auto&, auto&) {
         // Mode 160000 records a commit id in the tree. It is given by id and not inline, and the
         // commit need not exist in this repository.
         return std::string("M 160000 0123456789012345678901234567890123456789 Strings/Sub\n");
     },
     "Strings/Sub, which is not a plain file"},
    {"a name that leads out of its folder",
     [](auto&, auto&) { return inlineFile("100644", "../Escape.md", routineFile("Escape")); },
     "hasDotdot"},
    {"a folder named .git",
     [](auto&, auto&) { return inlineFile("100644", "Strings/.git/config", "[core]\n"); },
     "hasDotgit"},
    {"two files that are one where letter case is ignored",
     [](auto&, auto&) { return inlineFile("100644", "Strings/trim.md", routineFile("trim")); },
     "two names that are one where letter case is ignored"},
    {"two folders that are one where letter case is ignored",
     [](auto&, auto&) { return inlineFile("100644", "STRINGS/Other.md", routineFile("Other")); },
     "two names that are one where letter case is ignored"},
    {"a routine file that does not read",
     [](auto&, auto&) {
         return inlineFile("100644", "Strings/Broken.md", "---\ncounter: \"x\n---\n");
     },
     "The repository's file Strings/Broken.md cannot be read: line 2"},
    {"a library file of another format",
     [](auto&, auto&) {
         return inlineFile("100644", "_library.md", "---\nformat: \"something else\"\n---\n");
     },
     "_library.md cannot be read"},
    {"a file of a gigabyte",
     [](const std::string& repository, const TempDir& dir) {
         const std::string huge = dir.file("huge");
         { std::ofstream(huge, std::ios::binary); }
         // Extends the empty file to 1 << 30 bytes, 1073741824, which is the 1024 MB of the
         // expected message, without writing them one by one.
         fs::resize_file(huge, 1ULL << 30);
         // hash-object -w stores the content in the repository and prints its id, so the gigabyte
         // never passes through the fast-import stream as text.
         const std::string id =
             vantry::sync::GitProcess::run({"--git-dir=" + repository, "hash-object", "-w", huge})
                 .out;
         fs::remove(huge);
         // The first 40 characters are the id without the line feed that git prints after it.
         return "M 100644 " + id.substr(0, 40) + " Strings/Huge.md\n";
     },
     "Strings/Huge.md, a file of 1024 MB"},
};

}  // namespace

class SyncHostileTest : public QObject {
    Q_OBJECT

  private slots:
    // Qt Test calls the function with the _data suffix first, then runs the test of the same name
    // once for each row.
    void aHostileRepositoryIsRefusedNamingTheFileAndChangesNothing_data();
    void aHostileRepositoryIsRefusedNamingTheFileAndChangesNothing();
    void filesThatAreNotRoutinesStayInTheRepository();
    void aRoutineFileWrittenByHandIsTakenAndGivenAnId();
    void aSecondSynchronisationOfOneLibraryAtOnceIsTurnedAway();
    void handMadeChangesInTheRepositoryAreTakenAsTheyMean();
    void aRepositoryAGitHostMadeWithAReadmeTakesTheLibraryBesideIt();
};

void SyncHostileTest::aHostileRepositoryIsRefusedNamingTheFileAndChangesNothing_data() {
    QTest::addColumn<int>("hostile");
    // The row carries an index into kHostile, since a plain int needs no registration as a Qt
    // type.
    for (size_t i = 0; i < std::size(kHostile); ++i)
        QTest::newRow(kHostile[i].name) << static_cast<int>(i);
}

// A repository that holds what an import would refuse is refused, with a message that names
// the file, and the library is not changed: not a byte of a synchronised library, and no new
// library is made from it.
void SyncHostileTest::aHostileRepositoryIsRefusedNamingTheFileAndChangesNothing() {
    QFETCH(int, hostile);
    {
        const Hostile& c = kHostile[hostile];
        World world;
        const std::string here = world.makeLibrary("here");
        world.sync(here);
        const std::string before = readFile(here);
        // The temporary TempDir lives until the end of this whole statement, so its folder exists
        // while changes uses it.
        commitOnMain(world.repository(), c.changes(world.repository(), TempDir()));
        for (const std::string& library : {here, world.library("new")}) {
            // Stays empty when the synchronisation does not throw, and then the checks below fail.
            std::string said;
            try {
                world.sync(library);
            } catch (const SyncError& error) {
                said = error.what();
            }
            QVERIFY2(said.find(c.says) != std::string::npos, ("said \"" + said + "\"").c_str());
            // Without its first letter the text matches both "Nothing" and "nothing".
            QVERIFY2(said.find("othing was changed") != std::string::npos, said.c_str());
        }
        QVERIFY(readFile(here) == before);
        QVERIFY(!fs::exists(world.library("new")));
    }
}

// Files of the repository that are not the library's (a README, hidden files, a folder's other
// files) are neither read nor lost.
void SyncHostileTest::filesThatAreNotRoutinesStayInTheRepository() {
    World world;
    const std::string here = world.makeLibrary("here");
    world.sync(here);
    // One file of each kind: Markdown at the top, a hidden file, another type inside a category's
    // folder, and Markdown one folder too deep.
    commitOnMain(world.repository(), inlineFile("100644", "README.md", "# My routines\n") +
                                         inlineFile("100644", ".gitattributes", "* text\n") +
                                         inlineFile("100644", "Strings/notes.txt", "notes\n") +
                                         inlineFile("100644", "Strings/deeper/x.md", "anything\n"));
    const std::string there = world.library("there");
    world.sync(there);
    QCOMPARE(contentOf(there), contentOf(here));
    editRoutine(here, "Trim", "trim A");
    deleteCategory(here, "Strings");
    world.sync(here);
    const std::string files =
        git({"--git-dir=" + world.repository(), "ls-tree", "-r", "--name-only", "main"});
    for (const char* kept :
         {"README.md", ".gitattributes", "Strings/notes.txt", "Strings/deeper/x.md"})
        QVERIFY(files.find(kept) != std::string::npos);
    // Shows that the deletion did reach the repository, so the other files were not kept merely
    // because nothing was sent.
    QVERIFY(files.find("Strings/Trim.md") == std::string::npos);
}

// A file written by hand (no id, no counter) is a routine; it gets an id, written into it.
void SyncHostileTest::aRoutineFileWrittenByHandIsTakenAndGivenAnId() {
    World world;
    const std::string here = world.makeLibrary("here");
    world.sync(here);
    commitOnMain(world.repository(),
                 inlineFile("100644", "Strings/ByHand.md", routineFile("ByHand")));
    world.sync(here);
    QVERIFY(routineCounter(here, "ByHand") > 0);
    const std::string file =
        git({"--git-dir=" + world.repository(), "show", "main:Strings/ByHand.md"});
    // The leading line feed ties the key to the start of a line. One synchronisation has both
    // taken the routine and written its id back.
    QVERIFY(file.find("\nid: \"") != std::string::npos);
    QVERIFY(file.find("\ncounter: ") != std::string::npos);
    const std::string there = world.library("there");
    world.sync(there);
    QCOMPARE(contentOf(there), contentOf(here));
}

// Only one synchronisation of a library runs at a time; the other is told so.
void SyncHostileTest::aSecondSynchronisationOfOneLibraryAtOnceIsTurnedAway() {
    World world;
    const std::string here = world.makeLibrary("here");
    world.sync(here);
    // ready carries a byte from child to parent, done one from parent to child.
    int ready[2], done[2];
    QVERIFY(::pipe(ready) == 0 && ::pipe(done) == 0);
    const pid_t child = ::fork();
    if (child == 0) {
        // Set after the fork, so the hook exists in the child only. It reports that the child is
        // in the middle of its synchronisation, then blocks until the parent writes to done.
        vantry::sync::testing::setAfterSend([&] {
            (void)!::write(ready[1], "r", 1);
            char byte;
            (void)!::read(done[0], &byte, 1);
        });
        editRoutine(here, "Trim", "trim A");
        // Both ways out use _exit, so the child never returns into Qt Test to run the parent's
        // checks or the destructors of World.
        try {
            world.sync(here);
        } catch (...) {
            ::_exit(1);
        }
        ::_exit(0);
    }
    char byte = 0;
    QVERIFY(::read(ready[0], &byte, 1) == 1);
    std::string said;
    try {
        world.sync(here);
    } catch (const SyncError& error) {
        said = error.what();
        QVERIFY(error.kind() == SyncError::Kind::Busy);
    }
    QVERIFY(said.find("Another synchronisation of this library is running") != std::string::npos);
    (void)!::write(done[1], "d", 1);
    int status = -1;
    ::waitpid(child, &status, 0);
    // Exit status 0 means that the child's synchronisation finished normally although another was
    // turned away meanwhile.
    QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// Changes made by hand in the repository, read from git's difference since the last
// synchronisation: a routine's file copied (its id with it) is a second routine, and a folder
// whose category file was removed holds routines whose category no longer exists.
void SyncHostileTest::handMadeChangesInTheRepositoryAreTakenAsTheyMean() {
    World world;
    const std::string here = world.makeLibrary("here");
    const std::string there = world.library("there");
    world.sync(here);
    world.sync(there);
    const std::string trim =
        git({"--git-dir=" + world.repository(), "show", "main:Strings/Trim.md"});
    commitOnMain(world.repository(), inlineFile("100644", "Strings/Trim copy.md", trim));
    world.sync(here);
    world.sync(there);
    Content content = contentOf(here);
    // makeLibrary gives three routines, Trim, PadLeft and Gcd; the copied file makes the fourth.
    QCOMPARE(content.routines.size(), size_t(4));
    QCOMPARE(contentOf(there), content);
    // Each is a routine of its own: changing one leaves the other.
    editRoutine(there, "Trim", "trim changed");
    world.sync(there);
    world.sync(here);
    QCOMPARE(contentOf(here), contentOf(there));
    // Of the two routines exactly one must still have the code "trim": 0 would mean that the edit
    // reached both, 2 that it reached neither.
    QCOMPARE(contentOf(here).routines.count(
                 {Value("Strings"), Value("Trim"), Value("About Trim"), Value("trim")}),
             size_t(1));

    // Removes the category's own file only; the file of Gcd stays in the folder.
    commitOnMain(world.repository(), "D Maths/_category.md\n");
    world.sync(here);
    world.sync(there);
    QCOMPARE(contentOf(here), contentOf(there));
    // Content holds categories as spelt names, quotes included, hence 'Maths' here and a plain
    // Value for the routine, which keeps its category's name.
    QVERIFY(contentOf(here).categories.count("'Maths'") == 0);
    QVERIFY(contentOf(here).routines.count(
                {Value("Maths"), Value("Gcd"), Value("About Gcd"), Value("gcd")}) == 1);
}

// A repository made on a git host with a README and a licence holds no routine: the library
// goes in beside them, and they stay.
void SyncHostileTest::aRepositoryAGitHostMadeWithAReadmeTakesTheLibraryBesideIt() {
    World world;
    // Committed before any synchronisation, so the library's first one meets a main with files it
    // did not write.
    commitOnMain(world.repository(), inlineFile("100644", "README.md", "# routines\n") +
                                         inlineFile("100644", "LICENSE", "MIT\n"));
    const std::string here = world.makeLibrary("here");
    world.sync(here);
    const std::string files =
        git({"--git-dir=" + world.repository(), "ls-tree", "-r", "--name-only", "main"});
    // The line feed ends each name, so a longer file name that merely begins the same way does not
    // match.
    for (const char* kept : {"README.md\n", "LICENSE\n", "_library.md\n", "Strings/Trim.md\n"})
        QVERIFY2(files.find(kept) != std::string::npos, files.c_str());
    const std::string there = world.library("there");
    world.sync(there);
    QCOMPARE(contentOf(there), contentOf(here));
}

// Makes a main without a Qt application object. The .moc file is included below because the
// Q_OBJECT class is defined in this source and not in a header.
QTEST_APPLESS_MAIN(SyncHostileTest)
#include "tst_sync_hostile.moc"
