/*
 * Keeps a cursor over one table as a list of row counters and a packed copy of the columns it is
 * ordered by; other columns are read from the database when the current row needs them. keys_,
 * deleted_ and each cached column hold one entry per row, and position_ indexes them all. A write
 * starts with addNew or edit, gathers values through setField and reaches the database in update.
 * An inserted row joins the cursor only when setBookmark is given its counter. After close, calls
 * that need the database raise.
 */
#include "library/Recordset.h"

#include <sqlite3.h>

#include <algorithm>
#include <utility>

#include "library/Database.h"
#include "library/Error.h"
#include "library/Statement.h"
#include "library/WritePriority.h"

namespace vantry {

namespace {

// NULL sorts before every text, as in SQLite.
int compareNullable(const std::optional<std::string_view>& a, std::string_view b) {
    if (!a)
        return -1;
    return compareNoCase(*a, b);
}

}  // namespace

const char* tableName(Table table) {
    return table == Table::Category ? "Category" : "Routine";
}

// The view points into bytes, so it holds only until the next store, whose append may move the
// buffer.
std::optional<std::string_view> Recordset::TextColumn::get(size_t row) const {
    const Slot& s = entries[row];
    if (s.size == kNull)
        return std::nullopt;
    return std::string_view(bytes).substr(s.begin, s.size);
}

// Repeats share storage: a text equal to the last entry's gets that entry's slot, which pays off
// because rows arrive sorted. Three rows in a row named "Math" take 4 bytes, not 12. A null
// pointer means NULL, so an empty text must come with a non-null pointer.
Recordset::TextColumn::Slot Recordset::TextColumn::store(const char* data, size_t size) {
    if (!data)
        return {0, kNull};
    if (!entries.empty()) {
        const Slot& last = entries.back();
        if (last.size == size && bytes.compare(last.begin, last.size, data, size) == 0)
            return last;
    }
    // Offsets of 32 bits keep the cache of a million names small; 4 GB of names is past any
    // library the window can list.
    if (bytes.size() + size >= kNull || size >= kNull) {
        throw Error(Error::InvalidArgument, "The library's names are too large to list.");
    }
    // The start is taken before the append, so it is the offset at which the new bytes begin.
    const Slot slot{static_cast<uint32_t>(bytes.size()), static_cast<uint32_t>(size)};
    bytes.append(data, size);
    return slot;
}

// A row equal to the number of entries appends one; a smaller row replaces its slot. The old bytes
// stay in the buffer, since neighbouring rows may share them.
void Recordset::TextColumn::set(size_t row, const Value& value) {
    const Slot s =
        value.isNull() ? Slot{0, kNull} : store(value.text().data(), value.text().size());
    if (row == entries.size()) {
        entries.push_back(s);
    } else {
        entries[row] = s;
    }
}

// The extra argument only selects the constructor that sets up the columns without reading rows;
// filter uses that one too and fills the rows from memory.
Recordset::Recordset(sqlite3* db, Query query, std::vector<std::string> columns)
    : Recordset(db, std::move(query), std::move(columns), true) {
    load();
}

Recordset::Recordset(sqlite3* db, Query query, std::vector<std::string> columns, bool)
    : db_(db), query_(std::move(query)), columns_(std::move(columns)) {
    // Slots follow the order of orderBy, so slot 0 is the first sort column, which filter depends
    // on. An unknown name raises here, before any SQL runs.
    for (const std::string& name : query_.orderBy) cachedColumns_.push_back(columnIndex(name));
    cache_.resize(cachedColumns_.size());
}

Recordset::~Recordset() = default;

size_t Recordset::columnIndex(const std::string& name) const {
    // Callers name columns as the table spells them, so an exact match is tried first; a table
    // has no two column names that differ only in letter case.
    for (size_t i = 0; i < columns_.size(); ++i) {
        if (columns_[i] == name)
            return i;
    }
    for (size_t i = 0; i < columns_.size(); ++i) {
        if (compareNoCase(columns_[i], name) == 0)
            return i;
    }
    throw Error(Error::FieldNotFound, "Item not found in this collection: no field " + name + ".");
}

// Gives the index into cache_, not the column number: ordered by column 2 alone, column 2 is slot
// 0 and the others give -1.
int Recordset::cachedSlot(size_t column) const {
    for (size_t i = 0; i < cachedColumns_.size(); ++i) {
        if (cachedColumns_[i] == column)
            return static_cast<int>(i);
    }
    return -1;
}

size_t Recordset::counterColumn() const {
    return columnIndex("Counter");
}

// Each name carries a leading comma and space, so the list can follow the counter directly and may
// be empty. fetchCurrent, which starts its SELECT with the list, cuts those two characters off.
std::string Recordset::selectList(const std::vector<size_t>& columns) const {
    std::string list;
    for (size_t c : columns) list += ", " + quotedName(columns_[c]);
    return list;
}

void Recordset::load() {
    const std::string table = quotedName(tableName(query_.table));
    const std::string counter = quotedName(columns_[counterColumn()]);
    std::string sql = "SELECT " + counter + selectList(cachedColumns_) + " FROM " + table;
    if (query_.counter)
        sql += " WHERE " + counter + " = ?";
    sql += " ORDER BY ";
    // This order has to agree with compareNullable, because filter bisects the rows by it. The
    // counter at the end gives rows with equal names a fixed order.
    for (size_t c : cachedColumns_) sql += quotedName(columns_[c]) + " COLLATE NOCASE, ";
    sql += counter;
    // This loop runs once per row of the table when the window loads, so the name columns go
    // from SQLite's buffer straight into the packed cache, with no copy of their own.
    Statement statement(db_, sql);
    sqlite3_stmt* raw = statement.handle();
    if (query_.counter)
        statement.bind(1, *query_.counter);
    int rc;
    while ((rc = sqlite3_step(raw)) == SQLITE_ROW) {
        keys_.push_back(sqlite3_column_int64(raw, 0));
        maxKey_ = std::max(maxKey_, keys_.back());
        for (size_t slot = 0; slot < cachedColumns_.size(); ++slot) {
            // Result column 0 is the counter, so slot 0 is read from column 1.
            const int column = static_cast<int>(slot) + 1;
            TextColumn& texts = cache_[slot];
            TextColumn::Slot entry{0, TextColumn::kNull};
            // Bytes with their length (the length asked for after the text), as stored. Only a
            // NULL pointer can mean NULL, so the type is asked for only then.
            const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(raw, column));
            if (data || sqlite3_column_type(raw, column) != SQLITE_NULL) {
                const int size = sqlite3_column_bytes(raw, column);
                // A zero-length blob also yields a null pointer without being NULL; passing ""
                // keeps it as an empty text, where store would turn the null pointer into NULL.
                entry = texts.store(data ? data : "", static_cast<size_t>(size));
            }
            texts.entries.push_back(entry);
        }
    }
    // Any end but SQLITE_DONE is a failure. The exception leaves the constructor, so no caller
    // gets a cursor with only part of the rows.
    if (rc != SQLITE_DONE) {
        sqlite3_reset(raw);
        throwSqlite(db_, rc);
    }
    deleted_.assign(keys_.size(), false);
}

