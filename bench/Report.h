#pragma once

#include <string>
#include <vector>

#include "bench/BenchRow.h"

// A target judged over several rows (how a ratio grows with the library, say).
struct BenchCheck {
    std::string target;
    std::string figures;
    bool met = false;
};

struct MachineInfo {
    std::string cpu;
    int cores = 0;
    std::string memory;
    std::string date;
    std::string versions;  // Qt, SQLite, compiler, build type
};

MachineInfo describeMachine();
std::vector<BenchCheck> crossChecks(const std::vector<BenchRow>& rows);

// The results as a plain text table, for the terminal.
std::string textTable(const std::vector<BenchRow>& rows, const std::vector<BenchCheck>& checks);
std::string markdownReport(const std::vector<BenchRow>& rows, const std::vector<BenchCheck>& checks,
                           const MachineInfo& machine, const std::string& command);
// Open time against library size, both axes logarithmic, Vantry beside the raw limit.
std::string openTimeChart(const std::vector<BenchRow>& rows);
