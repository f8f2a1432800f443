#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vantry {
class Database;
}

namespace vantry::cli {

// Exit statuses, the same for every command.
constexpr int kExitNothingFound = 1;  // list, find, show: nothing of what was asked for is there
constexpr int kExitUsage = 2;         // the command line was wrong
constexpr int kExitFailure = 3;  // the library (or an input) could not be used; nothing changed

// Reports a wrong command line on standard error, with a pointer to the command's help.
int usageError(const std::string& command, const std::string& message);

// Runs body and turns any error it raises into one message on standard error and kExitFailure.
int runReporting(const std::string& command, const std::function<int()>& body);

// Opens a library for a command that only reads it, shared with the program and other commands;
// it changes no byte of any file (Database::Mode::ReadOnly).
std::unique_ptr<Database> openToRead(const std::string& path);

// Says on standard error that nothing was found, and returns kExitNothingFound.
int nothingFound(const std::string& command, const std::string& message);

// Flushes standard output; a failed write (a full disk) raises an error naming it.
void finishOutput();

// A text on one line of a listing: each control character (tab, line break) becomes a space.
std::string oneLineField(const std::string& text);

// Prints each notice of an open (what it did beside the library) on standard error.
void printNotices(const std::string& command, const std::vector<std::string>& notices);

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
