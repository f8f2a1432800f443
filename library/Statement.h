#pragma once

#include <string>
#include <string_view>

#include "library/Value.h"

struct sqlite3;
struct sqlite3_stmt;

namespace vantry {

// A prepared statement that is reset when it goes out of scope, so none stays open between calls.
class Statement {
  public:
    Statement(sqlite3* db, const std::string& sql);
    // For reads that go on past a failure (the repair and the index check reading a damaged
    // file): prepares without raising, with SQLite's result in prepareResult(). A statement
    // that failed to prepare must not be stepped.
    struct NoThrow {};
    Statement(sqlite3* db, const std::string& sql, NoThrow);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    void bind(int index, const Value& value);
    void bind(int index, const std::string& text);
    void bind(int index, long long number);
    // Steps once: true when a row is there; raises the library's error on failure.
    bool step();
    void reset();
    // SQLITE_OK, or the extended code of the failure, for a statement prepared with NoThrow.
    int prepareResult() const { return prepareResult_; }
    // Steps once and hands back SQLITE_ROW, SQLITE_DONE or the extended error code, so that a
    // damaged page can be stepped over instead of ending the read.
    int stepResult();

    long long columnInt64(int column) const;
    // The column's value with its exact bytes; NULL stays NULL.
    Value columnText(int column) const;
    // The same bytes without a copy, valid until the next step or reset; empty for NULL, which
    // columnIsNull tells apart.
    std::string_view columnView(int column) const;
    bool columnIsNull(int column) const;
    // The column as stored: integer, text or NULL.
    Value column(int column) const;
    // The prepared statement, for what the accessors above do not give (a blob).
    sqlite3_stmt* handle() const { return stmt_; }

  private:
    sqlite3* db_;
    sqlite3_stmt* stmt_ = nullptr;
    int prepareResult_ = 0;
};

// A table's or column's name as SQL spells it: in double quotes, each quote in it doubled.
std::string quotedName(const std::string& name);

// Runs SQL that returns no rows; raises the library's error on failure.
void exec(sqlite3* db, const std::string& sql);

// Closes a connection when it goes out of scope.
class ConnectionGuard {
  public:
    explicit ConnectionGuard(sqlite3* db) : db_(db) {}
    ~ConnectionGuard();
    ConnectionGuard(const ConnectionGuard&) = delete;
    ConnectionGuard& operator=(const ConnectionGuard&) = delete;

  private:
    sqlite3* db_;
};

// A write transaction that rolls back unless committed; it begins with the library's write
// stamp (stampWrite).
class Transaction {
  public:
    explicit Transaction(sqlite3* db);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    void commit();

  private:
    sqlite3* db_;
    bool done_ = false;
};

}  // namespace vantry
