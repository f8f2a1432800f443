#include "library/HotJournal.h"

#include <sqlite3.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include "library/BigEndian.h"
#include "library/Database.h"
#include "library/DatabaseFile.h"
#include "library/Error.h"
#include "library/FileOps.h"
#include "library/SearchIndex.h"
#include "library/Statement.h"
#include "library/WriteStamp.h"

namespace vantry {

namespace {

constexpr unsigned char kJournalMagic[8] = {0xd9, 0xd5, 0x05, 0xf9, 0x20, 0xa1, 0x63, 0xd7};
constexpr unsigned char kDatabaseMagic[16] = {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f',
                                              'o', 'r', 'm', 'a', 't', ' ', '3', 0};

bool powerOfTwo(uint32_t n) {
    return n != 0 && (n & (n - 1)) == 0;
}

}  // namespace

// Asked of SQLite itself through a read-only connection, which refuses to read instead of
// rolling back. A journal whose writer is still at work (it holds its reserved lock) is not
// hot, nor is a zeroed one.
bool journalIsHot(const std::string& path) {
    if (!linkInfo(path + "-journal").exists())
        return false;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return false;
    }
    sqlite3_extended_result_codes(db, 1);
    sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    const bool hot =
        sqlite3_exec(db, "PRAGMA schema_version", nullptr, nullptr, nullptr) != SQLITE_OK &&
        sqlite3_extended_errcode(db) == SQLITE_READONLY_ROLLBACK;
    sqlite3_close(db);
    return hot;
}

