/*
 * Feeds a library's counts, counters and rows to an export over one SQLite connection. The
 * constructor opens the file and begins a transaction that the destructor ends, so what one reader
 * returns in between fits together. Categories come back as a whole list, while routines are
 * handed one by one to a callback.
 */
#include "formats/LibraryReader.h"

#include <sqlite3.h>

#include "library/Languages.h"
#include "library/RoutineLanguage.h"
#include "library/Statement.h"

namespace vantry::formats {

LibraryReader::LibraryReader(const std::string& path)
    : db_(Database::open(path, Database::Mode::ReadOnly)) {
    // A plain BEGIN is deferred in SQLite: the snapshot is fixed by the first SELECT, not here.
    exec(db_->handle(), "BEGIN");
}

LibraryReader::~LibraryReader() {
    if (db_ && db_->handle())
        sqlite3_exec(db_->handle(), "COMMIT", nullptr, nullptr, nullptr);
}

long long LibraryReader::count(Table table) {
    Statement select(db_->handle(), std::string("SELECT count(*) FROM ") + tableName(table));
    select.step();
    return select.columnInt64(0);
}

std::optional<long long> LibraryReader::lastCounter(Table table) {
    // SQLite creates sqlite_sequence only with the first AUTOINCREMENT table, and preparing a
    // query on a missing table fails.
    Statement exists(
        db_->handle(),
        "SELECT 1 FROM sqlite_schema WHERE type = 'table' AND name = 'sqlite_sequence'");
    if (!exists.step())
        return std::nullopt;
    Statement select(db_->handle(),
                     "SELECT seq FROM sqlite_sequence WHERE name = ? COLLATE NOCASE");
    select.bind(1, std::string(tableName(table)));
    if (!select.step())
        return std::nullopt;
    return select.columnInt64(0);
}

std::vector<CategoryRow> LibraryReader::categories() {
    std::vector<CategoryRow> rows;
    Statement select(db_->handle(), "SELECT Counter, Category FROM Category ORDER BY Counter");
    while (select.step())
        rows.push_back({select.columnInt64(0), select.columnText(1), std::nullopt});
    return rows;
}

void LibraryReader::forEachRoutine(const std::function<void(const RoutineRow&)>& visit) {
    // The query may name VantryLanguage only if it exists. Otherwise a constant NULL fills column
    // 5, so one loop serves both forms.
    const bool languages = languageTableExists(db_->handle());
    Statement select(db_->handle(),
                     std::string("SELECT r.Counter, r.Category, r.Routine, r.Description, "
                                 "r.Snippet, ") +
                         (languages ? "l.Language FROM Routine r LEFT JOIN VantryLanguage l ON "
                                      "l.Counter = r.Counter"
                                    : "NULL FROM Routine r") +
                         " ORDER BY r.Counter");
    // One object is refilled for each routine, so a visitor must copy what it wants to keep after
    // returning.
    RoutineRow row;
    while (select.step()) {
        row.counter = select.columnInt64(0);
        row.category = select.columnText(1);
        row.name = select.columnText(2);
        row.description = select.columnText(3);
        row.code = select.columnText(4);
        const Value language = select.columnText(5);
        row.language = !language.isNull() && isLanguageId(language.text())
                           ? language.text()
                           : std::string(kVisualBasic);
        visit(row);
    }
}

}  // namespace vantry::formats
