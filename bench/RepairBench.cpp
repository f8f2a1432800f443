#include <sqlite3.h>

#include <filesystem>

#include "BenchLibrary.h"
#include "Benchmarks.h"
#include "Database.h"
#include "LibraryFile.h"
#include "Measure.h"
#include "RepairJob.h"
#include "Statement.h"

namespace fs = std::filesystem;

std::vector<BenchRow> repairRows(const BenchSettings& settings, const std::string& programFolder,
                                 long long routines) {
    const std::string folder = workingCopy(programFolder, settings.dataFolder, "repair");
    const std::string path = vantry::LibraryFile(folder);
    const std::string copy = path + ".copy";
    const std::string vacuumed = path + ".vacuumed";
    const int repeats = std::max(2, settings.repeats / 2);
    std::vector<double> repaired, raw;
    for (int i = 0; i < repeats; ++i) {
        // The repair window's steps in its order, without the pauses between them.
        auto start = BenchClock::now();
        vantry::RepairJob job(path);
        job.lockExclusive();
        job.backup();
        const vantry::RepairReport report = job.repair();
        job.removeTemporary();
        job.compact();
        job.replace();
        job.release();
        repaired.push_back(millisecondsSince(start));
        if (report.damaged)
            throw std::runtime_error("the library was found damaged");

        start = BenchClock::now();
        fs::copy_file(path, copy, fs::copy_options::overwrite_existing);
        {
            sqlite3* db = vantry::openConnection(path, SQLITE_OPEN_READWRITE);
            vantry::ConnectionGuard guard(db);
            vantry::Statement vacuum(db, "VACUUM INTO ?");
            vacuum.bind(1, vacuumed);
            vacuum.step();
        }
        raw.push_back(millisecondsSince(start));
        fs::remove(copy);
        fs::remove(vacuumed);
    }
    const auto bytes = fs::file_size(path);
    fs::remove_all(folder);
    BenchRow row{"repair and compact",
                 countLabel(routines) + " routines",
                 routines,
                 median(repaired),
                 median(raw),
                 "ms"};
    row.maxRatio = 3;
    row.note = std::to_string(bytes / (1024 * 1024)) + " MB file, " + std::to_string(repeats) +
               (repeats == 1 ? " run" : " runs");
    return {row};
}
