// What the commands read: only regular files, refused by their size before anything is read,
// a JSON string too long for any routine refused before it is copied, a Markdown folder that
// holds pipes or devices refused, names that reorder themselves in an export made plain.

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <QTest>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "cli/Commands.h"
#include "cli/tests/ToolTestSupport.h"
#include "library/Database.h"
#include "library/FileOps.h"
#include "library/Statement.h"
#include "tests/LibraryFixture.h"
#include "tests/TestChecks.h"
#include "tests/TestSupport.h"

using namespace vantry;
using namespace vantry::test;
namespace fs = std::filesystem;

namespace {

long long routines(const std::string& path) {
    auto db = Database::open(path, Database::Mode::ReadOnly);
    Statement count(db->handle(), "SELECT count(*) FROM Routine");
    return count.step() ? count.columnInt64(0) : -1;
}

// The folder's names, kinds and sizes, which a refused import must leave as they were.
std::string folderState(const std::string& folder) {
    std::string state;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        std::error_code ec;
        state += entry.path().string() + " " +
                 std::to_string(static_cast<int>(entry.symlink_status().type()));
        if (entry.is_regular_file(ec) && !entry.is_symlink(ec))
            state += " " + std::to_string(entry.file_size());
        state += "\n";
    }
    return state;
}

}  // namespace

class InputFilesTest : public QObject {
    Q_OBJECT

  private slots:
    void inputsThatAreNoRegularFiles_data();
    void inputsThatAreNoRegularFiles();
    void aFileLargerThanAnyInputIsRefusedByItsSize();
    void aHugeJsonStringIsRefusedWithinBoundedMemory();
    void markdownFolderHoldingOddFiles_data();
    void markdownFolderHoldingOddFiles();
    void aMarkdownFileWithAByteOrderMark();
    void bidiControlsAreNotKeptInExportedNames();
};

void InputFilesTest::inputsThatAreNoRegularFiles_data() {
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("kind");
    for (const char* format : {"--json", "--vscode", "--csv", "add"}) {
        for (const char* kind : {"fifo", "device", "folder", "link to a fifo"}) {
            QTest::newRow((std::string(format) + ", " + kind).c_str()) << format << kind;
        }
    }
}

// A FIFO with no writer, a device and a folder given as the input of an import or of add: refused
// at once with a message naming it (nothing waits on the FIFO, nothing reads the device without
// end), and the library is not changed.
void InputFilesTest::inputsThatAreNoRegularFiles() {
    QFETCH(QString, format);
    QFETCH(QString, kind);
    TempDir dir;
    const std::string library = dir.file("vantry.mdb");
    makeLibrary(library, {"Alpha"}, {{"Alpha", "r", "d", "c"}});
    const std::string before = readFile(library);
    std::string input = dir.file("input");
    if (kind == "fifo" || kind == "link to a fifo") {
        QVERIFY(::mkfifo(dir.file("fifo").c_str(), 0600) == 0);
        input = dir.file("fifo");
        if (kind == "link to a fifo") {
            fs::create_symlink(input, dir.file("link"));
            input = dir.file("link");
        }
    } else if (kind == "device") {
        input = "/dev/zero";
    } else {
        fs::create_directory(input);
    }
    std::vector<std::string> args;
    int (*command)(const std::vector<std::string>&) = &runImportCommand;
    if (format == "add") {
        command = &runAddCommand;
        args = {library, "--category", "Alpha", "--name", "X", "--code-file", input};
    } else if (format == "--csv") {
        args = {"--csv", input, input, library};
    } else {
        args = {format.toStdString(), input, library};
    }
    const int status = runInChild([&] {
        alarm(20);  // a read that waits would hang the test: it ends it instead
        const CommandOutput result = runCommand(command, args);
        const bool named = result.err.find(input) != std::string::npos &&
                           (result.err.find("pipe") != std::string::npos ||
                            result.err.find("device") != std::string::npos ||
                            result.err.find("folder") != std::string::npos);
        if (!named)
            std::fprintf(stderr, "%s\n", result.err.c_str());
        return result.status == 3 && named ? 0 : 1;
    });
    QCOMPARE(status, 0);
    QVERIFY(readFile(library) == before);
}

