#pragma once

// What the two halves of the search index share: SearchIndex.cpp builds the index and keeps it
// exact, SearchQuery.cpp turns the user's text into a query and searches. Internal to the
// library.

#include <sqlite3.h>

#include "library/SearchIndex.h"

namespace vantry::searchindex {

// Counts the tokens it is given (an FTS5 tokenizer callback), colocated ones not.
int countToken(void* context, int flags, const char* token, int size, int start, int end);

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

// Adds vantry_excerpt and vantry_holds, the functions the search's query uses, to db's FTS5.
void registerExcerpt(sqlite3* db);

// db's FTS5 interface; raises when SQLite has none.
struct fts5_api* fts5Of(sqlite3* db);

// The tokenizer's arguments, as the index is declared with them.
inline constexpr const char* kTokenizerName = "unicode61";
inline constexpr const char* kTokenizerArguments[] = {"remove_diacritics", "2"};

}  // namespace vantry::searchindex

namespace vantry {

// The index's tokenizer, made once for the checks (SearchIndex::checkStep).
struct SearchIndex::Tokenizer {
    fts5_tokenizer methods{};
    Fts5Tokenizer* tokenizer = nullptr;
    ~Tokenizer() {
        if (tokenizer)
            methods.xDelete(tokenizer);
    }
    long long count(const char* text, int size) {
        long long tokens = 0;
        methods.xTokenize(tokenizer, &tokens, FTS5_TOKENIZE_DOCUMENT, text, size,
                          &searchindex::countToken);
        return tokens;
    }
};

}  // namespace vantry
