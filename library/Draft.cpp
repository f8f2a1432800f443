/*
 * Stores unsaved edits as rows of a table made at the first write, reads back the one with the
 * highest Id, and deletes them by Id. Writes go through writeLibrary, while reading takes a bare
 * connection and creates nothing, so a library without the table simply has no draft. Reading and
 * deleting share the condition kOurs, and so agree on which rows count.
 */
#include "library/Draft.h"

#include <sqlite3.h>

#include <string>

#include "library/Database.h"
#include "library/Error.h"
#include "library/LibraryWrite.h"
#include "library/Statement.h"

namespace vantry {

namespace {

// The rows a draft of ours can be: numbers where numbers are kept, text or nothing for the
// language.
const char kOurs[] =
    "typeof(Id) = 'integer' AND typeof(Routine) IN ('integer', 'null') AND typeof(Category) IN ('integer', "
    "'null') AND typeof(Digest) = 'integer' AND typeof(Language) IN ('text', 'null')";

bool draftTableExists(sqlite3* db) {
    Statement table(
        db, "SELECT 1 FROM main.sqlite_schema WHERE type = 'table' AND name = 'VantryDraft'");
    return table.step();
}

Value optionalCounter(const std::optional<long long>& counter) {
    return counter ? Value(*counter) : Value();
}

}  // namespace

void keepDraft(Database& library, const Draft& draft) {
    sqlite3* db = library.handle();
    writeLibrary(library, [&](IndexedWrite&) {
        // The columns declared without a type keep each value as it was bound; an INTEGER column
        // would turn the text '12' into the number 12.
        exec(
            db,
            "CREATE TABLE IF NOT EXISTS main.VantryDraft(Id INTEGER PRIMARY KEY, Routine INTEGER, Category "
            "INTEGER, CategoryName, Name, Description, Code, Language, Digest INTEGER)");
        Statement keep(
            db,
            "INSERT INTO main.VantryDraft(Routine, Category, CategoryName, Name, Description, Code, "
            "Language, Digest) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
        // A new routine is 0 in memory and NULL in the table; newestDraft turns it back.
        keep.bind(1, draft.base.routine != 0 ? Value(draft.base.routine) : Value());
        keep.bind(2, optionalCounter(draft.base.category));
        keep.bind(3, draft.categoryName);
        keep.bind(4, draft.name);
        keep.bind(5, draft.description);
        keep.bind(6, draft.code);
        keep.bind(7, draft.language ? Value(*draft.language) : Value());
        // The digest's 64 bits as SQLite's signed integer.
        keep.bind(8, static_cast<long long>(draft.base.digest));
        keep.step();
    });
}

std::optional<Draft> newestDraft(sqlite3* db) {
    if (!draftTableExists(db))
        return std::nullopt;
    // SQLite numbers a new row one above the highest Id present, so the highest Id is the latest
    // draft.
    Statement row(
        db, std::string(
                "SELECT Id, Routine, Category, CategoryName, Name, Description, Code, Language, "
                "Digest FROM main.VantryDraft WHERE ") +
                kOurs + " ORDER BY Id DESC LIMIT 1");
    if (!row.step())
        return std::nullopt;
    Draft draft;
    draft.id = row.columnInt64(0);
    const Value routine = row.column(1);
    draft.base.routine = routine.isNull() ? 0 : routine.toInteger();
    const Value category = row.column(2);
    if (!category.isNull())
        draft.base.category = category.toInteger();
    draft.categoryName = row.columnText(3);
    draft.name = row.columnText(4);
    draft.description = row.columnText(5);
    draft.code = row.columnText(6);
    const Value language = row.columnText(7);
    if (!language.isNull())
        draft.language = language.text();
    // Undoes keepDraft's cast: a digest with all 64 bits set is stored as -1 and comes back
    // unchanged.
    draft.base.digest = static_cast<uint64_t>(row.columnInt64(8));
    return draft;
}

void dropDraft(Database& library, long long id) {
    sqlite3* db = library.handle();
    // Without the table the DELETE could not be prepared, and no write needs to begin.
    if (!draftTableExists(db))
        return;
    writeLibrary(library, [&](IndexedWrite&) {
        // typeof gives a text even for NULL, so kOurs is 0 or 1 and NOT catches the rest: a Digest
        // holding 'abc' has type 'text', and its row goes too.
        Statement drop(
            db, std::string("DELETE FROM main.VantryDraft WHERE Id = ?1 OR NOT (") + kOurs + ")");
        drop.bind(1, id);
        drop.step();
    });
}

}  // namespace vantry
