/*
 * Wraps SQLite's C calls so that statements, connections and transactions are released by their
 * destructors and failures become the library's errors. A Statement is prepared in its
 * constructor, bound, stepped, and read by column while a row is current. Code that must go on
 * past damage uses the NoThrow constructor with stepResult, which hand back codes instead of
 * raising. Transaction relies on exec for its BEGIN and COMMIT.
 */
#include "library/Statement.h"

#include <sqlite3.h>

#include "library/Error.h"
#include "library/WriteStamp.h"

namespace vantry {

Statement::Statement(sqlite3* db, const std::string& sql) : db_(db) {
    // Only the first statement in sql is compiled; text after it is ignored. On failure SQLite
    // leaves stmt_ null, so raising from the constructor leaks nothing although the destructor
    // will not run.
    int rc = sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &stmt_, nullptr);
    if (rc != SQLITE_OK)
        throwSqlite(db, rc);
}

Statement::Statement(sqlite3* db, const std::string& sql, NoThrow) : db_(db) {
    const int rc =
        sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &stmt_, nullptr);
    // The extended code is fetched at once because a later call on the same connection can
    // overwrite it.
    prepareResult_ = rc == SQLITE_OK ? rc : sqlite3_extended_errcode(db);
}

Statement::~Statement() {
    sqlite3_finalize(stmt_);
}

void Statement::bind(int index, const Value& value) {
    int rc;
    if (value.isNull()) {
        rc = sqlite3_bind_null(stmt_, index);
    } else if (value.isInteger()) {
        rc = sqlite3_bind_int64(stmt_, index, value.toInteger());
    } else {
        const std::string& text = value.text();
        // SQLITE_TRANSIENT makes SQLite take its own copy. The other overloads depend on that, as
        // they pass a temporary Value that is gone before the step.
        rc = sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT,
                                 SQLITE_UTF8);
    }
    if (rc != SQLITE_OK)
        throwSqlite(db_, rc);
}

void Statement::bind(int index, const std::string& text) {
    bind(index, Value(text));
}

void Statement::bind(int index, long long number) {
    bind(index, Value(number));
}

bool Statement::step() {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    // Resetting first ends the failed run, so the statement does not hold a read open while the
    // error travels up.
    sqlite3_reset(stmt_);
    throwSqlite(db_, rc);
}

void Statement::reset() {
    sqlite3_reset(stmt_);
}

// Unlike step, this does not reset after a failure.
int Statement::stepResult() {
    const int rc = sqlite3_step(stmt_);
    return rc == SQLITE_ROW || rc == SQLITE_DONE ? rc : sqlite3_extended_errcode(db_);
}

long long Statement::columnInt64(int column) const {
    return sqlite3_column_int64(stmt_, column);
}

Value Statement::columnText(int column) const {
    if (sqlite3_column_type(stmt_, column) == SQLITE_NULL)
        return Value();
    // Bytes with their length, so nothing is cut at a NUL; UTF-8 as stored (text of a UTF-16
    // library converted). The length must be asked for after the text.
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    const int size = sqlite3_column_bytes(stmt_, column);
    return Value(std::string(data ? data : "", static_cast<size_t>(size)));
}

std::string_view Statement::columnView(int column) const {
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    const int size = sqlite3_column_bytes(stmt_, column);
    return data ? std::string_view(data, static_cast<size_t>(size)) : std::string_view();
}

bool Statement::columnIsNull(int column) const {
    return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

// Types other than integer and NULL come back as text: a stored real 1.5 is returned as "1.5".
Value Statement::column(int column) const {
    if (sqlite3_column_type(stmt_, column) == SQLITE_INTEGER) {
        return Value(static_cast<long long>(sqlite3_column_int64(stmt_, column)));
    }
    return columnText(column);
}

// The name a"b becomes "a""b", so a quote inside a name cannot end it early.
std::string quotedName(const std::string& name) {
    std::string out = "\"";
    for (char c : name) {
        out += c;
        if (c == '"')
            out += '"';
    }
    return out + "\"";
}

void exec(sqlite3* db, const std::string& sql) {
    char* message = nullptr;
    int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message);
    if (rc != SQLITE_OK) {
        sqlite3_free(message);
        throwSqlite(db, rc);
    }
}

ConnectionGuard::~ConnectionGuard() {
    // The v2 close accepts statements that are still open and delays the real close until the last
    // one is finalized.
    sqlite3_close_v2(db_);
}

Transaction::Transaction(sqlite3* db) : db_(db) {
    // IMMEDIATE takes the write lock now, so a busy library fails here and not at a later write.
    exec(db, "BEGIN IMMEDIATE");
    try {
        stampWrite(db);
    } catch (...) {
        // An object whose constructor throws gets no destructor call, so the open transaction must
        // be rolled back here.
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

Transaction::~Transaction() {
    if (!done_)
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

void Transaction::commit() {
    exec(db_, "COMMIT");
    // Reached only if COMMIT succeeded; after a failed one done_ stays false and the destructor
    // rolls back.
    done_ = true;
}

}  // namespace vantry
