#include "PageSalvage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "DatabaseFile.h"
#include "Error.h"
#include "FileOps.h"

namespace vantry {

namespace {

constexpr uint8_t kIndexInterior = 0x02;
constexpr uint8_t kTableInterior = 0x05;
constexpr uint8_t kIndexLeaf = 0x0A;
constexpr uint8_t kTableLeaf = 0x0D;
constexpr unsigned kHeaderSize = 100;
constexpr uint64_t kMaxPayload = 1000000000;  // SQLite's largest text or blob
constexpr uint64_t kLockByteOffset = 1073741824;

uint32_t get16(const uint8_t* p) {
    return (uint32_t(p[0]) << 8) | p[1];
}
uint32_t get32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

// SQLite's variable-length integer; returns its length, or 0 when it runs past end.
int getVarint(const uint8_t* p, const uint8_t* end, uint64_t& value) {
    value = 0;
    for (int i = 0; i < 9; ++i) {
        if (p + i >= end)
            return 0;
        if (i == 8) {
            value = (value << 8) | p[i];
            return 9;
        }
        value = (value << 7) | (p[i] & 0x7f);
        if (!(p[i] & 0x80))
            return i + 1;
    }
    return 0;
}

bool isInterior(uint8_t type) {
    return type == kIndexInterior || type == kTableInterior;
}

// A b-tree page's header and the offsets of its cells.
struct PageHeader {
    uint8_t type = 0;
    uint32_t rightChild = 0;
    std::vector<unsigned> cells;
};

// Parses a b-tree page's header and cell pointer array. As lenient as SQLite's own reading:
// the freeblock chain and the start of the content area are not needed to read the cells and
// are not checked, so a page whose free-space bookkeeping is damaged still gives its rows; the
// cells' records are checked exactly instead, which a page of garbage does not pass.
std::optional<PageHeader> parsePage(const uint8_t* page, unsigned usable, unsigned offset) {
    PageHeader h;
    h.type = page[offset];
    if (h.type != kIndexInterior && h.type != kTableInterior && h.type != kIndexLeaf &&
        h.type != kTableLeaf) {
        return std::nullopt;
    }
    const unsigned headerSize = isInterior(h.type) ? 12 : 8;
    if (offset + headerSize > usable)
        return std::nullopt;
    const uint8_t* b = page + offset;
    const unsigned cellCount = get16(b + 3);
    const unsigned arrayEnd = offset + headerSize + 2 * cellCount;
    if (arrayEnd > usable)
        return std::nullopt;
    if (isInterior(h.type))
        h.rightChild = get32(b + 8);
    h.cells.reserve(cellCount);
    for (unsigned i = 0; i < cellCount; ++i) {
        const unsigned cell = get16(page + offset + headerSize + 2 * i);
        if (cell < arrayEnd || cell + 4 > usable)
            return std::nullopt;
        h.cells.push_back(cell);
    }
    return h;
}

// How much of a payload of size payload stays on the b-tree page (the rest overflows).
unsigned localPayload(uint64_t payload, unsigned usable, bool tableLeaf) {
    const uint64_t maxLocal = tableLeaf ? usable - 35 : (uint64_t(usable) - 12) * 64 / 255 - 23;
    if (payload <= maxLocal)
        return static_cast<unsigned>(payload);
    const uint64_t minLocal = (uint64_t(usable) - 12) * 32 / 255 - 23;
    const uint64_t k = minLocal + (payload - minLocal) % (usable - 4);
    return static_cast<unsigned>(k <= maxLocal ? k : minLocal);
}

size_t serialSize(uint64_t type) {
    static const size_t sizes[] = {0, 1, 2, 3, 4, 6, 8, 8, 0, 0};
    if (type < 10)
        return sizes[type];
    return static_cast<size_t>((type - 12) / 2);
}

// Decodes a record: its header of serial types, then the values. Refuses anything whose sizes
// do not add up exactly.
std::optional<std::vector<SalvagedValue>> decodeRecord(const std::string& payload) {
    const auto* begin = reinterpret_cast<const uint8_t*>(payload.data());
    const uint8_t* end = begin + payload.size();
    uint64_t headerSize = 0;
    int n = getVarint(begin, end, headerSize);
    if (n == 0 || headerSize < static_cast<uint64_t>(n) || headerSize > payload.size()) {
        return std::nullopt;
    }
    std::vector<uint64_t> types;
    const uint8_t* p = begin + n;
    const uint8_t* headerEnd = begin + headerSize;
    while (p < headerEnd) {
        uint64_t type = 0;
        int m = getVarint(p, headerEnd, type);
        if (m == 0 || type == 10 || type == 11)
            return std::nullopt;
        types.push_back(type);
        p += m;
    }
    if (p != headerEnd)
        return std::nullopt;
    uint64_t total = headerSize;
    for (uint64_t type : types) total += serialSize(type);
    if (total != payload.size())
        return std::nullopt;

    std::vector<SalvagedValue> values(types.size());
    const uint8_t* data = headerEnd;
    for (size_t i = 0; i < types.size(); ++i) {
        const uint64_t type = types[i];
        const size_t size = serialSize(type);
        SalvagedValue& v = values[i];
        if (type == 0) {
            v.kind = SalvagedValue::Kind::Null;
        } else if (type == 8 || type == 9) {
            v.kind = SalvagedValue::Kind::Integer;
            v.integer = type == 9 ? 1 : 0;
        } else if (type <= 6) {
            uint64_t x = (data[0] & 0x80) ? ~uint64_t(0) : 0;  // sign-extended big-endian
            for (size_t j = 0; j < size; ++j) x = (x << 8) | data[j];
            v.kind = SalvagedValue::Kind::Integer;
            v.integer = static_cast<long long>(x);
        } else if (type == 7) {
            uint64_t x = 0;
            for (size_t j = 0; j < 8; ++j) x = (x << 8) | data[j];
            v.kind = SalvagedValue::Kind::Real;
            std::memcpy(&v.real, &x, sizeof x);
        } else {
            v.kind = (type % 2 == 0) ? SalvagedValue::Kind::Blob : SalvagedValue::Kind::Text;
            v.bytes.assign(reinterpret_cast<const char*>(data), size);
        }
        data += size;
    }
    return values;
}

// The kinds of a record's values, from its header alone (values left empty).
std::optional<std::vector<SalvagedValue>> recordKinds(const uint8_t* begin, const uint8_t* end) {
    uint64_t headerSize = 0;
    const int n = getVarint(begin, end, headerSize);
    if (n == 0 || headerSize < static_cast<uint64_t>(n) ||
        headerSize > static_cast<uint64_t>(end - begin)) {
        return std::nullopt;
    }
    std::vector<SalvagedValue> values;
    for (const uint8_t* p = begin + n; p < begin + headerSize;) {
        uint64_t type = 0;
        const int m = getVarint(p, begin + headerSize, type);
        if (m == 0 || type == 10 || type == 11)
            return std::nullopt;
        SalvagedValue v;
        v.kind = type == 0                             ? SalvagedValue::Kind::Null
                 : type <= 6 || type == 8 || type == 9 ? SalvagedValue::Kind::Integer
                 : type == 7                           ? SalvagedValue::Kind::Real
                 : type % 2 == 0                       ? SalvagedValue::Kind::Blob
                                                       : SalvagedValue::Kind::Text;
        values.push_back(v);
        p += m;
    }
    return values;
}

// A name stored as text in the given encoding, as ASCII lower case (names of tables are ASCII).
std::string asciiKey(const SalvagedValue& value, int encoding) {
    std::string key;
    if (value.kind != SalvagedValue::Kind::Text)
        return key;
    const std::string& b = value.bytes;
    const size_t step = encoding == 1 ? 1 : 2;
    const size_t first = encoding == 3 ? 1 : 0;
    for (size_t i = first; i < b.size(); i += step) {
        char c = b[i];
        key += (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
    }
    return key;
}

std::string lowerAscii(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c + 32);
    }
    return text;
}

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

