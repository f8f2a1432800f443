/*
 * Keeps routine languages in a side table that may be absent, with absence read as Visual Basic.
 * Reads and deletions look the table up in the schema first, since SQLite cannot prepare a
 * statement that names a missing table; only a write creates it. Single lookups, including the one
 * for a category's newest routine, go through LanguageReader, so the fallback for missing or
 * invalid ids is decided in one place.
 */
#include "library/RoutineLanguage.h"

#include "library/Error.h"
#include "library/Languages.h"
#include "library/Statement.h"

namespace vantry {

namespace {

const char* const kCreateTable =
    "CREATE TABLE IF NOT EXISTS main.VantryLanguage(Counter INTEGER PRIMARY KEY, Language TEXT "
    "NOT NULL) WITHOUT ROWID";

}  // namespace

bool languageTableExists(sqlite3* db) {
    Statement table(
        db, "SELECT 1 FROM main.sqlite_schema WHERE type = 'table' AND name = 'VantryLanguage'");
    return table.step();
}

std::string routineLanguage(sqlite3* db, long long counter) {
    return LanguageReader(db).languageOf(counter);
}

std::string newestRoutineLanguage(sqlite3* db, const Value& categoryName) {
    // An aggregate without GROUP BY gives one row even when nothing matches, so an empty category
    // shows as a NULL max, not as a missing row. With Counters 3 and 7 filed there, 7 is looked
    // up.
    Statement newest(db,
                     "SELECT max(Counter) FROM main.Routine WHERE Category = ?1 COLLATE NOCASE");
    newest.bind(1, categoryName);
    const Value counter = newest.step() ? newest.column(0) : Value();
    newest.reset();
    if (counter.isNull())
        return std::string(kVisualBasic);
    return routineLanguage(db, counter.toInteger());
}

// The table is looked for only here: a reader made before the first write creates it keeps
// answering Visual Basic.
LanguageReader::LanguageReader(sqlite3* db) {
    if (languageTableExists(db))
        row_ = std::make_unique<Statement>(
            db, "SELECT Language FROM main.VantryLanguage WHERE Counter = ?1");
}

LanguageReader::~LanguageReader() = default;

std::string LanguageReader::languageOf(long long counter) {
    if (!row_)
        return std::string(kVisualBasic);
    row_->bind(1, counter);
    const Value language = row_->step() ? row_->columnText(0) : Value();
    // The statement must be reset before the next call can bind another Counter.
    row_->reset();
    if (language.isNull() || !isLanguageId(language.text()))
        return std::string(kVisualBasic);
    return language.text();
}

std::map<long long, std::string> storedLanguages(sqlite3* db) {
    std::map<long long, std::string> languages;
    if (!languageTableExists(db))
        return languages;
    Statement rows(db, "SELECT Counter, Language FROM main.VantryLanguage ORDER BY Counter");
    while (rows.step()) {
        const Value language = rows.columnText(1);
        if (!language.isNull() && isLanguageId(language.text()) && language.text() != kVisualBasic)
            languages.emplace(rows.columnInt64(0), language.text());
    }
    return languages;
}

void writeRoutineLanguage(sqlite3* db, long long counter, std::string_view language) {
    if (!isLanguageId(language))
        throw Error(Error::InvalidArgument,
                    "\"" + std::string(language) + "\" is not the name of a language.");
    // Tested after the id check, so an invalid id raises before any row changes.
    if (language == kVisualBasic) {
        removeRoutineLanguage(db, counter);
        return;
    }
    exec(db, kCreateTable);
    Statement write(db,
                    "INSERT INTO main.VantryLanguage(Counter, Language) VALUES(?1, ?2) ON "
                    "CONFLICT(Counter) DO UPDATE SET Language = excluded.Language");
    write.bind(1, counter);
    write.bind(2, std::string(language));
    write.step();
}

void removeRoutineLanguage(sqlite3* db, long long counter) {
    if (!languageTableExists(db))
        return;
    Statement remove(db, "DELETE FROM main.VantryLanguage WHERE Counter = ?1");
    remove.bind(1, counter);
    remove.step();
}

// The column text is pasted into the SQL unquoted, so it must be a valid SQL expression, never
// user input.
std::string storedLanguageSql(sqlite3* db, const std::string& column) {
    if (!languageTableExists(db))
        return "NULL";
    return "(SELECT l.Language FROM main.VantryLanguage l WHERE l.Counter = " + column + ")";
}

}  // namespace vantry
