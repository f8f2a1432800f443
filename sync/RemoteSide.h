#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "GitRepository.h"
#include "SyncModel.h"
#include "SyncState.h"

namespace vantry::sync {

// What a repository may hold before it is refused: no file larger than a routine a library
// can reasonably keep, not more read in all than memory can hold, and not more files than a
// library of millions of routines has.
struct RepositoryLimits {
    size_t maxFileBytes = size_t(256) << 20;
    unsigned long long maxReadBytes = 8ULL << 30;
    size_t maxFiles = 10'000'000;
};

// The repository's side of a synchronisation: the categories and routines of one commit of the
// remote's branch, read through git's objects (never checked out) with the guards of an import:
// no symbolic link or submodule, no name that could leave its folder, no two names that are one
// file where letter case is ignored, sizes bounded. Any refusal is a SyncError that names the
// file. Only the files that differ from the last synchronisation are read. Internal to the
// synchronisation.
class RemoteSide {
  public:
    RemoteSide(const GitRepository& git, const SyncState& state, RepositoryLimits limits = {})
        : git_(git), state_(state), limits_(limits) {}

    // Reads the commit (none: the repository is empty).
    void read(const std::optional<std::string>& commit);

    bool empty() const { return entries_.empty(); }
    const std::vector<TreeEntry>& entries() const { return entries_; }

    std::vector<RemoteCategory> categories;
    std::vector<RemoteRoutine> routines;
    std::optional<long long> lastCategoryCounter;
    std::optional<long long> lastRoutineCounter;

    // The folders (top-level names) that have a category file.
    bool hasCategoryFile(const std::string& folder) const { return categoryFolders_.count(folder) != 0; }

    // Reads the files of these, which were taken as unchanged without being read.
    void load(const std::vector<RemoteRoutine*>& routines, const std::vector<RemoteCategory*>& categories);

  private:
    void check(const TreeEntry& entry) const;
    void checkCaseFolding() const;
    // Reads the files at these indexes of entries_; give receives each index and text.
    void readFiles(const std::vector<size_t>& indexes,
                   const std::function<void(size_t, std::string&&)>& give);

    const GitRepository& git_;
    const SyncState& state_;
    RepositoryLimits limits_;
    std::vector<TreeEntry> entries_;
    std::set<std::string> categoryFolders_;
    unsigned long long readBytes_ = 0;
};

}  // namespace vantry::sync
