#include <cstdio>

#include "Commands.h"

// Stands in until the repair command is written.
int runRepairCommand(const std::vector<std::string>&) {
    std::fputs("repair: not available yet\n", stderr);
    return 2;
}
