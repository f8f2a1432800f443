/*
 * Builds the whole tree of categories and routines in one pass over two SQLite queries sorted by
 * category name. rawTree steps both side by side, and compareNoCase tells whether the current
 * routine lies before, in or after the current category, so no routine is looked up or read twice.
 * This works only while compareNoCase orders names just as the queries' NOCASE does. The nodes are
 * gathered in lists and handed over in bulk.
 */
#include "bench/raw/RawTree.h"

#include <sqlite3.h>

#include <algorithm>
#include <stdexcept>

namespace {

// The least a tree node needs: its text and the row it stands for.
class RawItem : public QTreeWidgetItem {
  public:
    RawItem(qint64 counter, const QString& text)
        : QTreeWidgetItem(QStringList{text}, QTreeWidgetItem::UserType), counter_(counter) {}

  private:
    qint64 counter_;
};

// Borrows its bytes: a column's text is valid only until its statement is stepped or finalized.
struct Text {
    const char* data = nullptr;  // nullptr for NULL
    int size = 0;
};

// Only a real NULL gives a null data pointer, so callers can use the pointer as the test for NULL.
// The text is fetched before its size, so that the size is that of the UTF-8 form.
Text columnText(sqlite3_stmt* statement, int column) {
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
    if (!data && sqlite3_column_type(statement, column) == SQLITE_NULL)
        return {};
    return {data ? data : "", sqlite3_column_bytes(statement, column)};
}

// SQLite's NOCASE order, with SQLite's own fold; NULL first.
int compareNoCase(const Text& a, const Text& b) {
    if (!a.data || !b.data)
        return (a.data ? 1 : 0) - (b.data ? 1 : 0);
    // When the shared length is equal the shorter name comes first: "Map" and "maps" agree on 3
    // bytes, and 3 - 4 = -1 puts "Map" before.
    const int folded = sqlite3_strnicmp(a.data, b.data, std::min(a.size, b.size));
    return folded != 0 ? folded : a.size - b.size;
}

sqlite3_stmt* prepare(sqlite3* db, const char* sql) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK) {
        throw std::runtime_error(sqlite3_errmsg(db));
    }
    return statement;
}

}  // namespace

std::unique_ptr<QTreeWidget> rawTree(const std::string& libraryPath) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(libraryPath.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        const std::string message = db ? sqlite3_errmsg(db) : "out of memory";
        sqlite3_close(db);
        throw std::runtime_error(libraryPath + ": " + message);
    }
    auto tree = std::make_unique<QTreeWidget>();
    tree->setHeaderHidden(true);
    tree->setUniformRowHeights(true);
    // Both tables in name order, merged: each category takes the run of routines of its name;
    // a second category of the same name takes none, as in the program's tree.
    sqlite3_stmt* categories = prepare(
        db, "SELECT Counter, Category FROM Category ORDER BY Category COLLATE NOCASE, Counter");
    sqlite3_stmt* routines = prepare(db,
                                     "SELECT Counter, Category, Routine FROM Routine ORDER BY "
                                     "Category COLLATE NOCASE, Routine COLLATE NOCASE, Counter");
    QList<QTreeWidgetItem*> roots;
    // True while the routines statement stands on a row that no category has taken yet.
    bool haveRoutine = sqlite3_step(routines) == SQLITE_ROW;
    // A copy, because the next step on categories ends the life of the name's bytes.
    std::string previous;
    bool havePrevious = false;
    while (sqlite3_step(categories) == SQLITE_ROW) {
        const Text name = columnText(categories, 1);
        auto* category = new RawItem(sqlite3_column_int64(categories, 0),
                                     QString::fromUtf8(name.data, name.size));
        roots.append(category);
        const Text before{previous.data(), static_cast<int>(previous.size())};
        const bool repeated = havePrevious && name.data && compareNoCase(name, before) == 0;
        if (name.data && !repeated) {
            // Passes over routines whose category has no node. With categories "Dates" and
            // "Files", a routine under "Events" is dropped when "Files" comes up; routines with a
            // NULL category sort first and are dropped at the first named category.
            while (haveRoutine && compareNoCase(columnText(routines, 1), name) < 0) {
                haveRoutine = sqlite3_step(routines) == SQLITE_ROW;
            }
            QList<QTreeWidgetItem*> children;
            while (haveRoutine && compareNoCase(columnText(routines, 1), name) == 0) {
                const Text routine = columnText(routines, 2);
                children.append(new RawItem(sqlite3_column_int64(routines, 0),
                                            QString::fromUtf8(routine.data, routine.size)));
                // The node above has already copied the text, which this step makes invalid.
                haveRoutine = sqlite3_step(routines) == SQLITE_ROW;
            }
            // The category is not in the tree yet, so adding its children notifies no view.
            category->addChildren(children);
        }
        // A NULL name never counts as a repeat, nor does the name that follows it.
        havePrevious = name.data != nullptr;
        previous.assign(name.data ? name.data : "", static_cast<size_t>(name.size));
    }
    sqlite3_finalize(categories);
    sqlite3_finalize(routines);
    sqlite3_close(db);
    // The tree takes ownership of the categories, and of their children through them, in one
    // insertion.
    tree->addTopLevelItems(roots);
    return tree;
}
