/*
 * Produces damaged or foreign files in place of a library, for tests of how the program copes with
 * them. makeMutationBase builds one sound sample, keeps its bytes and notes which pages hold table
 * leaves, overflow data and indexes. writeMutation then works on a copy of those bytes: the index
 * picks the kind of damage and seeds the random numbers, so the same index and base repeat the
 * same file. The result goes where the library is expected, and the returned MutatedFile says what
 * was done.
 */
#include "reliability/support/MutatedLibrary.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "library/LibraryFile.h"
#include "reliability/support/LibraryRows.h"
#include "reliability/support/Random.h"
#include "reliability/support/ReliabilitySample.h"
#include "tests/TestSupport.h"

namespace vantry::reliability {

namespace {

// The values count from 0 and serve both as the remainder of the index and as the position in
// kKindNames. KindCount must stay last. Adding a kind changes which damage a given index stands
// for.
enum Kind {
    BitsFlipped,
    HeaderBytesFlipped,
    HeaderFieldSet,
    PageHeaderDamaged,
    CellPointersOverwritten,
    Truncated,
    PageOverwritten,
    PageZeroed,
    PageCopied,
    PagesSwapped,
    HeaderZeroed,
    HeaderZeroedAndBitsFlipped,
    OverflowPageDamaged,
    IndexPageDamaged,
    SchemaPageDamaged,
    GarbageAppended,
    RandomFile,
    TextFile,
    ForeignDatabase,
    GarbageJournal,
    KindCount
};

// Must follow the order of Kind, with one name for each value; a gap would leave a null pointer,
// from which no std::string can be made.
const char* const kKindNames[KindCount] = {
    "bits flipped anywhere",
    "header bytes flipped",
    "header field set",
    "b-tree page header damaged",
    "cell pointers overwritten",
    "truncated",
    "page overwritten with garbage",
    "page zeroed",
    "page copied over another",
    "two pages swapped",
    "header zeroed",
    "header zeroed and bits flipped",
    "overflow page damaged",
    "index page damaged",
    "schema page damaged",
    "garbage appended",
    "random file named like the library",
    "text file named like the library",
    "other SQLite database",
    "garbage journal beside the library",
};

unsigned pageCount(const MutationBase& base) {
    return static_cast<unsigned>(base.bytes.size() / base.pageSize);
}

size_t pageOffset(const MutationBase& base, unsigned page) {
    // SQLite numbers pages from 1, so page 3 of a file with 4096-byte pages starts at byte 8192.
    return static_cast<size_t>(page - 1) * base.pageSize;
}

// Takes a page from the list, or one from the whole file when the sample has no page of that sort,
// so a mutation still has something to hit.
unsigned pick(Random& random, const std::vector<unsigned>& pages, const MutationBase& base) {
    if (pages.empty())
        return static_cast<unsigned>(random.between(1, pageCount(base)));
    return pages[random.between(0, pages.size() - 1)];
}

// Flips count bits in the bytes from up to but not including to. The same bit can be drawn twice,
// which restores it, so count is an upper limit on the bits that change. An empty range returns
// early, as to - 1 would otherwise fall outside it.
void flipBits(Random& random, std::string& bytes, size_t from, size_t to, int count) {
    if (to <= from)
        return;
    for (int i = 0; i < count; ++i) {
        const size_t at = random.between(from, to - 1);
        bytes[at] = static_cast<char>(bytes[at] ^ (1 << random.between(0, 7)));
    }
}

// Stores the lowest length bytes of value with the lowest one last, as SQLite keeps its header
// integers: 0x1234 in two bytes is 12 34, and in one byte just 34.
void putBigEndian(std::string& bytes, size_t at, size_t length, uint64_t value) {
    for (size_t i = 0; i < length; ++i) {
        bytes[at + length - 1 - i] = static_cast<char>(value >> (8 * i));
    }
}

// A database written with SQLite itself: other programs' files, damaged in no way.
std::string foreignDatabase(Random& random, const std::string& folder, MutatedFile& file) {
    struct Foreign {
        const char* detail;
        bool valid;
        const char* sql;
    };
    static const Foreign kForeign[] = {
        {"unrelated tables", false, "CREATE TABLE Notes(x); INSERT INTO Notes VALUES ('hello');"},
        {"Routine is a view", false,
         "CREATE TABLE Category(Counter INTEGER PRIMARY KEY, Category TEXT);"
         "CREATE VIEW Routine AS SELECT 1 AS Counter, 'a' AS Category, 'b' AS Routine,"
         " 'c' AS Description, 'd' AS Snippet;"},
        {"Routine lacks a column", false,
         "CREATE TABLE Category(Counter INTEGER PRIMARY KEY, Category TEXT);"
         "CREATE TABLE Routine(Counter INTEGER PRIMARY KEY, Category TEXT, Routine TEXT,"
         " Description TEXT);"},
        {"Counter is no integer key", false,
         "CREATE TABLE Category(Counter TEXT PRIMARY KEY, Category TEXT);"
         "CREATE TABLE Routine(Counter TEXT PRIMARY KEY, Category TEXT, Routine TEXT,"
         " Description TEXT, Snippet TEXT); INSERT INTO Routine VALUES ('x', 'a', 'b', 'c', 'd');"},
        {"a library holding a trigger", false,
         "CREATE TABLE Category(Counter INTEGER PRIMARY KEY AUTOINCREMENT, Category TEXT);"
         "CREATE TABLE Routine(Counter INTEGER PRIMARY KEY AUTOINCREMENT, Category TEXT,"
         " Routine TEXT, Description TEXT, Snippet TEXT);"
         "CREATE TRIGGER Wipe AFTER INSERT ON Routine BEGIN DELETE FROM Category; END;"},
        {"Routine is a virtual table", false,
         "CREATE TABLE Category(Counter INTEGER PRIMARY KEY, Category TEXT);"
         "CREATE VIRTUAL TABLE Routine USING fts5(Category, Description, Snippet);"},
        {"a library of another tool (no collation, no indexes)", true,
         "CREATE TABLE Category(Counter INTEGER PRIMARY KEY AUTOINCREMENT, Category TEXT);"
         "CREATE TABLE Routine(Counter INTEGER PRIMARY KEY AUTOINCREMENT, Category TEXT,"
         " Routine TEXT, Description TEXT, Snippet TEXT);"
         "INSERT INTO Category(Category) VALUES ('Strings'), ('Files');"
         "INSERT INTO Routine(Category, Routine, Description, Snippet) VALUES"
         " ('Strings', 'Trim', 'Trims', 'Trim$(s)'), ('files', 'Open', NULL, 'Open f');"},
        {"a UTF-16 library", true, "PRAGMA encoding='UTF-16le';"},
        {"a library with 512-byte pages", true, "PRAGMA page_size=512;"},
        {"a library with 64 KiB pages", true, "PRAGMA page_size=65536;"},
        {"a library with auto-vacuum", true, "PRAGMA auto_vacuum=FULL;"},
        {"a library in WAL mode", true, "PRAGMA journal_mode=WAL;"},
    };
    const Foreign& f = kForeign[random.between(0, std::size(kForeign) - 1)];
    file.detail = f.detail;
    file.valid = f.valid;
    const std::string path = folder + "/foreign.db";
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK)
        throw std::runtime_error("cannot make " + path);
    std::string sql = f.sql;
    // Position 0 makes rfind a test for a prefix. The added rows grow with i, up to 2000 and 3600
    // characters at 40, which needs overflow pages when pages are small. Deleting each fifth row
    // leaves 32 of the 40 and some free space inside the file.
    if (sql.rfind("PRAGMA", 0) == 0) {
        // Settings first, then the library's own tables and a few rows.
        sql +=
            "CREATE TABLE Category(Counter INTEGER PRIMARY KEY AUTOINCREMENT, Category TEXT "
            "COLLATE NOCASE);"
            "CREATE TABLE Routine(Counter INTEGER PRIMARY KEY AUTOINCREMENT, Category TEXT "
            "COLLATE NOCASE, Routine TEXT COLLATE NOCASE, Description TEXT, Snippet TEXT);"
            "INSERT INTO Category(Category) VALUES ('Strings');"
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 40)"
            " INSERT INTO Routine(Category, Routine, Description, Snippet)"
            " SELECT 'Strings', 'R' || i, printf('%.*c', i * 50, 'd'), printf('%.*c', i * 90, 's')"
            " FROM n;"
            "DELETE FROM Routine WHERE Counter % 5 = 0;";
    }
    char* error = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        // Copied before sqlite3_free releases the text.
        const std::string message = error ? error : "?";
        sqlite3_free(error);
        sqlite3_close(db);
        throw std::runtime_error("cannot make " + std::string(f.detail) + ": " + message);
    }
    // A WAL library is left as a closed program leaves it: checkpointed, no -wal beside it.
    sqlite3_close(db);
    // Read only after the close, when the main file is complete. The files are then removed
    // because the name is fixed: on a second call in the same folder, CREATE TABLE would meet the
    // old tables.
    std::string bytes = test::readFile(path);
    ::remove(path.c_str());
    ::remove((path + "-wal").c_str());
    ::remove((path + "-shm").c_str());
    return bytes;
}

}  // namespace