    void setPageSize(unsigned pageSize) {
        pageSize_ = pageSize;
        pageCount_ = size_ / pageSize;
    }
    uint64_t pageCount() const { return pageCount_; }

    // The page, or an empty buffer for a page number outside the file.
    std::vector<uint8_t> page(uint64_t number) const {
        std::vector<uint8_t> buffer;
        if (number == 0 || number > pageCount_)
            return buffer;
        buffer.resize(pageSize_);
        if (readAt((number - 1) * pageSize_, buffer.data(), pageSize_) != pageSize_)
            buffer.clear();
        return buffer;
    }

  private:
    DatabaseFile file_;
    uint64_t size_ = 0;
    unsigned pageSize_ = 0;
    uint64_t pageCount_ = 0;
};

// The page size under which the most pages of the file parse as b-tree pages with cells: for a
// file whose header is lost. One pass over the file, in blocks of the largest page size.
unsigned guessPageSize(const PageFile& file) {
    constexpr unsigned kBlock = 65536;
    std::vector<uint8_t> block(kBlock);
    long long counts[8] = {};
    for (uint64_t offset = 0; offset < file.size(); offset += kBlock) {
        const size_t got = file.readAt(offset, block.data(), kBlock);
        for (int i = 0; i < 8; ++i) {
            const unsigned size = 512u << i;
            for (size_t at = 0; at + size <= got; at += size) {
                if (offset + at == 0)
                    continue;  // page 1 starts with the header
                auto h = parsePage(block.data() + at, size, 0);
                if (h && !h->cells.empty())
                    ++counts[i];
            }
        }
    }
    int best = 3;  // 4096, SQLite's default, when nothing parses
    for (int i = 0; i < 8; ++i) {
        if (counts[i] > counts[best])
            best = i;
    }
    return 512u << best;
}

