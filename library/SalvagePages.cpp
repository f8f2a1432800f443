/*
 * Turns raw database pages into decoded records. Scanner::readHeader has to run first, because it
 * settles the page size and usable_, on which the other Scanner methods depend. From there
 * parsePage gives the cell offsets of a page, tableCell or indexCell reads the varints at an
 * offset, payload gathers the bytes across overflow pages, and decodeRecord splits them into
 * values. Damage comes back as nullopt, 0 or an empty buffer, so a caller can drop one cell or
 * page and carry on. The use_ map is shared with the freelist and b-tree walks: payload refuses
 * pages marked there as free or tree and marks the chains it follows.
 */
#include "library/SalvagePages.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "library/AsciiCase.h"
#include "library/SalvageScanner.h"

namespace vantry::salvage {

namespace {

// Callers must reject types 10 and 11 first: they are reserved, and the subtraction below would
// wrap for them. From 12 on the length is in the type itself, so 17 means (17 - 12) / 2 = 2 bytes.
size_t serialSize(uint64_t type) {
    static const size_t sizes[] = {0, 1, 2, 3, 4, 6, 8, 8, 0, 0};
    if (type < 10)
        return sizes[type];
    return static_cast<size_t>((type - 12) / 2);
}

}  // namespace

// The first eight bytes give 7 bits each and a ninth gives all 8, which makes 64. For example 0x81
// 0x00 gives (1 << 7) | 0 = 128 and returns 2. On a return of 0, value may hold a partial number
// and must not be used.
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

// Parses a b-tree page's header and cell pointer array. As lenient as SQLite's own reading:
// the freeblock chain and the start of the content area are not needed to read the cells and
// are not checked, so a page whose free-space bookkeeping is damaged still gives its rows; the
// cells' records are checked exactly instead, which a page of garbage does not pass.
std::optional<PageHeader> parsePage(const uint8_t* page, unsigned usable, unsigned offset) {
    // The type byte is read before any bounds check, so the caller must pass a buffer that reaches
    // past offset.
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
    const unsigned cellCount = be16(b + 3);
    // Measured from the start of the page, as the cell pointers are, so on page 1 it includes the
    // 100 bytes of file header.
    const unsigned arrayEnd = offset + headerSize + 2 * cellCount;
    if (arrayEnd > usable)
        return std::nullopt;
    if (isInterior(h.type))
        h.rightChild = be32(b + 8);
    h.cells.reserve(cellCount);
    for (unsigned i = 0; i < cellCount; ++i) {
        const unsigned cell = be16(page + offset + headerSize + 2 * i);
        // A cell may not start inside the pointer array and must have at least 4 bytes before the
        // usable end. Scanner::walk relies on this when it reads a 4-byte child number at a cell
        // without checking again.
        if (cell < arrayEnd || cell + 4 > usable)
            return std::nullopt;
        h.cells.push_back(cell);
    }
    return h;
}

// With 4096 usable bytes a table leaf keeps up to 4061 bytes. A payload of 5000 keeps 489 + 4511 %
// 4092 = 908, so the other 4092 fill one overflow page exactly. A payload of 4062 would give 4062,
// which is over the limit, so it falls back to the minimum of 489. The result must match what the
// writer used, or the overflow page number is read from the wrong place.
unsigned localPayload(uint64_t payload, unsigned usable, bool tableLeaf) {
    const uint64_t maxLocal = tableLeaf ? usable - 35 : (uint64_t(usable) - 12) * 64 / 255 - 23;
    if (payload <= maxLocal)
        return static_cast<unsigned>(payload);
    const uint64_t minLocal = (uint64_t(usable) - 12) * 32 / 255 - 23;
    const uint64_t k = minLocal + (payload - minLocal) % (usable - 4);
    return static_cast<unsigned>(k <= maxLocal ? k : minLocal);
}

std::optional<std::vector<SalvagedValue>> decodeRecord(const std::string& payload) {
    const auto* begin = reinterpret_cast<const uint8_t*>(payload.data());
    const uint8_t* end = begin + payload.size();
    uint64_t headerSize = 0;
    int n = getVarint(begin, end, headerSize);
    // The header size counts its own varint, so it can't be smaller than n.
    if (n == 0 || headerSize < static_cast<uint64_t>(n) || headerSize > payload.size()) {
        return std::nullopt;
    }
    std::vector<uint64_t> types;
    const uint8_t* p = begin + n;
    const uint8_t* headerEnd = begin + headerSize;
    while (p < headerEnd) {
        uint64_t type = 0;
        // Bounded by the header's end, not the payload's, so a damaged type can't take in bytes of
        // the values.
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
            // Starting from all ones keeps a short negative number negative: the single byte 0xFE
            // becomes -2. Types 1 to 6 have at least one byte, so an empty value never gets here.
            uint64_t x = (data[0] & 0x80) ? ~uint64_t(0) : 0;  // sign-extended big-endian
            for (size_t j = 0; j < size; ++j) x = (x << 8) | data[j];
            v.kind = SalvagedValue::Kind::Integer;
            v.integer = static_cast<long long>(x);
        } else if (type == 7) {
            uint64_t x = 0;
            for (size_t j = 0; j < 8; ++j) x = (x << 8) | data[j];
            v.kind = SalvagedValue::Kind::Real;
            // The bits are assembled as an integer first, which makes the copy independent of the
            // machine's byte order.
            std::memcpy(&v.real, &x, sizeof x);
        } else {
            // The bytes stay in the file's text encoding; asciiKey is what takes that encoding
            // into account.
            v.kind = (type % 2 == 0) ? SalvagedValue::Kind::Blob : SalvagedValue::Kind::Text;
            v.bytes.assign(reinterpret_cast<const char*>(data), size);
        }
        data += size;
    }
    return values;
}

