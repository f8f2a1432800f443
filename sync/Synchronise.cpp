/*
 * Brings a library and a git repository to the same content by merging both against the state
 * saved at their last exchange. synchronise() rewords storage errors, synchroniseOrMake() takes
 * the existing library or builds a new one under a temporary name, and synchroniseExisting()
 * settles the address and runs a Synchronisation. Within that, rounds() repeats attempt() for as
 * long as the push finds that the repository has moved on. An attempt keeps a fixed order: list
 * and fetch, read both sides, merge, write the rows in an open transaction, push, commit. The lock
 * on the repository copy is taken in the first attempt and kept through the later ones.
 */
#include "sync/Synchronise.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <unistd.h>

#include <QUuid>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <set>
#include <thread>

#include "formats/Progress.h"
#include "library/AsciiCase.h"
#include "library/Database.h"
#include "library/Error.h"
#include "library/FileOps.h"
#include "library/InUseLock.h"
#include "library/LibraryWrite.h"
#include "library/SearchIndex.h"
#include "library/Statement.h"
#include "sync/ContentHash.h"
#include "sync/GitProcess.h"
#include "sync/LocalSide.h"
#include "sync/Merge.h"
#include "sync/RemoteWrite.h"
#include "sync/SyncError.h"

namespace vantry::sync {

namespace {

std::function<void()> g_afterSend;
std::function<void()> g_beforeSend;

std::string hostName() {
    // The array is zeroed and its last byte kept out of the length given to gethostname, so a name
    // cut short is still terminated.
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) != 0 || !host[0])
        return "an unnamed machine";
    return host;
}

std::string conflictMarkFor(const SyncOptions& options) {
    if (!options.conflictMark.empty())
        return options.conflictMark;
    const std::time_t now = std::time(nullptr);
    // The date is the local one; its ten characters and the terminator fit the sixteen bytes
    // below.
    std::tm local{};
    ::localtime_r(&now, &local);
    char date[16];
    std::strftime(date, sizeof date, "%Y-%m-%d", &local);
    return std::string(" (conflict ") + date + ")";
}

// One synchronisation of a library at a time: a lock on a file in its repository copy, which a
// killed holder releases.
class SyncLock {
  public:
    explicit SyncLock(const std::string& folder) {
        const std::string path = folder + "/vantry-sync.lock";
        // O_CLOEXEC keeps the descriptor out of the programs this process starts: one that
        // inherited it would go on holding the lock after this process had closed its own.
        fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd_ < 0)
            throwFileError("open", path, errno);
        // LOCK_NB makes a second synchronisation fail at once instead of waiting. The destructor
        // does not run when a constructor throws, so the descriptor is closed by hand.
        if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd_);
            fd_ = -1;
            throw SyncError(SyncError::Kind::Busy,
                            "Another synchronisation of this library is running; wait for it to "
                            "end, then synchronise again.");
        }
    }
    // Closing the descriptor gives up the lock; the file itself is not deleted.
    ~SyncLock() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    // A copy would close the same descriptor a second time, and the first of the two to go would
    // release the lock.
    SyncLock(const SyncLock&) = delete;
    SyncLock& operator=(const SyncLock&) = delete;

  private:
    int fd_ = -1;
};

// The repository moved on while the merge was made: it is fetched and merged again.
struct RemoteMoved {};

// The message promises an unchanged library, so this may be called only while the transaction is
// uncommitted. The calls in attempt() all come before the push, when the repository has not been
// changed either.
void stopIfAsked() {
    if (GitProcess::stopAsked())
        throw SyncError(SyncError::Kind::Stopped,
                        "The synchronisation was stopped; the library was not changed.");
}

// One run for one library and one address. The database and the options are kept by reference and
// must outlive it. The lock and the repository copy carry over from round to round, while the
// report starts afresh in each.
class Synchronisation {
  public:
    Synchronisation(Database& db, const std::string& libraryPath, const std::string& url,
                    const SyncOptions& options)
        : db_(db), url_(url), options_(options), git_(repositoryCopyOf(libraryPath)) {}

