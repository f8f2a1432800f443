#include "Organise.h"

#include <sqlite3.h>

#include "Database.h"
#include "Error.h"
#include "Languages.h"
#include "LibraryWrite.h"
#include "RoutineLanguage.h"
#include "SearchIndex.h"
#include "Statement.h"

namespace vantry {

namespace {

constexpr long long kCategoryRow = 1;
constexpr long long kRoutineRow = 2;

// The category's stored name (NULL stays NULL) and whether another category shares it.
struct Members {
    Value name;
    bool shared = false;
    std::vector<long long> routines;
};

Members membersOf(sqlite3* db, long long counter) {
    Members members;
    Statement category(db, "SELECT Category FROM main.Category WHERE Counter = ?1");
    category.bind(1, counter);
    if (!category.step())
        throw Error(Error::NoCurrentRecord,
                    "No category has the counter " + std::to_string(counter) + ".");
    members.name = category.columnText(0);
    category.reset();
    if (members.name.isNull())
        return members;
    members.shared = categoryNameTaken(db, members.name.text(), counter);
    if (members.shared)
        return members;
    Statement routines(db,
                       "SELECT Counter FROM main.Routine WHERE Category = ?1 COLLATE NOCASE "
                       "ORDER BY Counter");
    routines.bind(1, members.name);
    while (routines.step()) members.routines.push_back(routines.columnInt64(0));
    return members;
}

bool undoTableExists(sqlite3* db) {
    Statement table(
        db, "SELECT 1 FROM main.sqlite_schema WHERE type = 'table' AND name = 'VantryUndo'");
    return table.step();
}

// Whether the undo table has the column (an undo table of an older Vantry lacks Language).
bool undoHasColumn(sqlite3* db, const char* column) {
    Statement info(db, "SELECT 1 FROM pragma_table_info('VantryUndo', 'main') WHERE name = ?1");
    info.bind(1, std::string(column));
    return info.step();
}

// Empties the undo table, creating it first when the library has none, inside the caller's
// transaction.
void startUndo(sqlite3* db) {
    exec(db,
         "CREATE TABLE IF NOT EXISTS main.VantryUndo(Seq INTEGER PRIMARY KEY, Kind INTEGER NOT "
         "NULL, Counter INTEGER NOT NULL, Category, Routine, Description, Snippet, Language)");
    if (!undoHasColumn(db, "Language"))
        exec(db, "ALTER TABLE main.VantryUndo ADD COLUMN Language");
    exec(db, "DELETE FROM main.VantryUndo");
}

// The columns a routine is kept with, and the SELECT list that reads them from main.Routine.
const char* const kKeptColumns = "Kind, Counter, Category, Routine, Description, Snippet, Language";
std::string keptValues(sqlite3* db) {
    return "?2, Counter, Category, Routine, Description, Snippet, " +
           storedLanguageSql(db, "main.Routine.Counter");
}

void keepRoutine(sqlite3* db, long long counter) {
    Statement keep(db, std::string("INSERT INTO main.VantryUndo(") + kKeptColumns + ") SELECT " +
                           keptValues(db) + " FROM main.Routine WHERE Counter = ?1");
    keep.bind(1, counter);
    keep.bind(2, kRoutineRow);
    keep.step();
    if (sqlite3_changes(db) != 1)
        throw Error(Error::NoCurrentRecord,
                    "No routine has the counter " + std::to_string(counter) + ".");
}

void removeRoutine(sqlite3* db, IndexedWrite& write, long long counter) {
    write.beforeChange(counter);
    removeRoutineLanguage(db, counter);
    Statement remove(db, "DELETE FROM main.Routine WHERE Counter = ?1");
    remove.bind(1, counter);
    remove.step();
}

}  // namespace

bool categoryNameTaken(sqlite3* db, const std::string& name, long long except) {
    Statement other(
        db,
        "SELECT 1 FROM main.Category WHERE Category = ?1 COLLATE NOCASE AND Counter <> ?2 "
        "LIMIT 1");
    other.bind(1, name);
    other.bind(2, except);
    return other.step();
}

std::vector<long long> routinesOfCategory(sqlite3* db, long long counter) {
    return membersOf(db, counter).routines;
}

void renameCategory(Database& library, long long counter, const std::string& name) {
    sqlite3* db = library.handle();
    writeLibrary(library, [&](IndexedWrite&) {
        const Members members = membersOf(db, counter);
        if (categoryNameTaken(db, name, counter))
            throw Error(Error::InvalidArgument, "Another category is already named " + name + ".");
        Statement category(db, "UPDATE main.Category SET Category = ?1 WHERE Counter = ?2");
        category.bind(1, name);
        category.bind(2, counter);
        category.step();
        // The index holds no category names, so the routines' entries stay as they are.
        if (!members.routines.empty()) {
            Statement routines(
                db, "UPDATE main.Routine SET Category = ?1 WHERE Category = ?2 COLLATE NOCASE");
            routines.bind(1, name);
            routines.bind(2, members.name);
            routines.step();
        }
        // A routine kept for undo was filed under the old name too: it comes back into the
        // renamed category, not under a name no category has any more. The routines kept with
        // a deleted category are that category's, even when this one has its name now.
        if (!members.shared && !members.name.isNull() && undoTableExists(db)) {
            Statement kept(db,
                           "UPDATE main.VantryUndo SET Category = ?1 WHERE Kind = ?3 AND "
                           "Category = ?2 COLLATE NOCASE AND NOT EXISTS (SELECT 1 FROM "
                           "main.VantryUndo WHERE Kind = ?4)");
            kept.bind(1, name);
            kept.bind(2, members.name);
            kept.bind(3, kRoutineRow);
            kept.bind(4, kCategoryRow);
            kept.step();
        }
    });
}

void moveRoutine(Database& library, long long routine, long long category) {
    sqlite3* db = library.handle();
    writeLibrary(library, [&](IndexedWrite&) {
        Statement exists(db, "SELECT 1 FROM main.Category WHERE Counter = ?1");
        exists.bind(1, category);
        if (!exists.step())
            throw Error(Error::NoCurrentRecord,
                        "No category has the counter " + std::to_string(category) + ".");
        exists.reset();
        // The name's value is copied as it is stored.
        Statement move(
            db,
            "UPDATE main.Routine SET Category = (SELECT Category FROM main.Category WHERE "
            "Counter = ?2) WHERE Counter = ?1");
        move.bind(1, routine);
        move.bind(2, category);
        move.step();
        if (sqlite3_changes(db) != 1)
            throw Error(Error::NoCurrentRecord,
                        "No routine has the counter " + std::to_string(routine) + ".");
    });
}

void deleteRoutine(Database& library, long long counter) {
    sqlite3* db = library.handle();
    writeLibrary(library, [&](IndexedWrite& write) {
        startUndo(db);
        keepRoutine(db, counter);
        removeRoutine(db, write, counter);
    });
}

void deleteCategory(Database& library, long long counter) {
    sqlite3* db = library.handle();
    writeLibrary(library, [&](IndexedWrite& write) {
        const Members members = membersOf(db, counter);
        startUndo(db);
        Statement keep(db,
                       "INSERT INTO main.VantryUndo(Kind, Counter, Category) SELECT ?2, Counter, "
                       "Category FROM main.Category WHERE Counter = ?1");
        keep.bind(1, counter);
        keep.bind(2, kCategoryRow);
        keep.step();
        if (!members.routines.empty()) {
            // A whole category's routines in one statement each.
            Statement routines(db, std::string("INSERT INTO main.VantryUndo(") + kKeptColumns +
                                       ") SELECT " + keptValues(db) +
                                       " FROM main.Routine WHERE Category = ?1 COLLATE NOCASE "
                                       "ORDER BY Counter");
            routines.bind(1, members.name);
            routines.bind(2, kRoutineRow);
            routines.step();
            for (long long routine : members.routines) write.beforeChange(routine);
            if (languageTableExists(db)) {
                Statement languages(db,
                                    "DELETE FROM main.VantryLanguage WHERE Counter IN (SELECT "
                                    "Counter FROM main.Routine WHERE Category = ?1 COLLATE NOCASE)");
                languages.bind(1, members.name);
                languages.step();
            }
            Statement gone(db, "DELETE FROM main.Routine WHERE Category = ?1 COLLATE NOCASE");
            gone.bind(1, members.name);
            gone.step();
        }
        Statement remove(db, "DELETE FROM main.Category WHERE Counter = ?1");
        remove.bind(1, counter);
        remove.step();
    });
}

std::vector<FiledRoutine> routinesFiledUnder(sqlite3* db, const std::string& name) {
    std::vector<FiledRoutine> found;
    Statement rows(db,
                   "SELECT Counter, Category, Routine FROM main.Routine WHERE Category = ?1 "
                   "COLLATE NOCASE ORDER BY Counter");
    rows.bind(1, name);
    while (rows.step()) {
        FiledRoutine routine;
        routine.counter = rows.columnInt64(0);
        const Value category = rows.columnText(1);
        const Value routineName = rows.columnText(2);
        if (!category.isNull())
            routine.category = category.text();
        if (!routineName.isNull())
            routine.name = routineName.text();
        found.push_back(std::move(routine));
    }
    return found;
}

bool undoAvailable(sqlite3* db) {
    if (!undoTableExists(db))
        return false;
    Statement any(db, "SELECT 1 FROM main.VantryUndo LIMIT 1");
    return any.step();
}

Restored undoDelete(Database& library) {
    sqlite3* db = library.handle();
    Restored restored;
    writeLibrary(library, [&](IndexedWrite& write) {
        if (!undoAvailable(db))
            throw Error(Error::NoCurrentRecord, "No delete is kept to undo.");
        Statement taken(
            db,
            "SELECT count(*) FROM main.VantryUndo u WHERE (u.Kind = ?1 AND EXISTS (SELECT 1 "
            "FROM main.Category c WHERE c.Counter = u.Counter)) OR (u.Kind = ?2 AND EXISTS "
            "(SELECT 1 FROM main.Routine r WHERE r.Counter = u.Counter))");
        taken.bind(1, kCategoryRow);
        taken.bind(2, kRoutineRow);
        if (taken.step() && taken.columnInt64(0) > 0) {
            throw Error(Error::InvalidArgument,
                        "A row with the counter of a deleted one exists again in the library.");
        }
        taken.reset();
        {
            Statement category(
                db,
                "INSERT INTO main.Category(Counter, Category) SELECT Counter, Category "
                "FROM main.VantryUndo WHERE Kind = ?1 ORDER BY Seq");
            category.bind(1, kCategoryRow);
            category.step();
            Statement routines(
                db,
                "INSERT INTO main.Routine(Counter, Category, Routine, Description, "
                "Snippet) SELECT Counter, Category, Routine, Description, Snippet FROM "
                "main.VantryUndo WHERE Kind = ?1 ORDER BY Seq");
            routines.bind(1, kRoutineRow);
            routines.step();
        }
        if (undoHasColumn(db, "Language")) {
            Statement languages(db,
                                "SELECT Counter, Language FROM main.VantryUndo WHERE Kind = ?1 "
                                "AND Language IS NOT NULL ORDER BY Seq");
            languages.bind(1, kRoutineRow);
            std::vector<std::pair<long long, std::string>> kept;
            while (languages.step()) {
                const Value language = languages.columnText(1);
                if (isLanguageId(language.text()))
                    kept.emplace_back(languages.columnInt64(0), language.text());
            }
            languages.reset();
            for (const auto& [counter, language] : kept) writeRoutineLanguage(db, counter, language);
        }
        Statement rows(db,
                       "SELECT u.Kind, u.Counter, u.Category, u.Routine FROM main.VantryUndo u "
                       "ORDER BY u.Seq");
        while (rows.step()) {
            if (rows.columnInt64(0) == kCategoryRow) {
                restored.category = rows.columnInt64(1);
                const Value name = rows.columnText(2);
                if (!name.isNull())
                    restored.categoryName = name.text();
                continue;
            }
            FiledRoutine routine;
            routine.counter = rows.columnInt64(1);
            const Value category = rows.columnText(2);
            const Value name = rows.columnText(3);
            if (!category.isNull())
                routine.category = category.text();
            if (!name.isNull())
                routine.name = name.text();
            restored.routines.push_back(std::move(routine));
        }
        rows.reset();
        for (const FiledRoutine& routine : restored.routines) write.afterChange(routine.counter);
        exec(db, "DELETE FROM main.VantryUndo");
    });
    return restored;
}

void forgetUndo(Database& library) {
    if (!undoAvailable(library.handle()))
        return;
    writeLibrary(library,
                 [&](IndexedWrite&) { exec(library.handle(), "DELETE FROM main.VantryUndo"); });
}

}  // namespace vantry
