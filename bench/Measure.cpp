/*
 * Holds the timing, memory and text helpers that the benchmarks share. The central one,
 * measureStall, runs a local event loop with a fast timer and takes the longest gap between two
 * ticks as the time the loop was blocked. The others reduce series of values to a median or a
 * range, read or reset what the system keeps about files and memory, and format numbers for the
 * rows.
 */
#include "bench/Measure.h"

#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <stdexcept>

double millisecondsSince(BenchClock::time_point start) {
    return std::chrono::duration<double, std::milli>(BenchClock::now() - start).count();
}

double median(std::vector<double> values) {
    // Taken by value, so the sorting leaves the caller's order alone. For 1, 2, 4, 9 the result is
    // (2 + 4) / 2 = 3; with no values it is 0.
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

std::string spreadMs(const std::vector<double>& values) {
    if (values.empty())
        return "-";
    const auto [low, high] = std::minmax_element(values.begin(), values.end());
    char buffer[64];
    // The larger value picks the format for both ends, so 8.5 and 120 give "8-120 ms" or the like,
    // without decimals.
    std::snprintf(buffer, sizeof buffer, *high >= 100 ? "%.0f-%.0f ms" : "%.2f-%.2f ms", *low,
                  *high);
    return buffer;
}

// The data is synced first because POSIX_FADV_DONTNEED does not drop pages still waiting to be
// written. Offset 0 with length 0 means the whole file.
void evictFromPageCache(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw std::runtime_error("cannot open " + path);
    ::fdatasync(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
}

long long peakResidentKb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // stoll skips the blanks after the colon and stops at the unit, so the result stays in
        // kilobytes.
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stoll(line.substr(6));
    }
    return 0;
}

StallResult measureStall(const std::function<void()>& action, const std::function<bool()>& done,
                         double limitMs) {
    StallResult result;
    QEventLoop loop;
    QElapsedTimer clock;
    clock.start();
    qint64 last = clock.nsecsElapsed();
    qint64 longest = 0;
    qint64 started = -1;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(1);
    // While the loop is blocked no tick arrives, so an action that holds it for 40 ms shows as a
    // gap of about 40 ms at the next tick. The end condition and the limit are looked at only once
    // the action has been started.
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
        const qint64 now = clock.nsecsElapsed();
        longest = std::max(longest, now - last);
        last = now;
        if (started < 0)
            return;
        if (done()) {
            result.finished = true;
            result.totalMs = (now - started) / 1e6;
            loop.quit();
        } else if ((now - started) / 1e6 > limitMs) {
            // Out of time: finished stays false, which is how the caller tells this from a normal
            // end.
            result.totalMs = (now - started) / 1e6;
            loop.quit();
        }
    });
    tick.start();
    // A few quiet ticks first, so the stall seen is the action's and not the loop's start.
    QTimer::singleShot(5, &loop, [&] {
        started = clock.nsecsElapsed();
        action();
    });
    loop.exec();
    result.longestStallMs = longest / 1e6;
    return result;
}

void settle(int milliseconds) {
    QElapsedTimer clock;
    clock.start();
    // Runs at least one round, even for 0 milliseconds.
    do {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    } while (clock.elapsed() < milliseconds);
}

std::string countLabel(long long n) {
    const std::string digits = std::to_string(n);
    std::string label;
    for (size_t i = 0; i < digits.size(); ++i) {
        // A comma goes in where the digits left are a multiple of three, but not right behind a
        // minus sign: -123456 gives "-123,456".
        if (i > 0 && digits[i - 1] != '-' && (digits.size() - i) % 3 == 0)
            label += ',';
        label += digits[i];
    }
    return label;
}