// Only the header has to lie between begin and end. The sizes of the values are not added up, so
// this also works when the values themselves are cut off, but it is a weaker check than
// decodeRecord.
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
        // The order of the tests matters: 7 has to be taken out before the parity test, which
        // would call it text.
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

// UTF-16 names are reduced to the low byte of each unit: the even bytes for encoding 2, the odd
// ones for encoding 3. In encoding 3 the bytes 00 41 00 62 give "ab". A value that isn't text
// gives an empty key.
std::string asciiKey(const SalvagedValue& value, int encoding) {
    std::string key;
    if (value.kind != SalvagedValue::Kind::Text)
        return key;
    const std::string& b = value.bytes;
    const size_t step = encoding == 1 ? 1 : 2;
    const size_t first = encoding == 3 ? 1 : 0;
    for (size_t i = first; i < b.size(); i += step) {
        char c = b[i];
        key += lowerAscii(c);
    }
    return key;
}

// The division drops a partial page at the end of the file. Until this is called the page count is
// 0 and page() returns only empty buffers.
void PageFile::setPageSize(unsigned pageSize) {
    pageSize_ = pageSize;
    pageCount_ = size_ / pageSize;
}

std::vector<uint8_t> PageFile::page(uint64_t number) const {
    std::vector<uint8_t> buffer;
    if (number == 0 || number > pageCount_)
        return buffer;
    buffer.resize(pageSize_);
    // A short read counts as no page at all, so callers never see a buffer that is partly filler.
    if (readAt((number - 1) * pageSize_, buffer.data(), pageSize_) != pageSize_)
        buffer.clear();
    return buffer;
}

// One pass over the file, in blocks of the largest page size.
unsigned guessPageSize(const PageFile& file) {
    // A multiple of every size tried, so no candidate page straddles two blocks.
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
                // A page without cells passes parsePage on little more than its type byte and a
                // zero count, too weak a sign to count.
                if (h && !h->cells.empty())
                    ++counts[i];
            }
        }
    }
    int best = 3;  // 4096, SQLite's default, when nothing parses
    for (int i = 0; i < 8; ++i) {
        // The strict comparison lets 4096 win a tie, and otherwise the smallest of the tied sizes.
        if (counts[i] > counts[best])
            best = i;
    }
    return 512u << best;
}

void Scanner::readHeader() {
    uint8_t h[kHeaderSize] = {};
    const size_t got = file_.readAt(0, h, kHeaderSize);
    unsigned pageSize = got == kHeaderSize ? be16(h + 16) : 0;
    // 65536 doesn't fit the two-byte field, so the format stores it as 1.
    if (pageSize == 1)
        pageSize = 65536;
    // Comparing 16 bytes takes in the string's terminating zero, which is part of the file's
    // signature. The page size is tested before the reserved bytes are subtracted, so that
    // subtraction can't wrap.
    const bool valid = got == kHeaderSize && std::memcmp(h, "SQLite format 3", 16) == 0 &&
                       pageSize >= 512 && pageSize <= 65536 && (pageSize & (pageSize - 1)) == 0 &&
                       h[21] == 64 && h[22] == 32 && h[23] == 32 && pageSize - h[20] >= 480 &&
                       be32(h + 56) <= 3;
    if (valid) {
        result_.pageSize = pageSize;
        result_.reservedBytes = h[20];
        result_.encoding = be32(h + 56) == 0 ? 1 : static_cast<int>(be32(h + 56));
        // Only a valid header sets this. Left at 0, it makes readFreelist do nothing.
        freelistTrunk_ = be32(h + 32);
    } else {
        result_.headerDamaged = true;
        result_.pageSize = guessPageSize(file_);
        result_.reservedBytes = 0;
    }
    // Both usable_ and the file's page size must be set before firstPageParses, which reads page 1
    // through them.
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
    // With 4096-byte pages this is page 262144 + 1 = 262145. It is worked out last because it
    // depends on the final page size, and walk refuses that page as part of a b-tree.
    if (file_.pageCount() >= kLockByteOffset / result_.pageSize + 1) {
        lockBytePage_ = kLockByteOffset / result_.pageSize + 1;
    }
}

