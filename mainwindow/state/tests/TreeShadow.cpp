/*
 * Keeps a second list of category and routine counters in step with a LibraryTree purely by
 * replaying its change notices, and writes either side as text for comparison. A change comes as a
 * pair of calls: the first stores the parent and the rows in the pending fields, the second closes
 * it. Inserts and moves are replayed at the second call, removals at the first. Faults gather as
 * text and are not cleared, so one wrong call keeps matches() false for good.
 */
#include "mainwindow/state/tests/TreeShadow.h"

#include <algorithm>

using vantry::LibraryTree;

namespace {

std::vector<long long> countersOf(const std::vector<LibraryTree::Routine>& routines) {
    std::vector<long long> counters;
    for (const LibraryTree::Routine& routine : routines) counters.push_back(routine.counter);
    return counters;
}

// Counter 2 with routines 3, 8 and 2 gives "2[3,8,2]"; a category with none gives "2[]".
std::string join(long long counter, const std::vector<long long>& routines) {
    std::string out = std::to_string(counter) + "[";
    for (size_t i = 0; i < routines.size(); ++i)
        out += (i ? "," : "") + std::to_string(routines[i]);
    return out + "]";
}

}  // namespace

// Copies the rows the tree holds now and only then starts to listen, so rows read earlier are part
// of the starting copy. The reference is kept, so the tree must outlive the shadow.
TreeShadow::TreeShadow(LibraryTree& tree) : tree_(tree) {
    for (size_t row = 0; row < tree.categoryCount(); ++row) {
        const LibraryTree::Category& category = tree.categoryAt(row);
        categories_.push_back({category.counter, countersOf(category.routines)});
    }
    tree.setObserver(this);
}

// Calls into the tree, which therefore has to be alive still; in the tests the shadow is declared
// after the tree's owner and so goes first.
TreeShadow::~TreeShadow() {
    tree_.setObserver(nullptr);
}

std::string TreeShadow::shadowShape() const {
    std::string out;
    for (const Node& node : categories_)
        out += (out.empty() ? "" : " ") + join(node.counter, node.routines);
    return out;
}

std::string TreeShadow::shape(const LibraryTree& tree) {
    std::string out;
    for (size_t row = 0; row < tree.categoryCount(); ++row) {
        const LibraryTree::Category& category = tree.categoryAt(row);
        // shadowShape() has no such text, so a category whose stored row differs from its real
        // place makes the two shapes differ even when all counters agree.
        if (category.row != row)
            out += "(row " + std::to_string(category.row) + " at " + std::to_string(row) + ")";
        out += (row ? " " : "") + join(category.counter, countersOf(category.routines));
    }
    return out;
}

// Only records; the caller goes on unless it returns with the call.
void TreeShadow::fault(const std::string& what) {
    faults_ += what + "; ";
}

// A null result has two meanings: a null parent, which is no fault, or a category the shadow
// lacks, which is recorded as one. The pointer reaches into categories_ and goes stale once that
// vector changes.
std::vector<long long>* TreeShadow::rowsOf(const Category* parent) {
    if (!parent)
        return nullptr;
    for (Node& node : categories_) {
        if (node.counter == parent->counter)
            return &node.routines;
    }
    fault("no category " + std::to_string(parent->counter) + " in the shadow");
    return nullptr;
}

void TreeShadow::rowsInserting(const Category* parent, size_t first, size_t last) {
    if (pending_ != Pending::None)
        fault("insert begun inside another change");
    const size_t size = parent ? (rowsOf(parent) ? rowsOf(parent)->size() : 0) : categories_.size();
    // first may equal size, which appends: with 3 rows, 0 to 3 are accepted. last is inclusive, so
    // one new row has first equal to last.
    if (first > size || last < first)
        fault("insert at a row that does not exist");
    pending_ = Pending::Insert;
    parent_ = parent;
    first_ = first;
    last_ = last;
}

void TreeShadow::rowsInserted() {
    ++changes_;
    if (pending_ != Pending::Insert)
        fault("insert ended unbegun");
    pending_ = Pending::None;
    // The inserted rows are taken from the tree as it is now, at the places told.
    for (size_t row = first_; row <= last_; ++row) {
        if (!parent_) {
            if (row >= tree_.categoryCount())
                return fault("inserted category row beyond the tree");
            const LibraryTree::Category& category = tree_.categoryAt(row);
            categories_.insert(categories_.begin() + static_cast<std::ptrdiff_t>(row),
                               Node{category.counter, countersOf(category.routines)});
        } else if (std::vector<long long>* rows = rowsOf(parent_)) {
            // parent_ is the tree's own category, read here after the change, so it must stay
            // alive between the two calls.
            if (row >= parent_->routines.size())
                return fault("inserted routine row beyond the category");
            rows->insert(rows->begin() + static_cast<std::ptrdiff_t>(row),
                         parent_->routines[row].counter);
        }
    }
}

