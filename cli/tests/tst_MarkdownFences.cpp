// Code blocks of Markdown routine files read as CommonMark reads fences; what cannot be placed
// is an error at its line, and nothing is written.

#include <filesystem>
#include <iostream>

#include "cli/Commands.h"
#include "cli/tests/ToolTestSupport.h"
#include "library/Database.h"
#include "tests/TestChecks.h"
#include "tests/TestSupport.h"

using namespace vantry;
using namespace vantry::test;
namespace fs = std::filesystem;

namespace {

const std::string kHead = "---\nname: \"r\"\n---\n\n# r\n";

// What one import left behind. The two values stay default-constructed when the import fails or
// the new library holds no routine.
struct Read {
    int status;
    std::string err;
    Value description, code;
};

// Imports a folder holding the single file md/C/r.md and reads the result back from the new
// library, so the tests see what was stored and not just what was parsed. Only the first routine
// is read, which is enough for one file. After a failed import it checks that no library was left
// behind.
Read importOne(const std::string& body) {
    TempDir dir;
    fs::create_directories(dir.file("md/C"));
    writeFile(dir.file("md/C/r.md"), kHead + body);
    const CommandOutput out =
        runCommand(runImportCommand, {"--markdown", dir.file("md"), dir.file("new.mdb")});
    Read read{out.status, out.err, Value(), Value()};
    if (out.status == 0) {
        // The database and the record set live only in this block, so they are gone before the
        // temporary folder is.
        auto db = Database::open(dir.file("new.mdb"));
        auto routines = db->openRoutines();
        if (!routines->eof()) {
            read.description = routines->field("Description");
            read.code = routines->field("Snippet");
        }
    } else {
        VERIFY_NONFATAL(!fileExists(dir.file("new.mdb")));
    }
    return read;
}

}  // namespace

class MarkdownFencesTest : public QObject {
    Q_OBJECT

  private slots:
    void codeBlocksReadAsCommonMarkReadsThem();
    void whatCannotBePlacedIsAnErrorAtItsLine();
    void descriptionWithAFenceRoundTrips();
    void linksOutOfTheImportFolderAreRefused();
};

// Each body must import with status 0 and give exactly this description and code. The line break
// before the closing fence is not part of the code, and neither are blank lines after the block.
void MarkdownFencesTest::codeBlocksReadAsCommonMarkReadsThem() {
    struct Case {
        const char* name;
        std::string body;
        Value description, code;
    };
    // A fence is closed by a run of the same character at least as long as the opening one, so
    // three backticks inside a block opened with four are code. With two blocks in a body, the
    // last is the code and the earlier one stays in the description, fences included. With no
    // block, the code is expected to equal a default Value, not some text.
    const Case cases[] = {
        {"final line break", "\ndesc\n\n```vb\nSub A()\nEnd Sub\n```\n", Value("desc"),
         Value("Sub A()\nEnd Sub")},
        {"no final line break", "\ndesc\n\n```vb\nSub A()\nEnd Sub\n```", Value("desc"),
         Value("Sub A()\nEnd Sub")},
        {"closing fence longer", "\ndesc\n\n```vb\nx = 1\n`````\n", Value("desc"), Value("x = 1")},
        {"closing fence longer, no line break", "\ndesc\n\n````\nx = 1\n``````", Value("desc"),
         Value("x = 1")},
        {"closing fence with trailing spaces", "\ndesc\n\n```vb\nx\n```   \n", Value("desc"),
         Value("x")},
        {"shorter run inside is code", "\ndesc\n\n````vb\n```\nx\n````\n", Value("desc"),
         Value("```\nx")},
        {"tildes", "\ndesc\n\n~~~vb\nx\n~~~~\n", Value("desc"), Value("x")},
        {"blank lines after the block", "\ndesc\n\n```vb\nx\n```\n\n  \n", Value("desc"),
         Value("x")},
        {"a fenced example in the description",
         "\nUse it so:\n```\ny = A()\n```\n\n```vb\nSub A()\n```\n",
         Value("Use it so:\n```\ny = A()\n```"), Value("Sub A()")},
        {"no code block", "\njust a description\n", Value("just a description"), Value()},
    };
    for (const Case& c : cases) {
        std::cerr << "case: " << c.name << "\n";
        const Read read = importOne(c.body);
        QCOMPARE(read.status, 0);
        if (read.status != 0)
            std::cerr << "  " << read.err;
        QCOMPARE(read.description, c.description);
        QCOMPARE(read.code, c.code);
    }
}