void Recordset::requireOpen() const {
    if (!db_)
        throw Error(Error::InvalidArgument, "The cursor is closed.");
}

// The range check has to come before deleted_ is indexed; it also catches an empty cursor, where
// position 0 is already past the end.
void Recordset::requireCurrent() const {
    requireOpen();
    if (position_ >= keys_.size())
        throw Error(Error::NoCurrentRecord, "No current record.");
    if (deleted_[position_])
        throw Error(Error::RecordDeleted, "Record is deleted.");
}

// A closed cursor counts as at its end instead of raising, so a loop on eof stops. A row marked
// deleted is not the end, although reading it raises.
bool Recordset::eof() const {
    return !db_ || position_ >= keys_.size();
}

// Stepping off the last row is allowed and one step more raises: with 3 rows the position may go
// from 2 to 3, but not beyond. Rows marked deleted are stepped onto, not skipped.
void Recordset::moveNext() {
    requireOpen();
    if (position_ >= keys_.size())
        throw Error(Error::NoCurrentRecord, "No current record.");
    ++position_;
    currentRow_.reset();
}

void Recordset::moveFirst() {
    requireOpen();
    position_ = 0;
    currentRow_.reset();
}

// Reads the whole row at once, so later fields of the same row need no further query. The caller
// must have checked that position_ is on a row.
void Recordset::fetchCurrent() {
    std::vector<size_t> all(columns_.size());
    for (size_t i = 0; i < all.size(); ++i) all[i] = i;
    std::string sql = "SELECT " + selectList(all).substr(2) + " FROM " +
                      quotedName(tableName(query_.table)) + " WHERE " +
                      quotedName(columns_[counterColumn()]) + " = ?";
    Statement statement(db_, sql);
    statement.bind(1, keys_[position_]);
    if (!statement.step()) {
        throw Error(Error::RecordDeleted, "Record is deleted: another program removed it.");
    }
    std::vector<Value> row;
    for (size_t i = 0; i < columns_.size(); ++i)
        row.push_back(statement.column(static_cast<int>(i)));
    currentRow_ = std::move(row);
}

