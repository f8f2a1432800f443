#pragma once

#include <string>

namespace vantry {

// A node of the category tree: a category or a routine, by its table's Counter (a category and
// a routine may share a number). None stands for no node.
struct NodeId {
    enum class Kind { None, Category, Routine };
    Kind kind = Kind::None;
    long long counter = 0;

    static NodeId category(long long counter) { return {Kind::Category, counter}; }
    static NodeId routine(long long counter) { return {Kind::Routine, counter}; }
    bool isNone() const { return kind == Kind::None; }
    bool isCategory() const { return kind == Kind::Category; }
    bool isRoutine() const { return kind == Kind::Routine; }
    bool operator==(const NodeId&) const = default;

    // The node's key as the tree's keys read: "Category12", "Routine7"; empty for none.
    std::string key() const;
};

}  // namespace vantry