class Scanner {
  public:
    Scanner(const std::string& path, const std::vector<std::pair<std::string, RecordShape>>& tables)
        : file_(path) {
        for (const auto& [name, shape] : tables) {
            TablePages t;
            t.name = name;
            t.shape = shape;
            result_.tables.push_back(std::move(t));
        }
    }

    PageScan run() {
        readHeader();
        if (file_.pageCount() == 0)
            return result_;
        use_.assign(file_.pageCount() + 1, Unused);
        if (!result_.headerDamaged)
            readFreelist();
        readSchema();
        readTables();
        if (result_.headerDamaged)
            findFreelistTrunks();
        readFreedPages();
        readOrphans();
        return result_;
    }

  private:
    enum Use : uint8_t { Unused, Free, Tree, Overflow };

    struct SchemaEntry {
        std::string type, name, table;
        uint64_t root = 0;
    };

    void readHeader() {
        uint8_t h[kHeaderSize] = {};
        const size_t got = file_.readAt(0, h, kHeaderSize);
        unsigned pageSize = got == kHeaderSize ? get16(h + 16) : 0;
        if (pageSize == 1)
            pageSize = 65536;
        const bool valid = got == kHeaderSize && std::memcmp(h, "SQLite format 3", 16) == 0 &&
                           pageSize >= 512 && pageSize <= 65536 &&
                           (pageSize & (pageSize - 1)) == 0 && h[21] == 64 && h[22] == 32 &&
                           h[23] == 32 && pageSize - h[20] >= 480 && get32(h + 56) <= 3;
        if (valid) {
            result_.pageSize = pageSize;
            result_.reservedBytes = h[20];
            result_.encoding = get32(h + 56) == 0 ? 1 : static_cast<int>(get32(h + 56));
            freelistTrunk_ = get32(h + 32);
        } else {
            result_.headerDamaged = true;
            result_.pageSize = guessPageSize(file_);
            result_.reservedBytes = 0;
        }
        usable_ = result_.pageSize - result_.reservedBytes;
        file_.setPageSize(result_.pageSize);
        if (valid && !firstPageParses()) {
            // A header that looks right but a page 1 that does not parse under its page size:
            // the page size itself may be damaged. Trust the pages when they disagree.
            const unsigned guess = guessPageSize(file_);
            if (guess != result_.pageSize) {
                result_.headerDamaged = true;
                result_.pageSize = guess;
                result_.reservedBytes = 0;
                result_.encoding = 1;
                freelistTrunk_ = 0;
                usable_ = guess;
                file_.setPageSize(guess);
            }
        }
        result_.pageCount = file_.pageCount();
        if (file_.pageCount() >= kLockByteOffset / result_.pageSize + 1) {
            lockBytePage_ = kLockByteOffset / result_.pageSize + 1;
        }
    }

    bool firstPageParses() const {
        const std::vector<uint8_t> page = file_.page(1);
        return !page.empty() && parsePage(page.data(), usable_, kHeaderSize).has_value();
    }

