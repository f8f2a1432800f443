/*
 * Renames, moves and deletes categories and routines, and can put back the last delete of each
 * owner. Every change runs inside writeLibrary, so a thrown error leaves the library as it was. A
 * routine is tied to its category by name, compared without ASCII letter case, not by counter.
 * Deletes first copy the rows into the VantryUndo table, marked with an owner id; undoDelete moves
 * them back with their old counters, and forgetUndo drops them. UndoOwner keeps the set of ids in
 * use in this process, and settleUndo uses it to clear rows left over by others.
 */
#include "library/Organise.h"

#include <sqlite3.h>

#include <mutex>
#include <set>

#include "library/Database.h"
#include "library/Error.h"
#include "library/Languages.h"
#include "library/LibraryWrite.h"
#include "library/RoutineLanguage.h"
#include "library/SearchIndex.h"
#include "library/Statement.h"

namespace vantry {

namespace {

// These values are stored in the Kind column, so libraries with a kept delete depend on them
// staying the same.
constexpr long long kCategoryRow = 1;
constexpr long long kRoutineRow = 2;

// The category's stored name (NULL stays NULL) and whether another category shares it.
struct Members {
    Value name;
    bool shared = false;
    // Left empty when the name is NULL or shared, because a routine's category name then does not
    // point to one category. Renames and deletes take an empty list as the sign to leave
    // main.Routine alone.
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
    // With two categories named "Net" and "net", a routine under either spelling counts for both,
    // so neither a rename nor a delete may claim it.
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

// The kind of what is named VantryUndo ("table", "view"...), empty when nothing is.
std::string undoObjectType(sqlite3* db) {
    // Object names in SQLite ignore ASCII letter case, so a table or view spelled "vantryundo"
    // would also stand in the way of creating ours.
    Statement kind(db,
                   "SELECT type FROM main.sqlite_schema WHERE name = 'VantryUndo' COLLATE NOCASE "
                   "AND type IN ('table', 'view') LIMIT 1");
    return kind.step() ? kind.columnText(0).textOrEmpty() : std::string();
}

void dropUndoObject(sqlite3* db, const std::string& type) {
    exec(db, type == "view" ? "DROP VIEW main.VantryUndo" : "DROP TABLE main.VantryUndo");
}

// Whether the undo table has the column (an undo table of an older Vantry lacks Language).
bool undoHasColumn(sqlite3* db, const char* column) {
    Statement info(db, "SELECT 1 FROM pragma_table_info('VantryUndo', 'main') WHERE name = ?1");
    info.bind(1, std::string(column));
    return info.step();
}

// Whether "VantryUndo" is an ordinary table with the columns this program reads and writes
// (Owner and Language may be missing: older undo tables lack them).
bool undoTableIsOurs(sqlite3* db) {
    Statement kind(db,
                   "SELECT type FROM main.sqlite_schema WHERE name = 'VantryUndo' COLLATE NOCASE");
    if (!kind.step() || kind.columnText(0).textOrEmpty() != "table")
        return false;
    kind.reset();
    for (const char* column :
         {"Seq", "Kind", "Counter", "Category", "Routine", "Description", "Snippet"}) {
        if (!undoHasColumn(db, column))
            return false;
    }
    return true;
}

// Replaces the owner's last delete: empties its rows of the undo table, creating the table
// first when the library has none (or has something else of that name), inside the caller's
// transaction. Other windows' rows stay.
void startUndo(sqlite3* db, long long owner) {
    const std::string type = undoObjectType(db);
    // Something else under this name has to go first, since CREATE TABLE IF NOT EXISTS would be
    // satisfied by it and the inserts would then meet the wrong columns.
    if (!type.empty() && !undoTableIsOurs(db))
        dropUndoObject(db, type);
    exec(
        db,
        "CREATE TABLE IF NOT EXISTS main.VantryUndo(Seq INTEGER PRIMARY KEY, Kind INTEGER NOT "
        "NULL, Counter INTEGER NOT NULL, Category, Routine, Description, Snippet, Language, Owner)");
    // Rows already in an older table get NULL in an added column. A NULL Owner equals no id, so
    // the DELETE below and later lookups by owner pass over those rows.
    if (!undoHasColumn(db, "Language"))
        exec(db, "ALTER TABLE main.VantryUndo ADD COLUMN Language");
    if (!undoHasColumn(db, "Owner"))
        exec(db, "ALTER TABLE main.VantryUndo ADD COLUMN Owner");
    Statement clear(db, "DELETE FROM main.VantryUndo WHERE Owner = ?1");
    clear.bind(1, owner);
    clear.step();
}

std::mutex& ownersMutex() {
    static std::mutex mutex;
    return mutex;
}

// Callers hold ownersMutex while they read or change this set. It is shared by the whole process
// and knows nothing of other programs that have the library open.
std::set<long long>& liveOwners() {
    static std::set<long long> owners;
    return owners;
}

// The columns a routine is kept with, and the SELECT list that reads them from main.Routine.
const char* const kKeptColumns =
    "Kind, Counter, Category, Routine, Description, Snippet, Language, Owner";
// The order must follow kKeptColumns. The caller binds ?2 as the kind and ?3 as the owner, uses ?1
// for its own WHERE, and must select from main.Routine, which the language expression refers to.
std::string keptValues(sqlite3* db) {
    return "?2, Counter, Category, Routine, Description, Snippet, " +
           storedLanguageSql(db, "main.Routine.Counter") + ", ?3";
}

void keepRoutine(sqlite3* db, long long counter, long long owner) {
    Statement keep(db, std::string("INSERT INTO main.VantryUndo(") + kKeptColumns + ") SELECT " +
                           keptValues(db) + " FROM main.Routine WHERE Counter = ?1");
    keep.bind(1, counter);
    keep.bind(2, kRoutineRow);
    keep.bind(3, owner);
    keep.step();
    // No copied row means no such routine. The throw also rolls back startUndo's clearing, so the
    // owner's earlier delete can still be undone.
    if (sqlite3_changes(db) != 1)
        throw Error(Error::NoCurrentRecord,
                    "No routine has the counter " + std::to_string(counter) + ".");
}

void removeRoutine(sqlite3* db, IndexedWrite& write, long long counter) {
    // beforeChange has to run while the row still holds its text; a deleted routine gets no
    // afterChange.
    write.beforeChange(counter);
    removeRoutineLanguage(db, counter);
    Statement remove(db, "DELETE FROM main.Routine WHERE Counter = ?1");
    remove.bind(1, counter);
    remove.step();
}

}  // namespace

bool categoryNameTaken(sqlite3* db, const std::string& name, long long except) {
    // Leaving out the category itself lets a rename change only letter case, as from "tools" to
    // "Tools". NULL names match nothing.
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
        if (!members.shared && !members.name.isNull() && undoTableExists(db) &&
            undoTableIsOurs(db) && undoHasColumn(db, "Owner")) {
            // Each window's kept delete on its own.
            Statement kept(
                db,
                "UPDATE main.VantryUndo SET Category = ?1 WHERE Kind = ?3 AND "
                "Category = ?2 COLLATE NOCASE AND NOT EXISTS (SELECT 1 FROM "
                "main.VantryUndo c WHERE c.Kind = ?4 AND c.Owner IS main.VantryUndo.Owner)");
            // A kept category row blocks the change for the routines of the same owner. If owner 7
            // deleted one routine of "Net" and owner 9 a whole category "net", renaming "Net" to
            // "Web" changes the row of 7 and leaves those of 9. IS also pairs rows whose Owner is
            // NULL.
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
        // Without this check the subquery in the UPDATE would give NULL for a missing category,
        // and the routine would lose its category name without an error.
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
        // SQLite counts a matched row even when the new value equals the old one, so a move into
        // the present category passes and zero means no such routine.
        if (sqlite3_changes(db) != 1)
            throw Error(Error::NoCurrentRecord,
                        "No routine has the counter " + std::to_string(routine) + ".");
    });
}

// The three steps share one transaction and their order matters: the owner's earlier rows are
// cleared before the new one is added, and the row is copied before it is removed.
void deleteRoutine(Database& library, long long counter, long long owner) {
    sqlite3* db = library.handle();
    writeLibrary(library, [&](IndexedWrite& write) {
        startUndo(db, owner);
        keepRoutine(db, counter, owner);
        removeRoutine(db, write, counter);
    });
}

void deleteCategory(Database& library, long long counter, long long owner) {
    sqlite3* db = library.handle();
    writeLibrary(library, [&](IndexedWrite& write) {
        const Members members = membersOf(db, counter);
        startUndo(db, owner);
        Statement keep(
            db,
            "INSERT INTO main.VantryUndo(Kind, Counter, Category, Owner) SELECT ?2, Counter, "
            "Category, ?3 FROM main.Category WHERE Counter = ?1");
        keep.bind(1, counter);
        keep.bind(2, kCategoryRow);
        keep.bind(3, owner);
        keep.step();
        // With a NULL or shared name just the category row is kept and deleted, and the routines
        // stay.
        if (!members.routines.empty()) {
            // A whole category's routines in one statement each.
            Statement routines(db, std::string("INSERT INTO main.VantryUndo(") + kKeptColumns +
                                       ") SELECT " + keptValues(db) +
                                       " FROM main.Routine WHERE Category = ?1 COLLATE NOCASE "
                                       "ORDER BY Counter");
            routines.bind(1, members.name);
            routines.bind(2, kRoutineRow);
            routines.bind(3, owner);
            routines.step();
            for (long long routine : members.routines) write.beforeChange(routine);
            // The language rows go before the routines: their subquery finds counters through
            // main.Routine, and after the routines' DELETE it would match nothing and leave them
            // behind.
            if (languageTableExists(db)) {
                Statement languages(
                    db,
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

// Goes by the name alone, so it also finds routines when several categories share the name, where
// routinesOfCategory returns an empty list.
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

bool undoAvailable(sqlite3* db, long long owner) {
    // The checks come before the SELECT because preparing it would fail on a missing table or
    // column.
    if (!undoTableExists(db) || !undoTableIsOurs(db) || !undoHasColumn(db, "Owner"))
        return false;
    Statement any(db, "SELECT 1 FROM main.VantryUndo WHERE Owner = ?1 LIMIT 1");
    any.bind(1, owner);
    return any.step();
}

Restored undoDelete(Database& library, long long owner) {
    sqlite3* db = library.handle();
    Restored restored;
    // A flag rather than a throw: the row check ends the write early without changes, and the rows
    // are then removed by a second write. Thrown inside one write, the error would roll that
    // removal back too.
    bool unusable = false;
    writeLibrary(library, [&](IndexedWrite& write) {
        if (!undoAvailable(db, owner))
            throw Error(Error::NoCurrentRecord, "No delete is kept to undo.");
        // Only rows as this program writes them come back: whole-number counters that the
        // table once gave out, of the two kinds.
        Statement shape(
            db,
            "SELECT count(*) FROM main.VantryUndo u WHERE u.Owner = ?1 AND (u.Kind NOT IN (?2, ?3) "
            "OR typeof(u.Counter) <> 'integer' OR u.Counter < 1 OR u.Counter > coalesce((SELECT "
            "max(seq) FROM main.sqlite_sequence s WHERE s.name = CASE u.Kind WHEN ?2 THEN "
            "'Category' ELSE 'Routine' END COLLATE NOCASE), u.Counter))");
        shape.bind(1, owner);
        shape.bind(2, kCategoryRow);
        shape.bind(3, kRoutineRow);
        // The upper limit comes from sqlite_sequence: if it records 40 for Routine, a kept routine
        // 41 was never given out and condemns the whole set, while 40 passes. With no entry for
        // the table, coalesce compares the counter with itself, so that limit does not apply.
        if (shape.step() && shape.columnInt64(0) > 0) {
            unusable = true;
            return;
        }
        shape.reset();
        Statement taken(
            db,
            "SELECT count(*) FROM main.VantryUndo u WHERE u.Owner = ?3 AND ((u.Kind = ?1 AND EXISTS (SELECT 1 "
            "FROM main.Category c WHERE c.Counter = u.Counter)) OR (u.Kind = ?2 AND EXISTS "
            "(SELECT 1 FROM main.Routine r WHERE r.Counter = u.Counter)))");
        taken.bind(1, kCategoryRow);
        taken.bind(2, kRoutineRow);
        taken.bind(3, owner);
        // Unlike the case above, this throws inside the write, so the kept rows stay in the undo
        // table.
        if (taken.step() && taken.columnInt64(0) > 0) {
            throw Error(Error::InvalidArgument,
                        "A row with the counter of a deleted one exists again in the library.");
        }
        taken.reset();
        {
            Statement category(
                db,
                "INSERT INTO main.Category(Counter, Category) SELECT Counter, Category "
                "FROM main.VantryUndo WHERE Kind = ?1 AND Owner = ?2 ORDER BY Seq");
            category.bind(1, kCategoryRow);
            category.bind(2, owner);
            category.step();
            Statement routines(
                db,
                "INSERT INTO main.Routine(Counter, Category, Routine, Description, "
                "Snippet) SELECT Counter, Category, Routine, Description, Snippet FROM "
                "main.VantryUndo WHERE Kind = ?1 AND Owner = ?2 ORDER BY Seq");
            routines.bind(1, kRoutineRow);
            routines.bind(2, owner);
            routines.step();
        }
        if (undoHasColumn(db, "Language")) {
            Statement languages(db,
                                "SELECT Counter, Language FROM main.VantryUndo WHERE Kind = ?1 "
                                "AND Owner = ?2 AND Language IS NOT NULL ORDER BY Seq");
            languages.bind(1, kRoutineRow);
            languages.bind(2, owner);
            // Gathered first, so the SELECT is finished before writeRoutineLanguage changes
            // tables. Text that is no valid id is passed over, and that routine comes back without
            // its language.
            std::vector<std::pair<long long, std::string>> kept;
            while (languages.step()) {
                const Value language = languages.columnText(1);
                if (isLanguageId(language.text()))
                    kept.emplace_back(languages.columnInt64(0), language.text());
            }
            languages.reset();
            for (const auto& [counter, language] : kept)
                writeRoutineLanguage(db, counter, language);
        }
        Statement rows(db,
                       "SELECT u.Kind, u.Counter, u.Category, u.Routine FROM main.VantryUndo u "
                       "WHERE u.Owner = ?1 ORDER BY u.Seq");
        rows.bind(1, owner);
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
        // Called only now, with the routine rows and their languages back in place and the SELECT
        // above reset.
        for (const FiledRoutine& routine : restored.routines) write.afterChange(routine.counter);
        Statement done(db, "DELETE FROM main.VantryUndo WHERE Owner = ?1");
        done.bind(1, owner);
        done.step();
    });
    if (unusable) {
        forgetUndo(library, owner);
        throw Error(
            Error::NoCurrentRecord,
            "The delete kept to undo is not one this program wrote; it was removed, and nothing "
            "was put back.");
    }
    return restored;
}

void forgetUndo(Database& library, long long owner) {
    // Looking first spares the library a write transaction when this owner has nothing kept.
    if (!undoAvailable(library.handle(), owner))
        return;
    writeLibrary(library, [&](IndexedWrite&) {
        Statement forget(library.handle(), "DELETE FROM main.VantryUndo WHERE Owner = ?1");
        forget.bind(1, owner);
        forget.step();
    });
}

UndoOwner::UndoOwner() {
    const std::lock_guard guard(ownersMutex());
    do {
        sqlite3_randomness(sizeof id_, &id_);
        // Clears the top two bits, so the id is never negative: a draw of all ones becomes
        // 4611686018427387903. Zero and ids already in use in this process are drawn again.
        id_ &= 0x3fffffffffffffffLL;
    } while (id_ == 0 || liveOwners().count(id_));
    liveOwners().insert(id_);
}

UndoOwner::~UndoOwner() {
    const std::lock_guard guard(ownersMutex());
    // From here on settleUndo counts rows with this id as left over; the destructor itself touches
    // no library.
    liveOwners().erase(id_);
}

// Chooses what may go. When no other program has the library open, an object that is not ours is
// dropped and rows without a live owner are deleted. Otherwise such an object and a table without
// Owner stay, and just rows whose Owner is neither NULL nor an integer go. A read-only library is
// left as it is.
void settleUndo(Database& library) {
    sqlite3* db = library.handle();
    const std::string type = library.isReadOnly() ? std::string() : undoObjectType(db);
    if (type.empty())
        return;
    // With another program on the library, its windows' rows may be among them: then only what
    // no window of any program writes goes.
    const bool alone = !library.openElsewhere();
    std::string drop;
    std::string where;
    std::vector<long long> live;
    if (!undoTableIsOurs(db)) {
        if (!alone)
            return;
        drop = type;
    } else if (!undoHasColumn(db, "Owner")) {
        if (!alone)
            return;
        where = "1";  // an older Vantry's table: none of its rows has an owner
    } else if (alone) {
        {
            const std::lock_guard guard(ownersMutex());
            live.assign(liveOwners().begin(), liveOwners().end());
        }
        where = "Owner IS NULL OR typeof(Owner) <> 'integer'";
        if (!live.empty()) {
            where += " OR Owner NOT IN (";
            // Numbers the placeholders from 1 to match bindLive: two live ids give "Owner NOT IN
            // (?1, ?2)". With none, the plain "1" below selects all rows.
            for (size_t i = 0; i < live.size(); ++i)
                where += (i ? ", ?" : "?") + std::to_string(i + 1);
            where += ")";
        } else {
            where = "1";
        }
    } else {
        where = "Owner IS NOT NULL AND typeof(Owner) <> 'integer'";
    }
    auto bindLive = [&](Statement& statement) {
        for (size_t i = 0; i < live.size(); ++i) statement.bind(static_cast<int>(i) + 1, live[i]);
    };
    if (drop.empty()) {
        // The same condition is tried as a read first, so a start with nothing to clear makes no
        // write.
        Statement any(db, "SELECT 1 FROM main.VantryUndo WHERE " + where + " LIMIT 1");
        bindLive(any);
        if (!any.step())
            return;
    }
    try {
        writeLibrary(library, [&](IndexedWrite&) {
            if (!drop.empty()) {
                dropUndoObject(db, drop);
                return;
            }
            Statement remove(db, "DELETE FROM main.VantryUndo WHERE " + where);
            bindLive(remove);
            remove.step();
        });
    } catch (const Error&) {
        // Left for another start: rows that are not a window's own are never put back anyway.
    }
}

}  // namespace vantry