    SyncReport run() {
        try {
            return rounds();
        } catch (...) {
            // A copy made by a synchronisation that failed is not left behind.
            if (madeCopy_) {
                // The lock file lies inside the folder about to be deleted, so it is closed first.
                lock_.reset();
                // With an error code remove_all does not throw for a file it cannot delete, so the
                // failure that led here is the one the caller sees.
                std::error_code ec;
                std::filesystem::remove_all(git_.folder(), ec);
            }
            throw;
        }
    }

  private:
    // The repository copy, made when it is needed, and held for this synchronisation alone.
    void openCopy() {
        // Each round comes through here, but the copy is opened and locked once.
        if (lock_)
            return;
        madeCopy_ = git_.open();
        lock_.emplace(git_.folder());
        // This has to wait for the lock: until it is held, lock files in the copy may belong to a
        // synchronisation that is still running.
        git_.removeStaleLocks();
    }

    SyncReport rounds() {
        // Read once for all rounds: a round that ends in RemoteMoved commits nothing, so the
        // stored header stays true for the next.
        const SyncHeader stored = readSyncHeader(db_.handle());
        const bool sameRepository = stored.repository == url_;
        report_.repository = url_;
        report_.firstTime = !sameRepository;
        for (int round = 1;; ++round) {
            report_.rounds = round;
            try {
                return attempt(stored, sameRepository);
            } catch (const RemoteMoved&) {
                // With maxRounds at 5, the fifth RemoteMoved ends the run. A limit of zero or less
                // still allows one attempt, since the check comes after it.
                if (round >= options_.maxRounds) {
                    throw SyncError(SyncError::Kind::Unreachable,
                                    "The repository " + url_ +
                                        " kept changing while it was being "
                                        "synchronised (" +
                                        std::to_string(round) +
                                        " tries); nothing was changed. Synchronise again.");
                }
                // The counts of the lost round must go, as its rows were undone: three routines
                // added then and again in the next round would be reported as six.
                report_ = SyncReport();
                countersRaised_ = false;
                report_.repository = url_;
                report_.firstTime = !sameRepository;
            }
        }
    }

