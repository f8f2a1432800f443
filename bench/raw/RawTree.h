#pragma once

#include <QTreeWidget>
#include <memory>
#include <string>

// The raw limit of the load: both tables read in name order by two plain SQLite queries and
// merged into a bare tree filled in bulk, every category and routine a node.
std::unique_ptr<QTreeWidget> rawTree(const std::string& libraryPath);
