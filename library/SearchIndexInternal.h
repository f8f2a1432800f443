#pragma once

// What the two halves of the search index share: SearchIndex.cpp builds the index and keeps it
// exact, SearchQuery.cpp turns the user's text into a query and searches. Internal to the
// library.

struct sqlite3;

namespace vantry::searchindex {

// The first column of the first row sql gives, as an integer; 0 when there is no row.
long long integerOf(sqlite3* db, const char* sql);

// A deferred transaction (the first read takes the shared lock) that rolls back unless
// committed; for reads, and for writes that go to the connection's temporary schema only.
class DeferredTransaction {
  public:
    explicit DeferredTransaction(sqlite3* db);
    ~DeferredTransaction();
    DeferredTransaction(const DeferredTransaction&) = delete;
    DeferredTransaction& operator=(const DeferredTransaction&) = delete;
    void commit();

  private:
    sqlite3* db_;
    bool done_ = false;
};

// Adds vantry_excerpt, the excerpt function the search's query uses, to db's FTS5.
void registerExcerpt(sqlite3* db);

}  // namespace vantry::searchindex