// A value comes from the first source that has it: the counter from keys_, then the row already
// fetched, then the cache, and last a fetch. Cached columns thus cost no query while a list is
// drawn. Values set but not yet written by update are not seen here.
Value Recordset::field(const std::string& name) {
    const size_t column = columnIndex(name);
    requireCurrent();
    if (column == counterColumn())
        return Value(keys_[position_]);
    if (!currentRow_) {
        int slot = cachedSlot(column);
        if (slot >= 0) {
            auto text = cache_[slot].get(position_);
            return text ? Value(std::string(*text)) : Value();
        }
        fetchCurrent();
    }
    return (*currentRow_)[column];
}

void Recordset::addNew() {
    requireOpen();
    pending_ = Pending::AddNew;
    pendingValues_.clear();
}

// The row is not remembered: update writes to whichever row is current when it runs.
void Recordset::edit() {
    requireCurrent();
    pending_ = Pending::Edit;
    pendingValues_.clear();
}

// Only collects the value; setting a column twice keeps the later one. The counter is refused
// because keys_ and the WHERE clauses identify rows by it.
void Recordset::setField(const std::string& name, Value value) {
    requireOpen();
    const size_t column = columnIndex(name);
    if (pending_ == Pending::None) {
        throw Error(Error::UpdateWithoutEdit, "Update or CancelUpdate without AddNew or Edit.");
    }
    if (column == counterColumn()) {
        throw Error(Error::InvalidArgument, "Field Counter cannot be updated.");
    }
    pendingValues_[column] = std::move(value);
}

void Recordset::cancelUpdate() {
    pending_ = Pending::None;
    pendingValues_.clear();
}

