/*
 * Stores library content in SQLite by two routes that share the routine insert and the choice of
 * language. One fills a new file and keeps the counters the rows bring; the other adds to an
 * existing file, where routines get fresh counters and categories already present are only
 * counted. Each route writes its rows in a single transaction, and an engine error on the way is
 * thrown again with the library's path in its message.
 */
#include "formats/LibraryWriter.h"

#include <sqlite3.h>

#include <vector>

#include "formats/Progress.h"
#include "library/Database.h"
#include "library/Error.h"
#include "library/FileOps.h"
#include "library/Languages.h"
#include "library/NewLibraryFile.h"
#include "library/RoutineLanguage.h"
#include "library/Statement.h"

namespace vantry::formats {

namespace {

// A NULL bound to Counter leaves the choice of number to SQLite.
Value counterValue(const std::optional<long long>& counter) {
    return counter ? Value(*counter) : Value();
}

// Rows with a counter first, so a new counter never takes one that a later row brings.
template <typename Row>
std::vector<const Row*> withCountersFirst(const std::vector<Row>& rows) {
    // For counters none, 1, 5 the order becomes 1, 5, none. In input order the first row could
    // take 1 in an empty table, and the row that brings 1 would then clash. The pointers refer
    // into rows, which must outlive the result.
    std::vector<const Row*> ordered;
    ordered.reserve(rows.size());
    for (const Row& row : rows) {
        if (row.counter)
            ordered.push_back(&row);
    }
    for (const Row& row : rows) {
        if (!row.counter)
            ordered.push_back(&row);
    }
    return ordered;
}

// Only ever raises the entry. With rows up to 7 and a last counter of 12 it is set to 12, so the
// next new row gets 13; with a last counter of 5 it stays at 7. A table that has had no insert has
// no entry yet, hence the INSERT branch.
void raiseSequence(sqlite3* db, const char* table, const std::optional<long long>& last) {
    if (!last)
        return;
    Statement current(db, "SELECT seq FROM sqlite_sequence WHERE name = ?");
    current.bind(1, std::string(table));
    if (current.step()) {
        if (current.columnInt64(0) >= *last)
            return;
        current.reset();
        Statement update(db, "UPDATE sqlite_sequence SET seq = ? WHERE name = ?");
        update.bind(1, *last);
        update.bind(2, std::string(table));
        update.step();
    } else {
        current.reset();
        Statement insert(db, "INSERT INTO sqlite_sequence(name, seq) VALUES(?, ?)");
        insert.bind(1, std::string(table));
        insert.bind(2, *last);
        insert.step();
    }
}

// The language a routine is written with: the one its format gave, else the one a "#!" line of
// its code names, else Visual Basic.
std::string languageOf(const RoutineRow& row) {
    if (row.language)
        return *row.language;
    if (row.code.isNull())
        return std::string(kVisualBasic);
    LanguageSigns signs;
    signs.code = row.code.text();
    return detectLanguage(signs).value_or(std::string(kVisualBasic));
}

// Without keepCounter the row's own counter is ignored, because in an existing library that number
// may already belong to another routine.
void insertRoutine(sqlite3* db, Statement& insert, const RoutineRow& row, bool keepCounter) {
    insert.bind(1, keepCounter ? counterValue(row.counter) : Value());
    insert.bind(2, row.category);
    insert.bind(3, row.name);
    insert.bind(4, row.description);
    insert.bind(5, row.code);
    insert.step();
    insert.reset();
    // The language is filed under the counter the insert has just produced, so no other insert may
    // come between. Visual Basic gets no entry, which LibraryReader reads back as Visual Basic.
    const std::string language = languageOf(row);
    if (language != kVisualBasic)
        writeRoutineLanguage(db, sqlite3_last_insert_rowid(db), language);
}

const char* const kInsertRoutine =
    "INSERT INTO Routine(Counter, Category, Routine, Description, Snippet) VALUES(?, ?, ?, ?, ?)";

void addRows(sqlite3* db, const LibraryContent& content, ImportResult& result) {
    Transaction transaction(db);
    // The same match as the program's lookup of a category by name; a category without a name
    // matches one without a name, so importing a file twice adds no second one.
    Statement find(db,
                   "SELECT 1 FROM Category WHERE Category = ?1 COLLATE NOCASE OR "
                   "(Category IS NULL AND ?1 IS NULL) LIMIT 1");
    Statement insertCategory(db, "INSERT INTO Category(Category) VALUES(?)");
    for (const CategoryRow& row : content.categories) {
        // The lookup also sees rows added earlier in this loop: if the input holds "Tools" and
        // "tools" and the library neither, the first is added and the second counted as matched.
        find.bind(1, row.name);
        const bool found = find.step();
        // The answer is kept in found because the reset ends the query; SQLite refuses to bind new
        // values to a statement that is still running.
        find.reset();
        if (found) {
            ++result.categoriesMatched;
            continue;
        }
        insertCategory.bind(1, row.name);
        insertCategory.step();
        insertCategory.reset();
        ++result.categoriesAdded;
    }
    // Routines have no lookup like the one for categories: each row of the input is inserted, even
    // if an equal routine is already there.
    Statement insert(db, kInsertRoutine);
    Progress progress("Writing routines", content.routines.size());
    for (const RoutineRow& row : content.routines) {
        insertRoutine(db, insert, row, false);
        ++result.routinesAdded;
        progress.advance();
    }
    progress.finish();
    transaction.commit();
}

// An engine error met while writing, with the library it was writing to.
[[noreturn]] void throwWriteError(const Error& error, const std::string& path) {
    // The engine's error number is passed on so that callers can still tell the causes apart.
    throw Error(error.number(), "Cannot write the library " + path + ": " + error.description() +
                                    "; nothing was written.");
}

}  // namespace

ImportResult writeNewLibrary(const LibraryContent& content, const std::string& path) {
    ImportResult result;
    result.newLibrary = true;
    NewLibraryFile file(path);
    sqlite3* db = file.handle();
    try {
        Transaction transaction(db);
        Statement insertCategory(db, "INSERT INTO Category(Counter, Category) VALUES(?, ?)");
        for (const CategoryRow* row : withCountersFirst(content.categories)) {
            insertCategory.bind(1, counterValue(row->counter));
            insertCategory.bind(2, row->name);
            insertCategory.step();
            insertCategory.reset();
            ++result.categoriesAdded;
        }
        Statement insert(db, kInsertRoutine);
        Progress progress("Writing routines", content.routines.size());
        for (const RoutineRow* row : withCountersFirst(content.routines)) {
            insertRoutine(db, insert, *row, true);
            ++result.routinesAdded;
            progress.advance();
        }
        progress.finish();
        raiseSequence(db, "Category", content.lastCategoryCounter);
        raiseSequence(db, "Routine", content.lastRoutineCounter);
        transaction.commit();
    } catch (const Error& error) {
        throwWriteError(error, path);
    }
    // Reached only when the rows are committed, since the handler above always throws. The
    // transaction and its statements have gone out of scope by now.
    file.commit();
    return result;
}

ImportResult addToLibrary(const LibraryContent& content, const std::string& path) {
    ImportResult result;
    auto database = Database::open(path);
    result.notices = database->notices();
    // Opening can succeed on a library that cannot be written, so this is checked before the first
    // insert.
    if (database->isReadOnly()) {
        throw Error(Error::InvalidArgument,
                    "The library " + path + " is read-only; nothing was imported.");
    }
    sqlite3* db = database->handle();
    try {
        addRows(db, content, result);
    } catch (const Error& error) {
        // A write that failed midway (a full disk) can leave the file grown and its journal
        // beside it; the next read by this connection rolls them back, which needs no space.
        sqlite3_exec(db, "SELECT count(*) FROM sqlite_schema", nullptr, nullptr, nullptr);
        // SQLite keeps its rollback journal beside the database, under the same name plus
        // "-journal". If it is still there after the read above, the rollback has not happened,
        // and the message must not claim that nothing was written.
        const std::string journal = realPathOf(path) + "-journal";
        if (pathExists(journal)) {
            throw Error(error.number(),
                        "Cannot write the library " + path + ": " + error.description() +
                            ". The routines were not added, but the unfinished change is "
                            "still in the library, with its journal " +
                            journal + "; it is undone the next time the library is opened.");
        }
        throwWriteError(error, path);
    }
    return result;
}

}  // namespace vantry::formats
