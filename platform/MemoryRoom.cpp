/*
 * Works out a memory figure as the least of up to three bounds: the test limit, the room under the
 * address-space limit and the memory the system has left. A bound that can't be read is left out
 * and does not count as zero. The /proc files are read afresh on each call, so the answer holds
 * only for that moment.
 */
#include "platform/MemoryRoom.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

std::optional<uint64_t>& seam() {
    static std::optional<uint64_t> limit;
    return limit;
}

// The process's address space now, from /proc/self/statm (its first number, in pages).
std::optional<uint64_t> addressSpaceInUse() {
    std::FILE* statm = std::fopen("/proc/self/statm", "r");
    if (!statm)
        return std::nullopt;
    unsigned long long pages = 0;
    const bool read = std::fscanf(statm, "%llu", &pages) == 1;
    std::fclose(statm);
    if (!read)
        return std::nullopt;
    return pages * static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
}

// MemAvailable plus SwapFree from /proc/meminfo.
std::optional<uint64_t> systemRoom() {
    std::FILE* meminfo = std::fopen("/proc/meminfo", "r");
    if (!meminfo)
        return std::nullopt;
    char line[256];
    uint64_t total = 0;
    int found = 0;
    while (std::fgets(line, sizeof line, meminfo)) {
        unsigned long long kilobytes = 0;
        if (std::sscanf(line, "MemAvailable: %llu kB", &kilobytes) == 1 ||
            std::sscanf(line, "SwapFree: %llu kB", &kilobytes) == 1) {
            // The kernel's kB here is 1024 bytes.
            total += kilobytes * 1024;
            ++found;
        }
    }
    std::fclose(meminfo);
    // A count is kept because a total of 0 can also be a true reading.
    if (found == 0)
        return std::nullopt;
    return total;
}

}  // namespace

std::optional<uint64_t> memoryRoom() {
    std::optional<uint64_t> room = seam();
    // Lowers room to bytes, or sets it when there is no bound yet: 700 MB under the limit, then
    // 500 MB in the system, gives 500 MB.
    auto least = [&](uint64_t bytes) { room = room ? std::min(*room, bytes) : bytes; };
    rlimit limit{};
    if (::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        // Usage can be above a limit lowered while running; the unsigned subtraction would then
        // wrap to a huge room, so it counts as 0.
        if (const std::optional<uint64_t> used = addressSpaceInUse())
            least(limit.rlim_cur > *used ? limit.rlim_cur - *used : 0);
    }
    if (const std::optional<uint64_t> system = systemRoom())
        least(*system);
    return room;
}

namespace testing {
void limitMemoryRoom(std::optional<uint64_t> bytes) {
    seam() = bytes;
}
}  // namespace testing
