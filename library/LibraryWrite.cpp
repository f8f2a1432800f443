#include "library/LibraryWrite.h"

#include <sqlite3.h>

#include "library/Database.h"
#include "library/Error.h"
#include "library/FileOps.h"
#include "library/Languages.h"
#include "library/RoutineLanguage.h"
#include "library/SearchIndex.h"
#include "library/Statement.h"

namespace vantry {

void writeLibrary(Database& db, const std::function<void(IndexedWrite&)>& write) {
    IndexedWrite transaction(db.handle());
    write(transaction);
    transaction.commit();
}

long long insertRoutine(Database& db, IndexedWrite& index, const NewRoutine& routine) {
    Statement insert(db.handle(),
                     "INSERT INTO main.Routine(Category, Routine, Description, Snippet) "
                     "VALUES(?1, ?2, ?3, ?4)");
    insert.bind(1, routine.category);
    insert.bind(2, routine.texts.routine);
    insert.bind(3, routine.texts.description);
    insert.bind(4, routine.texts.snippet);
    insert.step();
    const long long counter = sqlite3_last_insert_rowid(db.handle());
    // A counter handed out before (a library without AUTOINCREMENT) may still have a row.
    writeRoutineLanguage(db.handle(), counter,
                         routine.texts.language.value_or(std::string(kVisualBasic)));
    index.afterChange(counter);
    return counter;
}

long long saveNewRoutine(Database& db, const NewRoutine& routine) {
    long long counter = 0;
    writeLibrary(db, [&](IndexedWrite& index) { counter = insertRoutine(db, index, routine); });
    return counter;
}

AddedRoutine addRoutine(Database& db, const Value& categoryName, const RoutineTexts& texts) {
    AddedRoutine added;
    writeLibrary(db, [&](IndexedWrite& index) {
        Statement find(db.handle(),
                       "SELECT Category FROM main.Category WHERE Category = ?1 COLLATE NOCASE "
                       "ORDER BY Counter LIMIT 1");
        find.bind(1, categoryName);
        if (find.step()) {
            added.category = find.columnText(0);
        } else {
            Statement insert(db.handle(), "INSERT INTO main.Category(Category) VALUES(?1)");
            insert.bind(1, categoryName);
            insert.step();
            added.category = categoryName;
            added.categoryMade = true;
        }
        find.reset();
        added.counter = insertRoutine(db, index, NewRoutine{added.category, texts});
    });
    return added;
}

void saveChangedRoutine(Database& db, const RoutineChange& change) {
    writeLibrary(db, [&](IndexedWrite& index) { writeRoutineChange(db, index, change); });
}

void writeRoutineChange(Database& db, IndexedWrite& index, const RoutineChange& change) {
    index.beforeChange(change.counter);
    Statement update(db.handle(),
                     "UPDATE main.Routine SET Routine = ?1, Description = ?2, Snippet = ?3 "
                     "WHERE Counter = ?4");
    update.bind(1, change.texts.routine);
    update.bind(2, change.texts.description);
    update.bind(3, change.texts.snippet);
    update.bind(4, change.counter);
    update.step();
    if (sqlite3_changes(db.handle()) != 1) {
        throw Error(Error::NoCurrentRecord, "No current record: no routine has the counter " +
                                                std::to_string(change.counter) + " any more.");
    }
    if (change.texts.language)
        writeRoutineLanguage(db.handle(), change.counter, *change.texts.language);
    index.afterChange(change.counter);
}

long long addCategory(Database& db, const Value& name) {
    long long counter = 0;
    writeLibrary(db, [&](IndexedWrite&) {
        Statement insert(db.handle(), "INSERT INTO main.Category(Category) VALUES(?1)");
        insert.bind(1, name);
        insert.step();
        counter = sqlite3_last_insert_rowid(db.handle());
    });
    return counter;
}

std::optional<RoutineFields> readRoutine(sqlite3* db, long long counter) {
    Statement row(db,
                  "SELECT Category, Routine, Description, Snippet FROM main.Routine "
                  "WHERE Counter = ?1");
    row.bind(1, counter);
    if (!row.step())
        return std::nullopt;
    RoutineFields fields;
    fields.counter = counter;
    fields.category = row.columnText(0);
    fields.routine = row.columnText(1);
    fields.description = row.columnText(2);
    fields.snippet = row.columnText(3);
    return fields;
}

namespace {

bool writable(const std::string& path) {
    return mayWrite(path);
}

}  // namespace

std::string whyNotWritable(const std::string& path) {
    // The library's folder renamed or moved away while it is open: the file is not read-only,
    // it is no longer where it was opened, and no journal can be made beside it.
    if (!pathExists(path)) {
        return "the file " + path +
               " is no longer there (its folder was renamed or moved, or the file "
               "deleted, while Vantry had it open); close Vantry and open the library where it is now";
    }
    if (!writable(path))
        return "the file " + path + " is read-only";
    // A write needs a journal beside the library, and so a folder it can be made in.
    const std::string folder = folderOf(path);
    if (!writable(folder))
        return "its folder " + folder + " is read-only";
    return {};
}

std::string writeErrorText(const std::string& path, const Error& error) {
    const long primary = error.number() & 0xff;
    const std::string lead = "The library file cannot be written: ";
    // SQLite says "full" for a full disk, and also when the table's counter has reached the
    // largest value there is, so that no new row can be numbered.
    if (primary == SQLITE_FULL)
        return lead + "the disk is full, or the library has no room left for another row.";
    // A write refused for want of room (a file-size limit, a quota) comes back as an I/O error
    // of the write itself.
    if (error.number() == SQLITE_IOERR_WRITE)
        return lead + "the disk refused the write; it may be full.";
    // Another program holds the library longer than a save waits for it.
    if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED) {
        return "The library is in use by another program, which has kept it for more than 5 seconds; "
               "nothing was written. Try again when that program has finished with it.";
    }
    if (primary == SQLITE_READONLY || primary == SQLITE_CANTOPEN || primary == SQLITE_PERM ||
        primary == SQLITE_IOERR || primary == SQLITE_AUTH) {
        const std::string why = whyNotWritable(path);
        if (!why.empty())
            return lead + why + ".";
    }
    return error.description();
}

}  // namespace vantry
