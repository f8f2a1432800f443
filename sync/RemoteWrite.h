#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "sync/GitRepository.h"
#include "sync/Merge.h"

namespace vantry::sync {

class LocalSide;
class RemoteSide;

// Whether name is one that SafeNames gives for text: its safe stem, perhaps made unique with
// " (N)", then the extension. A file or folder keeps its name while this holds.
bool nameGivenFor(const std::string& name, const Value& text, const std::string& extension);

// What the repository gets from a merge that has been written to the library: which of its
// files are written or removed, under which names. A file is written only where the merge
// changed what it holds; the others keep their names, so a routine's file keeps its history.
// Internal to the synchronisation.
class RemoteWrite {
  public:
    // merged's counters must be those of the library after the merge was written to it.
    RemoteWrite(LocalSide& local, RemoteSide& remote, MergeResult& merged, const std::string& host);

    bool empty() const { return removed_.empty() && writes_.empty(); }
    // The next edit (removals first, then each written file, made as it is asked for); false
    // after the last.
    bool next(FileEdit& edit);
    std::string message() const;

    // Where each category (by index in merged.categories) and routine is kept, and git's id of
    // its file, once next() has given every edit.
    std::vector<std::string> categoryFolder, categoryBlob, routinePath, routineBlob;

    size_t routinesSent = 0, routinesRemoved = 0, categoriesSent = 0, categoriesRemoved = 0;

  private:
    struct Write {
        enum class Kind { Library, Category, Routine } kind;
        size_t index = 0;
    };
    void plan();

    LocalSide& local_;
    RemoteSide& remote_;
    MergeResult& merged_;
    std::string host_;
    std::vector<std::string> removed_;
    std::vector<Write> writes_;
    size_t nextRemoved_ = 0, nextWrite_ = 0;
    std::optional<long long> lastCategory_, lastRoutine_;
    std::vector<long long> categoryFileCounter_, routineFileCounter_;
    std::vector<std::string> messageLines_;
    size_t added_ = 0, changed_ = 0, moved_ = 0, deleted_ = 0;
};

}  // namespace vantry::sync
