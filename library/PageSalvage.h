#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

namespace vantry {

// A rowid range needs one value below the smallest rowid and arithmetic past the largest.
__extension__ typedef __int128 Int128;

// A value as a record stores it.
struct SalvagedValue {
    enum class Kind { Null, Integer, Real, Text, Blob };
    Kind kind = Kind::Null;
    long long integer = 0;
    double real = 0;
    std::string bytes;  // text (in the file's encoding) or blob

    bool operator==(const SalvagedValue&) const = default;
};

// One row of a table as read from a table-leaf page: its rowid and its columns in the order
// the table declares them.
struct SalvagedRecord {
    long long rowid = 0;
    std::vector<SalvagedValue> columns;
    unsigned page = 0;
    bool reachable = false;  // on a page of the table's own b-tree, not an orphaned page
};

// How a table's records look: its number of columns and which one is the INTEGER PRIMARY KEY
// (stored as NULL, its value being the rowid).
struct RecordShape {
    int columns = 0;
    int rowidColumn = 0;
};

// Rowids first to last: the keys a part of a b-tree held.
struct RowidRange {
    long long first = 0;
    long long last = 0;
};

// What the page reader found of one table.
struct TablePages {
    std::string name;
    RecordShape shape;
    bool rootKnown = false;         // the table's entry in the schema was read
    bool treeComplete = false;      // every page of its b-tree and every cell on them was read
    long long unreadablePages = 0;  // pages of its b-tree that do not parse or lie past the end
    long long lostCells = 0;        // cells on its pages whose row could not be read
    long long orphanPages = 0;      // pages outside any known b-tree taken for this table
    // The keys held by the parts of the b-tree that could not be read; every other key was read
    // from a page of the b-tree, so a row with it that is not in records does not exist.
    std::vector<RowidRange> unreadableRanges;
    std::vector<SalvagedRecord> records;  // one per rowid; a reachable copy wins
    // The rowids listed by those indexes of the table that could be read completely: the rows
    // the table held, even where its own pages are lost.
    bool indexComplete = false;
    std::set<long long> indexedRowids;
    // Rowids of rows of the table's shape on freed pages: old copies, of rows deleted since
    // unless a live page holds them too.
    std::set<long long> freedRowids;
};

// The result of reading a database file page by page.
struct PageScan {
    bool headerDamaged = false;  // the first 100 bytes are not a valid database header
    unsigned pageSize = 0;
    unsigned reservedBytes = 0;
    int encoding = 1;  // the text encoding: 1 UTF-8, 2 UTF-16le, 3 UTF-16be
    unsigned long long pageCount = 0;
    long long freePages = 0;
    bool schemaComplete = false;     // every page of sqlite_schema was read
    std::vector<TablePages> tables;  // in the order asked for
    // sqlite_sequence's rows: the highest counter handed out per table (ASCII lower-case name).
    std::map<std::string, long long> sequences;
};

// Reads the file's pages directly, following the documented file format, and collects the rows
// of the named tables from every readable table-leaf page: first from each table's own b-tree
// (from its root in the schema), then, for a table whose b-tree could not be read whole, from
// pages outside every b-tree whose records have the table's shape. Freelist pages and deleted
// cells are never read, so nothing deleted comes back. Works with a damaged header (the page
// size is then found by trying each one) and a truncated file. Raises Error when the file
// cannot be read at all.
PageScan scanPages(const std::string& path,
                   const std::vector<std::pair<std::string, RecordShape>>& tables);

}  // namespace vantry
