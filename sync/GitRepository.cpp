/*
 * Keeps a bare git repository as a local cache and works on it mainly by running git as a child
 * process, parsing what git prints into tree entries, blobs, commit ids or a SyncError. A round
 * goes from listRemote and fetch, which leaves the remote's commit in refs/vantry/remote, through
 * the tree and blob readers to commit, which writes refs/vantry/outgoing, and push. The object's
 * one piece of state is the folder, which command() puts in front of git's arguments; what lasts
 * between calls lives in that folder. open must have succeeded before the methods that work in the
 * repository, while listRemote and blobId do without it.
 */
#include "sync/GitRepository.h"

#include <QCryptographicHash>
#include <algorithm>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "library/FileOps.h"
#include "sync/GitProcess.h"
#include "sync/SyncError.h"

namespace vantry::sync {

namespace fs = std::filesystem;

namespace {

// git's own words about a failure: its error output without hints, on one or a few lines.
std::string gitSays(const GitOutput& output) {
    // Lines are joined with single spaces, so an error of several lines reads as one sentence in a
    // message. The result is never empty: when only hints or blank lines came, the exit status
    // stands in.
    std::string said;
    size_t at = 0;
    const std::string& err = output.err;
    while (at < err.size()) {
        size_t end = err.find('\n', at);
        if (end == std::string::npos)
            end = err.size();
        std::string line = err.substr(at, end - at);
        // For a last line without a line break this puts at one past the size, which ends the
        // loop.
        at = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line.rfind("hint:", 0) == 0)
            continue;
        if (!said.empty())
            said += " ";
        said += line;
    }
    if (said.empty())
        said = "git ended with status " + std::to_string(output.status);
    if (said.size() > 1500)
        said = said.substr(0, 1500) + "...";
    return said;
}

// Every failure of git comes before the library is written.
[[noreturn]] void fail(SyncError::Kind kind, const std::string& what, const GitOutput& output) {
    std::string said = gitSays(output);
    // The closing full stop keeps git's words apart from the sentence added after them.
    if (!said.empty() && said.back() != '.')
        said += '.';
    throw SyncError(kind, what + ": " + said + " Nothing was changed.");
}

// A path as fast-import reads it: in C-style quotes, so any byte is taken literally.
std::string quotedPath(const std::string& path) {
    // For example, the path a"b becomes "a\"b" in its quotes, and a line break inside a name
    // becomes \012. Without this a line break would end the fast-import command in the middle of
    // the path.
    std::string out = "\"";
    // Taken as unsigned, bytes from 0x80 up (UTF-8 names) are not mistaken for control characters
    // and pass unchanged.
    for (unsigned char c : path) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7F) {
            // A backslash, three octal digits and the closing NUL fill the five bytes exactly.
            char octal[5];
            std::snprintf(octal, sizeof octal, "\\%03o", c);
            out += octal;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    return text;
}

// Takes a full SHA-1 id in lowercase hex, as git prints it; an abbreviated id, uppercase digits or
// a 64-digit SHA-256 id are turned down.
bool isCommitId(const std::string& text) {
    if (text.size() != 40)
        return false;
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    return true;
}

// The folder of a repository on this machine (a path or a file:// address), else empty.
std::string localFolderOf(const std::string& url) {
    if (url.rfind("file://", 0) == 0)
        return url.substr(7);
    if (url.find("://") != std::string::npos)
        return {};
    // So host:repo and host:/srv/a are ssh addresses, while ./a:b is a path, since its slash comes
    // first.
    const size_t colon = url.find(':'), slash = url.find('/');
    // git's rule: a colon before the first slash makes host:path an ssh address.
    if (colon != std::string::npos && (slash == std::string::npos || colon < slash))
        return {};
    return url;
}

// The branch an empty repository on this machine will take first, as its HEAD names it ("git
// init --bare" makes master or what init.defaultBranch says): ls-remote does not tell it. Read
// as a file, so nothing of that repository's configuration runs.
std::optional<std::string> unbornBranchOf(const std::string& url) {
    const std::string folder = localFolderOf(url);
    if (folder.empty())
        return std::nullopt;
    // A bare repository has HEAD at its top, one with a working tree has it under .git. The first
    // file that can be read decides: if it holds a commit id instead of a branch, the answer is
    // none and the second is not tried.
    for (const char* head : {"/HEAD", "/.git/HEAD"}) {
        std::string text;
        try {
            text = readInputFile(folder + head, 4096, "the repository's HEAD");
        } catch (const std::exception&) {
            continue;
        }
        const std::string prefix = "ref: refs/heads/";
        if (text.rfind(prefix, 0) != 0)
            return std::nullopt;
        std::string name = trimmed(text.substr(prefix.size()));
        // The name may end up in the refspecs of fetch and push, where a colon or an asterisk
        // would change the meaning, so a name with characters git forbids in a branch counts as
        // none.
        const bool plain = !name.empty() && name[0] != '-' &&
                           name.find("..") == std::string::npos &&
                           std::all_of(name.begin(), name.end(), [](unsigned char c) {
                               // The range test has to come before strchr, which also finds the
                               // NUL that ends its string.
                               return c > 0x20 && c < 0x7F && !std::strchr("~^:?*[\\", c);
                           });
        return plain ? std::optional(name) : std::nullopt;
    }
    return std::nullopt;
}

}  // namespace

