#pragma once

#include <functional>
#include <string>
#include <vector>

namespace vantry::cli {

constexpr int kExitFailure = 1;  // the command ran and failed; nothing was changed
constexpr int kExitUsage = 2;    // the command line was wrong

// Reports a wrong command line on standard error, with a pointer to the command's help.
int usageError(const std::string& command, const std::string& message);

// Runs body and turns any error it raises into one message on standard error and kExitFailure.
int runReporting(const std::string& command, const std::function<int()>& body);

// The command's words split into options (words starting with "--") and the rest, in order.
struct Arguments {
    std::vector<std::string> options;
    std::vector<std::string> values;
    // An option named in optionsWithValue takes the next word: "--name VALUE" is kept as
    // "--name=VALUE", the form it may also be given in. After "--" every word is a value.
    static Arguments split(const std::vector<std::string>& words,
                           const std::vector<std::string>& optionsWithValue);
};

}  // namespace vantry::cli
