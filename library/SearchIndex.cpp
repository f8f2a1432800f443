#include "library/SearchIndex.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <climits>

#include "library/AsciiCase.h"
#include "library/BigEndian.h"
#include "library/Database.h"
#include "library/Error.h"
#include "library/SearchIndexInternal.h"
#include "library/Statement.h"
#include "library/WriteStamp.h"

namespace vantry {

namespace {

// Bump when the index's definition changes; an index of another version is built afresh.
constexpr long long kIndexVersion = 1;

// A build step is one transaction of one INSERT ... SELECT over the next routines by Counter
// (FTS5 writes out its pending terms at every statement's end, so one statement per step costs
// far less than one per row). The step's size follows the last step's speed so that a step
// takes about kBatchTime; a write of the program's own interrupts a step (WritePriority), and
// another program's waits for one step at most.
constexpr long long kFirstBatchRows = 200;
constexpr long long kMinBatchRows = 16;
constexpr long long kMaxBatchRows = 100000;
constexpr auto kBatchTime = std::chrono::milliseconds(400);

// As searchindex::kTokenizerName and kTokenizerArguments say.
const char* const kTokenizer = "tokenize = 'unicode61 remove_diacritics 2'";
// Relevance: a word of the name counts most, then the description, then the code.
const char* const kRank = "bm25(10.0, 4.0, 1.0)";

std::string createLibraryIndex() {
    return std::string(
               "CREATE VIRTUAL TABLE main.VantrySearch USING fts5(Routine, Description, Snippet, "
               "content = 'Routine', content_rowid = 'Counter', ") +
           kTokenizer + ");";
}

const char* const kCreateState =
    "CREATE TABLE main.VantrySearchState(Id INTEGER PRIMARY KEY, Version INTEGER NOT NULL, "
    "Complete INTEGER NOT NULL, Progress INTEGER, ChangeCounter INTEGER, SchemaVersion INTEGER)";

const char* const kStateColumns[] = {"Version", "Complete", "Progress", "ChangeCounter",
                                     "SchemaVersion"};

std::optional<long long> optionalInt(const Statement& statement, int column) {
    const Value value = statement.column(column);
    if (value.isNull() || !value.isInteger())
        return std::nullopt;
    return value.toInteger();
}

bool isDamage(long code) {
    const long primary = code & 0xff;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB || primary == SQLITE_FORMAT;
}

// What the library holds of our tables.
struct Objects {
    bool index = false, indexOurs = false;
    bool state = false, stateOurs = false;
};

Objects inspect(sqlite3* db) {
    Objects found;
    Statement entry(db, "SELECT type, sql FROM main.sqlite_schema WHERE name = ?1 COLLATE NOCASE");
    entry.bind(1, std::string("VantrySearch"));
    if (entry.step()) {
        found.index = true;
        const std::string sql = toUpperAscii(entry.columnText(1).textOrEmpty());
        found.indexOurs = entry.columnText(0).textOrEmpty() == "table" &&
                          sql.rfind("CREATE VIRTUAL TABLE", 0) == 0 &&
                          sql.find("USING FTS5") != std::string::npos;
    }
    entry.reset();
    entry.bind(1, std::string("VantrySearchState"));
    if (entry.step()) {
        found.state = true;
        const std::string sql = toUpperAscii(entry.columnText(1).textOrEmpty());
        if (entry.columnText(0).textOrEmpty() == "table" && sql.rfind("CREATE TABLE", 0) == 0) {
            entry.reset();
            Statement columns(db,
                              "SELECT name FROM pragma_table_info('VantrySearchState', 'main')");
            size_t matched = 0;
            while (columns.step()) {
                const std::string name = toUpperAscii(columns.columnText(0).textOrEmpty());
                for (const char* want : kStateColumns) {
                    if (name == toUpperAscii(want))
                        ++matched;
                }
            }
            found.stateOurs = matched == std::size(kStateColumns);
        }
    }
    return found;
}

struct LibraryState {
    bool present = false;
    bool complete = false;
    std::optional<long long> progress, changeCounter, schemaVersion;
};

// The library's record of its index; not present when our tables are missing, not ours, or of
// another version. Runs inside the caller's transaction.
LibraryState readLibraryState(sqlite3* db) {
    LibraryState state;
    const Objects objects = inspect(db);
    if (!objects.indexOurs || !objects.stateOurs)
        return state;
    Statement row(db,
                  "SELECT Version, Complete, Progress, ChangeCounter, SchemaVersion "
                  "FROM main.VantrySearchState WHERE Id = 1");
    if (!row.step() || optionalInt(row, 0) != kIndexVersion)
        return state;
    state.present = true;
    state.complete = optionalInt(row, 1).value_or(0) == 1;
    state.progress = optionalInt(row, 2);
    state.changeCounter = optionalInt(row, 3);
    state.schemaVersion = optionalInt(row, 4);
    return state;
}

int stopCheck(void* context) {
    const auto* shouldStop = static_cast<const std::function<bool()>*>(context);
    return (*shouldStop && (*shouldStop)()) ? 1 : 0;
}

// Errors that pass: another connection holds the lock, or the work was asked to stop.
bool isTransient(long code) {
    const long primary = code & 0xff;
    return primary == SQLITE_BUSY || primary == SQLITE_LOCKED || primary == SQLITE_INTERRUPT;
}

}  // namespace

namespace searchindex {

long long integerOf(sqlite3* db, const char* sql) {
    Statement statement(db, sql);
    return statement.step() ? statement.columnInt64(0) : 0;
}

DeferredTransaction::DeferredTransaction(sqlite3* db) : db_(db) {
    exec(db, "BEGIN");
}

DeferredTransaction::~DeferredTransaction() {
    if (!done_)
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

void DeferredTransaction::commit() {
    exec(db_, "COMMIT");
    done_ = true;
}

}  // namespace searchindex

using searchindex::DeferredTransaction;
using searchindex::integerOf;
using searchindex::registerExcerpt;

bool isSearchIndexTable(std::string_view name) {
    // The FTS5 table keeps its entries in these; with its content in Routine it has no other.
    for (const char* table : {"VantrySearch_data", "VantrySearch_idx", "VantrySearch_docsize",
                              "VantrySearch_config", "VantrySearchState"}) {
        if (compareNoCase(name, table) == 0)
            return true;
    }
    return false;
}

std::optional<uint32_t> fileChangeCounter(sqlite3* db) {
    sqlite3_file* file = nullptr;
    if (sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || !file ||
        !file->pMethods) {
        return std::nullopt;
    }
    unsigned char bytes[4] = {};
    if (file->pMethods->xRead(file, bytes, 4, 24) != SQLITE_OK)
        return std::nullopt;
    return be32(bytes);
}

SearchIndex::SearchIndex(sqlite3* db, std::function<bool()> shouldStop)
    : db_(db), shouldStop_(std::move(shouldStop)), batchRows_(kFirstBatchRows) {
    sqlite3_progress_handler(db_, 1000, &stopCheck, &shouldStop_);
    registerExcerpt(db_);

    chooseStorage();
}

SearchIndex::~SearchIndex() {
    sqlite3_progress_handler(db_, 0, nullptr, nullptr);
}

void SearchIndex::chooseStorage() {
    storage_ = Storage::Library;
    if (sqlite3_db_readonly(db_, "main") == 1) {
        // The library's own index serves while it is exact; otherwise one is built in memory.
        readOnly_ = true;
        bool exact = false;
        try {
            exact = isCurrent();
        } catch (const Error&) {
        }
        if (!exact)
            useMemory();
        return;
    }
    Statement mode(db_, "PRAGMA main.journal_mode");
    if (mode.step() && toUpperAscii(mode.columnText(0).textOrEmpty()) == "WAL") {
        storage_ = Storage::Memory;
    }
}

void SearchIndex::useMemory() {
    storage_ = Storage::Memory;
    currentAtVersion_.reset();
    counted_ = false;
}

void SearchIndex::invalidate() {
    forceRebuild_ = true;
    currentAtVersion_.reset();
}

void SearchIndex::prepareMemory() {
    if (memoryReady_)
        return;
    // Temporary objects, private to this connection and gone with it. The view gives the
    // index its content in its own schema; views are off by default on our connections.
    sqlite3_db_config(db_, SQLITE_DBCONFIG_ENABLE_VIEW, 1, nullptr);
    exec(db_, "PRAGMA temp_store = MEMORY");
    exec(db_,
         "CREATE TEMP VIEW IF NOT EXISTS VantrySearchContent AS "
         "SELECT Counter, Routine, Description, Snippet FROM main.Routine");
    exec(db_, std::string("CREATE VIRTUAL TABLE IF NOT EXISTS temp.VantrySearch USING "
                          "fts5(Routine, Description, Snippet, "
                          "content = 'VantrySearchContent', content_rowid = 'Counter', ") +
                  kTokenizer + ")");
    exec(db_, std::string("INSERT INTO temp.VantrySearch(VantrySearch, rank) VALUES('rank', '") +
                  kRank + "')");
    memoryReady_ = true;
    memoryState_ = State{};
    memoryState_.present = true;
    memoryBuiltAtVersion_.reset();
}

bool SearchIndex::createLibraryTables() {
    Transaction transaction(db_);
    const Objects objects = inspect(db_);
    if ((objects.index && !objects.indexOurs) || (objects.state && !objects.stateOurs)) {
        return false;  // someone else's object under our name: leave it alone
    }
    if (objects.index)
        exec(db_, "DROP TABLE main.VantrySearch");
    if (objects.state)
        exec(db_, "DROP TABLE main.VantrySearchState");
    exec(db_, createLibraryIndex());
    exec(db_, kCreateState);
    exec(db_, std::string("INSERT INTO main.VantrySearch(VantrySearch, rank) VALUES('rank', '") +
                  kRank + "')");
    exec(db_, "INSERT INTO main.VantrySearchState(Id, Version, Complete) VALUES(1, " +
                  std::to_string(kIndexVersion) + ", 0)");
    transaction.commit();
    return true;
}

SearchIndex::State SearchIndex::readState() {
    if (storage_ == Storage::Memory)
        return memoryState_;
    const LibraryState read = readLibraryState(db_);
    State state;
    state.present = read.present;
    state.complete = read.complete;
    state.progress = read.progress;
    state.changeCounter = read.changeCounter;
    state.schemaVersion = read.schemaVersion;
    return state;
}

bool SearchIndex::isExact(const State& state, uint32_t changeCounter,
                          long long schemaVersion) const {
    return state.changeCounter == static_cast<long long>(changeCounter) &&
           state.schemaVersion == schemaVersion;
}

bool SearchIndex::isCurrent() {
    if (forceRebuild_)
        return false;
    const long long version = integerOf(db_, "PRAGMA main.data_version");
    if (storage_ == Storage::Memory) {
        return memoryReady_ && memoryState_.complete && memoryBuiltAtVersion_ == version;
    }
    if (currentAtVersion_ == version)
        return true;
    bool current = false;
    long long seenVersion = 0;
    {
        DeferredTransaction read(db_);
        const State state = readState();  // the first read: the shared lock is held from here
        const auto counter = fileChangeCounter(db_);
        const long long schemaVersion = integerOf(db_, "PRAGMA main.schema_version");
        seenVersion = integerOf(db_, "PRAGMA main.data_version");
        current =
            state.present && state.complete && counter && isExact(state, *counter, schemaVersion);
        if (current && !verified_) {
            verified_ = entriesMatchRoutines(std::nullopt);
            if (!verified_) {
                forceRebuild_ = true;
                current = false;
            }
        }
        read.commit();
    }
    if (current) {
        currentAtVersion_ = seenVersion;
    } else {
        currentAtVersion_.reset();
    }
    return current;
}

bool SearchIndex::entriesMatchRoutines(std::optional<long long> upTo) {
    // Counts and sums of the counters on both sides: an index left from other rows (a state row
    // made to agree with an old index, say) differs in them.
    const std::string figures =
        "count(*), sum(%1 % 1000003), sum((%1 / 1000003) % 1000003), min(%1), max(%1)";
    auto select = [&](const std::string& column, const std::string& table) {
        std::string sql = "SELECT " + figures;
        for (size_t at; (at = sql.find("%1")) != std::string::npos;) sql.replace(at, 2, column);
        return sql + " FROM " + table + (upTo ? " WHERE " + column + " <= ?1" : std::string());
    };
    try {
        Statement entries(db_, select("id", "main.VantrySearch_docsize"));
        Statement routines(db_, select("Counter", "main.Routine"));
        if (upTo) {
            entries.bind(1, *upTo);
            routines.bind(1, *upTo);
        }
        if (!entries.step() || !routines.step())
            return false;
        for (int i = 0; i < 5; ++i) {
            if (!(entries.column(i) == routines.column(i)))
                return false;
        }
        return true;
    } catch (const Error& error) {
        if (isTransient(error.number()))
            throw;
        return false;
    }
}

void SearchIndex::countForProgress(std::optional<long long> after) {
    Statement all(db_, "SELECT count(*) FROM main.Routine");
    total_ = all.step() ? all.columnInt64(0) : 0;
    done_ = 0;
    if (after && total_ > 0) {
        // Estimated from the counters: counting the rows up to one reads the whole table.
        const long long low = integerOf(db_, "SELECT min(Counter) FROM main.Routine");
        const long long high = integerOf(db_, "SELECT max(Counter) FROM main.Routine");
        const double share =
            high > low ? static_cast<double>(*after - low + 1) / (high - low + 1) : 1;
        done_ = static_cast<long long>(std::clamp(share, 0.0, 1.0) * total_);
    }
    counted_ = true;
}

SearchIndex::Batch SearchIndex::indexBatch(std::optional<long long> after) {
    const char* const range = after ? "Counter > ?1" : "Counter >= ?1";
    Statement next(db_, std::string("SELECT count(*), max(Counter) FROM (SELECT Counter FROM "
                                    "main.Routine WHERE ") +
                            range + " ORDER BY Counter LIMIT ?2)");
    next.bind(1, after.value_or(LLONG_MIN));
    next.bind(2, batchRows_);
    next.step();
    const long long rows = next.columnInt64(0);
    const std::optional<long long> last = optionalInt(next, 1);
    next.reset();

    Batch batch;
    batch.last = after;
    batch.complete = rows < batchRows_;
    if (rows == 0 || !last)
        return batch;
    Statement insert(db_, std::string("INSERT INTO ") + schema() +
                              ".VantrySearch(rowid, Routine, Description, Snippet) "
                              "SELECT Counter, Routine, Description, Snippet FROM main.Routine "
                              "WHERE " +
                              range + " AND Counter <= ?2");
    insert.bind(1, after.value_or(LLONG_MIN));
    insert.bind(2, *last);
    const auto started = std::chrono::steady_clock::now();
    insert.step();
    insert.reset();
    const auto took = std::chrono::duration_cast<std::chrono::microseconds>(
                          std::chrono::steady_clock::now() - started)
                          .count();
    const long long budget =
        std::chrono::duration_cast<std::chrono::microseconds>(kBatchTime).count();
    batchRows_ =
        std::clamp(took > 0 ? rows * budget / took : kMaxBatchRows, kMinBatchRows, kMaxBatchRows);
    batch.last = last;
    done_ += rows;
    return batch;
}

bool SearchIndex::updateMemory() {
    prepareMemory();
    // Our writes go to the temporary schema and need no lock of the library; the batch's
    // reads of it hold the shared lock for the batch only.
    DeferredTransaction transaction(db_);
    const long long version = integerOf(db_, "PRAGMA main.data_version");
    if (memoryBuiltAtVersion_ != version || forceRebuild_) {
        exec(db_, "INSERT INTO temp.VantrySearch(VantrySearch) VALUES('delete-all')");
        memoryState_.complete = false;
        memoryState_.progress.reset();
        memoryBuiltAtVersion_ = version;
        forceRebuild_ = false;
        counted_ = false;
        ++rebuilds_;
    }
    if (!memoryState_.complete) {
        if (!counted_)
            countForProgress(memoryState_.progress);
        const Batch batch = indexBatch(memoryState_.progress);
        transaction.commit();
        memoryState_.progress = batch.last;
        memoryState_.complete = batch.complete;
    } else {
        transaction.commit();
    }
    return memoryState_.complete;
}

bool SearchIndex::updateLibrary() {
    // A write transaction stamps the library: one that ends up writing nothing is rolled back.
    std::optional<Transaction> transaction(std::in_place, db_);
    const State state = readState();
    if (!state.present) {
        transaction.reset();
        // No index yet, or one of another version, or our tables went: make them afresh.
        if (!createLibraryTables())
            useMemory();
        return false;
    }
    // Read before this transaction writes anything: a page written out early carries the
    // counter this transaction will leave.
    const auto counter = fileChangeCounter(db_);
    if (!counter)
        throw Error(Error::InvalidArgument, "The library's header cannot be read.");
    const long long schemaVersion = integerOf(db_, "PRAGMA main.schema_version");
    const long long version = integerOf(db_, "PRAGMA main.data_version");
    const bool exact =
        !forceRebuild_ && isExact(state, *counter, schemaVersion) &&
        (verified_ ||
         (verified_ = entriesMatchRoutines(state.complete ? std::nullopt : state.progress)));
    if (exact && state.complete) {
        currentAtVersion_ = version;
        return true;
    }
    std::optional<long long> progress = state.progress;
    if (!exact) {
        // Written to by someone who did not keep the index: build it again from nothing.
        exec(db_, "INSERT INTO main.VantrySearch(VantrySearch) VALUES('delete-all')");
        progress.reset();
        forceRebuild_ = false;
        counted_ = false;
        ++rebuilds_;
    }
    if (!counted_)
        countForProgress(progress);
    const Batch batch = indexBatch(progress);
    Statement record(db_,
                     "UPDATE main.VantrySearchState SET Complete = ?1, Progress = ?2, "
                     "ChangeCounter = ?3, SchemaVersion = ?4 WHERE Id = 1");
    record.bind(1, batch.complete ? 1LL : 0LL);
    record.bind(2, batch.last ? Value(*batch.last) : Value());
    // The commit below moves the change counter on by one.
    record.bind(3, static_cast<long long>(*counter) + 1);
    record.bind(4, schemaVersion);
    record.step();
    record.reset();
    transaction->commit();
    if (!exact) {
        verified_ = true;  // built from nothing by this object, from the routines' own texts
        checked_ = true;
    }
    if (batch.complete)
        currentAtVersion_ = version;
    return batch.complete;
}

bool SearchIndex::update() {
    if (storage_ == Storage::Library && readOnly_) {
        // The library's index cannot be brought up to date from here: it went stale (another
        // program wrote without keeping it), so an index in memory takes over.
        if (isCurrent())
            return true;
        useMemory();
    }
    try {
        return storage_ == Storage::Memory ? updateMemory() : updateLibrary();
    } catch (const Error& error) {
        currentAtVersion_.reset();
        if (storage_ == Storage::Memory || isTransient(error.number()))
            throw;
        // The library cannot keep an index now (a damaged index, a full disk, a folder where
        // no journal can be written): a damaged one is made again, and when that fails too,
        // or for any other reason, this session searches an index of its own in memory.
        if (isDamage(error.number())) {
            try {
                if (createLibraryTables())
                    return false;
            } catch (const Error&) {
            }
        }
        useMemory();
        return false;
    }
}

double SearchIndex::progress() const {
    if (total_ <= 0)
        return 1.0;
    return std::min(1.0, static_cast<double>(done_) / static_cast<double>(total_));
}

IndexedWrite::IndexedWrite(sqlite3* db) : db_(db) {
    exec(db_, "BEGIN IMMEDIATE");
    try {
        stampWrite(db_);
    } catch (...) {
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
    try {
        const LibraryState state = readLibraryState(db_);
        if (!state.present)
            return;
        // Read before the write: nothing of this transaction has reached the file yet.
        const auto counter = fileChangeCounter(db_);
        if (!counter)
            return;
        const long long schemaVersion = integerOf(db_, "PRAGMA main.schema_version");
        keep_ = state.changeCounter == static_cast<long long>(*counter) &&
                state.schemaVersion == schemaVersion;
        schemaVersion_ = schemaVersion;
        complete_ = state.complete;
        progress_ = state.progress;
        changeCounter_ = *counter;
    } catch (const Error&) {
        keep_ = false;
    }
}

IndexedWrite::~IndexedWrite() {
    if (!done_)
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

bool IndexedWrite::covers(long long counter) const {
    return complete_ || (progress_ && counter <= *progress_);
}

void IndexedWrite::patch(const char* sql, long long counter) {
    try {
        exec(db_, "SAVEPOINT vantry_index");
    } catch (const Error&) {
        keep_ = false;
        return;
    }
    try {
        Statement statement(db_, sql);
        statement.bind(1, counter);
        statement.step();
        exec(db_, "RELEASE vantry_index");
    } catch (const Error&) {
        keep_ = false;
        // Some errors (a full disk, an I/O error) end the whole transaction: then the write
        // cannot go on either, and says so.
        if (sqlite3_get_autocommit(db_)) {
            done_ = true;
            throw;
        }
        sqlite3_exec(db_, "ROLLBACK TO vantry_index", nullptr, nullptr, nullptr);
        sqlite3_exec(db_, "RELEASE vantry_index", nullptr, nullptr, nullptr);
    }
}

void IndexedWrite::beforeChange(long long counter) {
    // The entry is deleted with the values it was indexed with: the row as it still is.
    if (keep_ && covers(counter)) {
        patch(
            "INSERT INTO main.VantrySearch(VantrySearch, rowid, Routine, Description, Snippet) "
            "SELECT 'delete', Counter, Routine, Description, Snippet FROM main.Routine "
            "WHERE Counter = ?1",
            counter);
    }
}

void IndexedWrite::afterChange(long long counter) {
    if (keep_ && covers(counter)) {
        patch(
            "INSERT INTO main.VantrySearch(rowid, Routine, Description, Snippet) "
            "SELECT Counter, Routine, Description, Snippet FROM main.Routine WHERE Counter = ?1",
            counter);
    }
}

void IndexedWrite::commit() {
    if (keep_) {
        // The commit moves the change counter on by one; that is the value the index is
        // exact for. A table this write created (the undo table) moved the schema cookie too.
        try {
            const long long schemaVersion = integerOf(db_, "PRAGMA main.schema_version");
            if (schemaVersion != schemaVersion_)
                patch("UPDATE main.VantrySearchState SET SchemaVersion = ?1 WHERE Id = 1",
                      schemaVersion);
        } catch (const Error&) {
            keep_ = false;
        }
    }
    if (keep_) {
        patch("UPDATE main.VantrySearchState SET ChangeCounter = ?1 WHERE Id = 1",
              static_cast<long long>(changeCounter_) + 1);
    }
    exec(db_, "COMMIT");
    done_ = true;
}

}  // namespace vantry
