#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sync/RemoteSide.h"

namespace vantry::sync {

// What a synchronisation did.
struct SyncReport {
    std::string repository;
    bool firstTime = false;  // the library had never been synchronised with this repository
    // Changes made to this library.
    size_t routinesAdded = 0, routinesChanged = 0, routinesDeleted = 0;
    size_t categoriesAdded = 0, categoriesChanged = 0, categoriesDeleted = 0;
    // Changes sent to the repository, as routines and categories.
    size_t routinesSent = 0, routinesRemovedThere = 0, categoriesSent = 0,
           categoriesRemovedThere = 0;
    std::optional<std::string> commitSent;  // the commit pushed, when there was anything to send
    std::string commit;                     // the commit both sides now have
    std::vector<std::string> conflicts;     // routines changed on both sides: both kept
    std::vector<std::string> notes;         // other choices the merge made
    std::vector<std::string> openNotices;   // what opening the library did beside it
    int rounds = 0;                         // merges done (more when the repository moved on)

    bool changedHere() const {
        return routinesAdded + routinesChanged + routinesDeleted + categoriesAdded +
                   categoriesChanged + categoriesDeleted !=
               0;
    }
};

struct SyncOptions {
    RepositoryLimits limits;
    // Merges tried when the repository moves on during the synchronisation.
    int maxRounds = 5;
    // The text that ends the name of a conflict's copy; empty: " (conflict DATE)", today.
    std::string conflictMark;
    // Asked now and then until the merge is sent: once it holds, the synchronisation ends
    // with SyncError of kind Stopped, having changed nothing (a window's Cancel).
    std::function<bool()> shouldStop;
};

// Synchronises the library at libraryPath with the git repository at repository (anything git
// can reach; none: the one it was last synchronised with). Everything is fetched and merged
// first; the merged library is then written in one transaction that stays open while the merge
// is sent, and is committed only once the repository has it, so a synchronisation stopped at
// any moment leaves the library as it was or fully synchronised, and the next one completes
// the exchange. Raises SyncError (or the library's Error) with a message saying why, having
// changed nothing in the library.
SyncReport synchronise(const std::string& libraryPath, const std::optional<std::string>& repository,
                       const SyncOptions& options = {});

// The copy of the repository kept beside a library: "<library>.git".
std::string repositoryCopyOf(const std::string& libraryPath);

namespace testing {
// Called after the merge has been sent and before the library's transaction is committed; for
// tests that stop a synchronisation there. The program never sets it.
void setAfterSend(std::function<void()> hook);
// Called just before the merge is sent; for tests that move the repository on meanwhile.
void setBeforeSend(std::function<void()> hook);
}  // namespace testing

}  // namespace vantry::sync
