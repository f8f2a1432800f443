// The background check of the library's word index against the routines' own texts.

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <climits>

#include "library/Error.h"
#include "library/SearchIndex.h"
#include "library/SearchIndexInternal.h"
#include "library/Statement.h"

namespace vantry {

namespace {

// A step is short: a search asked for meanwhile waits for its end at most.
constexpr auto kCheckTime = std::chrono::milliseconds(20);

// The token counts FTS5 keeps for a row: one varint per column.
bool readCounts(const unsigned char* p, int size, long long (&counts)[3]) {
    int at = 0;
    for (long long& count : counts) {
        uint64_t value = 0;
        int i = 0;
        for (;; ++i) {
            if (at >= size)
                return false;
            const unsigned char byte = p[at++];
            if (i == 8) {
                value = (value << 8) | byte;
                break;
            }
            value = (value << 7) | (byte & 0x7f);
            if (!(byte & 0x80))
                break;
        }
        count = static_cast<long long>(value);
    }
    return true;
}

}  // namespace

namespace searchindex {

int countToken(void* context, int flags, const char*, int, int, int) {
    if (!(flags & FTS5_TOKEN_COLOCATED))
        ++*static_cast<long long*>(context);
    return SQLITE_OK;
}

}  // namespace searchindex

bool SearchIndex::checkStep() {
    if (checked_ || storage_ != Storage::Library || forceRebuild_)
        return true;
    if (!tokenizer_) {
        auto made = std::make_unique<Tokenizer>();
        fts5_api* api = searchindex::fts5Of(db_);
        void* user = nullptr;
        const char* arguments[] = {searchindex::kTokenizerArguments[0],
                                   searchindex::kTokenizerArguments[1]};
        if (api->xFindTokenizer(api, searchindex::kTokenizerName, &user, &made->methods) !=
                SQLITE_OK ||
            made->methods.xCreate(user, arguments, 2, &made->tokenizer) != SQLITE_OK) {
            checked_ = true;  // no tokenizer to check with: nothing more can be done
            return true;
        }
        tokenizer_ = std::move(made);
    }
    searchindex::DeferredTransaction read(db_);
    const std::optional<Coverage> covered = coverage();
    if (!covered || covered->upTo) {
        read.commit();
        return true;  // not exact now, or a build under way: the next updates build it
    }
    Statement rows(
        db_,
        "SELECT r.Counter, r.Routine, r.Description, r.Snippet, d.sz FROM main.Routine r "
        "LEFT JOIN main.VantrySearch_docsize d ON d.id = r.Counter "
        "WHERE r.Counter > ?1 AND r.Counter <= ?2 ORDER BY r.Counter LIMIT ?3");
    rows.bind(1, checkedUpTo_.value_or(LLONG_MIN));
    rows.bind(2, LLONG_MAX);
    const long long limit = checkRows_;
    rows.bind(3, limit);
    const auto started = std::chrono::steady_clock::now();
    long long seen = 0;
    bool matches = true;
    {
        // The raw statement, for its texts as FTS5 reads them (sqlite3_column_text) and the blob.
        sqlite3_stmt* raw = rows.handle();
        while (matches && rows.step()) {
            ++seen;
            checkedUpTo_ = sqlite3_column_int64(raw, 0);
            long long stored[3] = {0, 0, 0};
            const auto* sizes = static_cast<const unsigned char*>(sqlite3_column_blob(raw, 4));
            if (!sizes || !readCounts(sizes, sqlite3_column_bytes(raw, 4), stored)) {
                matches = false;
                break;
            }
            for (int column = 0; column < 3 && matches; ++column) {
                const auto* text =
                    reinterpret_cast<const char*>(sqlite3_column_text(raw, column + 1));
                const int size = sqlite3_column_bytes(raw, column + 1);
                matches = tokenizer_->count(text ? text : "", text ? size : 0) == stored[column];
            }
        }
    }
    rows.reset();
    read.commit();
    if (!matches) {
        invalidate();
        return true;
    }
    const auto took = std::chrono::duration_cast<std::chrono::microseconds>(
                          std::chrono::steady_clock::now() - started)
                          .count();
    const long long budget =
        std::chrono::duration_cast<std::chrono::microseconds>(kCheckTime).count();
    checkRows_ = std::clamp(took > 0 ? seen * budget / took : checkRows_ * 2, 16LL, 100000LL);
    checked_ = seen < limit;
    return checked_;
}

}  // namespace vantry
