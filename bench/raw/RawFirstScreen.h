#pragma once

#include <QTreeView>
#include <memory>
#include <string>

// The raw limit of the first screen: one plain SQLite query of the categories in name order,
// each with whether any routine is filed under it, shown in a bare tree view over the least
// model that gives the same nodes and expanders (no routine is read until a category opens).
std::unique_ptr<QTreeView> rawFirstScreen(const std::string& libraryPath);
