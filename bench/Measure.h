#pragma once

#include <QStringList>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

using BenchClock = std::chrono::steady_clock;

double millisecondsSince(BenchClock::time_point start);
double median(std::vector<double> values);
// "min-max" of the values in milliseconds, for a row's note.
std::string spreadMs(const std::vector<double>& values);

// Drops the file's pages from the page cache, so that what reads it next reads the disk.
void evictFromPageCache(const std::string& path);

// The peak resident memory of this process so far, in kilobytes (VmHWM).
long long peakResidentKb();

// What the event loop did while an action ran: its longest stall and how long the action took
// until its end condition held.
struct StallResult {
    double longestStallMs = 0;  // longest gap between two ticks of a 1 ms timer
    double totalMs = 0;         // from the action's start until done() first held
    bool finished = false;      // done() held before the time limit
};

// Runs the event loop with a 1 ms timer ticking, calls action() from the loop, and keeps the loop
// running until done() holds (checked at every tick) or the limit passes.
StallResult measureStall(const std::function<void()>& action, const std::function<bool()>& done,
                         double limitMs);

// Lets the event loop handle what is pending, for at least the given time.
void settle(int milliseconds);

// A whole number with thousands separators: 100,000.
std::string countLabel(long long n);
