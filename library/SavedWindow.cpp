/*
 * Turns the window's optional values into name and value rows and back again. Both directions walk
 * the same field list, with the maximised flag handled beside it because it is a bool. Reading
 * checks the table's shape, gathers the rows, and only then applies the limits, so a bad row costs
 * its own value alone, while a library error gives up all of them. Writing clears and refills the
 * table within one transaction.
 */
#include "library/SavedWindow.h"

#include <sqlite3.h>

#include <map>
#include <set>
#include <string>

#include "library/Error.h"
#include "library/Statement.h"

namespace vantry {

namespace {

// The member pointer lets one loop serve every int value. The limits, both inclusive, are applied
// on reading only.
struct Field {
    const char* name;
    std::optional<int> SavedWindow::*value;
    long long lowest;
    long long highest;
};

const Field kFields[] = {
    {"X", &SavedWindow::x, -kSavedPlaceLimit, kSavedPlaceLimit},
    {"Y", &SavedWindow::y, -kSavedPlaceLimit, kSavedPlaceLimit},
    {"Width", &SavedWindow::width, 1, kSavedPlaceLimit},
    {"Height", &SavedWindow::height, 1, kSavedPlaceLimit},
    {"Split", &SavedWindow::split, 0, kSavedPlaceLimit},
    {"DescriptionZoom", &SavedWindow::descriptionZoom, 1, kSavedZoomLimit},
    {"CodeZoom", &SavedWindow::codeZoom, 1, kSavedZoomLimit},
};
const char* const kMaximised = "Maximised";

// The kind of what is named VantryWindow ("table", "view"), empty when nothing is.
std::string objectType(sqlite3* db) {
    // SQLite compares table names without case, so a "vantrywindow" would also stand in the way of
    // creating ours.
    Statement kind(db,
                   "SELECT type FROM main.sqlite_schema WHERE name = 'VantryWindow' COLLATE NOCASE "
                   "AND type IN ('table', 'view') LIMIT 1");
    return kind.step() ? kind.columnText(0).textOrEmpty() : std::string();
}

// Whether VantryWindow is a table of exactly the two columns, keyed by Name.
bool tableIsOurs(sqlite3* db) {
    if (objectType(db) != "table")
        return false;
    // pk is a column's place in the primary key counted from 1, and 0 for a column outside it.
    Statement info(db, "SELECT name, pk FROM pragma_table_info('VantryWindow', 'main')");
    std::map<std::string, long long> columns;
    while (info.step()) columns[info.columnText(0).textOrEmpty()] = info.columnInt64(1);
    return columns == std::map<std::string, long long>{{"Name", 1}, {"Value", 0}};
}

}  // namespace

SavedWindow readSavedWindow(sqlite3* db) {
    SavedWindow window;
    try {
        if (!tableIsOurs(db))
            return window;
        std::map<std::string, long long> values;
        std::set<std::string> seen;
        Statement rows(db, "SELECT Name, Value FROM main.VantryWindow");
        while (rows.step()) {
            if (sqlite3_column_type(rows.handle(), 0) != SQLITE_TEXT)
                continue;
            const std::string name = rows.columnText(0).textOrEmpty();
            // A name given twice (the key compared in another collation) says nothing sure.
            if (!seen.insert(name).second) {
                // The name stays in seen, so a third row cannot bring it back: X = 10, 20, 30
                // leaves no X.
                values.erase(name);
                continue;
            }
            if (sqlite3_column_type(rows.handle(), 1) == SQLITE_INTEGER)
                values[name] = rows.columnInt64(1);
        }
        for (const Field& field : kFields) {
            const auto at = values.find(field.name);
            // Compared as long long before the cast, since 4294967297 would narrow to 1 in a
            // 32-bit int and pass.
            if (at != values.end() && at->second >= field.lowest && at->second <= field.highest)
                window.*field.value = static_cast<int>(at->second);
        }
        const auto maximised = values.find(kMaximised);
        if (maximised != values.end() && (maximised->second == 0 || maximised->second == 1))
            window.maximised = maximised->second == 1;
    } catch (const Error&) {
        return SavedWindow();
    }
    return window;
}

void writeSavedWindow(sqlite3* db, const SavedWindow& window) {
    Transaction transaction(db);
    const std::string type = objectType(db);
    // SQLite refuses DROP TABLE on a view, so the statement follows the type found.
    if (!type.empty() && !tableIsOurs(db))
        exec(db, type == "view" ? "DROP VIEW main.VantryWindow" : "DROP TABLE main.VantryWindow");
    exec(db,
         "CREATE TABLE IF NOT EXISTS main.VantryWindow(Name TEXT PRIMARY KEY, Value INTEGER) "
         "WITHOUT ROWID");
    // Without this, a value now empty would keep its old row, and the inserts would collide on
    // Name.
    exec(db, "DELETE FROM main.VantryWindow");
    Statement insert(db, "INSERT INTO main.VantryWindow(Name, Value) VALUES(?1, ?2)");
    auto keep = [&insert](const char* name, long long value) {
        insert.bind(1, std::string(name));
        insert.bind(2, value);
        insert.step();
        // SQLite refuses new bindings on a stepped statement until it is reset.
        insert.reset();
    };
    for (const Field& field : kFields) {
        if (const std::optional<int>& value = window.*field.value)
            keep(field.name, *value);
    }
    // Tests presence, not the flag itself: a stored false becomes a row of 0.
    if (window.maximised)
        keep(kMaximised, *window.maximised ? 1 : 0);
    transaction.commit();
}

}  // namespace vantry
