#pragma once

#include <string>
#include <vector>

#include "mainwindow/state/LibraryTree.h"

// A copy of a LibraryTree's rows kept only from what its Observer hears, as a view keeps its
// rows: if a change is told wrongly (rows, places, order of calls), the copy and the tree part.
class TreeShadow : public vantry::LibraryTree::Observer {
    using Category = vantry::LibraryTree::Category;

  public:
    explicit TreeShadow(vantry::LibraryTree& tree);
    ~TreeShadow() override;

    // The shadow's shape and the tree's, as "counter[routine,routine] counter[]".
    std::string shadowShape() const;
    static std::string shape(const vantry::LibraryTree& tree);
    // Whether the copy matches the tree; every call of the observer was made in order.
    bool matches() const { return faults_.empty() && shadowShape() == shape(tree_); }
    const std::string& faults() const { return faults_; }
    int changes() const { return changes_; }

    void rowsInserting(const Category* parent, size_t first, size_t last) override;
    void rowsInserted() override;
    void rowsRemoving(const Category* parent, size_t first, size_t last) override;
    void rowsRemoved() override;
    void rowsMoving(const Category* from, size_t first, size_t last, const Category* to,
                    size_t destination) override;
    void rowsMoved() override;
    void rowChanged(const Category* parent, size_t row) override;

  private:
    struct Node {
        long long counter = 0;
        std::vector<long long> routines;
    };
    // The shadow's rows of parent: the categories (nullptr) or one category's routines,
    // found by the category's counter where the shadow has it.
    std::vector<long long>* rowsOf(const Category* parent);
    void fault(const std::string& what);

    vantry::LibraryTree& tree_;
    std::vector<Node> categories_;
    std::string faults_;
    int changes_ = 0;
    enum class Pending { None, Insert, Remove, Move } pending_ = Pending::None;
    const Category* parent_ = nullptr;
    size_t first_ = 0, last_ = 0;
    const Category* to_ = nullptr;
    size_t destination_ = 0;
};
