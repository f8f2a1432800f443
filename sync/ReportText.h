#pragma once

#include <string>
#include <vector>

#include "sync/Synchronise.h"

namespace vantry::sync {

// What a synchronisation did, in the lines the command line prints and the window shows: with
// what it synchronised, the changes made here and sent there ("Both were the same already."
// when none), then each conflict and note.
std::vector<std::string> reportLines(const SyncReport& report, const std::string& library);

}  // namespace vantry::sync