    void readFreelist() {
        uint64_t trunk = freelistTrunk_;
        const uint32_t maxLeaves = usable_ / 4 - 2;
        while (trunk != 0 && trunk <= file_.pageCount() && use_[trunk] == Unused) {
            use_[trunk] = Free;
            ++result_.freePages;
            const std::vector<uint8_t> page = file_.page(trunk);
            if (page.empty())
                break;
            const uint32_t leaves = get32(page.data() + 4);
            if (leaves > maxLeaves)
                break;
            for (uint32_t i = 0; i < leaves; ++i) {
                const uint32_t leaf = get32(page.data() + 8 + 4 * i);
                if (leaf != 0 && leaf <= file_.pageCount() && use_[leaf] == Unused) {
                    use_[leaf] = Free;
                    ++result_.freePages;
                }
            }
            trunk = get32(page.data());
        }
    }

    // The payload of the cell whose payload starts at start on page (size already read),
    // followed through its overflow chain; nullopt when it cannot be read whole.
    std::optional<std::string> payload(const std::vector<uint8_t>& page, unsigned start,
                                       uint64_t size, bool tableLeaf) {
        if (size > kMaxPayload || size > (file_.pageCount() + 1) * uint64_t(usable_)) {
            return std::nullopt;
        }
        const unsigned local = localPayload(size, usable_, tableLeaf);
        const bool overflows = size > local;
        if (uint64_t(start) + local + (overflows ? 4 : 0) > usable_)
            return std::nullopt;
        std::string out(reinterpret_cast<const char*>(page.data() + start), local);
        if (!overflows)
            return out;
        out.reserve(size);
        uint64_t next = get32(page.data() + start + local);
        uint64_t remaining = size - local;
        std::vector<uint64_t> chain;
        std::unordered_set<uint64_t> seen;
        while (remaining > 0) {
            if (next == 0 || next > file_.pageCount() || use_[next] == Free || use_[next] == Tree ||
                !seen.insert(next).second) {
                return std::nullopt;
            }
            chain.push_back(next);
            const std::vector<uint8_t> overflow = file_.page(next);
            if (overflow.empty())
                return std::nullopt;
            const uint64_t chunk = std::min<uint64_t>(remaining, usable_ - 4);
            out.append(reinterpret_cast<const char*>(overflow.data() + 4), chunk);
            remaining -= chunk;
            next = get32(overflow.data());
        }
        // The last page of a chain points nowhere; one that points on is damaged.
        if (next != 0)
            return std::nullopt;
        for (uint64_t number : chain) use_[number] = Overflow;
        return out;
    }

    // For each cell of a table-leaf page, whether it overlaps another cell: a damaged cell
    // pointer that lands inside another cell, whose bytes can then decode as a bogus row.
    std::vector<bool> overlapping(const std::vector<uint8_t>& page,
                                  const PageHeader& header) const {
        const uint8_t* end = page.data() + usable_;
        std::vector<std::pair<unsigned, unsigned>> spans;  // (start, end)
        for (unsigned cell : header.cells) {
            uint64_t size = 0, rowid = 0;
            unsigned length = 4;
            const int n = getVarint(page.data() + cell, end, size);
            const int m = n ? getVarint(page.data() + cell + n, end, rowid) : 0;
            if (n && m && size <= kMaxPayload) {
                const unsigned local = localPayload(size, usable_, true);
                length = std::max<unsigned>(4, n + m + local + (size > local ? 4 : 0));
            }
            spans.emplace_back(cell, cell + length);
        }
        std::vector<size_t> order(spans.size());
        for (size_t i = 0; i < order.size(); ++i) order[i] = i;
        std::sort(order.begin(), order.end(),
                  [&](size_t a, size_t b) { return spans[a].first < spans[b].first; });
        std::vector<bool> result(spans.size(), false);
        size_t reaching = 0;  // of the cells so far, the one reaching furthest
        for (size_t k = 0; k < order.size(); ++k) {
            if (k > 0 && spans[order[k]].first < spans[reaching].second) {
                result[order[k]] = result[reaching] = true;
            }
            if (k == 0 || spans[order[k]].second > spans[reaching].second)
                reaching = order[k];
        }
        return result;
    }

    // A table-leaf cell's rowid and record.
    std::optional<std::pair<long long, std::vector<SalvagedValue>>> tableCell(
        const std::vector<uint8_t>& page, unsigned cell) {
        const uint8_t* end = page.data() + usable_;
        const uint8_t* p = page.data() + cell;
        uint64_t size = 0, rowid = 0;
        int n = getVarint(p, end, size);
        if (n == 0)
            return std::nullopt;
        int m = getVarint(p + n, end, rowid);
        if (m == 0)
            return std::nullopt;
        auto bytes = payload(page, cell + n + m, size, true);
        if (!bytes)
            return std::nullopt;
        auto record = decodeRecord(*bytes);
        if (!record)
            return std::nullopt;
        return std::make_pair(static_cast<long long>(rowid), std::move(*record));
    }

