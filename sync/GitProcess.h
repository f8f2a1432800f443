#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vantry::sync {

// What one run of git gave back.
struct GitOutput {
    int status = -1;  // the exit status, or 128 + the signal that ended it
    std::string out;
    std::string err;
};

// Runs the git program: its arguments go to it as they are (never through a shell), and its
// environment is this program's, so git reaches a repository and finds its credentials (its
// credential helpers, the ssh agent and the user's ssh configuration) exactly as it does for
// the user. Raises SyncError when git cannot be started at all.
class GitProcess {
  public:
    // Hands input to the child's standard input in pieces: fill the text with the next piece
    // and return true, or return false at the end.
    using Producer = std::function<bool(std::string& piece)>;
    // Takes the child's standard output as it comes; returning false stops the child (killed).
    using Consumer = std::function<bool(std::string_view bytes)>;

    // A run with nothing on standard input, its output collected.
    static GitOutput run(const std::vector<std::string>& args, std::string_view input = {});
    // A run whose input is produced and whose output is consumed as they go, so neither is
    // held whole. Returns the exit status and what git wrote on its error output.
    static GitOutput stream(const std::vector<std::string>& args, const Producer& produce,
                            const Consumer& consume);

    // The program run, "git" unless a test names another (a missing one).
    static void setProgramForTesting(std::string program);
    // Extra variables for every child's environment ("NAME=value"); for tests and for a front
    // end that must keep git from asking on a terminal.
    static void setExtraEnvironment(std::vector<std::string> variables);

    // While one lives, each run of git on its thread is ended as soon as stop holds (asked a
    // few times a second), and raises SyncError of kind Stopped.
    class StopWhen {
      public:
        explicit StopWhen(std::function<bool()> stop);
        ~StopWhen();
        StopWhen(const StopWhen&) = delete;
        StopWhen& operator=(const StopWhen&) = delete;

      private:
        std::function<bool()> previous_;
    };
    // Whether the stop of this thread's StopWhen holds.
    static bool stopAsked();
};

}  // namespace vantry::sync
