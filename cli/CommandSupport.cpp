/*
 * Shared groundwork for the commands: it splits their words, words their messages and turns
 * failures into exit statuses. A command checks its split words first and does its work in a body
 * handed to runReporting, so an Error or std::exception thrown there, finishOutput's included,
 * ends as one message. Messages go to standard error, which leaves standard output to results.
 */
#include "cli/CommandSupport.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <stdexcept>

#include "cli/TerminalProgress.h"
#include "library/Database.h"
#include "library/Error.h"

namespace vantry::cli {

int usageError(const std::string& command, const std::string& message) {
    std::fprintf(stderr, "vantry-library %s: %s\nTry \"vantry-library help %s\".\n",
                 command.c_str(), message.c_str(), command.c_str());
    return kExitUsage;
}

int runReporting(const std::string& command, const std::function<int()>& body) {
    try {
        const formats::ProgressShown shown(TerminalProgress::displays());
        return body();
    } catch (const Error& error) {
        std::fprintf(stderr, "vantry-library %s: %s (error %ld)\n", command.c_str(),
                     error.description().c_str(), error.number());
    } catch (const std::exception& error) {
        std::fprintf(stderr, "vantry-library %s: %s\n", command.c_str(), error.what());
    }
    return kExitFailure;
}

std::unique_ptr<Database> openToRead(const std::string& path) {
    return Database::open(path, Database::Mode::ReadOnly);
}

int nothingFound(const std::string& command, const std::string& message) {
    std::fprintf(stderr, "vantry-library %s: %s\n", command.c_str(), message.c_str());
    return kExitNothingFound;
}

void finishOutput() {
    // The flush reports what was still buffered; ferror also catches an earlier write whose result
    // the caller did not check.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        // Saved at once, since building the message may change errno.
        const int err = errno;
        throw std::runtime_error(std::string("cannot write the output: ") + std::strerror(err));
    }
}

std::string oneLineField(const std::string& text) {
    std::string line = text;
    for (char& c : line) {
        // Where char is signed, UTF-8 bytes from 0x80 up are negative and would count as below
        // 0x20; as unsigned they are left alone.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f)
            c = ' ';
    }
    return line;
}

void printNotices(const std::string& command, const std::vector<std::string>& notices) {
    for (const std::string& notice : notices)
        std::fprintf(stderr, "vantry-library %s: %s\n", command.c_str(), notice.c_str());
}

Arguments Arguments::split(const std::vector<std::string>& words,
                           const std::vector<std::string>& optionsWithValue) {
    Arguments result;
    bool onlyValues = false;
    for (size_t i = 0; i < words.size(); ++i) {
        const std::string& word = words[i];
        // A lone "-" or a short "-x" is therefore a value, not an unknown option.
        if (onlyValues || word.size() < 3 || word.compare(0, 2, "--") != 0) {
            if (word == "--" && !onlyValues) {
                onlyValues = true;  // everything after "--" is a path, even "--json"
                continue;
            }
            result.values.push_back(word);
            continue;
        }
        bool takesValue = false;
        for (const std::string& name : optionsWithValue) takesValue = takesValue || word == name;
        // The next word is taken whatever it looks like: "--limit --json" becomes
        // "--limit=--json". With no word left the option stays bare, which lets a command report
        // the missing value.
        if (takesValue && i + 1 < words.size()) {
            result.options.push_back(word + "=" + words[++i]);
        } else {
            result.options.push_back(word);
        }
    }
    return result;
}

}  // namespace vantry::cli