// Bounds the child's address space, so that reading the whole input would fail. AddressSanitizer
// reserves terabytes of address space for its shadow memory and cannot start under any such
// bound; there the refusal and its message are still checked, the memory bound is not.
static void limitAddressSpace(rlim_t bytes) {
#if defined(__SANITIZE_ADDRESS__)
    (void)bytes;
#else
    const rlimit memory{bytes, bytes};
    setrlimit(RLIMIT_AS, &memory);
#endif
}

// A file larger than any input (a sparse one, so that no disk is used) is refused by its size,
// before anything is read.
void InputFilesTest::aFileLargerThanAnyInputIsRefusedByItsSize() {
    TempDir dir;
    const std::string library = dir.file("vantry.mdb");
    makeLibrary(library, {"Alpha"}, {});
    const std::string input = dir.file("huge.json");
    { std::ofstream(input).put('{'); }
    QVERIFY(::truncate(input.c_str(), (3ll << 30)) == 0);
    const int status = runInChild([&] {
        limitAddressSpace(512ull << 20);  // far less than the file
        const CommandOutput result = runCommand(&runImportCommand, {"--json", input, library});
        return result.status == 3 && result.err.find("larger than") != std::string::npos ? 0 : 1;
    });
    QCOMPARE(status, 0);
    QCOMPARE(routines(library), 0LL);
}

// A JSON string longer than any routine's text is refused at its place before anything of it
// is copied: the import stays within a small multiple of the file's size.
void InputFilesTest::aHugeJsonStringIsRefusedWithinBoundedMemory() {
    TempDir dir;
    const std::string library = dir.file("vantry.mdb");
    makeLibrary(library, {"Alpha"}, {});
    const std::string input = dir.file("in.json");
    const size_t length = size_t(300) << 20;
    {
        std::ofstream out(input, std::ios::binary);
        out << "{\"routines\": [{\"name\": \"big\", \"code\": \"";
        const std::string chunk(1 << 20, 'x');
        for (size_t i = 0; i < (length >> 20); ++i) out << chunk;
        out << "\"}]}";
    }
    const int status = runInChild([&] {
        // The file once, and as much again: a copy of the string or a parse tree of it would not
        // fit.
        limitAddressSpace(2 * length + (256ull << 20));
        const CommandOutput result = runCommand(&runImportCommand, {"--json", input, library});
        if (result.err.find("longer than") == std::string::npos)
            std::fprintf(stderr, "%s\n", result.err.c_str());
        return result.status == 3 && result.err.find("longer than") != std::string::npos &&
                       result.err.find("line 1") != std::string::npos
                   ? 0
                   : 1;
    });
    QCOMPARE(status, 0);
    QCOMPARE(routines(library), 0LL);
}

void InputFilesTest::markdownFolderHoldingOddFiles_data() {
    QTest::addColumn<QString>("kind");
    QTest::newRow("a fifo among the routines") << "fifo";
    QTest::newRow("a link to a fifo") << "link to a fifo";
    QTest::newRow("a device") << "device";
    QTest::newRow("a fifo as the library file") << "library fifo";
}

// An export folder holding a FIFO or a device (itself, or where a link leads) is refused with a
// message naming it, rather than passed over in silence or read; nothing is imported.
void InputFilesTest::markdownFolderHoldingOddFiles() {
    QFETCH(QString, kind);
    TempDir dir;
    const std::string library = dir.file("vantry.mdb"), source = dir.file("source.mdb"),
                      folder = dir.file("export");
    makeLibrary(library, {"Alpha"}, {});
    makeLibrary(source, {"Alpha"}, {{"Alpha", "Hello", "d", "c"}});
    QCOMPARE(runCommand(&runExportCommand, {"--markdown", source, folder}).status, 0);
    std::string odd = folder + "/Alpha/odd.md";
    if (kind == "fifo") {
        QVERIFY(::mkfifo(odd.c_str(), 0600) == 0);
    } else if (kind == "link to a fifo") {
        QVERIFY(::mkfifo((folder + "/Alpha/.hidden-fifo").c_str(), 0600) == 0);
        fs::create_symlink(folder + "/Alpha/.hidden-fifo", odd);
    } else if (kind == "device") {
        if (::mknod(odd.c_str(), S_IFCHR | 0600, makedev(1, 5)) != 0) {
            if (std::getenv("CI"))
                QFAIL("cannot make a device");
            QSKIP("making a device needs root");
        }
    } else {
        bool moved = false;
        for (const auto& entry : fs::directory_iterator(folder)) {
            if (entry.is_regular_file()) {
                odd = entry.path().string();
                fs::remove(odd);
                QVERIFY(::mkfifo(odd.c_str(), 0600) == 0);
                moved = true;
                break;
            }
        }
        QVERIFY(moved);
    }
    const std::string state = folderState(folder);
    const int status = runInChild([&] {
        alarm(20);
        const CommandOutput result = runCommand(&runImportCommand, {"--markdown", folder, library});
        if (result.err.find(odd) == std::string::npos)
            std::fprintf(stderr, "%s\n", result.err.c_str());
        return result.status == 3 && result.err.find(odd) != std::string::npos ? 0 : 1;
    });
    QCOMPARE(status, 0);
    QCOMPARE(routines(library), 0LL);
    QCOMPARE(folderState(folder), state);
}