    // An index cell's record (interior cells start with the left child's page number).
    std::optional<std::vector<SalvagedValue>> indexCell(const std::vector<uint8_t>& page,
                                                        unsigned cell, bool interior) {
        const uint8_t* end = page.data() + usable_;
        const unsigned start = cell + (interior ? 4 : 0);
        uint64_t size = 0;
        int n = getVarint(page.data() + start, end, size);
        if (n == 0)
            return std::nullopt;
        auto bytes = payload(page, start + n, size, false);
        if (!bytes)
            return std::nullopt;
        return decodeRecord(*bytes);
    }

    // Rowids in (low, high]: the keys a subtree of a table b-tree holds.
    struct Range {
        __int128 low;
        __int128 high;
        bool holds(long long rowid) const { return rowid > low && rowid <= high; }
    };

    // Walks the b-tree from root, calling onCell(page number, page, cell offset, page type,
    // whether the cell overlaps another) for
    // every cell of its leaves (and of the interior pages of an index, which hold entries too).
    // Returns the number of its pages that could not be read (missing, not a b-tree page of the
    // kind, reached twice, keys out of order); for a table, the key ranges those pages held go
    // to lost.
    template <typename OnCell>
    long long walk(uint64_t root, bool table, OnCell onCell, std::vector<Range>* lost = nullptr) {
        const uint8_t interiorType = table ? kTableInterior : kIndexInterior;
        const uint8_t leafType = table ? kTableLeaf : kIndexLeaf;
        struct Item {
            uint64_t page;
            Range range;
        };
        long long unreadable = 0;
        std::vector<Item> stack{{root, {__int128(LLONG_MIN) - 1, LLONG_MAX}}};
        auto lose = [&](const Range& range) {
            ++unreadable;
            if (lost)
                lost->push_back(range);
        };
        while (!stack.empty()) {
            const Item item = stack.back();
            stack.pop_back();
            const uint64_t number = item.page;
            // A freed page reached from a b-tree is a damaged pointer, not a live page.
            if (number == 0 || number > file_.pageCount() || use_[number] == Tree ||
                use_[number] == Free || number == lockBytePage_) {
                lose(item.range);
                continue;
            }
            use_[number] = Tree;
            const std::vector<uint8_t> page = file_.page(number);
            const unsigned offset = number == 1 ? kHeaderSize : 0;
            auto header = page.empty() ? std::nullopt : parsePage(page.data(), usable_, offset);
            if (!header || (header->type != interiorType && header->type != leafType)) {
                lose(item.range);
                continue;
            }
            if (header->type == interiorType) {
                // Each cell's child holds the keys up to the cell's key; the right child the rest.
                std::vector<Item> children;
                __int128 low = item.range.low;
                bool ordered = true;
                for (unsigned cell : header->cells) {
                    const uint64_t child = get32(page.data() + cell);
                    if (!table) {
                        children.push_back({child, item.range});
                        continue;
                    }
                    uint64_t key = 0;
                    const int n = getVarint(page.data() + cell + 4, page.data() + usable_, key);
                    const auto signedKey = static_cast<long long>(key);
                    if (n == 0 || signedKey <= low || signedKey > item.range.high) {
                        ordered = false;
                        break;
                    }
                    children.push_back({child, {low, signedKey}});
                    low = signedKey;
                }
                if (!ordered) {
                    lose(item.range);
                    continue;
                }
                children.push_back({header->rightChild, {low, item.range.high}});
                for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back(*it);
            }
            if (header->type == leafType || !table) {
                const std::vector<bool> overlaps = header->type == kTableLeaf
                                                       ? overlapping(page, *header)
                                                       : std::vector<bool>(header->cells.size());
                for (size_t i = 0; i < header->cells.size(); ++i) {
                    onCell(number, page, header->cells[i], header->type, overlaps[i]);
                }
            }
        }
        return unreadable;
    }

