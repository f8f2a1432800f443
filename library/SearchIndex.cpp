#include "SearchIndex.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <climits>

#include "Error.h"
#include "Statement.h"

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

// Tokens in an excerpt, and how many of them come before the first match.
constexpr int kExcerptTokens = 14;
constexpr int kExcerptLeadTokens = 3;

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

std::string upperAscii(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

bool isWordByte(unsigned char c) {
    // The tokenizer's token characters among ASCII are the letters and digits; every byte of a
    // non-ASCII character may belong to a letter.
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c >= 0x80;
}

bool isSpace(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

bool hasWord(std::string_view text) {
    return std::any_of(text.begin(), text.end(),
                       [](char c) { return isWordByte(static_cast<unsigned char>(c)); });
}

// A term of an FTS5 query: the text in double quotes, its own quotes doubled, which FTS5
// reads as a string whatever it holds.
void appendString(std::string& query, std::string_view text) {
    if (!query.empty())
        query += ' ';
    query += '"';
    for (char c : text) {
        if (c == '"')
            query += '"';
        query += c;
    }
    query += '"';
}

long long integerOf(sqlite3* db, const char* sql) {
    Statement statement(db, sql);
    return statement.step() ? statement.columnInt64(0) : 0;
}

std::optional<long long> optionalInt(const Statement& statement, int column) {
    const Value value = statement.column(column);
    if (value.isNull() || !value.isInteger())
        return std::nullopt;
    return value.toInteger();
}

// Whitespace runs (line breaks of code, indentation) become one space, so an excerpt is one line.
std::string oneLine(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    bool space = false;
    for (char c : text) {
        if (isSpace(static_cast<unsigned char>(c)) || c == '\0') {
            space = !out.empty();
            continue;
        }
        if (space)
            out += ' ';
        space = false;
        out += c;
    }
    return out;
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
        const std::string sql = upperAscii(entry.columnText(1).textOrEmpty());
        found.indexOurs = entry.columnText(0).textOrEmpty() == "table" &&
                          sql.rfind("CREATE VIRTUAL TABLE", 0) == 0 &&
                          sql.find("USING FTS5") != std::string::npos;
    }
    entry.reset();
    entry.bind(1, std::string("VantrySearchState"));
    if (entry.step()) {
        found.state = true;
        const std::string sql = upperAscii(entry.columnText(1).textOrEmpty());
        if (entry.columnText(0).textOrEmpty() == "table" && sql.rfind("CREATE TABLE", 0) == 0) {
            entry.reset();
            Statement columns(db,
                              "SELECT name FROM pragma_table_info('VantrySearchState', 'main')");
            size_t matched = 0;
            while (columns.step()) {
                const std::string name = upperAscii(columns.columnText(0).textOrEmpty());
                for (const char* want : kStateColumns) {
                    if (name == upperAscii(want))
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

// A deferred transaction (the first read takes the shared lock) that rolls back unless
// committed; for reads, and for writes that go to the connection's temporary schema only.
class DeferredTransaction {
  public:
    explicit DeferredTransaction(sqlite3* db) : db_(db) { exec(db, "BEGIN"); }
    ~DeferredTransaction() {
        if (!done_)
            sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    DeferredTransaction(const DeferredTransaction&) = delete;
    DeferredTransaction& operator=(const DeferredTransaction&) = delete;
    void commit() {
        exec(db_, "COMMIT");
        done_ = true;
    }

  private:
    sqlite3* db_;
    bool done_ = false;
};

// The tokens of an excerpt: from first to last, counted from the start of the text.
struct TokenWindow {
    int first = 0;
    int last = 0;
    int seen = 0;
    bool more = false;                       // tokens follow the window
    std::vector<std::pair<int, int>> bytes;  // each token's byte range in the text
};

int keepToken(void* context, int flags, const char*, int, int start, int end) {
    auto* window = static_cast<TokenWindow*>(context);
    if (flags & FTS5_TOKEN_COLOCATED)
        return SQLITE_OK;
    const int index = window->seen++;
    if (index < window->first)
        return SQLITE_OK;
    if (index > window->last) {
        window->more = true;
        return SQLITE_DONE;  // the rest of the text is not needed
    }
    window->bytes.emplace_back(start, end);
    return SQLITE_OK;
}

// vantry_excerpt(table, start mark, end mark, ellipsis, tokens): a few words of the
// description, or of the code when only the code matched, from just before the first match,
// with the matched words marked. Unlike snippet(), it finds the column and the place from the
// match positions the index already has, and reads a column only up to the excerpt's end, so
// a list of long routines costs little more than the query.
void excerptFunction(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* result,
                     int argc, sqlite3_value** argv) {
    if (argc != 4) {
        sqlite3_result_error(result, "vantry_excerpt takes four arguments", -1);
        return;
    }
    auto argument = [&](int i) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(argv[i]));
        return std::string(text ? text : "", static_cast<size_t>(sqlite3_value_bytes(argv[i])));
    };
    const std::string open = argument(0), close = argument(1), ellipsis = argument(2);
    const int tokens = std::max(1, sqlite3_value_int(argv[3]));

    std::vector<int> matched[3];  // the matched token positions of each column
    int count = 0;
    if (api->xInstCount(fts, &count) != SQLITE_OK)
        count = 0;
    for (int i = 0; i < count; ++i) {
        int phrase = 0, column = 0, offset = 0;
        if (api->xInst(fts, i, &phrase, &column, &offset) != SQLITE_OK)
            break;
        if (column < 0 || column > 2)
            continue;
        const int size = std::max(1, api->xPhraseSize(fts, phrase));
        for (int k = 0; k < size; ++k) matched[column].push_back(offset + k);
    }
    auto columnText = [&](int column, const char*& text, int& length) {
        text = nullptr;
        length = 0;
        const int rc = api->xColumnText(fts, column, &text, &length);
        if (!text)
            length = 0;
        return rc;
    };
    int column = !matched[1].empty() || matched[2].empty() ? 1 : 2;
    const char* text = nullptr;
    int length = 0;
    int rc = columnText(column, text, length);
    if (rc == SQLITE_OK && column == 1 && matched[1].empty() && length == 0) {
        column = 2;  // no description to show: the start of the code
        rc = columnText(column, text, length);
    }
    if (rc != SQLITE_OK) {
        sqlite3_result_error_code(result, rc);
        return;
    }
    std::vector<int>& marks = matched[column];
    std::sort(marks.begin(), marks.end());
    TokenWindow window;
    window.first = marks.empty() ? 0 : std::max(0, marks.front() - kExcerptLeadTokens);
    window.last = window.first + tokens - 1;
    rc = api->xTokenize(fts, text ? text : "", length, &window, &keepToken);
    if (rc != SQLITE_OK && rc != SQLITE_DONE) {
        sqlite3_result_error_code(result, rc);
        return;
    }
    std::string out;
    if (!window.bytes.empty()) {
        if (window.first > 0)
            out += ellipsis;
        int at = window.first == 0 ? 0 : window.bytes.front().first;
        for (size_t i = 0; i < window.bytes.size(); ++i) {
            const auto [start, end] = window.bytes[i];
            const bool mark =
                std::binary_search(marks.begin(), marks.end(), window.first + static_cast<int>(i));
            out.append(text + at, static_cast<size_t>(start - at));
            if (mark)
                out += open;
            out.append(text + start, static_cast<size_t>(end - start));
            if (mark)
                out += close;
            at = end;
        }
        if (window.more) {
            out += ellipsis;
        } else {
            // The excerpt reaches the end: what follows the last word (a full stop) stays.
            out.append(text + at, static_cast<size_t>(std::min(length - at, 16)));
        }
    }
    sqlite3_result_text64(result, out.data(), out.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

void registerExcerpt(sqlite3* db) {
    fts5_api* api = nullptr;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT fts5(?1)", -1, &statement, nullptr) == SQLITE_OK) {
        sqlite3_bind_pointer(statement, 1, static_cast<void*>(&api), "fts5_api_ptr", nullptr);
        sqlite3_step(statement);
    }
    sqlite3_finalize(statement);
    if (!api || api->iVersion < 2)
        throw Error(Error::InvalidArgument, "SQLite has no FTS5.");
    if (api->xCreateFunction(api, "vantry_excerpt", nullptr, &excerptFunction, nullptr) !=
        SQLITE_OK) {
        throwSqlite(db, SQLITE_ERROR, "vantry_excerpt");
    }
}

// Errors that pass: another connection holds the lock, or the work was asked to stop.
bool isTransient(long code) {
    const long primary = code & 0xff;
    return primary == SQLITE_BUSY || primary == SQLITE_LOCKED || primary == SQLITE_INTERRUPT;
}

}  // namespace

std::string ftsQuery(std::string_view text, bool wholeWords) {
    std::string query;
    size_t terms = 0;
    auto addWords = [&](std::string_view part) {
        size_t i = 0;
        while (i < part.size() && terms < kMaxQueryTerms) {
            while (i < part.size() && isSpace(static_cast<unsigned char>(part[i]))) ++i;
            size_t end = i;
            while (end < part.size() && !isSpace(static_cast<unsigned char>(part[end]))) ++end;
            const std::string_view word = part.substr(i, end - i);
            if (hasWord(word)) {
                appendString(query, word);
                ++terms;
                // A prefix this short stands for most words of the index, whose lists FTS5
                // merges before the first row: such a word matches only itself.
                const auto wordBytes = std::count_if(word.begin(), word.end(), [](char c) {
                    return isWordByte(static_cast<unsigned char>(c));
                });
                if (!wholeWords && wordBytes >= static_cast<long>(kMinPrefixBytes))
                    query += '*';
            }
            i = end;
        }
    };
    std::string cleaned(text);
    // A NUL would end the query early inside SQLite; it separates words like a space.
    std::replace(cleaned.begin(), cleaned.end(), '\0', ' ');
    std::string_view rest(cleaned);
    while (!rest.empty() && terms < kMaxQueryTerms) {
        const size_t open = rest.find('"');
        const size_t close = open == std::string_view::npos ? open : rest.find('"', open + 1);
        if (close == std::string_view::npos) {
            // No pair of quotes left: a lone quote is text like any other punctuation.
            std::string words(rest);
            std::replace(words.begin(), words.end(), '"', ' ');
            addWords(words);
            break;
        }
        addWords(rest.substr(0, open));
        const std::string_view phrase = rest.substr(open + 1, close - open - 1);
        if (hasWord(phrase) && terms < kMaxQueryTerms) {
            appendString(query, phrase);
            ++terms;
        }
        rest.remove_prefix(close + 1);
    }
    return query;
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
    return (uint32_t(bytes[0]) << 24) | (uint32_t(bytes[1]) << 16) | (uint32_t(bytes[2]) << 8) |
           uint32_t(bytes[3]);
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
        storage_ = Storage::Memory;
        return;
    }
    Statement mode(db_, "PRAGMA main.journal_mode");
    if (mode.step() && upperAscii(mode.columnText(0).textOrEmpty()) == "WAL") {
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
        read.commit();
    }
    if (current) {
        currentAtVersion_ = seenVersion;
    } else {
        currentAtVersion_.reset();
    }
    return current;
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
    Transaction transaction(db_);
    const State state = readState();
    if (!state.present) {
        transaction.commit();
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
    const bool exact = !forceRebuild_ && isExact(state, *counter, schemaVersion);
    if (exact && state.complete) {
        transaction.commit();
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
    transaction.commit();
    if (batch.complete)
        currentAtVersion_ = version;
    return batch.complete;
}

bool SearchIndex::update() {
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

std::optional<SearchIndex::Coverage> SearchIndex::coverage() {
    if (forceRebuild_)
        return std::nullopt;
    if (storage_ == Storage::Memory) {
        if (!memoryReady_ || memoryBuiltAtVersion_ != integerOf(db_, "PRAGMA main.data_version"))
            return std::nullopt;
        if (memoryState_.complete)
            return Coverage{};
        if (!memoryState_.progress)
            return std::nullopt;
        return Coverage{memoryState_.progress};
    }
    const State state = readState();
    const auto counter = fileChangeCounter(db_);
    if (!state.present || !counter ||
        !isExact(state, *counter, integerOf(db_, "PRAGMA main.schema_version"))) {
        return std::nullopt;
    }
    if (state.complete)
        return Coverage{};
    if (!state.progress)
        return std::nullopt;
    return Coverage{state.progress};
}

SearchResult SearchIndex::search(std::string_view text, size_t limit,
                                 const std::function<bool(long long)>& listed,
                                 const SearchScope& scope) {
    SearchResult result;
    const std::string query = ftsQuery(text, scope.wholeWords);
    if (query.empty() || limit == 0)
        return result;
    if (storage_ == Storage::Memory && !memoryReady_) {
        result.partial = true;
        return result;
    }
    // One read transaction: the index's record and the rows it answers with are of one moment.
    DeferredTransaction read(db_);
    const std::optional<Coverage> covered = coverage();
    if (!covered) {
        result.partial = true;
        read.commit();
        return result;
    }
    result.partial = covered->upTo.has_value();
    long long low = LLONG_MIN;
    if (scope.newest) {
        const long long highest = integerOf(db_, "SELECT max(Counter) FROM main.Routine");
        low = highest - *scope.newest;
        result.partial =
            result.partial || low > integerOf(db_, "SELECT min(Counter) FROM main.Routine") - 1;
    }
    const std::string table = std::string(schema()) + ".VantrySearch";
    Statement statement(db_,
                        "SELECT rowid, highlight(VantrySearch, 0, ?2, ?3), "
                        "vantry_excerpt(VantrySearch, ?2, ?3, ?4, ?5) FROM " +
                            table +
                            " WHERE VantrySearch MATCH ?1 AND rowid > ?6 AND rowid <= ?7 "
                            "ORDER BY rank");
    statement.bind(1, query);
    statement.bind(2, std::string(1, kMatchStart));
    statement.bind(3, std::string(1, kMatchEnd));
    statement.bind(4, std::string("\xE2\x80\xA6"));  // an ellipsis where text is left out
    statement.bind(5, static_cast<long long>(kExcerptTokens));
    statement.bind(6, low);
    statement.bind(7, covered->upTo.value_or(LLONG_MAX));
    while (statement.step()) {
        const long long counter = statement.columnInt64(0);
        if (listed && !listed(counter))
            continue;
        if (result.hits.size() == limit) {
            result.more = true;
            break;
        }
        SearchHit hit;
        hit.counter = counter;
        hit.name = statement.columnText(1).textOrEmpty();
        hit.excerpt = oneLine(statement.columnText(2).textOrEmpty());
        result.hits.push_back(std::move(hit));
    }
    statement.reset();
    read.commit();
    return result;
}

IndexedWrite::IndexedWrite(sqlite3* db) : db_(db) {
    exec(db_, "BEGIN IMMEDIATE");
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
