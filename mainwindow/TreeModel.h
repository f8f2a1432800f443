#pragma once

#include <QAbstractItemModel>

#include "mainwindow/state/LibraryTree.h"
#include "mainwindow/state/NodeId.h"

// The category tree as Qt's views see it: the categories at the top level, each category's
// routines under it, read a batch at a time as the view asks for more (canFetchMore and
// fetchMore). Every change of the LibraryTree comes through as Qt's row signals, so the view
// keeps its current node, selection and open categories across them.
class TreeModel : public QAbstractItemModel, private vantry::LibraryTree::Observer {
    Q_OBJECT

  public:
    explicit TreeModel(vantry::LibraryTree& tree, QObject* parent = nullptr);
    ~TreeModel() override;

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    bool hasChildren(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool canFetchMore(const QModelIndex& parent) const override;
    void fetchMore(const QModelIndex& parent) override;

    vantry::NodeId node(const QModelIndex& index) const;
    // The node's index; invalid when it is not in the tree (a routine not read yet).
    QModelIndex indexOf(vantry::NodeId node) const;
    // Reads the rest of the category's routines (the End key, type-ahead).
    void fetchAll(const QModelIndex& category);
    // The tree read again from the library (LibraryTree::reload), as a reset of the model:
    // the view's open categories and current node are gone, and the window sets them again.
    // Raises the library's error, with the tree as it was.
    void reload();

  private:
    using Category = vantry::LibraryTree::Category;
    Category* categoryOf(const QModelIndex& index) const;
    QModelIndex indexOf(const Category* category) const;

    void rowsInserting(const Category* parent, size_t first, size_t last) override;
    void rowsInserted() override;
    void rowsRemoving(const Category* parent, size_t first, size_t last) override;
    void rowsRemoved() override;
    void rowsMoving(const Category* from, size_t first, size_t last, const Category* to,
                    size_t destination) override;
    void rowsMoved() override;
    void rowChanged(const Category* parent, size_t row) override;

    vantry::LibraryTree& tree_;
};

// A stored name as the tree shows it: NULL as nothing, bytes read as UTF-8.
QString shownName(const vantry::Value& name);