void Recordset::update() {
    requireOpen();
    // The pending state is taken before anything is written, so a failed update ends the edit too,
    // and a retry has to start again with addNew or edit.
    const Pending pending = std::exchange(pending_, Pending::None);
    const auto values = std::exchange(pendingValues_, {});
    const std::string table = quotedName(tableName(query_.table));
    if (pending == Pending::None) {
        throw Error(Error::UpdateWithoutEdit, "Update or CancelUpdate without AddNew or Edit.");
    }
    const WritePriority::Write write;
    if (pending == Pending::AddNew) {
        std::string names, marks;
        for (const auto& [column, value] : values) {
            names += (names.empty() ? "" : ", ") + quotedName(columns_[column]);
            marks += marks.empty() ? "?" : ", ?";
        }
        // SQL has no INSERT with an empty column list, so a row without values needs the DEFAULT
        // VALUES form.
        std::string sql = values.empty()
                              ? "INSERT INTO " + table + " DEFAULT VALUES"
                              : "INSERT INTO " + table + " (" + names + ") VALUES (" + marks + ")";
        Statement statement(db_, sql);
        int index = 1;
        for (const auto& entry : values) statement.bind(index++, entry.second);
        statement.step();
        // The new row is not added to keys_ and the position stays; passing lastModified to
        // setBookmark brings the row in.
        lastModified_ = sqlite3_last_insert_rowid(db_);
        return;
    }
    requireCurrent();
    // An edit that set nothing succeeds without a write and leaves lastModified_ as it was.
    if (values.empty())
        return;
    std::string assignments;
    for (const auto& entry : values) {
        assignments +=
            (assignments.empty() ? "" : ", ") + quotedName(columns_[entry.first]) + " = ?";
    }
    Statement statement(db_, "UPDATE " + table + " SET " + assignments + " WHERE " +
                                 quotedName(columns_[counterColumn()]) + " = ?");
    int index = 1;
    for (const auto& entry : values) statement.bind(index++, entry.second);
    // After the loop index is one past the last value, which is the mark in the WHERE clause: two
    // values take 1 and 2, the counter 3.
    statement.bind(index, keys_[position_]);
    statement.step();
    // An UPDATE that matches no row is no error to SQLite, so only the change count shows that the
    // row is gone. Writing equal values still counts as a change.
    if (sqlite3_changes(db_) == 0) {
        throw Error(Error::RecordDeleted, "Record is deleted: another program removed it.");
    }
    for (const auto& [column, value] : values) {
        int slot = cachedSlot(column);
        if (slot >= 0)
            cache_[slot].set(position_, value);
    }
    // Drops the row fetched before the write, so the next field that is not cached reads the
    // stored values again.
    currentRow_.reset();
    lastModified_ = keys_[position_];
}

long long Recordset::lastModified() const {
    requireOpen();
    if (!lastModified_)
        throw Error(Error::NoCurrentRecord, "No row was changed through this cursor.");
    return *lastModified_;
}

// The bookmark is the row's counter, not its position, so it also works in another cursor on the
// same table.
long long Recordset::bookmark() const {
    requireCurrent();
    return keys_[position_];
}

// Searches from the end, where added rows are. An entry marked deleted does not match, so if its
// row is back in the table, as after an undo, the row gets a new entry at the end and the old one
// stays marked.
void Recordset::setBookmark(long long key) {
    requireOpen();
    // A newly inserted row has a counter above every key held, so it needs no search.
    for (size_t i = key > maxKey_ ? 0 : keys_.size(); i-- > 0;) {
        if (keys_[i] == key && !deleted_[i]) {
            position_ = i;
            currentRow_.reset();
            return;
        }
    }
    // A row outside this cursor's rows (inserted through it): read it and add it at the end.
    std::string sql = "SELECT " + quotedName(columns_[counterColumn()]) +
                      selectList(cachedColumns_) + " FROM " + quotedName(tableName(query_.table)) +
                      " WHERE " + quotedName(columns_[counterColumn()]) + " = ?";
    Statement statement(db_, sql);
    statement.bind(1, key);
    if (!statement.step())
        throw Error(Error::RecordDeleted, "Not a valid bookmark: no such row.");
    keys_.push_back(key);
    maxKey_ = std::max(maxKey_, key);
    deleted_.push_back(false);
    // keys_ has already grown, so its last index equals the number of entries in each cached
    // column, and set appends.
    for (size_t slot = 0; slot < cachedColumns_.size(); ++slot) {
        cache_[slot].set(keys_.size() - 1, statement.columnText(static_cast<int>(slot) + 1));
    }
    position_ = keys_.size() - 1;
    currentRow_.reset();
}

