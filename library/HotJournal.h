#pragma once

#include <string>

namespace vantry {

// What was done about a journal left beside a library by a writer that stopped mid-save.
struct JournalCheck {
    enum class Outcome {
        None,        // no journal waiting to be rolled back (none, or one a live writer owns)
        Kept,        // it belongs to the library: copies of both were kept, SQLite may apply it
        IndexOnly,   // it belongs, and its rollback changes the word index alone: applied uncopied
        MovedAside,  // it does not belong: moved aside, the library untouched
    };
    Outcome outcome = Outcome::None;
    std::string libraryCopy;  // Kept: the library's bytes before the rollback
    std::string journalCopy;  // Kept: the journal's bytes
    std::string movedTo;      // MovedAside: where the journal now is
    std::string reason;       // MovedAside: why it was judged not to belong
};

// Runs before anything lets SQLite read the library at path (its real file, links resolved).
// A hot journal (one no connection is writing) is checked against the file from its header:
// the page size, the page count it would truncate the file to, and its copy of the first page,
// which must be the library's first page as it is, or the one the interrupted save replaced
// (one change count lower, with the same write stamp or the one a write of ours made from it
// and the journal's nonce; see WriteStamp.h). A journal that matches is applied by SQLite
// afterwards, once a copy of the library and of the journal exists beside it as
// "<stem>-before-rollback-<stamp><ext>" and the same with "-journal"; one that does not is renamed
// to "<library>-journal.unmatched-<stamp>". Raises Error when a copy cannot be made; the library is
// then untouched.
JournalCheck secureHotJournal(const std::string& path);

// Whether the library at path (its real file) has a journal beside it that SQLite would roll
// back at the next read: one no live writer owns.
bool journalIsHot(const std::string& path);

// The error raised by the opens after a journal was moved aside: says where and why.
[[noreturn]] void throwJournalMovedAside(const std::string& path, const JournalCheck& check);

}  // namespace vantry
