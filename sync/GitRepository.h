#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantry::sync {

// A file of a commit's tree, as git lists it.
struct TreeEntry {
    std::string mode;  // "100644", "100755", "120000" (a symbolic link), "160000" (a submodule)
    std::string type;  // "blob", "commit"
    std::string id;
    std::string path;
};

// A change to a tree: a file written with its content, or removed.
struct FileEdit {
    std::string path;
    std::optional<std::string> content;  // none: the file is removed
};

// The repository that the synchronisation keeps beside a library, a bare git repository
// "<library>.git" holding what was fetched from the remote repository and what is sent to it.
// It has no working tree: files are read from and written to git's objects, never checked out,
// so no name in a repository ever becomes a path on this machine. It is only a cache: removed,
// the next synchronisation makes it again and fetches what it needs.
class GitRepository {
  public:
    explicit GitRepository(std::string folder) : folder_(std::move(folder)) {}
    const std::string& folder() const { return folder_; }

    // Makes the repository when it is missing (returning true); refuses a folder of that name
    // that is not one.
    bool open();
    // Removes the lock files a git killed with an earlier synchronisation left behind; only
    // while this synchronisation holds the copy, when no other git works in it.
    void removeStaleLocks() const;

    // What the remote has: the branch its HEAD names (when it says), and the commit of each
    // branch asked for (every branch when none is named). Needs no repository here.
    struct RemoteRefs {
        std::optional<std::string> headBranch;
        std::map<std::string, std::string> branches;  // short name to commit
        bool any = false;                             // it has any ref at all
    };
    RemoteRefs listRemote(const std::string& url, const std::optional<std::string>& branch) const;
    // Fetches the branch into refs/vantry/remote.
    void fetch(const std::string& url, const std::string& branch) const;
    bool hasCommit(const std::string& id) const;
    bool isAncestor(const std::string& ancestor, const std::string& descendant) const;

    // Every file of the commit's tree (not the folders), in git's order.
    std::vector<TreeEntry> listTree(const std::string& commit) const;
    // What the commit has directly in these folders (files, and folders as type "tree"); at
    // its top when none is given.
    std::vector<TreeEntry> listFolders(const std::string& commit,
                                       const std::vector<std::string>& folders = {}) const;

    // A file that differs between two commits: A added, M modified, T its kind changed, D
    // deleted; mode and id are the file's in the second commit (for D, in the first).
    struct Change {
        char status = 0;
        TreeEntry entry;
    };
    std::vector<Change> changes(const std::string& from, const std::string& to) const;

    // Reads the blobs, handing each to take with its index in ids. A blob larger than
    // maxBytes is not read: tooLarge is called with its index and size, and the reading ends.
    void readBlobs(
        const std::vector<std::string>& ids, size_t maxBytes,
        const std::function<void(size_t index, std::string&& content)>& take,
        const std::function<void(size_t index, unsigned long long size)>& tooLarge) const;

    // Writes a commit of the parent's tree (an empty tree without one) with the edits, which
    // next fills one at a time until it returns false. Returns the commit's id.
    std::string commit(const std::optional<std::string>& parent, const std::string& message,
                       const std::function<bool(FileEdit& edit)>& next) const;

    enum class PushResult { Pushed, RemoteMoved };
    // Sends the commit to the remote's branch, only as a fast-forward.
    PushResult push(const std::string& url, const std::string& commit,
                    const std::string& branch) const;

    // Lets git pack its objects when it thinks it is time.
    void tidy() const;

    // The file's id as git names it (SHA-1 of "blob SIZE\0" and the content).
    static std::string blobId(std::string_view content);

  private:
    std::vector<std::string> command(std::initializer_list<std::string> args,
                                     bool here = true) const;
    std::string committerLine() const;

    std::string folder_;
};

// Refuses an address git must not be given: one that holds a password (Vantry never keeps or
// shows one; git's credential helper keeps it), one that starts with "-" (an option), or one
// with a line break.
void checkRepositoryAddress(const std::string& url);

// The address to keep for the repository: a path on this machine made whole (relative to the
// current folder), any other address as given.
std::string repositoryAddress(const std::string& url);

}  // namespace vantry::sync
