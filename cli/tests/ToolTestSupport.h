#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "library/Value.h"

namespace vantry {
// Values in check failures: NULL, or the text in quotes with its bytes spelt out.
std::ostream& operator<<(std::ostream& out, const Value& value);
}  // namespace vantry

// Helpers shared by the tests of the companion tool.
namespace vantry::test {

// What a command printed and returned; it runs in this process with its standard output and
// standard error sent to files.
struct CommandOutput {
    int status = -1;
    std::string out;
    std::string err;
};
using Command = int (*)(const std::vector<std::string>&);
CommandOutput runCommand(Command command, const std::vector<std::string>& args);

// A library holding every kind of awkward text and row the formats must carry: CR LF, lone CR,
// tabs, NUL, backtick runs, names that collide once made file-safe, a device name, an orphan
// routine, two categories of one name, NULL beside empty texts, bytes that are not UTF-8,
// counters with gaps and a sequence above the highest counter.
void makeAwkwardLibrary(const std::string& path);

// Every row, stored language and sequence entry of a library as text, with the bytes of each value
// spelt out, so two libraries compare with one CHECK_EQ and a failure shows the difference.
std::string dumpLibrary(const std::string& path);

// A value's bytes spelt out: NULL, or the text in quotes with other bytes as \xHH.
std::string spelt(const Value& value);

// The entries of a folder, recursively, as relative paths in order, each on a line.
std::string listFolder(const std::string& folder);

}  // namespace vantry::test
