#include <algorithm>

#include "library/SalvageScanner.h"

namespace vantry::salvage {

// Takes a record of t if it has the table's shape (strict: exactly its columns, the key
// NULL, the others text, blob or NULL, as every row Vantry writes).
bool Scanner::hasShape(const TablePages& t, const std::vector<SalvagedValue>& record) {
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

bool Scanner::hasSequenceShape(const std::vector<SalvagedValue>& record) {
    return record.size() == 2 && record[0].kind == SalvagedValue::Kind::Text &&
           record[1].kind == SalvagedValue::Kind::Integer;
}

void Scanner::readFreedPages() {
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
void Scanner::readOrphans() {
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
        if (!std::all_of(cells.begin(), cells.end(),
                         [&](const auto& c) { return !hasShape(t, c.second) || live(c.first); })) {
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

}  // namespace vantry::salvage