bool Scanner::firstPageParses() const {
    const std::vector<uint8_t> page = file_.page(1);
    return !page.empty() && parsePage(page.data(), usable_, kHeaderSize).has_value();
}

// The payload of the cell whose payload starts at start on page (size already read),
// followed through its overflow chain; nullopt when it cannot be read whole.
std::optional<std::string> Scanner::payload(const std::vector<uint8_t>& page, unsigned start,
                                            uint64_t size, bool tableLeaf) {
    // A damaged size can claim far more than the file holds; it is refused here, before memory is
    // reserved for it.
    if (size > kMaxPayload || size > (file_.pageCount() + 1) * uint64_t(usable_)) {
        return std::nullopt;
    }
    const unsigned local = localPayload(size, usable_, tableLeaf);
    const bool overflows = size > local;
    // The local part, and the 4-byte number of the first overflow page after it, must both fit in
    // the usable area.
    if (uint64_t(start) + local + (overflows ? 4 : 0) > usable_)
        return std::nullopt;
    std::string out(reinterpret_cast<const char*>(page.data() + start), local);
    if (!overflows)
        return out;
    out.reserve(size);
    uint64_t next = be32(page.data() + start + local);
    uint64_t remaining = size - local;
    std::vector<uint64_t> chain;
    std::unordered_set<uint64_t> seen;
    while (remaining > 0) {
        // The seen set stops a chain that loops. A page already marked Overflow is let through, so
        // the same cell can be read again.
        if (next == 0 || next > file_.pageCount() || use_[next] == Free || use_[next] == Tree ||
            !seen.insert(next).second) {
            return std::nullopt;
        }
        chain.push_back(next);
        const std::vector<uint8_t> overflow = file_.page(next);
        if (overflow.empty())
            return std::nullopt;
        // Each overflow page starts with the 4-byte number of the next, which leaves usable_ - 4
        // bytes of content; the last page may hold less.
        const uint64_t chunk = std::min<uint64_t>(remaining, usable_ - 4);
        out.append(reinterpret_cast<const char*>(overflow.data() + 4), chunk);
        remaining -= chunk;
        next = be32(overflow.data());
    }
    // The last page of a chain points nowhere; one that points on is damaged.
    if (next != 0)
        return std::nullopt;
    // Marked only once the whole chain has been read, so a broken chain leaves use_ as it was.
    for (uint64_t number : chain) use_[number] = Overflow;
    return out;
}

// For each cell of a table-leaf page, whether it overlaps another cell: a damaged cell
// pointer that lands inside another cell, whose bytes can then decode as a bogus row.
std::vector<bool> Scanner::overlapping(const std::vector<uint8_t>& page,
                                       const PageHeader& header) const {
    const uint8_t* end = page.data() + usable_;
    std::vector<std::pair<unsigned, unsigned>> spans;  // (start, end)
    for (unsigned cell : header.cells) {
        uint64_t size = 0, rowid = 0;
        // A cell whose varints can't be read still counts as the 4 bytes that parsePage
        // guarantees.
        unsigned length = 4;
        const int n = getVarint(page.data() + cell, end, size);
        const int m = n ? getVarint(page.data() + cell + n, end, rowid) : 0;
        if (n && m && size <= kMaxPayload) {
            const unsigned local = localPayload(size, usable_, true);
            length = std::max<unsigned>(4, n + m + local + (size > local ? 4 : 0));
        }
        spans.emplace_back(cell, cell + length);
    }
    // Sorting indices instead of the spans keeps the result in the order of header.cells, which is
    // how walk looks it up.
    std::vector<size_t> order(spans.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(),
              [&](size_t a, size_t b) { return spans[a].first < spans[b].first; });
    std::vector<bool> result(spans.size(), false);
    size_t reaching = 0;  // of the cells so far, the one reaching furthest
    for (size_t k = 0; k < order.size(); ++k) {
        // Comparing with the furthest-reaching cell, not just the previous one, catches nesting:
        // with spans 100-200, 120-130 and 150-160, the third overlaps only the first. Both cells
        // of a pair are marked, as nothing here tells which pointer is the damaged one.
        if (k > 0 && spans[order[k]].first < spans[reaching].second) {
            result[order[k]] = result[reaching] = true;
        }
        if (k == 0 || spans[order[k]].second > spans[reaching].second)
            reaching = order[k];
    }
    return result;
}

// A table-leaf cell's rowid and record.
std::optional<std::pair<long long, std::vector<SalvagedValue>>> Scanner::tableCell(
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
    // Rowids are stored as 64-bit two's complement, so the cast brings back negative ones.
    return std::make_pair(static_cast<long long>(rowid), std::move(*record));
}

// An index cell's record (interior cells start with the left child's page number).
std::optional<std::vector<SalvagedValue>> Scanner::indexCell(const std::vector<uint8_t>& page,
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

}  // namespace vantry::salvage