    // Makes one complete exchange. RemoteMoved leaves it before write.commit(), so the rows
    // written in this round are undone and the next can start from the same stored header.
    SyncReport attempt(const SyncHeader& stored, bool sameRepository) {
        stopIfAsked();
        // The branch: the one used before, or on first contact the one the repository's HEAD
        // names (main when it has none yet).
        std::optional<std::string> branch = sameRepository ? stored.branch : std::nullopt;
        // The listing comes before openCopy(), so a failure in it ends the run before a folder has
        // been made beside the library.
        GitRepository::RemoteRefs refs = git_.listRemote(url_, branch);
        openCopy();
        // The order of choice matters. Without a HEAD branch, "main" and "dev" give "main", and a
        // lone "dev" is taken, but "dev" and "test" are refused, because a wrong guess would merge
        // the library into unrelated content.
        if (!branch) {
            if (refs.headBranch)
                branch = refs.headBranch;
            else if (refs.branches.count("main"))
                branch = "main";
            else if (refs.branches.count("master"))
                branch = "master";
            else if (refs.branches.size() == 1)
                branch = refs.branches.begin()->first;
            else if (!refs.any)
                branch = "main";
            else
                throw SyncError(SyncError::Kind::Foreign,
                                "The repository " + url_ +
                                    " has branches, but none that Vantry can tell is the "
                                    "library's; nothing was changed.");
        }
        const auto found = refs.branches.find(*branch);
        // No head means that the branch does not exist there; the code below then treats the
        // repository as empty.
        const std::optional<std::string> head =
            found == refs.branches.end() ? std::nullopt : std::optional(found->second);
        // A commit already in the copy, such as the one sent last time, needs no fetch.
        if (head && !git_.hasCommit(*head))
            git_.fetch(url_, *branch);
        // The merge takes the last commit as the common starting point, so it must lie in the
        // history of the head. The check also applies to a changed address: a repository that
        // moved with its history passes, an unrelated one does not. Equal heads need no check.
        if (head && stored.lastCommit && *head != *stored.lastCommit &&
            !git_.isAncestor(*stored.lastCommit, *head)) {
            throw SyncError(
                SyncError::Kind::Foreign,
                "The repository " + url_ + " does not hold, in the history of its branch " +
                    *branch + ", the commit " + stored.lastCommit->substr(0, 12) +
                    " that this library was last synchronised with" +
                    (stored.repository && !sameRepository ? " (from " + *stored.repository + ")"
                                                          : std::string()) +
                    ": it is another library's repository, or its history was rewritten. Nothing "
                    "was changed. To keep both, synchronise it into a new library "
                    "(vantry-library sync NEW.mdb " +
                    url_ + ") and move routines across by export and import.");
        }

        // The transaction begins before the library's rows are read, so the merge is made from the
        // same rows that it is then written to.
        IndexedWrite write(db_.handle());
        // Three things at once: the state of the last synchronisation, then what changed in the
        // repository since (git, on a thread of its own), and the library's rows here. The state
        // is written by synchronisations alone, which this one's lock keeps out, so a
        // connection of its own reads it as this transaction would.
        SyncState before;
        // A repository that is empty (new, or its branch gone) has none of the last
        // synchronisation's state: the library is sent to it as it is, every routine new.
        const SyncState none;
        // This is a reference, and for a library with a file `before` is still empty at this
        // point: the reading thread fills it. This thread must not use base until it has joined
        // that one.
        const SyncState& base = head ? before : none;
        LocalSide local(db_.handle());
        RemoteSide remote(git_, base, options_.limits);
        std::exception_ptr remoteFailure;
        // SQLite gives a null pointer or an empty string for a database without a file; both
        // become an empty path.
        const char* file = sqlite3_db_filename(db_.handle(), "main");
        const std::string path = file ? file : "";
        // A library with no file of its own (in memory) has no second connection to read it.
        if (path.empty())
            before = readSyncState(db_.handle());
        // The current displays are captured on the calling thread and set up again on the new one,
        // as is the question whether to stop.
        std::thread reading([&, displays = formats::ProgressShown::current()] {
            const formats::ProgressShown shown(displays);
            const GitProcess::StopWhen stop(options_.shouldStop);
            try {
                if (!path.empty()) {
                    sqlite3* reader = openConnection(path, SQLITE_OPEN_READONLY);
                    ConnectionGuard guard(reader);
                    // The state must be complete before remote.read(): the remote side was given a
                    // reference to it, and the last commit is taken from its header.
                    before = readSyncState(reader);
                }
                // Only what changed since the last synchronisation is read from the repository.
                remote.read(head, head ? before.header.lastCommit : std::nullopt);
            } catch (...) {
                // An exception that left the thread's function would end the program, so it is
                // kept and thrown again after the join.
                remoteFailure = std::current_exception();
            }
        });
        try {
            local.read();
        } catch (...) {
            // Destroying a std::thread that has not been joined ends the program, and this one
            // still uses local variables of attempt(). The library's failure is then the one
            // reported, even if the repository's reading failed too.
            reading.join();
            throw;
        }
        reading.join();
        if (remoteFailure)
            std::rethrow_exception(remoteFailure);
        // The base is complete only now that the thread has been joined.
        local.attach(base);
        stopIfAsked();
        MergeResult merged = merge(base, local, remote, conflictMarkFor(options_));
        // The rows are written before the push, so a library that refuses them ends the round with
        // nothing sent. This call also fills in the counters and text hashes from which the state
        // is built below.
        applyHere(write, local, merged, remote);

        RemoteWrite send(local, remote, merged, hostName());
        std::optional<std::string> commit = head;
        // With nothing to send, no commit is made and the head just merged is recorded as the last
        // one.
        if (!send.empty()) {
            const std::string made =
                git_.commit(head, send.message(), [&](FileEdit& edit) { return send.next(edit); });
            // The last point at which stopping leaves both sides unchanged; after the push the run
            // goes on to the library's commit.
            stopIfAsked();
            // A copy: the hook may put another in its place while it runs.
            if (const std::function<void()> hook = g_beforeSend)
                hook();
            // The new commit was built on the head that was merged. If the branch has gone on
            // since, the exception undoes the rows written above and rounds() merges again with
            // the newer head.
            if (git_.push(url_, made, *branch) == GitRepository::PushResult::RemoteMoved)
                throw RemoteMoved{};
            commit = made;
            report_.commitSent = made;
        }
        report_.routinesSent = send.routinesSent;
        report_.routinesRemovedThere = send.routinesRemoved;
        report_.categoriesSent = send.categoriesSent;
        report_.categoriesRemovedThere = send.categoriesRemoved;
        report_.conflicts = merged.conflicts;
        report_.notes = merged.notes;

        // The state: the routines the merge wrote, and none of those that went.
        SyncChanges changes;
        // In these changes an entry with a value sets a row of the state, and an empty one removes
        // it.
        changes.header = {url_, branch, commit};
        std::set<long long> keptCategories;
        // The index ties each category to its folder and blob in send, so merged.categories must
        // keep its order from the making of send to this point. The same holds for the routines
        // below.
        for (size_t i = 0; i < merged.categories.size(); ++i) {
            const FinalCategory& category = merged.categories[i];
            keptCategories.insert(category.counter);
            changes.categories[category.counter] =
                SyncedItem{category.id, send.categoryFolder[i], send.categoryBlob[i],
                           nameHash(category.name), ""};
        }
        for (const auto& [counter, item] : before.categories) {
            if (!keptCategories.count(counter))
                changes.categories[counter] = std::nullopt;
        }
        // Removals are entered before the merged routines, so the later entry wins where a counter
        // is used again: if routine 7 is gone and a routine from the repository took 7, the state
        // ends up with the new one.
        for (long long counter : local.goneRoutines) changes.routines[counter] = std::nullopt;
        for (const LocalRoutine* routine : merged.removeRoutinesHere)
            changes.routines[routine->counter] = std::nullopt;
        for (size_t j = 0; j < merged.routines.size(); ++j) {
            const FinalRoutine& routine = merged.routines[j];
            changes.routines[routine.counter] =
                SyncedItem{routine.id, send.routinePath[j], send.routineBlob[j], routine.textHash,
                           routine.place};
        }
        // A repository sent to afresh (new or emptied) leaves no row of the state before.
        if (!head) {
            // The merge was made against an empty state, so old rows are cleared here. Those that
            // already have an entry are skipped, or the routines just recorded would be wiped.
            for (const auto& [counter, item] : before.routines) {
                if (!changes.routines.count(counter))
                    changes.routines[counter] = std::nullopt;
            }
        }
        const bool stateChanged = writeSyncChanges(db_.handle(), before, changes);
        if (const std::function<void()> hook = g_afterSend)
            hook();
        // If neither rows, state nor counters changed, the transaction is left uncommitted and the
        // library is not written.
        if (report_.changedHere() || stateChanged || countersRaised_) {
            try {
                write.commit();
            } catch (const Error& error) {
                // If nothing was sent, the plain error tells the whole story. After a push the
                // message must also say that the repository is ahead of the library.
                if (!report_.commitSent)
                    throw;
                throw SyncError(
                    SyncError::Kind::Library,
                    "The repository has this synchronisation's changes, but the library "
                    "could not be written: " +
                        writeErrorText(db_.path(), error) +
                        " The library is as it was; the next synchronisation completes "
                        "the exchange.");
            }
        }
        // The commit stays in the copy under refs/vantry/outgoing (sent) or refs/vantry/remote
        // (fetched), for the next synchronisation.
        if (commit)
            report_.commit = *commit;
        git_.tidy();
        return report_;
    }

