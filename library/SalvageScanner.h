#pragma once

// The page salvage's pass over one file (scanPages in PageSalvage.h), one object whose steps
// live in three files:
//   SalvagePages.cpp         the header and the cells of a page, with their overflow chains
//   SalvageTrees.cpp         the freelist, the schema and every b-tree it names
//   SalvageOutsideTrees.cpp  the pages outside every b-tree read: freed pages, orphaned leaves
// Internal to the library.

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "library/PageSalvage.h"
#include "library/SalvagePages.h"

namespace vantry::salvage {

class Scanner {
  public:
    Scanner(const std::string& path,
            const std::vector<std::pair<std::string, RecordShape>>& tables);

    PageScan run();

  private:
    enum Use : uint8_t { Unused, Free, Tree, Overflow };

    struct SchemaEntry {
        std::string type, name, table;
        uint64_t root = 0;
    };

    // Rowids in (low, high]: the keys a subtree of a table b-tree holds.
    struct Range {
        Int128 low;
        Int128 high;
        bool holds(long long rowid) const { return rowid > low && rowid <= high; }
    };

    // Reading the header and cells (SalvagePages.cpp).
    void readHeader();
    bool firstPageParses() const;
    std::optional<std::string> payload(const std::vector<uint8_t>& page, unsigned start,
                                       uint64_t size, bool tableLeaf);
    std::vector<bool> overlapping(const std::vector<uint8_t>& page, const PageHeader& header) const;
    std::optional<std::pair<long long, std::vector<SalvagedValue>>> tableCell(
        const std::vector<uint8_t>& page, unsigned cell);
    std::optional<std::vector<SalvagedValue>> indexCell(const std::vector<uint8_t>& page,
                                                        unsigned cell, bool interior);

    // Walking the freelist and the b-trees (SalvageTrees.cpp).
    void readFreelist();
    template <typename OnCell>  // defined beside its only callers, in SalvageTrees.cpp
    long long walk(uint64_t root, bool table, OnCell onCell, std::vector<Range>* lost = nullptr);
    void readSchema();
    const SchemaEntry* findTable(const std::string& name) const;
    void addSequence(const std::vector<SalvagedValue>& record);
    void addRecord(size_t table, long long rowid, std::vector<SalvagedValue> columns, uint64_t page,
                   bool reachable);
    void readTables();
    void findFreelistTrunks();

    // The pages outside every b-tree read (SalvageOutsideTrees.cpp).
    static bool hasShape(const TablePages& t, const std::vector<SalvagedValue>& record);
    static bool hasSequenceShape(const std::vector<SalvagedValue>& record);
    void readFreedPages();
    void readOrphans();

    PageFile file_;
    PageScan result_;
    unsigned usable_ = 0;
    uint64_t freelistTrunk_ = 0;
    uint64_t lockBytePage_ = 0;
    std::vector<uint8_t> use_;
    std::vector<SchemaEntry> schema_;
    std::vector<std::unordered_map<long long, size_t>> rowids_;
    std::vector<std::vector<Range>> lostRanges_;  // per table: key ranges of unreadable pages
    bool sequenceComplete_ = false;
};

}  // namespace vantry::salvage
