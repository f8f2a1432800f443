#include <algorithm>
#include <climits>
#include <set>

#include "library/AsciiCase.h"
#include "library/SalvageScanner.h"

namespace vantry::salvage {

void Scanner::readFreelist() {
    uint64_t trunk = freelistTrunk_;
    const uint32_t maxLeaves = usable_ / 4 - 2;
    while (trunk != 0 && trunk <= file_.pageCount() && use_[trunk] == Unused) {
        use_[trunk] = Free;
        ++result_.freePages;
        const std::vector<uint8_t> page = file_.page(trunk);
        if (page.empty())
            break;
        const uint32_t leaves = be32(page.data() + 4);
        if (leaves > maxLeaves)
            break;
        for (uint32_t i = 0; i < leaves; ++i) {
            const uint32_t leaf = be32(page.data() + 8 + 4 * i);
            if (leaf != 0 && leaf <= file_.pageCount() && use_[leaf] == Unused) {
                use_[leaf] = Free;
                ++result_.freePages;
            }
        }
        trunk = be32(page.data());
    }
}

// Walks the b-tree from root, calling onCell(page number, page, cell offset, page type,
// whether the cell overlaps another) for
// every cell of its leaves (and of the interior pages of an index, which hold entries too).
// Returns the number of its pages that could not be read (missing, not a b-tree page of the
// kind, reached twice, keys out of order); for a table, the key ranges those pages held go
// to lost.
template <typename OnCell>
long long Scanner::walk(uint64_t root, bool table, OnCell onCell, std::vector<Range>* lost) {
    const uint8_t interiorType = table ? kTableInterior : kIndexInterior;
    const uint8_t leafType = table ? kTableLeaf : kIndexLeaf;
    struct Item {
        uint64_t page;
        Range range;
    };
    long long unreadable = 0;
    std::vector<Item> stack{{root, {Int128(LLONG_MIN) - 1, LLONG_MAX}}};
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
            Int128 low = item.range.low;
            bool ordered = true;
            for (unsigned cell : header->cells) {
                const uint64_t child = be32(page.data() + cell);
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

void Scanner::readSchema() {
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
                           asciiKey(r[2], result_.encoding), static_cast<uint64_t>(r[3].integer)});
    }
}

const Scanner::SchemaEntry* Scanner::findTable(const std::string& name) const {
    const std::string key = toLowerAscii(name);
    for (const SchemaEntry& e : schema_) {
        if (e.type == "table" && e.name == key)
            return &e;
    }
    return nullptr;
}

void Scanner::addSequence(const std::vector<SalvagedValue>& record) {
    const std::string name = asciiKey(record[0], result_.encoding);
    auto [it, added] = result_.sequences.emplace(name, record[1].integer);
    if (!added)
        it->second = std::max(it->second, record[1].integer);
}

// Adds a row of t unless a copy with its rowid is there; a reachable copy replaces an
// orphaned one.
void Scanner::addRecord(size_t table, long long rowid, std::vector<SalvagedValue> columns,
                        uint64_t page, bool reachable) {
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

void Scanner::readTables() {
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
        const std::string key = toLowerAscii(t.name);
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
void Scanner::findFreelistTrunks() {
    const uint64_t limit = std::max<uint64_t>(file_.pageCount() * 2, file_.pageCount() + 1024);
    const uint32_t maxLeaves = usable_ / 4 - 2;
    for (uint64_t number = 2; number <= file_.pageCount(); ++number) {
        if (use_[number] != Unused)
            continue;
        const std::vector<uint8_t> page = file_.page(number);
        if (page.empty())
            continue;
        const uint64_t next = be32(page.data());
        const uint32_t leaves = be32(page.data() + 4);
        if (next > limit || next == number || leaves == 0 || leaves > maxLeaves)
            continue;
        std::vector<uint64_t> listed;
        bool plausible = true;
        for (uint32_t i = 0; i < leaves && plausible; ++i) {
            const uint64_t leaf = be32(page.data() + 8 + 4 * i);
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

}  // namespace vantry::salvage