std::string repositoryAddress(const std::string& url) {
    const std::string folder = localFolderOf(url);
    if (folder.empty() || url.rfind("file://", 0) == 0)
        return url;
    // A path is kept whole, so the next synchronisation finds it from any folder.
    std::error_code ec;
    // Both steps work on the text of the path, so the folder need not exist: from /home/u,
    // ../x/./repo/ becomes /home/x/repo/, and the loop below takes off the last slash but leaves a
    // bare "/" alone.
    const fs::path whole = fs::absolute(fs::path(folder), ec).lexically_normal();
    if (ec)
        return url;
    std::string text = whole.string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

void checkRepositoryAddress(const std::string& url) {
    if (url.empty())
        throw SyncError(SyncError::Kind::BadAddress, "The repository's address is empty.");
    if (url[0] == '-') {
        throw SyncError(SyncError::Kind::BadAddress,
                        "The repository's address " + url +
                            " starts with \"-\"; give it as a path (./" + url + ") or a URL.");
    }
    if (url.find_first_of("\r\n") != std::string::npos || url.find('\0') != std::string::npos) {
        throw SyncError(SyncError::Kind::BadAddress,
                        "The repository's address holds a line break; give it on one line.");
    }
    const size_t scheme = url.find("://");
    if (scheme != std::string::npos) {
        const size_t hostStart = scheme + 3;
        const size_t hostEnd = url.find('/', hostStart);
        const std::string authority = url.substr(
            hostStart, hostEnd == std::string::npos ? std::string::npos : hostEnd - hostStart);
        const size_t at = authority.rfind('@');
        if (at != std::string::npos && authority.substr(0, at).find(':') != std::string::npos) {
            // The address is left out of this message, unlike the others, because it would show
            // the password.
            throw SyncError(SyncError::Kind::BadAddress,
                            "The repository's address holds a password. Vantry never keeps or "
                            "shows a password: give the address without it, and let git ask for "
                            "it or keep it in its credential helper (see \"git help "
                            "credential\").");
        }
    }
}

// Builds the arguments in the order git needs: its general options first, then the subcommand with
// its own. With here false no repository is named, so the command works before open has made one.
// Literal pathspecs let a folder called "*" mean just itself in listFolders.
std::vector<std::string> GitRepository::command(std::initializer_list<std::string> args,
                                                bool here) const {
    // No hooks of any configuration run for this private repository, no transport that runs a
    // command, and git's housekeeping never runs on after the command has ended.
    std::vector<std::string> all{"--literal-pathspecs",      "-c", "core.hooksPath=/dev/null", "-c",
                                 "protocol.ext.allow=never", "-c", "gc.autoDetach=false"};
    if (here)
        all.insert(all.begin(), "--git-dir=" + folder_);
    all.insert(all.end(), args.begin(), args.end());
    return all;
}

bool GitRepository::open() {
    if (pathExists(folder_)) {
        // The mark set when the copy was made is what tells it from a user's own repository that
        // happens to have the same name; without it, fetches and commits could land in that one.
        const GitOutput marked = GitProcess::run(command({"config", "--get", "vantry.cache"}));
        if (marked.status != 0 || trimmed(marked.out) != "true") {
            throw SyncError(SyncError::Kind::Library,
                            "The folder " + folder_ +
                                " beside the library is not the copy of the repository that "
                                "Vantry keeps there. Move it elsewhere and synchronise again.");
        }
        return false;
    }
    // The copy is built and configured under another name and renamed at the end, so a folder at
    // folder_ already carries its mark. A run cut off halfway leaves the unfinished one under the
    // temporary name, where it does not block the next open.
    const std::string building = temporaryNameBeside(folder_);
    const GitOutput made = GitProcess::run({"init", "--quiet", "--bare", building});
    if (made.status != 0)
        fail(SyncError::Kind::Library, "Cannot make the repository copy " + folder_, made);
    // This object names the temporary folder, so command() sends the settings there and not to
    // folder_.
    GitRepository fresh(building);
    // The two fsckObjects settings switch on the object checks whose failure fetch recognises.
    // With reflogs off, moving the refs leaves no log entries that would keep old commits alive.
    for (const auto& [key, value] : {std::pair<std::string, std::string>{"vantry.cache", "true"},
                                     {"transfer.fsckObjects", "true"},
                                     {"fetch.fsckObjects", "true"},
                                     {"core.logAllRefUpdates", "false"}}) {
        const GitOutput set = GitProcess::run(fresh.command({"config", key, value}));
        if (set.status != 0) {
            std::error_code ec;
            fs::remove_all(building, ec);
            fail(SyncError::Kind::Library, "Cannot make the repository copy " + folder_, set);
        }
    }
    try {
        renameNoReplace(building, folder_);
    } catch (...) {
        std::error_code ec;
        fs::remove_all(building, ec);
        // Another synchronisation made it meanwhile: use that one.
        if (!pathExists(folder_))
            throw;
        return false;
    }
    return true;
}

// git takes a lock by creating the .lock file and gives up when it exists, so one left behind
// would make later commands fail. Errors are ignored here, as a lock that is not there is the
// usual case.
void GitRepository::removeStaleLocks() const {
    std::error_code ec;
    for (const char* name : {"packed-refs.lock", "HEAD.lock", "config.lock", "shallow.lock"})
        fs::remove(fs::path(folder_) / name, ec);
    const fs::path refs = fs::path(folder_) / "refs";
    // Paths are gathered first and removed afterwards, because removing files while the iterator
    // walks their folders may upset the walk. The walk goes into subfolders since locks of refs
    // lie beside them, such as refs/vantry/remote.lock.
    std::vector<fs::path> stale;
    for (auto it = fs::recursive_directory_iterator(refs, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (it->path().extension() == ".lock")
            stale.push_back(it->path());
    }
    for (const fs::path& path : stale) fs::remove(path, ec);
}

GitRepository::RemoteRefs GitRepository::listRemote(
    const std::string& url, const std::optional<std::string>& branch) const {
    std::vector<std::string> args = command({"ls-remote", "--symref", "--", url}, false);
    // When a branch is named, git lists just the refs that match it, so any and headBranch then
    // speak of that answer alone. A branch the remote lacks gives empty output with status 0, not
    // a failure.
    if (branch)
        args.push_back("refs/heads/" + *branch);
    else
        args.push_back("HEAD"), args.push_back("refs/heads/*");
    const GitOutput listed = GitProcess::run(args);
    if (listed.status != 0)
        fail(SyncError::Kind::Unreachable, "Cannot reach the repository " + url, listed);
    RemoteRefs refs;
    size_t at = 0;
    const std::string& out = listed.out;
    while (at < out.size()) {
        size_t end = out.find('\n', at);
        if (end == std::string::npos)
            end = out.size();
        const std::string line = out.substr(at, end - at);
        at = end + 1;
        const size_t tab = line.find('\t');
        if (tab == std::string::npos)
            continue;
        const std::string left = line.substr(0, tab), name = line.substr(tab + 1);
        // With --symref the line "ref: refs/heads/main<tab>HEAD" comes before HEAD's own id line.
        // Its prefix is 16 characters long, which leaves "main". The line is skipped before any is
        // set, as it names a branch and is not itself a ref with a commit.
        if (left.rfind("ref: refs/heads/", 0) == 0 && name == "HEAD") {
            refs.headBranch = left.substr(16);
            continue;
        }
        refs.any = true;
        if (name.rfind("refs/heads/", 0) == 0 && isCommitId(left))
            refs.branches[name.substr(11)] = left;
    }
    // An answer with no refs and no HEAD says nothing about the first branch, so HEAD is read from
    // the disk; for a remote address this stays empty.
    if (!refs.any && !refs.headBranch)
        refs.headBranch = unbornBranchOf(url);
    return refs;
}

void GitRepository::fetch(const std::string& url, const std::string& branch) const {
    // The plus sign lets refs/vantry/remote follow a remote whose history was rewritten. The same
    // ref is used for whichever branch is fetched, so each fetch replaces what the one before left
    // there.
    const GitOutput fetched = GitProcess::run(command(
        {"fetch", "--quiet", "--no-tags", "--no-write-fetch-head", "--no-recurse-submodules",
         "--no-auto-maintenance", "--", url, "+refs/heads/" + branch + ":refs/vantry/remote"}));
    if (fetched.status == 0)
        return;
    // git checks every object it fetches: a tree with a name such as ".." or ".git", or a
    // malformed object, stops the fetch.
    if (fetched.err.find("fsck") != std::string::npos) {
        throw SyncError(SyncError::Kind::BadRepository,
                        "The repository " + url +
                            " holds something git refuses as unsafe, so nothing was fetched and "
                            "nothing was changed. git says: " +
                            gitSays(fetched));
    }
    fail(SyncError::Kind::Unreachable, "Cannot fetch from the repository " + url, fetched);
}

bool GitRepository::hasCommit(const std::string& id) const {
    // The suffix asks for a commit, so the id of a blob or a tree gives false even when the object
    // is here. Any other failure of git reads as false too.
    return GitProcess::run(command({"cat-file", "-e", id + "^{commit}"})).status == 0;
}

bool GitRepository::isAncestor(const std::string& ancestor, const std::string& descendant) const {
    // git answers 0 for yes, 1 for no and another status for an error such as an unknown commit,
    // so the last two are both false here. A commit counts as its own ancestor.
    return GitProcess::run(command({"merge-base", "--is-ancestor", ancestor, descendant})).status ==
           0;
}

namespace {

// Entries of ls-tree -z: "<mode> <type> <id><tab><path>" each ended by a NUL.
class TreeReader {
  public:
    // Holds a reference, so copies made when this goes into a std::function still fill the
    // caller's vector, which must outlive the run.
    explicit TreeReader(std::vector<TreeEntry>& entries) : entries_(entries) {}
    bool operator()(std::string_view bytes) {
        // A piece of output can end anywhere, even inside an id. The unfinished tail stays in
        // pending_ until the next piece completes it.
        pending_.append(bytes);
        size_t at = 0;
        while (true) {
            const size_t end = pending_.find('\0', at);
            if (end == std::string::npos)
                break;
            const std::string_view line(pending_.data() + at, end - at);
            at = end + 1;
            const size_t tab = line.find('\t');
            const size_t space1 = line.find(' ');
            const size_t space2 = line.find(' ', space1 + 1);
            // In "100644 blob abc<tab>a b" the spaces are at 6 and 11 and the tab at 15, giving
            // the mode, type, id "abc" and path "a b". A second space past the tab would belong to
            // the path. With no space at all, the search for the second wraps to the start and
            // fails as well, so this one test covers both.
            if (tab == std::string::npos || space2 == std::string::npos || space2 > tab)
                continue;
            entries_.push_back({std::string(line.substr(0, space1)),
                                std::string(line.substr(space1 + 1, space2 - space1 - 1)),
                                std::string(line.substr(space2 + 1, tab - space2 - 1)),
                                std::string(line.substr(tab + 1))});
        }
        // Done once after the loop, since line points into pending_ and erasing entry by entry
        // would move the rest each time.
        pending_.erase(0, at);
        return true;
    }

  private:
    std::vector<TreeEntry>& entries_;
    std::string pending_;
};

}  // namespace

std::vector<TreeEntry> GitRepository::listTree(const std::string& commit) const {
    std::vector<TreeEntry> entries;
    // The producer ends at once, so git gets an empty standard input. The entries arrive while git
    // is still running and are returned only if it ends with status 0.
    const GitOutput listed = GitProcess::stream(
        command({"ls-tree", "-r", "-z", "--full-tree", commit}), [](std::string&) { return false; },
        TreeReader(entries));
    if (listed.status != 0)
        fail(SyncError::Kind::Git, "Cannot read the files of commit " + commit, listed);
    return entries;
}

std::vector<TreeEntry> GitRepository::listFolders(const std::string& commit,
                                                  const std::vector<std::string>& folders) const {
    std::vector<TreeEntry> entries;
    std::vector<std::string> args = command({"ls-tree", "-z", "--full-tree", commit, "--"});
    // The slash at the end makes git list what is inside the folder; without it the answer would
    // be the entry of the folder itself. A folder the commit lacks adds no entries.
    for (const std::string& folder : folders) args.push_back(folder + "/");
    const GitOutput listed = GitProcess::stream(
        args, [](std::string&) { return false; }, TreeReader(entries));
    if (listed.status != 0)
        fail(SyncError::Kind::Git, "Cannot read the folders of commit " + commit, listed);
    return entries;
}

std::vector<GitRepository::Change> GitRepository::changes(const std::string& from,
                                                          const std::string& to) const {
    // ":<old mode> <new mode> <old id> <new id> <status>" NUL "<path>" NUL, for each file.
    std::vector<Change> changes;
    std::string pending;
    // The two fields of a change may come in different pieces, so the half-read change is kept
    // here between calls: empty means a header is due, set means its path is.
    std::optional<Change> waiting;
    const auto take = [&](std::string_view bytes) {
        pending.append(bytes);
        size_t at = 0;
        while (true) {
            const size_t end = pending.find('\0', at);
            if (end == std::string::npos)
                break;
            const std::string field = pending.substr(at, end - at);
            at = end + 1;
            if (!waiting) {
                if (field.size() < 2 || field[0] != ':')
                    continue;
                // Fields: old mode, new mode, old id, new id, status.
                std::vector<std::string> parts;
                // Starts after the colon, so ":100644 100755 a1 b2 M" splits into five parts with
                // the status last.
                size_t from = 1;
                while (from <= field.size()) {
                    const size_t space = field.find(' ', from);
                    parts.push_back(field.substr(
                        from, space == std::string::npos ? std::string::npos : space - from));
                    if (space == std::string::npos)
                        break;
                    from = space + 1;
                }
                if (parts.size() != 5 || parts[4].empty())
                    continue;
                Change change;
                change.status = parts[4][0];
                // A deleted file has only zeros on its new side, so its mode and id are taken from
                // the old one.
                const bool gone = change.status == 'D';
                change.entry.mode = gone ? parts[0] : parts[1];
                change.entry.id = gone ? parts[2] : parts[3];
                change.entry.type = change.entry.mode == "160000" ? "commit" : "blob";
                waiting = std::move(change);
            } else {
                waiting->entry.path = field;
                changes.push_back(std::move(*waiting));
                // Moving the value out leaves the optional set, so without the reset the next
                // header would be taken for a path.
                waiting.reset();
            }
        }
        pending.erase(0, at);
        return true;
    };
    // Without rename detection a moved file comes as a D and an A, so each header is followed by
    // exactly one path, which the reading above relies on. With -r the changes are those of files,
    // not of the folders around them.
    const GitOutput listed = GitProcess::stream(
        command({"diff-tree", "-r", "-z", "--no-renames", "--no-commit-id", from, to}),
        [](std::string&) { return false; }, take);
    if (listed.status != 0)
        fail(SyncError::Kind::Git, "Cannot compare commits " + from + " and " + to, listed);
    return changes;
}

void GitRepository::readBlobs(
    const std::vector<std::string>& ids, size_t maxBytes,
    const std::function<void(size_t, std::string&&)>& take,
    const std::function<void(size_t, unsigned long long)>& tooLarge) const {
    // One git answers all the ids in the order they are asked, and index counts the answers, so an
    // id given twice is handed over twice under its two indexes.
    if (ids.empty())
        return;
    size_t asked = 0;
    const auto produce = [&](std::string& piece) {
        if (asked == ids.size())
            return false;
        // A few thousand at a time, so the request never waits long on the answers.
        for (size_t n = 0; n < 4096 && asked < ids.size(); ++n) piece += ids[asked++] + "\n";
        return true;
    };
    // These keep the place in the answers between calls, because a piece may end in a header or in
    // a blob.
    size_t index = 0;
    std::string header, content;
    unsigned long long size = 0;
    bool inContent = false;
    bool stoppedEarly = false;
    std::string missing;
    const auto consume = [&](std::string_view bytes) {
        while (!bytes.empty()) {
            if (!inContent) {
                const size_t end = bytes.find('\n');
                header.append(bytes.substr(0, end));
                if (end == std::string_view::npos)
                    return true;
                bytes.remove_prefix(end + 1);
                // "<id> blob <size>" or "<id> missing"
                const size_t last = header.rfind(' ');
                if (header.size() > 8 && header.compare(header.size() - 8, 8, " missing") == 0) {
                    missing = header.substr(0, header.find(' '));
                    return false;
                }
                size = std::stoull(header.substr(last + 1));
                header.clear();
                // Checked before any memory is reserved, so the size alone of a huge blob costs
                // nothing. A blob of exactly maxBytes is still read.
                if (size > maxBytes) {
                    tooLarge(index, size);
                    stoppedEarly = true;
                    return false;
                }
                content.clear();
                content.reserve(static_cast<size_t>(size));
                inContent = true;
            }
            // The line break after the blob is counted in: for a size of 3, a piece ending after
            // "ab" leaves 4 - 2 = 2 bytes wanted, "c" and the break. An empty blob wants 1 byte
            // and so is finished by the same path.
            const size_t wanted = static_cast<size_t>(size) + 1 - content.size();
            const size_t n = std::min(wanted, bytes.size());
            content.append(bytes.substr(0, n));
            bytes.remove_prefix(n);
            if (content.size() == size + 1) {
                content.pop_back();  // the line break after each object
                take(index++, std::move(content));
                content = std::string();
                inContent = false;
            }
        }
        return true;
    };
    const GitOutput read = GitProcess::stream(command({"cat-file", "--batch"}), produce, consume);
    // A consumer that returned false had git killed, so its status means nothing then; the two
    // reasons for stopping are looked at before it. Blobs ahead of the one that stopped the
    // reading have already been given to take.
    if (stoppedEarly)
        return;
    if (!missing.empty())
        throw SyncError(SyncError::Kind::Missing,
                        "The repository copy " + folder_ + " lacks " + missing + ".");
    // The count also catches answers that end too soon while git reports success.
    if (read.status != 0 || index != ids.size())
        fail(SyncError::Kind::Git, "Cannot read the repository's files", read);
}

std::string GitRepository::committerLine() const {
    const GitOutput ident = GitProcess::run(command({"var", "GIT_COMMITTER_IDENT"}));
    // git gives "name <mail> seconds zone", the form fast-import expects after "committer", so it
    // is used as it is.
    if (ident.status == 0 && !trimmed(ident.out).empty())
        return trimmed(ident.out);
    // git knows no name for the user (no user.name and user.email): the commit says it comes
    // from Vantry on this machine.
    char host[256] = "localhost";
    ::gethostname(host, sizeof host - 1);
    std::string name = host;
    for (char& c : name) {
        // These characters mark off the address and the line in fast-import's input, so a host a<b
        // is written a_b.
        if (c == '<' || c == '>' || c == '\n')
            c = '_';
    }
    return "Vantry <vantry@" + name + "> " + std::to_string(std::time(nullptr)) + " +0000";
}

std::string GitRepository::commit(const std::optional<std::string>& parent,
                                  const std::string& message,
                                  const std::function<bool(FileEdit&)>& next) const {
    const std::string ref = "refs/vantry/outgoing";
    // The reset clears the ref for this run, so the parent comes from the "from" line alone;
    // without one the commit has no parent and starts from an empty tree. The message is announced
    // by its length in bytes, so it may hold line breaks or text that looks like a command.
    std::string head = "reset " + ref + "\n\ncommit " + ref + "\nmark :1\ncommitter " +
                       committerLine() + "\ndata " + std::to_string(message.size()) + "\n" +
                       message + "\n";
    if (parent)
        head += "from " + *parent + "\n";
    bool started = false, ended = false;
    FileEdit edit;
    // Called again and again by the stream: first it gives the commit's head, then one edit a
    // call, then the closing commands, and at last false. Just one file's content is thus built
    // into a piece at a time.
    const auto produce = [&](std::string& piece) {
        if (!started) {
            piece = std::move(head);
            started = true;
            return true;
        }
        if (ended)
            return false;
        // The same edit is reused, so without this a removal that sets just the path would carry
        // the content of the file before it.
        edit.content.reset();
        if (!next(edit)) {
            // The commit's id comes back on standard output.
            piece = "\nget-mark :1\ndone\n";
            ended = true;
            return true;
        }
        if (!edit.content) {
            piece = "D " + quotedPath(edit.path) + "\n";
        } else {
            // A file a with the content "hi" becomes M 100644 inline "a", then data 2, then hi.
            // The byte count lets the content hold anything, and the fixed mode makes each written
            // file a plain one, whatever its mode was in the parent.
            piece = "M 100644 inline " + quotedPath(edit.path) + "\ndata " +
                    std::to_string(edit.content->size()) + "\n";
            piece += *edit.content;
            piece += "\n";
        }
        return true;
    };
    std::string said;
    const GitOutput written =
        GitProcess::stream(command({"fast-import", "--quiet", "--force", "--done"}), produce,
                           [&](std::string_view bytes) {
                               said.append(bytes);
                               return true;
                           });
    if (written.status != 0)
        fail(SyncError::Kind::Git, "Cannot write the commit in " + folder_, written);
    said = trimmed(said);
    // The id is the only proof of what was written, so output that is not one whole id is an error
    // even after status 0.
    if (!isCommitId(said))
        throw SyncError(SyncError::Kind::Git,
                        "Cannot find the commit just written in " + folder_ + ".");
    return said;
}

GitRepository::PushResult GitRepository::push(const std::string& url, const std::string& commit,
                                              const std::string& branch) const {
    // There is no plus sign before the commit, so the remote's branch moves only forward. The full
    // ref name lets a push make a branch that is not there yet.
    const GitOutput pushed =
        GitProcess::run(command({"push", "--porcelain", "--no-verify", "--quiet", "--", url,
                                 commit + ":refs/heads/" + branch}));
    if (pushed.status == 0)
        return PushResult::Pushed;
    // The porcelain line of the ref: "!<tab>from:to<tab>[rejected] (fetch first)".
    const std::string& out = pushed.out;
    // Both reasons mean the remote's branch has commits this one does not build on: "fetch first"
    // when they are not in the copy, "non-fast-forward" when they are. This is returned, not
    // thrown, so the caller can tell it from a failure.
    if (out.find("\t[rejected]") != std::string::npos &&
        (out.find("(fetch first)") != std::string::npos ||
         out.find("(non-fast-forward)") != std::string::npos)) {
        return PushResult::RemoteMoved;
    }
    if (out.find("[remote rejected]") != std::string::npos) {
        const size_t at = out.find("[remote rejected]");
        // Keeps the text from the bracket to the end of its line. With no line break after it the
        // length comes out far too large, and substr stops at the end of the output.
        const std::string reason = trimmed(out.substr(at, out.find('\n', at) - at));
        throw SyncError(SyncError::Kind::RemoteRefused,
                        "The repository " + url + " refused the changes: " + reason +
                            (pushed.err.empty() ? std::string() : " (" + gitSays(pushed) + ")"));
    }
    fail(SyncError::Kind::Unreachable, "Cannot send the changes to the repository " + url, pushed);
}

void GitRepository::tidy() const {
    // git's own measure, without starting git: more packs than gc.autoPackLimit's 50, or an
    // estimate of the loose objects (those of one of the 256 folders) above gc.auto's 6700.
    std::error_code ec;
    // Ids spread evenly over the 256 folders, so one is enough for the estimate: 26 files give
    // 6656 and do nothing, 27 give 6912 and start git. A folder that is missing is counted as
    // empty.
    size_t packs = 0, loose = 0;
    for (const auto& entry : fs::directory_iterator(fs::path(folder_) / "objects" / "pack", ec))
        packs += entry.path().extension() == ".pack";
    for (const auto& entry : fs::directory_iterator(fs::path(folder_) / "objects" / "17", ec))
        loose += entry.is_regular_file(ec);
    if (packs > 50 || loose * 256 > 6700)
        GitProcess::run(command({"gc", "--auto", "--quiet"}));
}

std::string GitRepository::blobId(std::string_view content) {
    QCryptographicHash hash(QCryptographicHash::Sha1);
    // The NUL is added as a string of length one because a "\0" literal would count as empty. For
    // "hello" the hash runs over "blob 5", the NUL and the five bytes.
    const std::string header = "blob " + std::to_string(content.size()) + std::string(1, '\0');
    hash.addData(QByteArrayView(header.data(), static_cast<qsizetype>(header.size())));
    hash.addData(QByteArrayView(content.data(), static_cast<qsizetype>(content.size())));
    // The hex digits are lowercase like git's own, so the result can be compared directly with the
    // id of a TreeEntry, without starting git.
    return hash.result().toHex().toStdString();
}

}  // namespace vantry::sync