void TreeShadow::rowsRemoving(const Category* parent, size_t first, size_t last) {
    if (pending_ != Pending::None)
        fault("remove begun inside another change");
    pending_ = Pending::Remove;
    parent_ = parent;
    first_ = first;
    last_ = last;
    // Removed at once: the rows told must be the ones the shadow holds there.
    if (!parent) {
        if (last >= categories_.size())
            return fault("removed categories beyond the shadow");
        // last is inclusive while erase takes an end past the last element, hence the + 1: rows 1
        // to 2 erase the range from 1 up to 3.
        categories_.erase(categories_.begin() + static_cast<std::ptrdiff_t>(first),
                          categories_.begin() + static_cast<std::ptrdiff_t>(last) + 1);
    } else if (std::vector<long long>* rows = rowsOf(parent)) {
        if (last >= rows->size())
            return fault("removed routines beyond the shadow");
        rows->erase(rows->begin() + static_cast<std::ptrdiff_t>(first),
                    rows->begin() + static_cast<std::ptrdiff_t>(last) + 1);
    }
}

// The rows left at rowsRemoving, so this only counts the change and closes it.
void TreeShadow::rowsRemoved() {
    ++changes_;
    if (pending_ != Pending::Remove)
        fault("remove ended unbegun");
    pending_ = Pending::None;
}

void TreeShadow::rowsMoving(const Category* from, size_t first, size_t last, const Category* to,
                            size_t destination) {
    if (pending_ != Pending::None)
        fault("move begun inside another change");
    if ((from == nullptr) != (to == nullptr))
        fault("a move between levels");
    // With rows 1 to 2 moving inside one parent, destinations 1, 2 and 3 would leave them where
    // they are.
    if (from == to && destination >= first && destination <= last + 1)
        fault("a move onto itself, which Qt refuses");
    pending_ = Pending::Move;
    parent_ = from;
    first_ = first;
    last_ = last;
    to_ = to;
    destination_ = destination;
}

void TreeShadow::rowsMoved() {
    ++changes_;
    if (pending_ != Pending::Move)
        fault("move ended unbegun");
    pending_ = Pending::None;
    const size_t count = last_ - first_ + 1;
    // As Qt moves rows: the destination counts rows before the moved ones leave.
    if (!parent_) {
        std::vector<Node> moved(categories_.begin() + static_cast<std::ptrdiff_t>(first_),
                                categories_.begin() + static_cast<std::ptrdiff_t>(last_) + 1);
        categories_.erase(categories_.begin() + static_cast<std::ptrdiff_t>(first_),
                          categories_.begin() + static_cast<std::ptrdiff_t>(last_) + 1);
        // Moving rows 0 to 1 of A B C D to destination 4 leaves C D, so the place becomes 4 - 2 =
        // 2 and gives C D A B. A destination above the moved rows needs no correction.
        const size_t at = destination_ > first_ ? destination_ - count : destination_;
        categories_.insert(categories_.begin() + static_cast<std::ptrdiff_t>(at), moved.begin(),
                           moved.end());
        return;
    }
    std::vector<long long>* from = rowsOf(parent_);
    std::vector<long long>* to = rowsOf(to_);
    if (!from || !to || last_ >= from->size())
        return fault("moved rows beyond the shadow");
    std::vector<long long> moved(from->begin() + static_cast<std::ptrdiff_t>(first_),
                                 from->begin() + static_cast<std::ptrdiff_t>(last_) + 1);
    from->erase(from->begin() + static_cast<std::ptrdiff_t>(first_),
                from->begin() + static_cast<std::ptrdiff_t>(last_) + 1);
    // Only a list that lost the rows itself needs the correction; in another category the
    // destination is already the final place.
    const size_t at = from == to && destination_ > first_ ? destination_ - count : destination_;
    if (at > to->size())
        return fault("moved to a row beyond the destination");
    to->insert(to->begin() + static_cast<std::ptrdiff_t>(at), moved.begin(), moved.end());
}

// The shadow holds counters and no names, so a changed text alters nothing here. Only the timing
// and the row are checked, against the tree's own size, and the change is not counted in changes_.
void TreeShadow::rowChanged(const Category* parent, size_t row) {
    if (pending_ != Pending::None)
        fault("a change told inside another change");
    const size_t size = parent ? parent->routines.size() : tree_.categoryCount();
    if (row >= size)
        fault("a changed row that does not exist");
}
