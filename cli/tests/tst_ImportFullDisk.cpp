// An import into an existing library on a disk that fills up: the library is left as it was,
// with no journal beside it, and the message says so.

#include <signal.h>
#include <sys/resource.h>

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

class ImportFullDiskTest : public QObject {
    Q_OBJECT

  private slots:
    void importOnAFullDiskLeavesTheLibraryAsItWas();
};

void ImportFullDiskTest::importOnAFullDiskLeavesTheLibraryAsItWas() {
    // The limit is above the library's size (below it, not even the rollback could write the
    // file's own pages back, which a full disk allows), by a little and by more.
    for (const long roomKb : {8L, 60L, 300L}) {
        std::cerr << "room " << roomKb << " KB\n";
        TempDir dir;
        const std::string library = dir.file("vantry.mdb");
        QCOMPARE(runCommand(runCreateCommand, {"--sample", library}).status, 0);
        Database::open(library)->close();  // its lock file is made
        const std::string before = readFile(library);
        std::string json = "{\"routines\": [";
        for (int i = 1; i <= 1500; ++i) {
            json += std::string(i > 1 ? ",\n" : "\n") +
                    "{\"category\": \"Strings\", \"name\": \"r" + std::to_string(i) +
                    "\", \"code\": \"" + std::string(1000, 'x') + "\"}";
        }
        writeFile(dir.file("in.json"), json + "]}");
        const std::string listed = listFolder(dir.path());
        const int status = runInChild([&] {
            ::signal(SIGXFSZ, SIG_IGN);
            const rlim_t bytes = before.size() + static_cast<rlim_t>(roomKb) * 1024;
            const rlimit limit{bytes, bytes};
            ::setrlimit(RLIMIT_FSIZE, &limit);
            const CommandOutput imported =
                runCommand(runImportCommand, {"--json", dir.file("in.json"), library});
            std::cerr << "  said: " << imported.err;
            return imported.status == 3 &&
                           imported.err.find("nothing was written") != std::string::npos
                       ? 0
                       : 1;
        });
        QCOMPARE(status, 0);
        QCOMPARE(listFolder(dir.path()), listed);
        QVERIFY(readFile(library) == before);
    }
}

QTEST_APPLESS_MAIN(ImportFullDiskTest)
#include "tst_ImportFullDisk.moc"
