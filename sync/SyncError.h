#pragma once

#include <stdexcept>
#include <string>

namespace vantry::sync {

// A synchronisation that could not be done, with the reason in plain words; raised before the
// library is changed, so nothing was.
class SyncError : public std::runtime_error {
  public:
    enum class Kind {
        NoGit,          // the git program cannot be run
        BadAddress,     // the repository's address is refused before git sees it
        Unreachable,    // git could not reach the repository
        Foreign,        // the repository is not this library's
        BadRepository,  // a file or folder of the repository is refused
        RemoteRefused,  // the repository refused the push (not because it moved on)
        Busy,           // another synchronisation of the library is running
        Library,        // the library cannot be read or written
        Stopped,        // the user stopped it
        Missing,        // an object git was asked for is not there
        Git,            // any other failure of git
    };

    SyncError(Kind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
    Kind kind() const { return kind_; }

  private:
    Kind kind_;
};

}  // namespace vantry::sync
