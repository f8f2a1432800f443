/*
 * Reads a library's category names with one read-only SQLite query and shows them in a bare tree
 * view. The rows are copied into a vector and the database is closed before the view is made, so
 * painting never waits for SQLite. The model answers the view from that vector alone, and a flag
 * read with each name decides whether it gets an expander.
 */
#include "bench/raw/RawFirstScreen.h"

#include <sqlite3.h>

#include <QAbstractItemModel>
#include <stdexcept>
#include <vector>

namespace {

struct Category {
    QString name;
    bool hasRoutines = false;
};

// The categories as one level with expanders; a category's routines are never asked for.
class FirstScreenModel : public QAbstractItemModel {
  public:
    explicit FirstScreenModel(std::vector<Category> categories)
        : categories_(std::move(categories)) {}

    // Only column 0 of the top level has indexes; the row is the position in categories_, which is
    // all that data() and hasChildren() need.
    QModelIndex index(int row, int column, const QModelIndex& parent) const override {
        return parent.isValid() || column != 0 ? QModelIndex() : createIndex(row, 0);
    }
    QModelIndex parent(const QModelIndex&) const override { return {}; }
    // A category reports no rows even when hasChildren() says it has some: the expander is drawn,
    // but opening it shows nothing.
    int rowCount(const QModelIndex& parent) const override {
        return parent.isValid() ? 0 : static_cast<int>(categories_.size());
    }
    int columnCount(const QModelIndex&) const override { return 1; }
    // The invalid parent is the root above the categories.
    bool hasChildren(const QModelIndex& parent) const override {
        return !parent.isValid() ? !categories_.empty()
                                 : categories_[static_cast<size_t>(parent.row())].hasRoutines;
    }
    QVariant data(const QModelIndex& index, int role) const override {
        if (role != Qt::DisplayRole || !index.isValid())
            return {};
        return categories_[static_cast<size_t>(index.row())].name;
    }

  private:
    std::vector<Category> categories_;
};

}  // namespace

std::unique_ptr<QTreeView> rawFirstScreen(const std::string& libraryPath) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(libraryPath.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        // SQLite usually gives a handle even when opening fails, and the message belongs to it, so
        // the text is copied before the handle is closed. Without a handle there was no memory for
        // one.
        const std::string message = db ? sqlite3_errmsg(db) : "out of memory";
        sqlite3_close(db);
        throw std::runtime_error(libraryPath + ": " + message);
    }
    sqlite3_stmt* rows = nullptr;
    if (sqlite3_prepare_v2(db,
                           "SELECT c.Category, EXISTS (SELECT 1 FROM Routine r WHERE r.Category = "
                           "c.Category COLLATE NOCASE) FROM Category c ORDER BY c.Category "
                           "COLLATE NOCASE, c.Counter",
                           -1, &rows, nullptr) != SQLITE_OK) {
        const std::string message = sqlite3_errmsg(db);
        sqlite3_close(db);
        throw std::runtime_error(message);
    }
    std::vector<Category> categories;
    while (sqlite3_step(rows) == SQLITE_ROW) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(rows, 0));
        categories.push_back({QString::fromUtf8(text, sqlite3_column_bytes(rows, 0)),
                              sqlite3_column_int(rows, 1) != 0});
    }
    // The statement goes first, because sqlite3_close refuses a connection that still has one.
    sqlite3_finalize(rows);
    sqlite3_close(db);
    auto tree = std::make_unique<QTreeView>();
    tree->setHeaderHidden(true);
    tree->setUniformRowHeights(true);
    auto* model = new FirstScreenModel(std::move(categories));
    // setModel does not take ownership; as a child of the tree the model is deleted with it.
    model->setParent(tree.get());
    tree->setModel(model);
    return tree;
}
