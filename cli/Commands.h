#pragma once

#include <string>
#include <vector>

// The companion tool's commands; each takes the words after its name and returns the exit status.
int runCreateCommand(const std::vector<std::string>& args);
int runRepairCommand(const std::vector<std::string>& args);
int runExportCommand(const std::vector<std::string>& args);
int runImportCommand(const std::vector<std::string>& args);
int runListCommand(const std::vector<std::string>& args);
int runFindCommand(const std::vector<std::string>& args);
int runShowCommand(const std::vector<std::string>& args);
int runAddCommand(const std::vector<std::string>& args);
int runSyncCommand(const std::vector<std::string>& args);
