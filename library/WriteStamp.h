#pragma once

#include <cstdint>

struct sqlite3;

namespace vantry {

// Every write transaction of ours begins by changing a stamp in the library's header, its
// application id (header offset 68): first to the same value, which puts the library's first
// page as the first record of the new rollback journal, then to nextStamp of the old stamp and
// that journal's nonce (a random number SQLite writes in each journal's header). So a journal
// left by a crash of ours always carries the first page as it was before the write, and the
// library's first page is either that page, or one whose stamp follows from it and the journal's
// own nonce: a journal from another library, even one made by the same steps, matches neither.
// A new library starts from a random stamp. Nothing is stamped on a connection that is not in
// rollback-journal (DELETE) mode or cannot write.
void stampWrite(sqlite3* db);

// The stamp a write of ours leaves after stamp, in the journal whose nonce is given.
uint32_t nextStamp(uint32_t stamp, uint32_t nonce);

// A random stamp for a new library, never 0.
uint32_t newLibraryStamp();

}  // namespace vantry
