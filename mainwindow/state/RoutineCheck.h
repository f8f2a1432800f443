#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "library/Value.h"

struct sqlite3;

namespace vantry {

// Which categories have routines, checked on a connection and a thread of their own for a
// window that opened before all were checked (a large library read from the disk): the window
// takes what is found as it comes, and keeps working meanwhile.
class RoutineCheck {
  public:
    // The categories by counter and name, in the order to check them.
    RoutineCheck(const std::string& libraryPath,
                 std::vector<std::pair<long long, Value>> categories);
    ~RoutineCheck();  // stops and waits
    RoutineCheck(const RoutineCheck&) = delete;
    RoutineCheck& operator=(const RoutineCheck&) = delete;

    // The categories found to have no routines since the last call; done is set once every
    // category is checked (or the check could not go on: the rest keep their expanders).
    std::vector<std::pair<long long, Value>> takeEmpty(bool* done);

  private:
    void run(const std::string& libraryPath);

    std::vector<std::pair<long long, Value>> categories_;
    std::mutex mutex_;
    std::vector<std::pair<long long, Value>> empty_;  // guarded by mutex_
    sqlite3* db_ = nullptr;                           // guarded by mutex_ while open
    std::atomic<bool> stop_{false};
    std::atomic<bool> done_{false};
    std::thread thread_;
};

}  // namespace vantry