    // Writes the merge to the library, inside the synchronisation's transaction.
    void applyHere(IndexedWrite& write, LocalSide& local, MergeResult& merged, RemoteSide& remote) {
        // Loads a repository row only when its texts are needed. The load has to fill in
        // routine.row, which is read straight afterwards.
        const auto rowThere = [&](RemoteRoutine& routine) -> const formats::RoutineRow& {
            if (!routine.row)
                remote.load({&routine}, {});
            return *routine.row;
        };
        // Rows come in with the counters their files name, where they are free: in counter order,
        // so that one kept does not take the place of a lower one.
        const auto byWantedCounter = [](auto& items, const auto& wanted) {
            // Pointers are sorted, not the items, because attempt() and RemoteWrite's results rely
            // on the positions in the merged lists.
            std::vector<decltype(&items[0])> ordered;
            for (auto& item : items) ordered.push_back(&item);
            // Items that want no counter go last and keep their order among themselves: wanted
            // counters 9, none, 4 come out as 4, 9, none.
            std::stable_sort(ordered.begin(), ordered.end(), [&](auto* a, auto* b) {
                const std::optional<long long> x = wanted(*a), y = wanted(*b);
                return x.has_value() && (!y.has_value() || *x < *y);
            });
            return ordered;
        };
        // Only a category new to this library asks for the counter in its file; one that is
        // already here keeps its own.
        const auto categoryWanted = [](const FinalCategory& category) -> std::optional<long long> {
            if (category.here || !category.there || !category.there->row)
                return std::nullopt;
            return category.there->row->counter;
        };
        // Filled by the loop below and used by the routines, whose places name a category by its
        // id. The categories must therefore be done first.
        std::map<std::string, const FinalCategory*> categoryById;
        for (FinalCategory* category : byWantedCounter(merged.categories, categoryWanted)) {
            if (category->here) {
                category->counter = category->here->counter;
                if (category->name != category->here->name) {
                    local.renameCategory(category->counter, category->name);
                    ++report_.categoriesChanged;
                }
            } else {
                category->counter = local.insertCategory(category->name, categoryWanted(*category));
                ++report_.categoriesAdded;
            }
            categoryById.emplace(category->id, category);
        }
        const auto routineWanted = [](const FinalRoutine& routine) -> std::optional<long long> {
            if (routine.here || !routine.there || !routine.there->row)
                return std::nullopt;
            return routine.there->row->counter;
        };
        // Routines already here are updated in place and the others inserted. Both ways set the
        // counter and the text hash that the saved state needs.
        for (FinalRoutine* pointer : byWantedCounter(merged.routines, routineWanted)) {
            FinalRoutine& routine = *pointer;
            Value categoryText;
            // An orphan's place holds just a hash of its category text, from which the text cannot
            // be got back. It is taken from the side that has this place: the row here if the
            // places agree, otherwise the repository's row.
            if (isOrphanPlace(routine.place)) {
                categoryText =
                    routine.here && routine.place == routine.here->place
                        ? routine.here->category
                        : rowThere(routine.there ? *routine.there : *routine.textsThere).category;
            } else {
                // The routine's own category text where it names its category (it may differ
                // in letter case), else the category's name.
                const FinalCategory& category = *categoryById.at(categoryOfPlace(routine.place));
                // NULL on either side matches nothing. Letter case is ignored, so a routine that
                // says "strings" names the category "Strings".
                const auto names = [&](const Value& text) {
                    return !text.isNull() && !category.name.isNull() &&
                           compareNoCase(text.text(), category.name.text()) == 0;
                };
                const RemoteRoutine* there =
                    routine.textsThere ? routine.textsThere : routine.there;
                // The text here comes first, so a routine whose category text differs from the
                // name only in case does not count as moved and is not rewritten.
                if (routine.here && names(routine.here->category))
                    categoryText = routine.here->category;
                else if (there && there->row && names(there->row->category))
                    categoryText = there->row->category;
                else
                    categoryText = category.name;
            }
            if (routine.here) {
                routine.counter = routine.here->counter;
                const formats::RoutineRow* texts = nullptr;
                routine.textHash = routine.here->textHash;
                // Equal hashes stand for equal texts: the repository's row is then not loaded,
                // texts stays null, and at most the category is updated.
                if (routine.textsThere && routine.textsThere->textHash != routine.here->textHash) {
                    texts = &rowThere(*routine.textsThere);
                    routine.textHash = routine.textsThere->textHash;
                }
                const bool moved = categoryText != routine.here->category;
                if (texts || moved) {
                    local.updateRoutine(write, routine.counter, texts,
                                        moved ? &categoryText : nullptr);
                    ++report_.routinesChanged;
                }
                continue;
            }
            // This is a copy, so a conflict's new name does not change the repository's own row. A
            // routine without a row here must come with textsThere, which is read unchecked.
            formats::RoutineRow row = rowThere(*routine.textsThere);
            if (routine.copyName)
                row.name = *routine.copyName;
            // Hashed after the renaming, so that the saved state matches the row as it is stored;
            // a hash of the row before it would make the copy look edited next time.
            routine.textHash = routineTextHash(row);
            routine.counter = local.insertRoutine(write, row, categoryText, routineWanted(routine));
            ++report_.routinesAdded;
        }
        for (const LocalRoutine* routine : merged.removeRoutinesHere) {
            local.deleteRoutine(write, routine->counter);
            ++report_.routinesDeleted;
        }
        // Categories go last, once the loops above have moved or deleted the merged routines that
        // were in them.
        for (const LocalCategory* category : merged.removeHere) {
            local.deleteCategory(category->counter);
            ++report_.categoriesDeleted;
        }
        // Counters go on above the highest any library of the repository gave out.
        if (remote.lastCategoryCounter && local.giveAbove("Category", *remote.lastCategoryCounter))
            countersRaised_ = true;
        if (remote.lastRoutineCounter && local.giveAbove("Routine", *remote.lastRoutineCounter))
            countersRaised_ = true;
    }