// A Markdown file that an editor saved with a byte order mark first imports as any other.
void InputFilesTest::aMarkdownFileWithAByteOrderMark() {
    TempDir dir;
    const std::string library = dir.file("vantry.mdb"), source = dir.file("source.mdb"),
                      folder = dir.file("export");
    makeLibrary(library, {"Alpha"}, {});
    makeLibrary(source, {"Alpha"}, {{"Alpha", "Hello", "Says hello", "MsgBox 1"}});
    QCOMPARE(runCommand(&runExportCommand, {"--markdown", source, folder}).status, 0);
    int marked = 0;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file() || entry.path().extension() != ".md")
            continue;
        writeFile(entry.path().string(), "\xEF\xBB\xBF" + readFile(entry.path().string()));
        ++marked;
    }
    QVERIFY(marked >= 2);
    const CommandOutput result = runCommand(&runImportCommand, {"--markdown", folder, library});
    QVERIFY2(result.status == 0, result.err.c_str());
    QCOMPARE(routines(library), 1LL);
    auto db = Database::open(library, Database::Mode::ReadOnly);
    Statement row(db->handle(), "SELECT Routine, Snippet FROM Routine");
    QVERIFY(row.step());
    QCOMPARE(row.columnText(0).textOrEmpty(), std::string("Hello"));
    QCOMPARE(row.columnText(1).textOrEmpty(), std::string("MsgBox 1"));
}

// A name holding bidirectional controls (U+202E turns "cod\u202Eexe.md" into what reads as
// "codm.exe") is exported under a file name without them.
void InputFilesTest::bidiControlsAreNotKeptInExportedNames() {
    TempDir dir;
    const std::string source = dir.file("source.mdb"), folder = dir.file("export");
    makeLibrary(source,
                {"Left\xE2\x80\xAE"
                 "thgir"},
                {{"Left\xE2\x80\xAE"
                  "thgir",
                  "cod\xE2\x80\xAE"
                  "exe",
                  "d", "c"},
                 {"Left\xE2\x80\xAE"
                  "thgir",
                  "iso\xE2\x81\xA6"
                  "late\xE2\x81\xA9",
                  "d", "c"}});
    QCOMPARE(runCommand(&runExportCommand, {"--markdown", source, folder}).status, 0);
    const std::string names = listFolder(folder);
    for (const char* control : {"\xE2\x80\xAE", "\xE2\x81\xA6", "\xE2\x81\xA9"})
        QVERIFY2(names.find(control) == std::string::npos, names.c_str());
    QVERIFY2(names.find("cod_exe") != std::string::npos, names.c_str());
    // The names themselves are kept as they are, in the files.
    TempDir back;
    const std::string library = back.file("vantry.mdb");
    QCOMPARE(runCommand(&runImportCommand, {"--markdown", folder, library}).status, 0);
    auto db = Database::open(library, Database::Mode::ReadOnly);
    Statement row(db->handle(), "SELECT count(*) FROM Routine WHERE Routine = ?1");
    row.bind(1, std::string("cod\xE2\x80\xAE"
                            "exe"));
    QVERIFY(row.step());
    QCOMPARE(row.columnInt64(0), 1LL);
}

QTEST_APPLESS_MAIN(InputFilesTest)
#include "tst_InputFiles.moc"