namespace {

// Seconds by which a library may have been written after its journal in one save.
constexpr long long kJournalAge = 2;

// Empty when the journal belongs to the library; otherwise why not.
struct Library {
    const DatabaseFile& file;
    long long modifiedAt;
    size_t readAt(uint64_t offset, void* buffer, size_t size) const {
        return file.readAt(offset, buffer, size);
    }
    uint64_t size() const { return file.size(); }
    long long modified() const { return modifiedAt; }
};

// The pages a rollback of the journal writes back, as SQLite plays it back: segment after
// segment (a new header follows each flush of the journal during a save), the records each
// header counts, each with a sound checksum, up to the first that is not.
struct JournalRecords {
    std::vector<uint32_t> pages;
    std::vector<unsigned char> firstPage;  // the journal's copy of page 1, when it has one
};

JournalRecords readRecords(const ReadOnlyFile& journal, const unsigned char* firstHeader,
                           uint32_t pageSize, uint32_t sectorSize) {
    JournalRecords found;
    const uint64_t recordSize = uint64_t(pageSize) + 8;
    std::vector<unsigned char> record(recordSize);
    unsigned char header[28];
    std::memcpy(header, firstHeader, sizeof header);
    uint64_t at = 0;
    for (;;) {
        uint32_t records = be32(header + 8);
        const uint32_t nonce = be32(header + 12);
        const uint64_t first = at + sectorSize;
        // A count SQLite computes from the size when it is all ones.
        if (records == 0xffffffffu)
            records = static_cast<uint32_t>((journal.size() - std::min(journal.size(), first)) /
                                            recordSize);
        for (uint32_t i = 0; i < records; ++i) {
            if (!journal.read(first + i * recordSize, record.data(), record.size()))
                return found;
            uint32_t sum = nonce;
            for (int k = static_cast<int>(pageSize) - 200; k > 0; k -= 200) sum += record[4 + k];
            if (sum != be32(record.data() + 4 + pageSize))
                return found;
            const uint32_t page = be32(record.data());
            if (page == 1 && found.firstPage.empty())
                found.firstPage.assign(record.begin() + 4, record.begin() + 4 + pageSize);
            found.pages.push_back(page);
        }
        at = (first + uint64_t(records) * recordSize + sectorSize - 1) / sectorSize * sectorSize;
        if (records == 0 || !journal.read(at, header, sizeof header) ||
            std::memcmp(header, kJournalMagic, sizeof kJournalMagic) != 0) {
            return found;
        }
    }
}

// What the ownership check learnt of the journal, for the check of what its rollback touches.
struct JournalFacts {
    uint32_t pageSize = 0;
    uint32_t originalPages = 0;
    JournalRecords records;
};

std::string mismatch(const Library& db, const ReadOnlyFile& journal, JournalFacts& facts) {
    unsigned char header[28];
    if (!journal.open() || journal.size() < sizeof header ||
        !journal.read(0, header, sizeof header) ||
        std::memcmp(header, kJournalMagic, sizeof kJournalMagic) != 0) {
        return "it does not begin with a journal's header";
    }
    const uint32_t nonce = be32(header + 12);
    const uint32_t originalPages = be32(header + 16);
    const uint32_t sectorSize = be32(header + 20);
    const uint32_t pageSize = be32(header + 24);
    if (!powerOfTwo(pageSize) || pageSize < 512 || pageSize > 65536 || !powerOfTwo(sectorSize) ||
        sectorSize < 32 || sectorSize > 65536 || journal.size() < sectorSize) {
        return "its header is not a valid journal's header";
    }
    unsigned char dbHeader[100];
    if (db.readAt(0, dbHeader, sizeof dbHeader) != sizeof dbHeader ||
        std::memcmp(dbHeader, kDatabaseMagic, sizeof kDatabaseMagic) != 0) {
        return "the library has no readable header to match it with";
    }
    const uint32_t rawPageSize = dbHeader[16] * 256u + dbHeader[17];
    const uint32_t dbPageSize = rawPageSize == 1 ? 65536u : rawPageSize;
    if (dbPageSize != pageSize) {
        return "it is for pages of " + std::to_string(pageSize) + " bytes, the library's are " +
               std::to_string(dbPageSize);
    }
    const uint32_t dbCounter = be32(dbHeader + 24);
    const bool dbSizeValid = be32(dbHeader + 92) == dbCounter && be32(dbHeader + 28) != 0;
    const uint32_t dbPages =
        dbSizeValid ? be32(dbHeader + 28) : static_cast<uint32_t>(db.size() / pageSize);

    facts.pageSize = pageSize;
    facts.originalPages = originalPages;
    facts.records = readRecords(journal, header, pageSize, sectorSize);
    const std::vector<unsigned char>& firstPage = facts.records.firstPage;
    if (firstPage.empty()) {
        // The interrupted save had not changed the first page, so the library's page count is
        // still the one the save started from.
        if (dbPages != originalPages) {
            return "it was written for a library of " + std::to_string(originalPages) +
                   " pages, and this one has " + std::to_string(dbPages);
        }
        // Nothing else in the journal ties it to this file; what remains is time. A save writes
        // its journal and the library within moments of each other, so a library last written
        // well after its journal (the backup copied over it after a crash) is not the file the
        // journal was written for.
        if (db.modified() > journal.modified() + kJournalAge) {
            return "the library was last written " +
                   std::to_string(db.modified() - journal.modified()) +
                   " seconds after the journal, so the journal is older than the file it sits beside";
        }
        return {};
    }
    std::vector<unsigned char> dbFirstPage(pageSize);
    if (db.readAt(0, dbFirstPage.data(), pageSize) != pageSize) {
        return "the library is shorter than one page";
    }
    if (dbFirstPage == firstPage)
        return {};
    if (be32(dbFirstPage.data() + 24) != be32(firstPage.data() + 24) + 1)
        return "its copy of the library's first page is not of this file";
    // The interrupted save wrote the first page: its stamp is the one before, or, for a save of
    // ours, the one that follows from it and this journal's nonce.
    const uint32_t before = be32(firstPage.data() + 68), after = be32(dbFirstPage.data() + 68);
    if (after != before && after != nextStamp(before, nonce))
        return "its copy of the library's first page carries another library's stamp";
    return {};
}

// Whether rolling the journal back can change nothing but the word index, which is built again
// from the routines: no page it writes back belongs, in the file as it is now, to any table or
// index but the word index's own (as SQLite's dbstat lists them); its copy of page 1 differs
// from the library's page 1 in the header alone; and the file it truncates to still holds
// every page of those tables. An interrupted build of the index needs no copy of the library.
bool restoresOnlyIndexPages(const std::string& path, const JournalFacts& facts) {
    if (facts.records.firstPage.empty() || facts.pageSize < 512)
        return false;
    try {
        // The file as it is, the journal not applied; nothing is written.
        sqlite3* db =
            openConnection(sqliteUri(path, "immutable=1"), SQLITE_OPEN_READONLY | SQLITE_OPEN_URI);
        ConnectionGuard guard(db);
        std::vector<unsigned char> page(facts.pageSize);
        {
            DatabaseFile file(path);
            if (file.readAt(0, page.data(), page.size()) != page.size())
                return false;
        }
        if (std::memcmp(page.data() + 100, facts.records.firstPage.data() + 100,
                        facts.pageSize - 100) != 0 ||
            be32(page.data() + 52) != 0) {  // a pointer-map of auto-vacuum lies outside every tree
            return false;
        }
        std::vector<std::string> tables{"sqlite_schema"};
        {
            Statement names(db, "SELECT name FROM main.sqlite_schema WHERE rootpage > 0");
            while (names.step()) {
                const std::string name = names.columnText(0).textOrEmpty();
                if (!isSearchIndexTable(name))
                    tables.push_back(name);
            }
        }
        std::vector<bool> kept;
        uint32_t highest = 0;
        Statement pages(db, "SELECT pageno FROM dbstat('main') WHERE name = ?1");
        for (const std::string& table : tables) {
            pages.bind(1, table);
            while (pages.step()) {
                const auto number = static_cast<uint32_t>(pages.columnInt64(0));
                if (number >= kept.size())
                    kept.resize(number + 1, false);
                kept[number] = true;
                highest = std::max(highest, number);
            }
            pages.reset();
        }
        if (highest > facts.originalPages)
            return false;
        for (const uint32_t number : facts.records.pages) {
            if (number != 1 && number < kept.size() && kept[number])
                return false;
        }
        return true;
    } catch (const Error&) {
        return false;  // the file cannot be read so: the copy is kept
    }
}

}  // namespace