// A block that never closes is reported at its opening fence, since the end of the file would not
// show which block is meant. Text after a closed block is reported at its own line.
void MarkdownFencesTest::whatCannotBePlacedIsAnErrorAtItsLine() {
    struct Case {
        const char* name;
        std::string body;
        int line;
        const char* says;
    };
    const Case cases[] = {
        {"never closed", "\ndesc\n\n```vb\nSub A()\n", 9, "never closed"},
        {"closed by a shorter fence only", "\ndesc\n\n````vb\nSub A()\n```\n", 9, "never closed"},
        {"closing line with an info string", "\ndesc\n\n```vb\nx\n```vb", 9, "never closed"},
        {"text after the block", "\ndesc\n\n```vb\nx\n```\nmore words\n", 12,
         "this line follows it"},
    };
    for (const Case& c : cases) {
        std::cerr << "case: " << c.name << "\n";
        const Read read = importOne(c.body);
        QCOMPARE(read.status, 3);
        const std::string place = "md/C/r.md: line " + std::to_string(c.line) + ", column 1: ";
        const bool ok =
            read.err.find(place) != std::string::npos && read.err.find(c.says) != std::string::npos;
        QVERIFY(ok);
        if (!ok)
            std::cerr << "  said: " << read.err;
    }
}

// A description holding a fence line is exported in the front matter, so it comes back whole.
void MarkdownFencesTest::descriptionWithAFenceRoundTrips() {
    TempDir dir;
    const std::string library = dir.file("vantry.mdb");
    QCOMPARE(runCommand(runCreateCommand, {library}).status, 0);
    {
        // The row exists only once update has run. The enclosing block then destroys the record
        // set and the database before the export command opens the same file.
        auto db = Database::open(library);
        auto rs = db->openRoutines();
        rs->addNew();
        rs->setField("Category", Value("C"));
        rs->setField("Routine", Value("r"));
        rs->setField("Description", Value("An unclosed\n```\nfence"));
        rs->setField("Snippet", Value("x = 1"));
        rs->update();
    }
    QCOMPARE(runCommand(runExportCommand, {"--markdown", library, dir.file("md")}).status, 0);
    QCOMPARE(
        runCommand(runImportCommand, {"--markdown", dir.file("md"), dir.file("copy.mdb")}).status,
        0);
    // Compares whole libraries, so a change to the category, name or code on the way through
    // Markdown would show as well as one to the description.
    QCOMPARE(dumpLibrary(dir.file("copy.mdb")), dumpLibrary(library));
}

// A link in the import folder that leads out of it is not followed: the import names it and
// writes nothing. A link within the folder is read as what it points to.
void MarkdownFencesTest::linksOutOfTheImportFolderAreRefused() {
    struct Case {
        const char* name;
        const char* link;    // in the folder md
        const char* target;  // relative to the link's folder
        bool refused;
    };
    // Targets resolve from the link's own folder: ../../secret.md in md/C leads to secret.md
    // beside md, while ../E/e.md stays inside md.
    const Case cases[] = {
        {"routine file out", "md/C/r.md", "../../secret.md", true},
        {"category folder out", "md/D", "../elsewhere", true},
        {"dangling", "md/C/r.md", "../../missing.md", true},
        {"within the folder", "md/C/r.md", "../E/e.md", false},
    };
    for (const Case& c : cases) {
        std::cerr << "case: " << c.name << "\n";
        TempDir dir;
        fs::create_directories(dir.file("md/C"));
        fs::create_directories(dir.file("md/E"));
        fs::create_directories(dir.file("elsewhere"));
        // The outside files exist and are well-formed routine files, so a link to them is refused
        // for where it leads and not for what it finds.
        writeFile(dir.file("secret.md"), kHead + "\nsecret\n");
        writeFile(dir.file("elsewhere/x.md"), kHead + "\nfrom elsewhere\n");
        writeFile(dir.file("md/E/e.md"), kHead + "\nwithin\n");
        fs::create_symlink(c.target, dir.file(c.link));
        const CommandOutput out =
            runCommand(runImportCommand, {"--markdown", dir.file("md"), dir.file("new.mdb")});
        if (c.refused) {
            QCOMPARE(out.status, 3);
            // The message must name the link itself, not its target.
            QVERIFY(out.err.find(dir.file(c.link) + ", a symbolic link") != std::string::npos);
            QVERIFY(!fileExists(dir.file("new.mdb")));
            if (out.status != 1)
                std::cerr << "  said: " << out.err;
        } else {
            QCOMPARE(out.status, 0);
        }
    }
}

QTEST_APPLESS_MAIN(MarkdownFencesTest)
#include "tst_MarkdownFences.moc"
