/*
 * Deals with a rollback journal or a write-ahead log found beside a library, around the first read
 * of a connection. SideFiles carries the findings from step to step: secure stores them before the
 * read, then settle uses them after a read that worked, or rethrow adds them to the error of one
 * that failed. Copies taken in secure are deleted in settle only once the library has been
 * checked; otherwise the user is told where they are. Read-only opens go through readOnlyAccess
 * instead, which either picks a way to read or refuses.
 */
#include "library/SideFiles.h"

#include <sqlite3.h>

#include "library/DatabaseFile.h"
#include "library/Error.h"
#include "library/FileOps.h"
#include "library/IndexCheck.h"
#include "library/Statement.h"

namespace vantry {

namespace {

constexpr int kBusyTimeoutMs = 5000;

// Whether the library file's header names WAL mode (its read and write versions are 2).
bool headerNamesWal(const std::string& path) {
    try {
        DatabaseFile file(path);
        unsigned char versions[2] = {0, 0};
        // Either version being 2 is enough. A read that yields fewer than two bytes, as from a
        // file cut short, counts as not WAL, and so does a file that cannot be opened.
        return file.readAt(18, versions, 2) == 2 && (versions[0] == 2 || versions[1] == 2);
    } catch (const Error&) {
        return false;
    }
}

// The copy of the journal or log goes first, so a stop between the two removals leaves the
// library's copy, not a side file without its library. A failed folder sync is swallowed, since it
// must not turn a successful open into an error.
void removeCopies(const std::string& library, const std::string& side) {
    removeFileQuietly(side);
    removeFileQuietly(library);
    try {
        syncFolderOf(library);
    } catch (const Error&) {
    }
}

}  // namespace

bool inWalMode(sqlite3* db) {
    try {
        Statement mode(db, "PRAGMA main.journal_mode");
        const bool wal = mode.step() && mode.columnText(0).textOrEmpty() == "wal";
        mode.reset();
        return wal;
    } catch (const Error&) {
        return false;
    }
}

void leaveWalMode(sqlite3* db) {
    if (sqlite3_db_readonly(db, "main") == 1 || !inWalMode(db))
        return;
    // Changing the mode needs the only connection; another program's keeps it unchanged at once.
    sqlite3_busy_timeout(db, 0);
    // The result is ignored here: if the change is refused the library stays in WAL mode, and
    // settle learns that by calling inWalMode again.
    sqlite3_exec(db, "PRAGMA main.journal_mode=DELETE", nullptr, nullptr, nullptr);
    // The connection leaves with this timeout whatever it had before the call.
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
}

bool librarySound(sqlite3* db) {
    try {
        Statement check(db, "PRAGMA main.quick_check");
        // A sound library gives exactly one row, "ok". Damage gives rows of messages instead, so
        // the last step must find no further row.
        const bool ok = check.step() && check.columnText(0).textOrEmpty() == "ok" && !check.step();
        check.reset();
        if (!ok)
            return false;
        std::string problem;
        const IndexCheck indexes = checkOurIndexes(db, problem);
        // Indexes that are not ours do not count against the library; other results do, and the
        // text in problem is dropped.
        return indexes == IndexCheck::Match || indexes == IndexCheck::NotOurs;
    } catch (const Error&) {
        return false;
    }
}

// The journal is handled before the log, and a journal moved aside raises before the log is looked
// at. journal_ is already stored when secureWal runs, so its copies can still be named if that
// call raises.
void SideFiles::secure(const std::string& path, bool live) {
    path_ = path;
    live_ = live;
    journal_ = secureHotJournal(path);
    if (journal_.outcome == JournalCheck::Outcome::MovedAside)
        throwJournalMovedAside(path, journal_);
    wal_ = secureWal(path, live);
}

// The order matters: leaving WAL mode comes first because walApplied is judged by the mode that
// results, and the soundness check then reads the library in its final state.
void SideFiles::settle(sqlite3* db, std::vector<std::string>& notices) {
    if (!live_)
        leaveWalMode(db);
    // With a kept log and a live library the mode stays WAL, so this is false, the copies stay and
    // the notice says "they are read with it".
    const bool walApplied = wal_.outcome == WalCheck::Outcome::Kept && !inWalMode(db);
    const bool copiesKept =
        journal_.outcome == JournalCheck::Outcome::Kept || wal_.outcome == WalCheck::Outcome::Kept;
    // The check runs only when there are copies to decide about. Without them sound is false, but
    // neither branch that reads it is entered.
    const bool sound = copiesKept && librarySound(db);
    if (journal_.outcome == JournalCheck::Outcome::Kept) {
        if (sound) {
            removeCopies(journal_.libraryCopy, journal_.journalCopy);
        } else {
            notices.push_back(
                "The library " + path_ +
                " had a journal left by a save that was interrupted, and the save was "
                "taken back; the library did not read as sound afterwards. Copies of the "
                "library and of the journal as they were are kept in " +
                journal_.libraryCopy + " and " + journal_.journalCopy +
                ". Repair the library (Repair on the File menu, or vantry-library "
                "repair) to save what it holds.");
        }
    }
    if (wal_.outcome == WalCheck::Outcome::Kept) {
        // All three are required before the copies go: the library reads well, the log is written
        // into it, and the log was proven to belong to it. If one fails, both copies stay and are
        // named.
        if (sound && walApplied && wal_.proven) {
            removeCopies(wal_.libraryCopy, wal_.walCopy);
        } else {
            notices.push_back(
                "The library " + path_ + " had changes beside it, in " + path_ +
                "-wal, that another program had made and not yet written into it; " +
                (walApplied ? "they were written into it" : "they are read with it") +
                ". Copies of the library and of those changes as they were are kept in " +
                wal_.libraryCopy + " and " + wal_.walCopy +
                "; delete them once the library holds what it should.");
        }
    }
    if (wal_.outcome == WalCheck::Outcome::MovedAside) {
        // An empty movedTo means that no log was moved, only the -shm file, so this message takes
        // its target from indexMovedTo.
        if (wal_.movedTo.empty()) {
            notices.push_back("The file " + path_ +
                              "-shm beside the library is not a regular file (" + wal_.reason +
                              "); it was moved to " + wal_.indexMovedTo +
                              ". The library was not changed.");
        } else {
            notices.push_back(
                "The library " + path_ + " had changes of another program beside it, in " + path_ +
                "-wal, that do not belong to it (" + wal_.reason + "). They were moved to " +
                wal_.movedTo +
                (wal_.indexMovedTo.empty() ? std::string()
                                           : ", with their index, to " + wal_.indexMovedTo) +
                ", and the library was not changed. If you know they are this "
                "library's, close Vantry and rename them back.");
        }
    }
    // Clearing both results also means that a later rethrow adds nothing about copies already
    // settled.
    journal_ = JournalCheck{};
    wal_ = WalCheck{};
}

// The error number is kept and only the description grows, so callers that branch on the number
// see the same failure. With no copies kept, the error goes on unchanged.
void SideFiles::rethrow(const Error& error) const {
    std::string copies;
    if (journal_.outcome == JournalCheck::Outcome::Kept) {
        copies +=
            " Before the journal left by an interrupted save was applied, copies of the library and of "
            "the journal were kept in " +
            journal_.libraryCopy + " and " + journal_.journalCopy + ".";
    }
    if (wal_.outcome == WalCheck::Outcome::Kept) {
        copies += " Before the changes another program left in " + path_ +
                  "-wal were read, copies of the library and of those changes were kept in " +
                  wal_.libraryCopy + " and " + wal_.walCopy + ".";
    }
    if (copies.empty())
        throw error;
    throw Error(error.number(), error.description() + copies);
}

// A hot journal refuses the open whether or not the library is live. The log is examined only
// after that, and its contents are read only when no other connection holds a lock.
ReadAccess readOnlyAccess(const std::string& path, bool live) {
    if (journalIsHot(path)) {
        throw Error(
            Error::PendingChanges,
            "The library " + path +
                " has a journal beside it, left by a save that was interrupted, "
                "which must be taken back before the library can be read. Open the library in Vantry (or "
                "run vantry-library repair) first; nothing was changed.");
    }
    if (pathExists(path + "-wal")) {
        if (live)
            return ReadAccess::Usual;  // another program's log, in use: SQLite reads through it
        const WalContents wal = readWal(path);
        // A log of 0 committed frames passes and the library is read as immutable; one committed
        // frame is enough to refuse, because an immutable read would miss it. A -wal that is not a
        // regular file is refused too.
        if (!wal.regularFile || wal.committedFrames > 0) {
            throw Error(
                Error::PendingChanges,
                "The library " + path + " has changes beside it, in " + path +
                    "-wal, that another program made and did not write into it. Open the library in "
                    "Vantry first, which checks them and keeps a copy before it applies them; "
                    "nothing was changed.");
        }
        return ReadAccess::Immutable;  // a log that holds nothing
    }
    return headerNamesWal(path) ? ReadAccess::Immutable : ReadAccess::Usual;
}

}  // namespace vantry