JournalCheck secureHotJournal(const std::string& path) {
    JournalCheck check;
    const std::string journal = path + "-journal";
    const PathInfo journalInfo = linkInfo(journal);
    if (!journalInfo.exists() || !journalIsHot(path))
        return check;

    std::string reason;
    JournalFacts facts;
    {
        DatabaseFile db(path);
        ReadOnlyFile file(journal);
        const long long modified = pathInfo(path).modified;
        reason = journalInfo.isFile() ? mismatch(Library{db, modified}, file, facts)
                                      : "it is not a regular file";
    }
    const std::string when = timeStamp();
    if (!reason.empty()) {
        check.outcome = JournalCheck::Outcome::MovedAside;
        check.reason = reason;
        check.movedTo = freeName(
            [&](const std::string& suffix) { return journal + ".unmatched-" + when + suffix; });
        renameFile(journal, check.movedTo);
        syncFolderOf(journal);
        return check;
    }
    if (restoresOnlyIndexPages(path, facts)) {
        check.outcome = JournalCheck::Outcome::IndexOnly;
        return check;
    }
    check.outcome = JournalCheck::Outcome::Kept;
    check.libraryCopy = freeName([&](const std::string& suffix) {
        return withoutExtension(path) + "-before-rollback-" + when + suffix + extensionOf(path);
    });
    check.journalCopy = check.libraryCopy + "-journal";
    try {
        copyFileDurably(journal, check.journalCopy);
        copyDatabaseDurably(path, check.libraryCopy);
    } catch (const Error& e) {
        removeFileQuietly(check.journalCopy);
        removeFileQuietly(check.libraryCopy);
        throw Error(e.number(),
                    "The library " + path +
                        " has a journal left by a save that was interrupted; it was "
                        "not applied, since no copy of the library could be kept first: " +
                        e.description());
    }
    return check;
}

void throwJournalMovedAside(const std::string& path, const JournalCheck& check) {
    throw Error(Error::UnmatchedJournal,
                "The library " + path +
                    " had a journal beside it, left by an interrupted save, that "
                    "does not belong to it (" +
                    check.reason + "). The journal was moved to " + check.movedTo +
                    " and the library was not changed. Open the library again to use it (if "
                    "you know the journal is this library's, rename it back to " +
                    path + "-journal first).");
}

}  // namespace vantry
