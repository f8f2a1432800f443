#include "library/WriteStamp.h"

#include <sqlite3.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "library/BigEndian.h"
#include "library/FileOps.h"
#include "library/Statement.h"

namespace vantry {

namespace {

constexpr unsigned char kJournalMagic[8] = {0xd9, 0xd5, 0x05, 0xf9, 0x20, 0xa1, 0x63, 0xd7};

// The nonce of the journal SQLite has just begun for db, read from its header. SQLite takes no
// lock on the journal, so a descriptor of it may be opened and closed freely.
bool journalNonce(sqlite3* db, uint32_t& nonce) {
    const char* database = sqlite3_db_filename(db, "main");
    if (!database || !*database)
        return false;
    const char* journal = sqlite3_filename_journal(database);
    if (!journal || !*journal)
        return false;
    const ReadOnlyFile file(journal);
    unsigned char header[16];
    if (!file.read(0, header, sizeof header) || std::memcmp(header, kJournalMagic, 8) != 0)
        return false;
    nonce = be32(header + 12);
    return true;
}

long long integerOf(sqlite3* db, const char* sql) {
    Statement statement(db, sql);
    return statement.step() ? statement.columnInt64(0) : 0;
}

}  // namespace

uint32_t nextStamp(uint32_t stamp, uint32_t nonce) {
    uint64_t z = (uint64_t(stamp) << 32 | nonce) + 0x9e3779b97f4a7c15ull;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    z ^= z >> 31;
    uint32_t next = static_cast<uint32_t>(z ^ (z >> 32));
    if (next == 0 || next == stamp)
        next = ~stamp | 1;
    return next;
}

uint32_t newLibraryStamp() {
    uint32_t stamp = 0;
    while (stamp == 0) sqlite3_randomness(sizeof stamp, &stamp);
    return stamp;
}

void stampWrite(sqlite3* db) {
    if (sqlite3_db_readonly(db, "main") != 0)
        return;
    {
        Statement mode(db, "PRAGMA main.journal_mode");
        if (!mode.step() || mode.columnText(0).textOrEmpty() != "delete")
            return;
    }
    const auto stamp = static_cast<uint32_t>(integerOf(db, "PRAGMA main.application_id"));
    exec(db, "PRAGMA main.application_id = " + std::to_string(static_cast<int32_t>(stamp)));
    uint32_t nonce = 0;
    if (!journalNonce(db, nonce))
        return;  // the stamp stays: a journal is then matched by its first page alone
    exec(db, "PRAGMA main.application_id = " +
                 std::to_string(static_cast<int32_t>(nextStamp(stamp, nonce))));
}

}  // namespace vantry