    Database& db_;
    std::string url_;
    const SyncOptions& options_;
    GitRepository git_;
    SyncReport report_;
    // Set when the counters were raised, so that attempt() commits even if no row and no state
    // changed.
    bool countersRaised_ = false;
    // True only when this run made the folder; run() deletes it after a failure, but leaves a copy
    // from an earlier synchronisation alone.
    bool madeCopy_ = false;
    std::optional<SyncLock> lock_;
};

// The repository copy is named after copyFor, not libraryPath: the two differ while a new library
// is built under its temporary name.
SyncReport synchroniseExisting(const std::string& libraryPath, const std::string& copyFor,
                               const std::optional<std::string>& repository,
                               const SyncOptions& options) {
    auto db = Database::open(libraryPath);
    // Refused before anything is sent, since the merge could not be written here afterwards.
    if (db->isReadOnly()) {
        const std::string why = whyNotWritable(libraryPath);
        throw SyncError(SyncError::Kind::Library,
                        "The library " + libraryPath + " cannot be written" +
                            (why.empty() ? std::string() : " (" + why + ")") +
                            "; nothing was synchronised.");
    }
    std::optional<std::string> url = repository;
    // An address given by the caller takes precedence over the stored one.
    if (!url)
        url = syncedRepository(db->handle());
    if (!url) {
        throw SyncError(SyncError::Kind::BadAddress,
                        "The library " + libraryPath +
                            " has never been synchronised; give the repository to synchronise "
                            "it with.");
    }
    checkRepositoryAddress(*url);
    // This form of the address is the one saved in the state and compared with it in rounds(), so
    // the same form must be used in every run.
    url = repositoryAddress(*url);
    const GitProcess::StopWhen stop(options.shouldStop);
    Synchronisation synchronisation(*db, copyFor, *url, options);
    SyncReport report = synchronisation.run();
    report.openNotices = db->notices();
    return report;
}

}  // namespace