    void readSchema() {
        std::vector<std::vector<SalvagedValue>> records;
        const long long unreadable =
            walk(1, true, [&](uint64_t, const auto& page, unsigned cell, uint8_t, bool overlaps) {
                auto c = overlaps ? std::nullopt : tableCell(page, cell);
                if (c)
                    records.push_back(std::move(c->second));
            });
        result_.schemaComplete = unreadable == 0;
        if (result_.headerDamaged) {
            // The encoding is lost with the header; the schema's own texts tell it.
            for (const auto& r : records) {
                if (r.empty() || r[0].kind != SalvagedValue::Kind::Text || r[0].bytes.size() < 2) {
                    continue;
                }
                const std::string& b = r[0].bytes;
                if (b[1] == 0)
                    result_.encoding = 2;
                else if (b[0] == 0)
                    result_.encoding = 3;
                break;
            }
        }
        for (const auto& r : records) {
            if (r.size() != 5 || r[3].kind != SalvagedValue::Kind::Integer || r[3].integer <= 0) {
                continue;
            }
            schema_.push_back({asciiKey(r[0], result_.encoding), asciiKey(r[1], result_.encoding),
                               asciiKey(r[2], result_.encoding),
                               static_cast<uint64_t>(r[3].integer)});
        }
    }

    const SchemaEntry* findTable(const std::string& name) const {
        const std::string key = lowerAscii(name);
        for (const SchemaEntry& e : schema_) {
            if (e.type == "table" && e.name == key)
                return &e;
        }
        return nullptr;
    }

    // Takes a record of t if it has the table's shape (strict: exactly its columns, the key
    // NULL, the others text, blob or NULL, as every row Vantry writes).
    static bool hasShape(const TablePages& t, const std::vector<SalvagedValue>& record) {
        if (static_cast<int>(record.size()) != t.shape.columns)
            return false;
        for (int i = 0; i < t.shape.columns; ++i) {
            const auto kind = record[static_cast<size_t>(i)].kind;
            if (i == t.shape.rowidColumn) {
                if (kind != SalvagedValue::Kind::Null)
                    return false;
            } else if (kind == SalvagedValue::Kind::Integer || kind == SalvagedValue::Kind::Real) {
                return false;
            } else if (kind == SalvagedValue::Kind::Blob && t.shape.columns == 2) {
                // (NULL, blob) is also the shape of the search index's own rows; a category
                // name is text.
                return false;
            }
        }
        return true;
    }

    static bool hasSequenceShape(const std::vector<SalvagedValue>& record) {
        return record.size() == 2 && record[0].kind == SalvagedValue::Kind::Text &&
               record[1].kind == SalvagedValue::Kind::Integer;
    }

    void addSequence(const std::vector<SalvagedValue>& record) {
        const std::string name = asciiKey(record[0], result_.encoding);
        auto [it, added] = result_.sequences.emplace(name, record[1].integer);
        if (!added)
            it->second = std::max(it->second, record[1].integer);
    }

    // Adds a row of t unless a copy with its rowid is there; a reachable copy replaces an
    // orphaned one.
    void addRecord(size_t table, long long rowid, std::vector<SalvagedValue> columns, uint64_t page,
                   bool reachable) {
        TablePages& t = result_.tables[table];
        auto& seen = rowids_[table];
        auto it = seen.find(rowid);
        if (it != seen.end()) {
            SalvagedRecord& existing = t.records[it->second];
            if (existing.reachable || !reachable)
                return;
            existing.columns = std::move(columns);
            existing.page = static_cast<unsigned>(page);
            existing.reachable = true;
            return;
        }
        seen.emplace(rowid, t.records.size());
        t.records.push_back({rowid, std::move(columns), static_cast<unsigned>(page), reachable});
    }

