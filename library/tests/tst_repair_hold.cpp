// The repair against other programs: a write transaction of another program makes it fail with
// the in-use error, and while it runs no program can write to the library.

#include <iostream>

#include "library/Database.h"
#include "library/Error.h"
#include "library/RepairJob.h"
#include "library/Statement.h"
#include "library/tests/RepairFixture.h"
#include "tests/TestChecks.h"
#include "tests/TestSupport.h"

using namespace vantry;
using namespace vantry::test;

namespace {

std::string firstDescription(const std::string& path) {
    const StoredRows rows = readRows(path, "Routine");
    return rows.empty() ? std::string() : rows.begin()->second[2].bytes;
}

}  // namespace

class RepairHoldTest : public QObject {
    Q_OBJECT

  private slots:
    void writeTransactionOfAnotherProgramMakesTheRepairFail();
    void noProgramWritesWhileTheRepairRuns();
};

// Another program's open write transaction: the repair fails with the in-use error, changes
// nothing, and the other program's commit lands in the library.
void RepairHoldTest::writeTransactionOfAnotherProgramMakesTheRepairFail() {
    TempDir dir;
    const std::string path = dir.file("vantry.mdb");
    makeLibrary(path, 1024, "UTF-8", 200);
    ForeignWriter other(path);
    QCOMPARE(other.begin(), ForeignWriter::Written);
    const std::string before = readFile(path);
    {
        RepairJob job(path);
        VERIFY_ERROR(job.lockExclusive(), Error::InUse);
        QVERIFY(!job.locked());
        QVERIFY(!fileExists(job.backupPath()));
    }
    QVERIFY(readFile(path) == before);
    QCOMPARE(other.commit(), ForeignWriter::Written);
    QCOMPARE(firstDescription(path), std::string("written by the other program"));
}

// From the test to the replacement, on a sound and on a damaged library, another program's
// write waits and fails as busy; once the repair is over it goes through.
void RepairHoldTest::noProgramWritesWhileTheRepairRuns() {
    for (const bool damaged : {false, true}) {
        std::cerr << (damaged ? "damaged library\n" : "sound library\n");
        TempDir dir;
        const std::string path = dir.file("vantry.mdb");
        makeLibrary(path, 1024, "UTF-8", 200);
        if (damaged)
            overwrite(path, 1024ull * 6 + 40, 300, false);
        ForeignWriter other(path);
        RepairJob job(path);
        job.lockExclusive();
        QCOMPARE(other.write(), ForeignWriter::Busy);
        job.backup();
        QCOMPARE(other.write(), ForeignWriter::Busy);
        const RepairReport report = job.repair();
        QCOMPARE(report.damaged, damaged);
        QCOMPARE(other.write(), ForeignWriter::Busy);
        job.removeTemporary();
        job.compact();
        QCOMPARE(other.write(), ForeignWriter::Busy);
        job.replace();
        job.release();
        QCOMPARE(other.write(), ForeignWriter::Written);
        QCOMPARE(firstDescription(path), std::string("written by the other program"));
        QCOMPARE(integrityCheck(path), std::string("ok"));
    }
}

QTEST_APPLESS_MAIN(RepairHoldTest)
#include "tst_repair_hold.moc"