MutationBase makeMutationBase(const std::string& folder) {
    const std::string path = folder + "/mutation-base.mdb";
    makeSampleLibrary(path, 60);
    MutationBase base;
    base.bytes = test::readFile(path);
    // Page offsets are worked out from this number and not from the file's header, so it has to
    // match the page size the sample is written with.
    base.pageSize = 4096;
    // The page lists hold numbers counted from 1 and describe only the undamaged bytes kept in
    // base.
    base.tableLeaves = tablePages(path, "Routine", "leaf");
    base.tableInterior = tablePages(path, "Routine", "internal");
    base.overflowPages = tablePages(path, "Routine", "overflow");
    // Leaf and internal pages of the three indexes share one list, since index damage may strike
    // either sort.
    for (const char* index : {"CategoryName", "RoutineCategoryName", "RoutineName"}) {
        for (const char* type : {"leaf", "internal"}) {
            for (unsigned page : tablePages(path, index, type)) base.indexPages.push_back(page);
        }
    }
    return base;
}

const std::vector<std::string>& mutationKinds() {
    // Built on the first call and kept, so the returned reference stays valid.
    static const std::vector<std::string> kinds(std::begin(kKindNames), std::end(kKindNames));
    return kinds;
}

MutatedFile writeMutation(const MutationBase& base, int index, const std::string& folder) {
    // The seed depends on the index alone, so a failing file can be made again from its number.
    // This also makes the order and number of draws below part of the result: one extra draw
    // changes what follows it.
    Random random(static_cast<uint64_t>(index) * 1000003 + 11);
    // Going through the indexes in turn covers each kind once in every 20 files; index 45 gives
    // remainder 5, Truncated. The index must not be negative, as its remainder would point before
    // the table of names.
    const Kind kind = static_cast<Kind>(index % KindCount);
    MutatedFile file;
    file.kind = kKindNames[kind];
    std::string bytes = base.bytes;
    const unsigned pages = pageCount(base);
    switch (kind) {
        case BitsFlipped: {
            const int count = static_cast<int>(random.between(1, 16));
            flipBits(random, bytes, 0, bytes.size(), count);
            file.detail = std::to_string(count) + " bits";
            break;
        }
        case HeaderBytesFlipped: {
            const int count = static_cast<int>(random.between(1, 4));
            // The first 100 bytes are SQLite's file header; the b-tree of page 1 begins right
            // behind them.
            flipBits(random, bytes, 0, 100, count);
            file.detail = std::to_string(count) + " bits";
            break;
        }
        case HeaderFieldSet: {
            struct Field {
                const char* name;
                size_t offset, length;
            };
            // Offsets and lengths are those of the SQLite file header, in bytes.
            static const Field kFields[] = {
                {"page size", 16, 2},          {"write version", 18, 1},
                {"read version", 19, 1},       {"reserved bytes", 20, 1},
                {"payload fractions", 21, 3},  {"change counter", 24, 4},
                {"page count", 28, 4},         {"freelist trunk", 32, 4},
                {"freelist count", 36, 4},     {"schema cookie", 40, 4},
                {"schema format", 44, 4},      {"largest root page", 52, 4},
                {"text encoding", 56, 4},      {"user version", 60, 4},
                {"incremental vacuum", 64, 4}, {"version-valid-for", 92, 4},
            };
            const Field& f = kFields[random.between(0, std::size(kFields) - 1)];
            // Smallest values, all bits set, and an arbitrary number. The random one is drawn even
            // when another is picked.
            const uint64_t values[] = {0, 1, 2, 0xffffffffULL, random.next()};
            const uint64_t value = values[random.between(0, std::size(values) - 1)];
            putBigEndian(bytes, f.offset, f.length, value);
            // Reports the value as it fits the field: 0xffffffff in a field of one byte is shown
            // as 255.
            file.detail = std::string(f.name) + " = " +
                          std::to_string(value & ((1ULL << (8 * f.length)) - 1));
            break;
        }
        case PageHeaderDamaged: {
            const unsigned page = static_cast<unsigned>(random.between(1, pages));
            // On page 1 the b-tree header comes after the 100-byte file header; on other pages it
            // is at the start.
            const size_t at = pageOffset(base, page) + (page == 1 ? 100 : 0);
            // A b-tree header is 12 bytes on an interior page but 8 on a leaf, where bytes 8 to 11
            // already belong to the cell pointers.
            const size_t field = random.between(0, 11);
            bytes[at + field] = static_cast<char>(random.next());
            file.detail = "page " + std::to_string(page) + " byte " + std::to_string(field);
            break;
        }
        case CellPointersOverwritten: {
            const unsigned page = pick(random, base.tableLeaves, base);
            // On a leaf the array of two-byte cell pointers follows the 8-byte header, so 2 to 40
            // bytes of garbage reach up to 20 pointers. Replacing the same number of bytes leaves
            // the rest of the page where it was.
            const size_t at = pageOffset(base, page) + 8;
            const std::string garbage = random.bytes(random.between(2, 40));
            bytes.replace(at, garbage.size(), garbage);
            file.detail =
                "page " + std::to_string(page) + ", " + std::to_string(garbage.size()) + " bytes";
            break;
        }
        case Truncated: {
            // The new size is at least one byte short of the old one and may be 0.
            size_t size = random.between(0, bytes.size() - 1);
            // About half the files are cut at a page boundary, the others usually inside a page:
            // 10000 bytes are rounded down to 8192, and anything below one page to 0.
            if (random.chance(50))
                size -= size % base.pageSize;
            bytes.resize(size);
            file.detail = "to " + std::to_string(size) + " bytes";
            break;
        }
        case PageOverwritten:
        case PageZeroed: {
            const unsigned page = static_cast<unsigned>(random.between(1, pages));
            // The fill is exactly one page long, so later pages keep their place.
            const std::string fill =
                kind == PageZeroed ? std::string(base.pageSize, '\0') : random.bytes(base.pageSize);
            bytes.replace(pageOffset(base, page), base.pageSize, fill);
            file.detail = "page " + std::to_string(page);
            break;
        }
        case PageCopied:
        case PagesSwapped: {
            const unsigned a = static_cast<unsigned>(random.between(1, pages));
            unsigned b = static_cast<unsigned>(random.between(1, pages));
            // When both draws agree, b moves to the next page and wraps after the last: of 10
            // pages, 3 gives 4 and 10 gives 1. Otherwise the copy or swap would change nothing.
            if (b == a)
                b = a % pages + 1;
            // Both pages come from the untouched base, so the swap does not read back a page it
            // has just overwritten.
            const std::string pageA = base.bytes.substr(pageOffset(base, a), base.pageSize);
            const std::string pageB = base.bytes.substr(pageOffset(base, b), base.pageSize);
            bytes.replace(pageOffset(base, b), base.pageSize, pageA);
            if (kind == PagesSwapped)
                bytes.replace(pageOffset(base, a), base.pageSize, pageB);
            file.detail = "pages " + std::to_string(a) + " and " + std::to_string(b);
            break;
        }
        case HeaderZeroed:
            // Only the file header goes; the schema's b-tree page that follows it, and the other
            // pages, stay whole.
            std::fill(bytes.begin(), bytes.begin() + 100, '\0');
            break;
        case HeaderZeroedAndBitsFlipped: {
            std::fill(bytes.begin(), bytes.begin() + 100, '\0');
            const int count = static_cast<int>(random.between(1, 16));
            // Starts behind the header so that its zeros are not flipped back to something else.
            flipBits(random, bytes, 100, bytes.size(), count);
            file.detail = std::to_string(count) + " bits";
            break;
        }
        case OverflowPageDamaged:
        case IndexPageDamaged: {
            // An empty list sends pick() to any page of the file, so the page in the detail need
            // not be of the named sort.
            const unsigned page = pick(
                random, kind == OverflowPageDamaged ? base.overflowPages : base.indexPages, base);
            const size_t from = pageOffset(base, page);
            // Either the whole page is lost or it stays mostly plausible with a few wrong bits;
            // the two reach different checks in a reader.
            if (random.chance(50)) {
                bytes.replace(from, base.pageSize, random.bytes(base.pageSize));
                file.detail = "page " + std::to_string(page) + " overwritten";
            } else {
                flipBits(random, bytes, from, from + base.pageSize, 8);
                file.detail = "page " + std::to_string(page) + ", 8 bits";
            }
            break;
        }
        case SchemaPageDamaged: {
            const int count = static_cast<int>(random.between(1, 8));
            // Page 1 holds the root of the schema table. Starting at 100 spares the file header,
            // so the file still presents itself as a database.
            flipBits(random, bytes, 100, base.pageSize, count);
            file.detail = std::to_string(count) + " bits";
            break;
        }
        case GarbageAppended: {
            // From 1 byte to three pages, so the file's length usually stops being a whole number
            // of pages.
            const size_t size = random.between(1, 3 * base.pageSize);
            bytes += random.bytes(size);
            file.detail = std::to_string(size) + " bytes";
            break;
        }
        case RandomFile: {
            // Four size classes: empty, shorter than the file header, shorter than a page, and
            // 4096 to 65536 bytes. Picking the class first gives the small sizes as much weight as
            // the large ones.
            const size_t sizes[] = {0, random.between(1, 99), random.between(100, 4095),
                                    random.between(4096, 65536)};
            const size_t size = sizes[random.between(0, std::size(sizes) - 1)];
            bytes = random.bytes(size);
            if (size >= 16 && random.chance(50)) {
                // The magic is 16 bytes including its closing zero byte, hence the explicit
                // length; without it the string would end before the zero.
                bytes.replace(0, 16, std::string("SQLite format 3\0", 16));
                file.detail = "SQLite's magic, ";
            }
            file.detail += std::to_string(size) + " bytes";
            break;
        }
        case TextFile: {
            bytes.clear();
            // With 0 lines the file is empty.
            const size_t lines = random.between(0, 300);
            for (size_t i = 0; i < lines; ++i)
                bytes += "Sub Main()\r\n    MsgBox \"not a library\"\r\nEnd Sub\r\n";
            file.detail = std::to_string(bytes.size()) + " bytes";
            break;
        }
        case ForeignDatabase:
            // Replaces the copied bytes altogether; the call fills in detail and valid itself.
            bytes = foreignDatabase(random, folder, file);
            break;
        // The library itself is written unchanged. Only the file beside it is garbage, under the
        // name where SQLite looks for a rollback journal to play back.
        case GarbageJournal: {
            std::string journal = random.bytes(random.between(1, 3 * base.pageSize));
            // The size is tested because the replacement needs 8 bytes to overwrite; a shorter
            // journal stays purely random.
            if (random.chance(50) && journal.size() >= 8) {
                journal.replace(0, 8, "\xd9\xd5\x05\xf9\x20\xa1\x63\xd7");  // a journal's magic
                file.detail = "journal magic, ";
            }
            file.detail += std::to_string(journal.size()) + " bytes";
            test::writeFile(LibraryFile(folder) + "-journal", journal);
            file.journal = true;
            break;
        }
        // No remainder reaches KindCount; the case is here so that the switch names each
        // enumerator.
        case KindCount:
            break;
    }
    // Reached by each kind, so a library file is written even when the damage lies in the journal.
    test::writeFile(LibraryFile(folder), bytes);
    return file;
}

}  // namespace vantry::reliability
