/*
 * Presents a LibraryTree to Qt's views as a model of two levels, keeping no rows of its own: every
 * answer is read from the tree at the time of the call. An index's internal pointer tells the
 * levels apart: null for a category, the owning category's address for a routine. Reading goes
 * from the view through fetchMore into the tree, and changes come back through the observer
 * callbacks, which turn them into Qt's begin and end row calls. The tree must announce a change
 * before making it and confirm it afterwards, or the views' indexes no longer match.
 */
#include "mainwindow/TreeModel.h"

#include <QIcon>

#include "library/Error.h"
#include "mainwindow/ImageList.h"

using vantry::LibraryTree;
using vantry::NodeId;

QString shownName(const vantry::Value& name) {
    if (name.isNull())
        return {};
    // The length is passed along, so a zero byte inside the name doesn't end it early.
    const std::string& text = name.text();
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The tree is held by reference and is used again in the destructor, so it must outlive the model.
TreeModel::TreeModel(LibraryTree& tree, QObject* parent) : QAbstractItemModel(parent), tree_(tree) {
    tree_.setObserver(this);
}

TreeModel::~TreeModel() {
    tree_.setObserver(nullptr);
}

// A category's index carries no pointer; a routine's carries its category, whose row is kept
// up to date by the tree.
TreeModel::Category* TreeModel::categoryOf(const QModelIndex& index) const {
    if (!index.isValid() || index.internalPointer())
        return nullptr;
    // A row past the end, as from an index kept across a removal, gives null, which callers treat
    // as having no children.
    return static_cast<size_t>(index.row()) < tree_.categoryCount() ? &tree_.categoryAt(index.row())
                                                                    : nullptr;
}

// A null category stands for the top level and gives the invalid index, Qt's root. The row
// callbacks rely on this when categories themselves change.
QModelIndex TreeModel::indexOf(const Category* category) const {
    return category ? createIndex(static_cast<int>(category->row), 0) : QModelIndex();
}

QModelIndex TreeModel::index(int row, int column, const QModelIndex& parent) const {
    if (row < 0 || column != 0)
        return {};
    if (!parent.isValid()) {
        return static_cast<size_t>(row) < tree_.categoryCount() ? createIndex(row, 0)
                                                                : QModelIndex();
    }
    Category* category = categoryOf(parent);
    if (!category || static_cast<size_t>(row) >= category->routines.size())
        return {};
    // Routine 2 of the category in row 5 gets row 2 and that category's address; parent() turns
    // the address back into row 5. The index is good only while the Category object stays at that
    // address.
    return createIndex(row, 0, category);
}

QModelIndex TreeModel::parent(const QModelIndex& child) const {
    if (!child.isValid() || !child.internalPointer())
        return {};
    return indexOf(static_cast<const Category*>(child.internalPointer()));
}

int TreeModel::rowCount(const QModelIndex& parent) const {
    if (!parent.isValid())
        return static_cast<int>(tree_.categoryCount());
    if (parent.column() != 0)
        return 0;
    const Category* category = categoryOf(parent);
    // Counts just the routines in the list now, so the number grows as batches are read.
    return category ? static_cast<int>(category->routines.size()) : 0;
}

int TreeModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() && parent.internalPointer() ? 0 : 1;
}

bool TreeModel::hasChildren(const QModelIndex& parent) const {
    if (!parent.isValid())
        return tree_.categoryCount() > 0;
    // The category itself is asked, not rowCount, which can't tell about routines still to be
    // read.
    const Category* category = categoryOf(parent);
    return category && category->hasChildren();
}

QVariant TreeModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid())
        return {};
    const auto* parent = static_cast<const Category*>(index.internalPointer());
    if (role == Qt::DisplayRole) {
        if (!parent)
            return shownName(tree_.categoryAt(index.row()).name);
        return shownName(parent->routines[static_cast<size_t>(index.row())].name);
    }
    if (role == Qt::DecorationRole) {
        // Closed and open folders for categories, code and red code for routines: the second
        // is shown while the node is selected.
        return parent ? ilsMain::nodeIcon(3, 4) : ilsMain::nodeIcon(1, 2);
    }
    return {};
}