void Recordset::remove() {
    requireCurrent();
    const WritePriority::Write write;
    Statement statement(db_, "DELETE FROM " + quotedName(tableName(query_.table)) + " WHERE " +
                                 quotedName(columns_[counterColumn()]) + " = ?");
    statement.bind(1, keys_[position_]);
    statement.step();
    if (sqlite3_changes(db_) == 0) {
        throw Error(Error::RecordDeleted, "Record is deleted: another program removed it.");
    }
    // The entry is marked rather than erased, so other positions do not shift and moveNext goes on
    // to the following row.
    deleted_[position_] = true;
    currentRow_.reset();
}

// Builds the new cursor from the cached texts without a query, leaving out deleted rows. Letter
// case is ignored, and a NULL does not match even an empty value.
std::unique_ptr<Recordset> Recordset::filter(const std::string& column,
                                             const std::string& value) const {
    requireOpen();
    const size_t index = columnIndex(column);
    const int slot = cachedSlot(index);
    if (slot < 0) {
        throw Error(Error::InvalidArgument, "A cursor filters only on a column it is ordered by.");
    }
    std::unique_ptr<Recordset> result(new Recordset(db_, query_, columns_, true));
    const TextColumn& texts = cache_[slot];
    auto matches = [&](size_t row) { return compareNullable(texts.get(row), value) == 0; };
    auto take = [&](size_t row) {
        result->keys_.push_back(keys_[row]);
        result->maxKey_ = std::max(result->maxKey_, keys_[row]);
        for (size_t s = 0; s < cache_.size(); ++s) {
            // A slot's offset is valid only in its own buffer, so the text is stored anew in the
            // target; a NULL has no bytes and is passed on as a bare slot.
            const TextColumn::Slot& from = cache_[s].entries[row];
            TextColumn& to = result->cache_[s];
            to.entries.push_back(from.size == TextColumn::kNull
                                     ? TextColumn::Slot{0, TextColumn::kNull}
                                     : to.store(cache_[s].bytes.data() + from.begin, from.size));
        }
    };
    if (slot == 0) {
        // Rows are ordered by the first column: the matches are one run, which starts where
        // bisection finds the first row not below the value.
        size_t lo = 0, hi = keys_.size();
        while (lo < hi) {
            // For the texts A, B, B, C and the value B, mid is 2, 1 and then 0, which leaves lo at
            // 1; the run then ends at 3, so rows 1 and 2 are taken.
            size_t mid = (lo + hi) / 2;
            compareNullable(texts.get(mid), value) < 0 ? lo = mid + 1 : hi = mid;
        }
        size_t end = lo;
        while (end < keys_.size() && matches(end)) ++end;
        // The run's size is known, so the new cursor's buffers are sized once.
        result->keys_.reserve(end - lo);
        for (size_t s = 0; s < cache_.size(); ++s) {
            const auto& entries = cache_[s].entries;
            // This is an upper bound, since rows that share a slot and rows marked deleted are
            // counted as well.
            size_t bytes = 0;
            for (size_t row = lo; row < end; ++row) {
                if (entries[row].size != TextColumn::kNull)
                    bytes += entries[row].size;
            }
            result->cache_[s].entries.reserve(end - lo);
            result->cache_[s].bytes.reserve(bytes);
        }
        for (size_t row = lo; row < end; ++row) {
            if (!deleted_[row])
                take(row);
        }
    } else {
        // Rows that match on a later sort column can lie anywhere, so all are checked; those taken
        // keep their order.
        for (size_t row = 0; row < keys_.size(); ++row) {
            if (!deleted_[row] && matches(row))
                take(row);
        }
    }
    result->deleted_.assign(result->keys_.size(), false);
    return result;
}

// cachedColumns_ stays while cache_ is emptied, so a method must check that the cursor is open
// before it uses a slot. Closing twice does no harm.
void Recordset::close() {
    db_ = nullptr;
    keys_.clear();
    cache_.clear();
    deleted_.clear();
    currentRow_.reset();
    pendingValues_.clear();
}

}  // namespace vantry