    void readTables() {
        rowids_.resize(result_.tables.size());
        lostRanges_.resize(result_.tables.size());
        std::vector<bool> walked(schema_.size(), false);
        for (size_t i = 0; i < result_.tables.size(); ++i) {
            TablePages& t = result_.tables[i];
            const SchemaEntry* entry = findTable(t.name);
            if (!entry)
                continue;
            walked[static_cast<size_t>(entry - schema_.data())] = true;
            t.rootKnown = true;
            t.unreadablePages = walk(
                entry->root, true,
                [&](uint64_t number, const auto& page, unsigned cell, uint8_t, bool overlaps) {
                    auto c = overlaps ? std::nullopt : tableCell(page, cell);
                    if (!c || static_cast<int>(c->second.size()) > t.shape.columns ||
                        c->second.empty()) {
                        ++t.lostCells;
                        return;
                    }
                    c->second.resize(static_cast<size_t>(t.shape.columns));
                    addRecord(i, c->first, std::move(c->second), number, true);
                },
                &lostRanges_[i]);
            t.treeComplete = t.unreadablePages == 0 && t.lostCells == 0;
            for (const Range& r : lostRanges_[i]) {
                t.unreadableRanges.push_back(
                    {static_cast<long long>(r.low + 1), static_cast<long long>(r.high)});
            }

            // The table's indexes list its rowids, a check on what its own pages gave.
            const std::string key = lowerAscii(t.name);
            for (size_t e = 0; e < schema_.size(); ++e) {
                if (schema_[e].type != "index" || schema_[e].table != key)
                    continue;
                walked[e] = true;
                std::set<long long> rowids;
                bool complete = true;
                const long long bad =
                    walk(schema_[e].root, false,
                         [&](uint64_t, const auto& page, unsigned cell, uint8_t type, bool) {
                             auto record = indexCell(page, cell, isInterior(type));
                             if (!record || record->empty() ||
                                 record->back().kind != SalvagedValue::Kind::Integer) {
                                 complete = false;
                                 return;
                             }
                             rowids.insert(record->back().integer);
                         });
                if (bad == 0 && complete) {
                    t.indexComplete = true;
                    t.indexedRowids.insert(rowids.begin(), rowids.end());
                }
            }
        }

        sequenceComplete_ = false;
        if (const SchemaEntry* entry = findTable("sqlite_sequence")) {
            walked[static_cast<size_t>(entry - schema_.data())] = true;
            bool lost = false;
            const long long bad =
                walk(entry->root, true,
                     [&](uint64_t, const auto& page, unsigned cell, uint8_t, bool overlaps) {
                         auto c = overlaps ? std::nullopt : tableCell(page, cell);
                         if (c && hasSequenceShape(c->second))
                             addSequence(c->second);
                         else
                             lost = true;
                     });
            sequenceComplete_ = bad == 0 && !lost;
        }

        // The pages of every other b-tree in the schema belong to it, not to ours.
        for (size_t e = 0; e < schema_.size(); ++e) {
            if (!walked[e] && (schema_[e].type == "table" || schema_[e].type == "index")) {
                walk(schema_[e].root, schema_[e].type == "table",
                     [](uint64_t, const auto&, unsigned, uint8_t, bool) {});
            }
        }
    }

    // Without the header the freelist's first trunk is unknown, but trunk pages are easy to
    // tell: a next-trunk number, a count that fits the page, then that many page numbers, all
    // distinct and none of a b-tree that was read. Overflow and b-tree pages fail this (their
    // bytes 4 to 7 are text or header fields, far above any count), so what passes is taken for
    // a trunk, and the pages it lists for free pages whose old content is not read.
    void findFreelistTrunks() {
        const uint64_t limit = std::max<uint64_t>(file_.pageCount() * 2, file_.pageCount() + 1024);
        const uint32_t maxLeaves = usable_ / 4 - 2;
        for (uint64_t number = 2; number <= file_.pageCount(); ++number) {
            if (use_[number] != Unused)
                continue;
            const std::vector<uint8_t> page = file_.page(number);
            if (page.empty())
                continue;
            const uint64_t next = get32(page.data());
            const uint32_t leaves = get32(page.data() + 4);
            if (next > limit || next == number || leaves == 0 || leaves > maxLeaves)
                continue;
            std::vector<uint64_t> listed;
            bool plausible = true;
            for (uint32_t i = 0; i < leaves && plausible; ++i) {
                const uint64_t leaf = get32(page.data() + 8 + 4 * i);
                plausible = leaf >= 2 && leaf <= limit && leaf != number &&
                            (leaf > file_.pageCount() || use_[leaf] != Tree);
                listed.push_back(leaf);
            }
            std::sort(listed.begin(), listed.end());
            if (!plausible || std::adjacent_find(listed.begin(), listed.end()) != listed.end()) {
                continue;
            }
            use_[number] = Free;
            ++result_.freePages;
            for (uint64_t leaf : listed) {
                if (leaf <= file_.pageCount() && use_[leaf] == Unused) {
                    use_[leaf] = Free;
                    ++result_.freePages;
                }
            }
        }
    }

