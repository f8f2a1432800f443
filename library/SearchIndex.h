#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "library/WritePriority.h"

struct sqlite3;

namespace vantry {

// The full-text index of the routines' names, descriptions and code: an FTS5 table
// "VantrySearch" whose content is the Routine table itself (external content, keyed by
// Counter), so the library grows by the index only, not by a second copy of every text. Beside
// it, the one-row table "VantrySearchState" says what the index was built from:
//
//   Complete       1 when every routine is indexed, 0 while a build is under way
//   Progress       during a build: the highest Counter indexed so far
//   ChangeCounter  the file change counter (header offset 24) after the last write that left
//                  the index exact; any other write moves the counter past it
//   SchemaVersion  the schema cookie at that write; a compaction copies every table into a
//                  new file whose change counter starts again, but raises the cookie
//
// The index is exact when Complete = 1 and both numbers equal the file's; while a build runs,
// the rows up to Progress are exact under the same rule. Every write of ours that keeps the
// index exact records the counter that write leaves behind; any other writer (another program,
// an older Vantry) leaves a mismatch, and the index is built again, in short transactions,
// from the rows themselves. Deleting an external-content entry needs the values it was indexed
// with, which only a write that sees the row before it changes has (IndexedWrite); that is why
// a foreign change means a rebuild rather than a patch.
//
// A library that cannot take the index (read-only, or in WAL mode, where the header's change
// counter does not move) gets one in memory for the connection's life: a TEMP table over a
// TEMP view of Routine, rebuilt whenever PRAGMA data_version shows another connection wrote.
// A read-only connection still searches the library's own index while that is exact, and
// builds one in memory only when it is missing or falls behind: it never writes to the file.

// Whether a table of the library (by its name in sqlite_schema) is one of the word index's own:
// the index's tables and its state row, which hold nothing that cannot be built again.
bool isSearchIndexTable(std::string_view name);

inline constexpr char kMatchStart = '\x01';  // marks the start of a matched word in a hit
inline constexpr char kMatchEnd = '\x02';    // ... and its end

// The user's text as an FTS5 query that can never be a syntax error: each word becomes a
// quoted prefix term ("word"*), text between two double quotes a phrase ("a b"); operators,
// column filters, parentheses, stars, carets and a quote without its partner are plain text.
// Words are ANDed in any order. Empty when nothing in the text can match a word.
// The query is bounded so that no text makes a slow search: the first kMaxQueryTerms words
// and phrases are kept, and a word of fewer than kMinPrefixBytes letters and digits matches as
// a whole word only. wholeWords makes every word match as a whole word (the fast first pass).
inline constexpr size_t kMaxQueryTerms = 16;
inline constexpr size_t kMinPrefixBytes = 3;
std::string ftsQuery(std::string_view text, bool wholeWords = false);

// A search's text with its language filter taken out: "lang:python open file" looks for the
// words "open file" among the Python routines. The language is named by its id, its name or an
// alias, letter case ignored; a name of several words is quoted (lang:"visual basic"). "lang:"
// inside a quoted phrase is part of the phrase, and of two filters the last counts.
struct LanguageFilter {
    std::string words;                    // the text without the filter
    std::optional<std::string> language;  // the language id asked for
    std::string named;                    // the language as the text names it
};
LanguageFilter takeLanguageFilter(std::string_view text);

// The language id a user's name of a language stands for: a known language's id, else the
// name as an id of a language this program does not know (languageIdOf), else a text that is
// no language id and so matches no routine.
std::string languageAskedFor(std::string_view name);

// The words and phrases of that query, in order: each text as typed, and whether it matches as
// a prefix.
struct QueryTerm {
    std::string text;
    bool prefix = false;
};
std::vector<QueryTerm> queryTerms(std::string_view text, bool wholeWords = false);

// The file change counter from the database header of db's main file, read through the
// connection's own open file (opening another descriptor of the file would drop SQLite's
// POSIX locks when closed). Only meaningful while db holds a lock on the file, that is inside
// a transaction that has read from it, and before that transaction writes anything.
std::optional<uint32_t> fileChangeCounter(sqlite3* db);

struct SearchHit {
    long long counter = 0;
    std::string name;      // the routine's name, matched words between kMatchStart/kMatchEnd
    std::string excerpt;   // a short piece of its description or code, marked the same way
    std::string category;  // the category it is filed under, as stored (empty for NULL)
    std::string language;  // its language id (RoutineLanguage.h)
};

struct SearchResult {
    std::vector<SearchHit> hits;  // best first
    bool more = false;            // further listed routines match beyond the limit
    bool partial = false;         // only part of the library was searched
};

// What a search looks through. The defaults: every routine the index holds, words as prefixes.
struct SearchScope {
    bool wholeWords = false;              // words match whole words only (see ftsQuery)
    std::optional<long long> newest;      // only the routines of the newest this many counters
    std::optional<std::string> language;  // only the routines of this language id
};

class SearchIndex {
  public:
    enum class Storage { Library, Memory };

    // Works on db, a connection of the library that nothing else uses meanwhile. shouldStop,
    // polled during long statements, ends the statement at hand with an interrupt error.
    explicit SearchIndex(sqlite3* db, std::function<bool()> shouldStop = {});
    ~SearchIndex();
    SearchIndex(const SearchIndex&) = delete;
    SearchIndex& operator=(const SearchIndex&) = delete;

    Storage storage() const { return storage_; }

