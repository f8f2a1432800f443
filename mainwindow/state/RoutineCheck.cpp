#include "mainwindow/state/RoutineCheck.h"

#include <sqlite3.h>

#include "library/Database.h"
#include "library/Error.h"
#include "library/Statement.h"

namespace vantry {

RoutineCheck::RoutineCheck(const std::string& libraryPath,
                           std::vector<std::pair<long long, Value>> categories)
    : categories_(std::move(categories)) {
    thread_ = std::thread([this, libraryPath] { run(libraryPath); });
}

RoutineCheck::~RoutineCheck() {
    stop_ = true;
    {
        std::lock_guard lock(mutex_);
        if (db_)
            sqlite3_interrupt(db_);
    }
    if (thread_.joinable())
        thread_.join();
}

void RoutineCheck::run(const std::string& libraryPath) {
    try {
        // Read-only and without an in-use lock of its own: it lives only while the window's
        // connection, which holds the lock, is open.
        sqlite3* db = openConnection(libraryPath, SQLITE_OPEN_READONLY);
        ConnectionGuard guard(db);
        {
            std::lock_guard lock(mutex_);
            db_ = db;
        }
        Statement exists(db,
                         "SELECT EXISTS (SELECT 1 FROM main.Routine WHERE Category = ?1 COLLATE "
                         "NOCASE)");
        // Checked in read transactions of a few hundred each: short enough that another
        // program's write never waits long for them.
        constexpr size_t kStep = 500;
        for (size_t i = 0; i < categories_.size() && !stop_; ++i) {
            const auto& [counter, name] = categories_[i];
            if (i % kStep == 0) {
                if (i > 0)
                    exec(db, "COMMIT");
                exec(db, "BEGIN");
            }
            exists.bind(1, name);
            const bool has = exists.step() && exists.columnInt64(0) != 0;
            exists.reset();
            if (!has) {
                std::lock_guard lock(mutex_);
                empty_.emplace_back(counter, name);
            }
        }
        exists.reset();
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        std::lock_guard lock(mutex_);
        db_ = nullptr;
    } catch (const Error&) {
        std::lock_guard lock(mutex_);
        db_ = nullptr;
    }
    done_ = true;
}

std::vector<std::pair<long long, Value>> RoutineCheck::takeEmpty(bool* done) {
    // Read first: what was found before the end is all taken below.
    *done = done_;
    std::lock_guard lock(mutex_);
    return std::exchange(empty_, {});
}

}  // namespace vantry
