#include "library/WritePriority.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace vantry {

namespace {

struct Registry {
    std::mutex mutex;
    std::condition_variable idle;
    std::vector<sqlite3*> yielding;  // guarded by mutex
    int writes = 0;                  // guarded by mutex
    std::atomic<int> writesSeen{0};  // the same count, for the cheap check
};

Registry& registry() {
    static Registry instance;
    return instance;
}

}  // namespace

WritePriority::Write::Write() {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    ++r.writes;
    r.writesSeen = r.writes;
    // Under the mutex, so a connection is never interrupted after it has been unregistered
    // (and perhaps closed).
    for (sqlite3* db : r.yielding) sqlite3_interrupt(db);
}

WritePriority::Write::~Write() {
    Registry& r = registry();
    {
        std::lock_guard lock(r.mutex);
        --r.writes;
        r.writesSeen = r.writes;
    }
    r.idle.notify_all();
}

WritePriority::Yielding::Yielding(sqlite3* db) : db_(db) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    r.yielding.push_back(db_);
}

WritePriority::Yielding::~Yielding() {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    r.yielding.erase(std::remove(r.yielding.begin(), r.yielding.end(), db_), r.yielding.end());
}

bool WritePriority::writing() {
    return registry().writesSeen.load() > 0;
}

bool WritePriority::waitUntilNoWrite(int timeoutMs) {
    Registry& r = registry();
    std::unique_lock lock(r.mutex);
    return r.idle.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                           [&] { return r.writes == 0; });
}

}  // namespace vantry
