#pragma once

#include <cstddef>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "sync/GitRepository.h"
#include "sync/SyncModel.h"
#include "sync/SyncState.h"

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
// file. Internal to the synchronisation.
//
// Given the commit of the last synchronisation, which the state describes, only the files that
// changed since are read: every other routine is as the state has it, and is made from the
// state only when the merge asks for it, so a large library that changed little costs little.
// Without it (a first synchronisation), every file is listed, and those that differ from the
// state are read.
class RemoteSide {
  public:
    RemoteSide(const GitRepository& git, const SyncState& state, RepositoryLimits limits = {})
        : git_(git), state_(state), limits_(limits) {}

    // Reads the commit (none: the repository is empty), since the commit of the last
    // synchronisation when given.
    void read(const std::optional<std::string>& commit, const std::optional<std::string>& since);

    bool empty() const { return empty_; }
    // Whether the repository was compared with the last synchronisation's commit: then only the
    // routines that changed are in routines.
    bool sinceLast() const { return sinceLast_; }

    std::vector<RemoteCategory> categories;  // all of them
    std::deque<RemoteRoutine> routines;      // those read (all, without sinceLast), then those made
    std::optional<long long> lastCategoryCounter;
    std::optional<long long> lastRoutineCounter;

    // Whether the routine of this id changed in the repository since the last synchronisation
    // (it is new, changed, moved or gone); always true without sinceLast.
    bool changed(const std::string& id) const;
    // The routine with this id in the repository: read, or made from its state item (synced,
    // which the last synchronisation left there); none when it is not there.
    RemoteRoutine* routine(const std::string& id, const SyncedItem* synced);
    bool hasCategoryFile(const std::string& folder) const {
        return categoryFolders_.count(folder) != 0;
    }

    // What the commit holds directly in each folder ("" for its top), by name.
    std::map<std::string, std::vector<std::string>> names(const std::set<std::string>& folders);

    // Reads the files of these, which were taken from the state without being read.
    void load(const std::vector<RemoteRoutine*>& routines,
              const std::vector<RemoteCategory*>& categories);

  private:
    void readAll(const std::string& commit);
    void readSince(const std::string& commit, const std::string& since);
    void readLibraryFile(const TreeEntry* library);
    void check(const TreeEntry& entry) const;
    void checkCaseFolding(const std::vector<TreeEntry>& entries) const;
    // Reads these files; give receives each one's index in files and its text.
    void readFiles(const std::vector<const TreeEntry*>& files,
                   const std::function<void(size_t, std::string&&)>& give);
    RemoteCategory categoryFrom(const TreeEntry& file, std::string&& text) const;
    RemoteRoutine routineFrom(const TreeEntry& file, std::string&& text,
                              const std::map<std::string, std::string>& folderCategory) const;
    void giveUniqueIds();

    const GitRepository& git_;
    const SyncState& state_;
    RepositoryLimits limits_;
    std::optional<std::string> commit_;
    bool empty_ = true;
    bool sinceLast_ = false;
    std::vector<TreeEntry> entries_;  // every file, when all were listed
    std::set<std::string> categoryFolders_;
    std::unordered_map<std::string, RemoteRoutine*> byId_;  // the routines read
    std::unordered_map<std::string, RemoteRoutine> made_;   // those made from the state
    std::unordered_set<std::string> gone_;  // ids of routines of the state no longer there
    std::unordered_set<std::string> deletedPaths_, addedPaths_;
    unsigned long long readBytes_ = 0;
};

}  // namespace vantry::sync
