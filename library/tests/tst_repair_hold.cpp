// The repair against other programs: a write transaction of another program makes it fail with
// the in-use error, and while it runs no program can write to the library.

#include <iostream>

#include "Database.h"
#include "Error.h"
#include "RepairFixture.h"
#include "RepairJob.h"
#include "Statement.h"
#include "TestSupport.h"

using namespace vantry;
using namespace vantry::test;

namespace {

std::string firstDescription(const std::string& path) {
    const StoredRows rows = readRows(path, "Routine");
    return rows.empty() ? std::string() : rows.begin()->second[2].bytes;
}

}  // namespace

// Another program's open write transaction: the repair fails with the in-use error, changes
// nothing, and the other program's commit lands in the library.
TEST_CASE(writeTransactionOfAnotherProgramMakesTheRepairFail) {
    TempDir dir;
    const std::string path = dir.file("vantry.mdb");
    makeLibrary(path, 1024, "UTF-8", 200);
    ForeignWriter other(path);
    CHECK_EQ(other.begin(), ForeignWriter::Written);
    const std::string before = readFile(path);
    {
        RepairJob job(path);
        CHECK_ERROR(job.lockExclusive(), Error::InUse);
        CHECK(!job.locked());
        CHECK(!fileExists(job.backupPath()));
    }
    CHECK(readFile(path) == before);
    CHECK_EQ(other.commit(), ForeignWriter::Written);
    CHECK_EQ(firstDescription(path), std::string("written by the other program"));
}

// From the test to the replacement, on a sound and on a damaged library, another program's
// write waits and fails as busy; once the repair is over it goes through.
TEST_CASE(noProgramWritesWhileTheRepairRuns) {
    for (const bool damaged : {false, true}) {
        std::cerr << (damaged ? "damaged library\n" : "sound library\n");
        TempDir dir;
        const std::string path = dir.file("vantry.mdb");
        makeLibrary(path, 1024, "UTF-8", 200);
        if (damaged) overwrite(path, 1024ull * 6 + 40, 300, false);
        ForeignWriter other(path);
        RepairJob job(path);
        job.lockExclusive();
        CHECK_EQ(other.write(), ForeignWriter::Busy);
        job.backup();
        CHECK_EQ(other.write(), ForeignWriter::Busy);
        const RepairReport report = job.repair();
        CHECK_EQ(report.damaged, damaged);
        CHECK_EQ(other.write(), ForeignWriter::Busy);
        job.removeTemporary();
        job.compact();
        CHECK_EQ(other.write(), ForeignWriter::Busy);
        job.replace();
        job.release();
        CHECK_EQ(other.write(), ForeignWriter::Written);
        CHECK_EQ(firstDescription(path), std::string("written by the other program"));
        CHECK_EQ(integrityCheck(path), std::string("ok"));
    }
}
