#pragma once

// Reading a database file's pages for the page salvage (PageSalvage.h), from the documented
// file format: the file's pages, big-endian numbers and varints, b-tree page headers, payload
// sizes and records. Internal to the library.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "library/BigEndian.h"
#include "library/DatabaseFile.h"
#include "library/PageSalvage.h"

namespace vantry::salvage {

constexpr uint8_t kIndexInterior = 0x02;
constexpr uint8_t kTableInterior = 0x05;
constexpr uint8_t kIndexLeaf = 0x0A;
constexpr uint8_t kTableLeaf = 0x0D;
constexpr unsigned kHeaderSize = 100;
constexpr uint64_t kMaxPayload = 1000000000;  // SQLite's largest text or blob
constexpr uint64_t kLockByteOffset = 1073741824;

// SQLite's variable-length integer; returns its length, or 0 when it runs past end.
int getVarint(const uint8_t* p, const uint8_t* end, uint64_t& value);

inline bool isInterior(uint8_t type) {
    return type == kIndexInterior || type == kTableInterior;
}

// A b-tree page's header and the offsets of its cells.
struct PageHeader {
    uint8_t type = 0;
    uint32_t rightChild = 0;
    std::vector<unsigned> cells;
};

// Parses a b-tree page's header and cell pointer array (the header at offset: 100 on page 1).
std::optional<PageHeader> parsePage(const uint8_t* page, unsigned usable, unsigned offset);

// How much of a payload of size payload stays on the b-tree page (the rest overflows).
unsigned localPayload(uint64_t payload, unsigned usable, bool tableLeaf);

// Decodes a record: its header of serial types, then the values. Refuses anything whose sizes
// do not add up exactly.
std::optional<std::vector<SalvagedValue>> decodeRecord(const std::string& payload);

// The kinds of a record's values, from its header alone (values left empty).
std::optional<std::vector<SalvagedValue>> recordKinds(const uint8_t* begin, const uint8_t* end);

// A name stored as text in the given encoding, as ASCII lower case (names of tables are ASCII).
std::string asciiKey(const SalvagedValue& value, int encoding);

// Reads whole pages of the file, through SQLite's file layer so that the repair's hold on the
// library survives; pages are numbered from 1.
class PageFile {
  public:
    explicit PageFile(const std::string& path) : file_(path), size_(file_.size()) {}

    uint64_t size() const { return size_; }

    // Reads up to size bytes at offset; returns how many there were.
    size_t readAt(uint64_t offset, uint8_t* buffer, size_t size) const {
        return file_.readAt(offset, buffer, size);
    }

    void setPageSize(unsigned pageSize);
    uint64_t pageCount() const { return pageCount_; }

    // The page, or an empty buffer for a page number outside the file.
    std::vector<uint8_t> page(uint64_t number) const;

  private:
    DatabaseFile file_;
    uint64_t size_ = 0;
    unsigned pageSize_ = 0;
    uint64_t pageCount_ = 0;
};

// The page size under which the most pages of the file parse as b-tree pages with cells: for a
// file whose header is lost.
unsigned guessPageSize(const PageFile& file);

}  // namespace vantry::salvage