Qt::ItemFlags TreeModel::flags(const QModelIndex& index) const {
    if (!index.isValid())
        return Qt::NoItemFlags;
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (index.internalPointer())
        flags |= Qt::ItemNeverHasChildren;
    return flags;
}

bool TreeModel::canFetchMore(const QModelIndex& parent) const {
    const Category* category = categoryOf(parent);
    return category && tree_.canFetchMore(*category);
}

void TreeModel::fetchMore(const QModelIndex& parent) {
    Category* category = categoryOf(parent);
    if (!category)
        return;
    try {
        // An error is caught here because the call comes from inside a view, and Qt doesn't
        // support exceptions passing through its event handling.
        tree_.fetchMore(*category);
    } catch (const vantry::Error&) {
        // A library that cannot be read (damaged, or held by another program past the busy
        // timeout) shows what was read; the next start reads it again.
        tree_.stopReading(*category);
    }
}

void TreeModel::fetchAll(const QModelIndex& parent) {
    Category* category = categoryOf(parent);
    if (!category)
        return;
    try {
        // Zero in place of a batch size asks for all that is left.
        tree_.fetchMore(*category, 0);
    } catch (const vantry::Error&) {
        tree_.stopReading(*category);
    }
}

void TreeModel::reload() {
    beginResetModel();
    try {
        tree_.reload();
    } catch (...) {
        // A reset once begun must be ended on the failing path too, or the views stay waiting; the
        // error then goes on to the caller.
        endResetModel();
        throw;
    }
    endResetModel();
}

NodeId TreeModel::node(const QModelIndex& index) const {
    if (!index.isValid())
        return {};
    if (const auto* parent = static_cast<const Category*>(index.internalPointer()))
        return NodeId::routine(parent->routines[static_cast<size_t>(index.row())].counter);
    return NodeId::category(tree_.categoryAt(index.row()).counter);
}

QModelIndex TreeModel::indexOf(NodeId node) const {
    if (node.isCategory())
        return indexOf(tree_.category(node.counter));
    if (node.isRoutine()) {
        // A routine with no parent in the tree falls through to the invalid index.
        if (const Category* parent = tree_.parentOf(node.counter))
            return createIndex(static_cast<int>(tree_.rowOf(*parent, node.counter)), 0, parent);
    }
    return {};
}

void TreeModel::rowsInserting(const Category* parent, size_t first, size_t last) {
    // Both ends are inclusive: three rows added at row 10 come as first 10, last 12.
    beginInsertRows(indexOf(parent), static_cast<int>(first), static_cast<int>(last));
}

void TreeModel::rowsInserted() {
    endInsertRows();
}

void TreeModel::rowsRemoving(const Category* parent, size_t first, size_t last) {
    beginRemoveRows(indexOf(parent), static_cast<int>(first), static_cast<int>(last));
}

void TreeModel::rowsRemoved() {
    endRemoveRows();
}

void TreeModel::rowsMoving(const Category* from, size_t first, size_t last, const Category* to,
                           size_t destination) {
    // Qt takes the destination as the row to insert before, counted before the move: within one
    // parent, putting row 1 just after row 3 is destination 4. The number is passed on unchanged,
    // so the tree must count the same way.
    beginMoveRows(indexOf(from), static_cast<int>(first), static_cast<int>(last), indexOf(to),
                  static_cast<int>(destination));
}

void TreeModel::rowsMoved() {
    endMoveRows();
}

void TreeModel::rowChanged(const Category* parent, size_t row) {
    // The index must be built as index() builds it, with the pointer for a routine and without it
    // for a category, or the view would update the wrong level.
    const QModelIndex changed = parent ? createIndex(static_cast<int>(row), 0, parent)
                                       : createIndex(static_cast<int>(row), 0);
    emit dataChanged(changed, changed);
}