// The first character tells the two kinds of place apart: "@" goes before a category's id, "="
// before the hash of a text that has no category.
std::string placeIn(const std::string& categoryId) {
    return "@" + categoryId;
}

std::string placeOrphan(const Value& categoryText) {
    return "=" + nameHash(categoryText);
}

std::string newId() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
}

// The lock file lies in this folder, so paths that lead to the same real path also share one lock.
std::string repositoryCopyOf(const std::string& libraryPath) {
    return realPathOf(libraryPath) + ".git";
}

namespace {

SyncReport synchroniseOrMake(const std::string& libraryPath,
                             const std::optional<std::string>& repository,
                             const SyncOptions& options) {
    if (pathExists(libraryPath))
        return synchroniseExisting(libraryPath, libraryPath, repository, options);
    // A library that does not exist yet is made from the repository: built under a temporary
    // name, it appears only once it is complete.
    if (!repository) {
        throw SyncError(SyncError::Kind::BadAddress, "There is no library " + libraryPath +
                                                         "; give the repository to make it from.");
    }
    refuseExisting(libraryPath);
    const std::string building = temporaryNameBeside(libraryPath);
    CreateLibrary(building);
    try {
        // The library is opened under its temporary name, but the copy takes the final one, so
        // later synchronisations find it after the renaming.
        SyncReport report = synchroniseExisting(building, libraryPath, repository, options);
        // The contents are flushed before the renaming and the folder after it, so a power failure
        // does not leave the final name on a half-written library.
        syncFile(building);
        renameNoReplace(building, libraryPath);
        syncFolderOf(libraryPath);
        removeFile(InUseLock::lockPath(building));
        report.firstTime = true;
        return report;
    } catch (...) {
        // The unfinished library goes together with its rollback journal and its lock file. The
        // final name was not given to it unless the renaming had already succeeded.
        removeFile(building);
        removeFile(building + "-journal");
        removeFile(InUseLock::lockPath(building));
        throw;
    }
}

}  // namespace