    void readFreedPages() {
        for (uint64_t number = 2; number <= file_.pageCount(); ++number) {
            if (use_[number] != Free)
                continue;
            const std::vector<uint8_t> page = file_.page(number);
            if (page.empty() || page[0] != kTableLeaf)
                continue;
            auto header = parsePage(page.data(), usable_, 0);
            if (!header)
                continue;
            // Only the rowid and the record's column types are wanted: a freed page's overflow
            // pages are freed too, and may be reused.
            const uint8_t* end = page.data() + usable_;
            for (unsigned cell : header->cells) {
                uint64_t size = 0, rowid = 0;
                const int n = getVarint(page.data() + cell, end, size);
                const int m = n ? getVarint(page.data() + cell + n, end, rowid) : 0;
                if (!m)
                    continue;
                const unsigned start = cell + n + m;
                const unsigned local = localPayload(size, usable_, true);
                if (start + local > usable_)
                    continue;
                auto kinds = recordKinds(page.data() + start, page.data() + start + local);
                for (size_t i = 0; kinds && i < result_.tables.size(); ++i) {
                    if (hasShape(result_.tables[i], *kinds))
                        result_.tables[i].freedRowids.insert(static_cast<long long>(rowid));
                }
            }
        }
    }

    // Table-leaf pages outside every b-tree read so far (pages of a b-tree whose interior pages
    // are lost) give their rows to the table whose shape most of their records have, when that
    // table's own b-tree could not be read whole.
    void readOrphans() {
        bool wanted = !sequenceComplete_;
        for (const TablePages& t : result_.tables) wanted |= !t.treeComplete;
        if (!wanted)
            return;
        for (uint64_t number = 2; number <= file_.pageCount(); ++number) {
            if (use_[number] != Unused || number == lockBytePage_)
                continue;
            const std::vector<uint8_t> page = file_.page(number);
            if (page.empty() || page[0] != kTableLeaf)
                continue;
            auto header = parsePage(page.data(), usable_, 0);
            if (!header)
                continue;
            std::vector<std::pair<long long, std::vector<SalvagedValue>>> cells;
            const std::vector<bool> overlaps = overlapping(page, *header);
            for (size_t i = 0; i < header->cells.size(); ++i) {
                auto c = overlaps[i] ? std::nullopt : tableCell(page, header->cells[i]);
                if (c)
                    cells.push_back(std::move(*c));
            }
            // Votes: one per table, the last for sqlite_sequence.
            std::vector<size_t> votes(result_.tables.size() + 1, 0);
            for (const auto& c : cells) {
                for (size_t i = 0; i < result_.tables.size(); ++i) {
                    if (hasShape(result_.tables[i], c.second))
                        ++votes[i];
                }
                if (hasSequenceShape(c.second))
                    ++votes.back();
            }
            const size_t winner =
                static_cast<size_t>(std::max_element(votes.begin(), votes.end()) - votes.begin());
            if (votes[winner] == 0)
                continue;
            if (winner == result_.tables.size()) {
                if (sequenceComplete_)
                    continue;
                for (const auto& c : cells) {
                    if (hasSequenceShape(c.second))
                        addSequence(c.second);
                }
                continue;
            }
            TablePages& t = result_.tables[winner];
            if (t.treeComplete)
                continue;
            // A live page lost from its b-tree holds keys of the ranges the b-tree's unreadable
            // pages covered, and a rowid lives on one leaf only. A page with a row outside
            // those ranges, or sharing a rowid with a page already read, is an old copy left
            // on a freed page, and none of its rows is taken.
            const auto& seen = rowids_[winner];
            const auto& ranges = lostRanges_[winner];
            auto live = [&](long long rowid) {
                if (seen.count(rowid))
                    return false;
                return !t.rootKnown || std::any_of(ranges.begin(), ranges.end(),
                                                   [&](const Range& r) { return r.holds(rowid); });
            };
            if (!std::all_of(cells.begin(), cells.end(), [&](const auto& c) {
                    return !hasShape(t, c.second) || live(c.first);
                })) {
                continue;
            }
            ++t.orphanPages;
            t.lostCells += static_cast<long long>(header->cells.size() - votes[winner]);
            for (auto& c : cells) {
                if (hasShape(t, c.second)) {
                    addRecord(winner, c.first, std::move(c.second), number, false);
                }
            }
        }
    }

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

}  // namespace

PageScan scanPages(const std::string& path,
                   const std::vector<std::pair<std::string, RecordShape>>& tables) {
    Scanner scanner(path, tables);
    return scanner.run();
}

}  // namespace vantry