    // Whether the index matches the library as it is now. Cheap when no other connection has
    // written since the last call.
    bool isCurrent();
    // One step of bringing the index up to date: one short transaction, a few thousand rows
    // at most. Returns whether the index is current afterwards.
    bool update();
    // How far the build under way has come, from 0 to 1; 1 when none is.
    double progress() const;
    // Builds again from nothing at the next update (a damaged index, say).
    void invalidate();
    // How many builds from nothing this object has started.
    int rebuilds() const { return rebuilds_; }

    // One step of checking the library's index against the routines' own texts, meant for when
    // the connection is otherwise idle: each routine of the next batch is split into words as
    // the index splits them, and the count in each column compared with the index's own count
    // for it. A routine whose texts another program changed without the index (its state row
    // made to agree regardless) differs, and the index is then built again at the next update.
    // One short read transaction; returns true when nothing is left to check.
    bool checkStep();

    // The best matches of the user's text, by relevance (a name counts most, then the
    // description, then the code), among the routines listed (all when listed is empty), at
    // most limit of them, in one read transaction. Does not bring the index up to date: while
    // a build is under way it searches the routines indexed so far, and the result says it is
    // partial. A text without words and a scope with a language lists that language's routines
    // by name, with the start of each description (or of its code) as the excerpt.
    // Each match is checked against the routine's own text: one that does not hold the words
    // is left out, the index is marked to be built again, and the result says it is partial.
    SearchResult search(std::string_view text, size_t limit,
                        const std::function<bool(long long)>& listed = {},
                        const SearchScope& scope = {});

  private:
    struct State {
        bool present = false;  // our tables are there and are ours
        bool complete = false;
        std::optional<long long> progress;
        std::optional<long long> changeCounter;
        std::optional<long long> schemaVersion;
    };

    // The routines the index answers for exactly now: all of them (upTo empty), or those up
    // to a Counter while a build is under way. None when the index cannot be used as it is.
    struct Coverage {
        std::optional<long long> upTo;
    };
    std::optional<Coverage> coverage();

    struct Batch {
        std::optional<long long> last;  // the highest Counter indexed so far
        bool complete = false;
    };

    const char* schema() const { return storage_ == Storage::Library ? "main" : "temp"; }
    SearchResult listLanguage(const std::string& language, size_t limit,
                              const std::function<bool(long long)>& listed);
    void chooseStorage();
    void useMemory();
    void prepareMemory();
    bool createLibraryTables();
    State readState();
    bool isExact(const State& state, uint32_t changeCounter, long long schemaVersion) const;
    bool updateLibrary();
    bool updateMemory();
    // Whether the library's index holds an entry for exactly the routines it claims to cover (all,
    // or those up to a Counter): its state row is not taken on trust, once per object.
    bool entriesMatchRoutines(std::optional<long long> upTo);
    Batch indexBatch(std::optional<long long> after);
    void countForProgress(std::optional<long long> after);

    sqlite3* db_;
    std::function<bool()> shouldStop_;
    Storage storage_ = Storage::Library;
    bool readOnly_ = false;  // the connection cannot write: the library's index is only read
    bool memoryReady_ = false;
    bool forceRebuild_ = false;
    bool verified_ = false;  // the library's index was found to cover the routines it claims
    // The check against the routines' texts (checkStep): how far it has come, whether it is
    // done (an index this object built needs none), and the tokenizer it uses.
    struct Tokenizer;
    std::unique_ptr<Tokenizer> tokenizer_;
    std::optional<long long> checkedUpTo_;
    bool checked_ = false;
    long long checkRows_ = 200;
    int rebuilds_ = 0;
    // The last time the index was found current: the connection's data_version then.
    std::optional<long long> currentAtVersion_;
    // The in-memory index's own state (the library's is in VantrySearchState).
    State memoryState_;
    std::optional<long long> memoryBuiltAtVersion_;
    // Progress of the build under way.
    long long total_ = 0;
    long long done_ = 0;
    bool counted_ = false;
    long long batchRows_ = 0;  // routines in the next build step
};

// Keeps the index exact through one write of the program's own to the Routine table, done in
// the transaction this object begins (BEGIN IMMEDIATE) on the program's connection:
//
//     IndexedWrite write(db);
//     write.beforeChange(counter);   // before an edit or a delete of that routine
//     ... the write ...
//     write.afterChange(counter);    // after an insert or an edit
//     write.commit();
//
// When the index was exact before the write, it is patched and the counter this transaction
// leaves behind is recorded; otherwise it is left alone for the next build to put right. The
// index never makes the write fail: a failure of its own only leaves it to be rebuilt.
class IndexedWrite {
  public:
    explicit IndexedWrite(sqlite3* db);  // raises the library's error when BEGIN fails
    ~IndexedWrite();                     // rolls back unless committed
    IndexedWrite(const IndexedWrite&) = delete;
    IndexedWrite& operator=(const IndexedWrite&) = delete;

    void beforeChange(long long counter);
    void afterChange(long long counter);
    // Raises the library's error when the commit fails (the write is then rolled back).
    void commit();

    // Whether this write keeps the index exact (for tests).
    bool keepsIndex() const { return keep_; }

  private:
    bool covers(long long counter) const;
    void patch(const char* sql, long long counter);

    WritePriority::Write priority_;  // first: the program's searches give way before BEGIN
    sqlite3* db_;
    bool done_ = false;
    bool keep_ = false;
    bool complete_ = false;
    std::optional<long long> progress_;
    uint32_t changeCounter_ = 0;
    long long schemaVersion_ = 0;
};

}  // namespace vantry