SyncReport synchronise(const std::string& libraryPath, const std::optional<std::string>& repository,
                       const SyncOptions& options) {
    try {
        return synchroniseOrMake(libraryPath, repository, options);
    } catch (const Error& error) {
        // A write of the merge refused for want of room, or kept waiting by another program:
        // its transaction is undone, so the library is as it was (and a new one is not made).
        const long primary = error.number() & 0xff;
        // SQLite keeps the primary code in the low byte of an extended one: SQLITE_BUSY_SNAPSHOT,
        // 517, gives 5, which is SQLITE_BUSY.
        if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED)
            throw SyncError(SyncError::Kind::Library, writeErrorText(libraryPath, error));
        // The write error is compared in full, because its primary code, SQLITE_IOERR, also covers
        // failed reads, for which making room would be no help. Other errors go on unchanged.
        if (primary != SQLITE_FULL && error.number() != SQLITE_IOERR_WRITE)
            throw;
        throw SyncError(
            SyncError::Kind::Library,
            writeErrorText(libraryPath, error) +
                " Nothing was synchronised; make room on the disk and synchronise again.");
    }
}

namespace testing {
// An empty function takes the hook away again, as attempt() skips an empty one; the same goes for
// the other hook.
void setAfterSend(std::function<void()> hook) {
    g_afterSend = std::move(hook);
}

void setBeforeSend(std::function<void()> hook) {
    g_beforeSend = std::move(hook);
}
}  // namespace testing

}  // namespace vantry::sync
