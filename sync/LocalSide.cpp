/*
 * Reads a library's categories and routines from SQLite into memory, hashes them, ties them to the
 * rows of the last synchronisation, and carries out the row changes asked for. read() comes first,
 * since it fills the lists and the name map; attach() then walks those lists against the saved
 * state to hand out ids and find deleted rows. The maps point into the categories vector, so it
 * must not be resized while they are in use. The write methods go straight to the database and
 * leave the lists as read() found them.
 */
#include "sync/LocalSide.h"

#include <sqlite3.h>

#include <algorithm>
#include <exception>
#include <iterator>
#include <thread>

#include "library/AsciiCase.h"
#include "library/Database.h"
#include "library/Languages.h"
#include "library/RoutineLanguage.h"
#include "library/SearchIndex.h"
#include "library/Statement.h"
#include "sync/ContentHash.h"

namespace vantry::sync {

LocalSide::LocalSide(sqlite3* db) : db_(db) {}

// Defined here, where Statement is a complete type: the header merely declares it, which is not
// enough for destroying the unique_ptr that holds one. The connection stays open, as db_ is
// borrowed.
LocalSide::~LocalSide() = default;

// Makes names that differ just in ASCII case one key of byName_: neither of "Dates" and "DATES" is
// less than the other, so a find for one returns the entry of the other.
bool LocalSide::NoCaseLess::operator()(const std::string& a, const std::string& b) const {
    return compareNoCase(a, b) < 0;
}

void LocalSide::read() {
    // A second call starts afresh: the maps would otherwise point at categories that are gone, and
    // a read in parts would append to the old routines.
    categories.clear();
    routines.clear();
    byName_.clear();
    byText_.clear();
    {
        Statement select(db_, "SELECT Counter, Category FROM main.Category ORDER BY Counter");
        while (select.step()) {
            LocalCategory category;
            category.counter = select.columnInt64(0);
            category.name = select.columnText(1);
            category.nameHash = nameHash(category.name);
            categories.push_back(std::move(category));
        }
    }
    for (LocalCategory& category : categories) {
        // Filled after the vector is complete, because push_back may move its elements and leave
        // the pointers dangling. emplace keeps an entry that is already there, so of two names
        // that fold alike the lower counter wins.
        if (!category.name.isNull())
            byName_.emplace(category.name.text(), &category);
    }
    readRoutines();
}

void LocalSide::attach(const SyncState& state) {
    goneCategories.clear();
    goneRoutines.clear();
    for (LocalCategory& category : categories) {
        // The merge relies on the synced flag: where it is set, the counter is looked up in the
        // state again without a test for a missing entry.
        const SyncedItem* synced = state.categories.find(category.counter);
        category.synced = synced != nullptr;
        category.id = synced ? synced->id : newId();
    }
    for (LocalRoutine& routine : routines) {
        const SyncedItem* synced = state.routines.find(routine.counter);
        routine.synced = synced != nullptr;
        routine.id = synced ? synced->id : newId();
    }
    // Both lists are in counter order.
    const auto gone = [](const SyncedItems& synced, const auto& here, std::vector<long long>& out) {
        // One pass over both lists, where "at" moves forward and does not go back. With 2, 5, 9 in
        // the state and 2, 9, 12 here: 2 matches; for 5, "at" moves on to 9, so 5 is gone; 9 then
        // matches, and 12 is passed over as new.
        auto at = here.begin();
        for (const auto& [counter, item] : synced) {
            while (at != here.end() && at->counter < counter) ++at;
            if (at == here.end() || at->counter != counter)
                out.push_back(counter);
        }
    };
    gone(state.categories, categories, goneCategories);
    gone(state.routines, routines, goneRoutines);
}

namespace {

// The routines whose counters lie in [from, to], each with the hash of its texts, read where
// SQLite holds them: a large library is read once, and not copied.
std::vector<LocalRoutine> hashedRoutines(sqlite3* db, const std::string& query, long long from,
                                         long long to) {
    // The column numbers below follow the SELECT list of routineQuery(): a change there must be
    // made here and in row() as well.
    Statement select(db, query + " WHERE r.Counter BETWEEN ?1 AND ?2 ORDER BY r.Counter");
    select.bind(1, from);
    select.bind(2, to);
    // Keeps NULL apart from an empty text for the hash. The views point into SQLite's own row
    // buffer and hold until the next step, so they are hashed before the loop goes on.
    const auto bytes = [&](int column) {
        return select.columnIsNull(column)
                   ? std::nullopt
                   : std::optional<std::string_view>(select.columnView(column));
    };
    std::vector<LocalRoutine> routines;
    while (select.step()) {
        LocalRoutine routine;
        routine.counter = select.columnInt64(0);
        routine.category = select.columnText(1);
        const std::string_view language = select.columnView(5);
        // A missing or unknown language counts as Visual Basic, the same rule as languageOf(const
        // Value&), so that the hash and the row agree on the language.
        routine.textHash = routineTextHash(
            bytes(2), bytes(3), bytes(4),
            !select.columnIsNull(5) && isLanguageId(language) ? language : kVisualBasic);
        routines.push_back(std::move(routine));
    }
    return routines;
}

}  // namespace

void LocalSide::readRoutines() {
    Statement bounds(db_, "SELECT min(Counter), max(Counter) FROM main.Routine");
    // An aggregate without GROUP BY gives one row even for an empty table; its columns are NULL
    // then, and the list stays empty.
    bounds.step();
    if (bounds.columnIsNull(0))
        return;
    const long long first = bounds.columnInt64(0), last = bounds.columnInt64(1);
    bounds.reset();
    const std::string query = routineQuery();
    // A large library is read in parts at once, each on a read-only connection of its own:
    // they all see the rows this transaction sees, since it holds the write lock and has changed
    // no row yet.
    const char* file = sqlite3_db_filename(db_, "main");
    // The test is on the range of counters, not on the number of rows. A database in memory or a
    // temporary one has no file name to open again, so it is read on this connection.
    // hardware_concurrency() may return 0, which the clamp turns into 1.
    const unsigned parts = last - first < 20000 || !file || !*file
                               ? 1u
                               : std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
    if (parts == 1) {
        routines = hashedRoutines(db_, query, first, last);
    } else {
        const std::string path = file;
        std::vector<std::vector<LocalRoutine>> read(parts);
        std::vector<std::exception_ptr> failures(parts);
        std::vector<std::thread> readers;
        // Rounded up so that the last counter is covered. For 1 to 20001 in 4 parts the span is
        // 20000 / 4 + 1 = 5001: the parts start at 1, 5002, 10003 and 15004, and the last is cut
        // off at 20001. With a span of 5000, counter 20001 would be left out.
        const long long span = (last - first) / parts + 1;
        for (unsigned i = 0; i < parts; ++i) {
            // Each thread writes just its own slot of the two vectors, which are sized beforehand,
            // so no lock is needed. An exception that left the thread would end the program; it is
            // stored and thrown again after the joins.
            readers.emplace_back([&, i] {
                try {
                    sqlite3* reader = openConnection(path, SQLITE_OPEN_READONLY);
                    ConnectionGuard guard(reader);
                    const long long from = first + span * i;
                    read[i] = hashedRoutines(reader, query, from, std::min(last, from + span - 1));
                } catch (...) {
                    failures[i] = std::current_exception();
                }
            });
        }
        // All are joined before any failure is thrown on: destroying a thread that is still
        // joinable ends the program, and the readers use this function's variables.
        for (std::thread& reader : readers) reader.join();
        for (const std::exception_ptr& failure : failures) {
            if (failure)
                std::rethrow_exception(failure);
        }
        // Joined in the order of the ranges, which keeps routines in counter order, as attach()
        // needs.
        for (std::vector<LocalRoutine>& part : read)
            routines.insert(routines.end(), std::make_move_iterator(part.begin()),
                            std::make_move_iterator(part.end()));
    }
}

LocalCategory* LocalSide::categoryFor(const Value& text) {
    if (text.isNull())
        return nullptr;
    // Routines share few category texts: each is matched once.
    const auto known = byText_.find(text.text());
    // A stored nullptr is an answer too: a text that matches no category is not searched for
    // again. The key is the exact text, so "Dates" and "dates" get an entry each, both leading to
    // the same category.
    if (known != byText_.end())
        return known->second;
    const auto found = byName_.find(text.text());
    LocalCategory* category = found == byName_.end() ? nullptr : found->second;
    byText_.emplace(text.text(), category);
    return category;
}

formats::RoutineRow LocalSide::row(long long counter) const {
    Statement select(db_, routineQuery() + " WHERE r.Counter = ?1");
    select.bind(1, counter);
    formats::RoutineRow row;
    // A counter without a row gives back a default RoutineRow, not an error.
    if (select.step()) {
        row.counter = select.columnInt64(0);
        row.category = select.columnText(1);
        row.name = select.columnText(2);
        row.description = select.columnText(3);
        row.code = select.columnText(4);
        row.language = languageOf(select.columnText(5));
    }
    return row;
}

std::string LocalSide::routineQuery() const {
    // Both forms give six columns in the same order. The LEFT JOIN keeps routines without a
    // language row, whose language is then NULL, just as when the table does not exist.
    return std::string("SELECT r.Counter, r.Category, r.Routine, r.Description, r.Snippet, ") +
           (languageTableExists(db_)
                ? "l.Language FROM main.Routine r LEFT JOIN main.VantryLanguage l "
                  "ON l.Counter = r.Counter"
                : "NULL FROM main.Routine r");
}

std::string LocalSide::languageOf(const Value& stored) {
    return !stored.isNull() && isLanguageId(stored.text()) ? stored.text()
                                                           : std::string(kVisualBasic);
}

std::string LocalSide::languageOf(const formats::RoutineRow& row) {
    if (row.language)
        return *row.language;
    if (row.code.isNull())
        return std::string(kVisualBasic);
    LanguageSigns signs;
    signs.code = row.code.text();
    return detectLanguage(signs).value_or(std::string(kVisualBasic));
}

long long LocalSide::highestGiven(const char* table) {
    // A reference to the cached value of the table, so that setting it below fills the right one.
    // Any name other than "Routine" uses the category's.
    std::optional<long long>& known =
        std::string(table) == "Routine" ? highestRoutine_ : highestCategory_;
    if (known)
        return *known;
    long long highest = 0;
    Statement hasSequence(
        db_, "SELECT 1 FROM main.sqlite_schema WHERE type = 'table' AND name = 'sqlite_sequence'");
    if (hasSequence.step()) {
        Statement sequence(db_, "SELECT seq FROM main.sqlite_sequence WHERE name = ?1");
        sequence.bind(1, std::string(table));
        if (sequence.step())
            highest = sequence.columnInt64(0);
    }
    // The larger of the two counts: with a sequence at 12 and the highest row at 9, the answer is
    // 12, since 10 to 12 were given out and deleted. The table name is joined into the text
    // because SQL cannot bind one.
    Statement max(db_, std::string("SELECT max(Counter) FROM main.") + table);
    if (max.step())
        highest = std::max(highest, max.columnInt64(0));
    known = highest;
    return highest;
}

bool LocalSide::giveAbove(const char* table, long long last) {
    if (last <= highestGiven(table))
        return false;
    // A library made by another tool may lack AUTOINCREMENT, and with it sqlite_sequence:
    // then nothing is kept, and counters go on from its highest row.
    Statement hasSequence(
        db_, "SELECT 1 FROM main.sqlite_schema WHERE type = 'table' AND name = 'sqlite_sequence'");
    if (!hasSequence.step())
        return false;
    Statement update(db_, "UPDATE main.sqlite_sequence SET seq = ?2 WHERE name = ?1");
    update.bind(1, std::string(table));
    update.bind(2, last);
    update.step();
    // SQLite adds a table's row to sqlite_sequence at its first insert, so a table that has had
    // none has nothing to update.
    if (sqlite3_changes(db_) == 0) {
        Statement insert(db_, "INSERT INTO main.sqlite_sequence(name, seq) VALUES(?1, ?2)");
        insert.bind(1, std::string(table));
        insert.bind(2, last);
        insert.step();
    }
    (std::string(table) == "Routine" ? highestRoutine_ : highestCategory_) = last;
    return true;
}

long long LocalSide::insertCategory(const Value& name, std::optional<long long> wanted) {
    Statement insert(db_, "INSERT INTO main.Category(Counter, Category) VALUES(?1, ?2)");
    // With 12 as the highest counter given out, a wanted 15 is kept, while a wanted 10 is bound as
    // NULL and SQLite picks the counter.
    insert.bind(1, wanted && *wanted > highestGiven("Category") ? Value(*wanted) : Value());
    insert.bind(2, name);
    insert.step();
    const long long counter = sqlite3_last_insert_rowid(db_);
    highestCategory_ = std::max(*highestCategory_, counter);
    return counter;
}

// Changes the category's row alone: routines refer to it by their Category text, which needs
// updateRoutine().
void LocalSide::renameCategory(long long counter, const Value& name) {
    Statement update(db_, "UPDATE main.Category SET Category = ?2 WHERE Counter = ?1");
    update.bind(1, counter);
    update.bind(2, name);
    update.step();
}

void LocalSide::deleteCategory(long long counter) {
    Statement remove(db_, "DELETE FROM main.Category WHERE Counter = ?1");
    remove.bind(1, counter);
    remove.step();
}

long long LocalSide::insertRoutine(IndexedWrite& write, const formats::RoutineRow& texts,
                                   const Value& category, std::optional<long long> wanted) {
    // One statement for all: a first synchronisation inserts every routine of the repository.
    if (!insertRoutine_) {
        insertRoutine_ = std::make_unique<Statement>(
            db_,
            "INSERT INTO main.Routine(Counter, Category, Routine, Description, Snippet) "
            "VALUES(?1, ?2, ?3, ?4, ?5)");
    }
    Statement& insert = *insertRoutine_;
    // The statement is shared between calls, and SQLite refuses new bindings on one that has been
    // stepped and not reset.
    insert.reset();
    insert.bind(1, wanted && *wanted > highestGiven("Routine") ? Value(*wanted) : Value());
    insert.bind(2, category);
    insert.bind(3, texts.name);
    insert.bind(4, texts.description);
    insert.bind(5, texts.code);
    insert.step();
    insert.reset();
    // Read before the language is written: another insert on this connection would replace the
    // value.
    const long long counter = sqlite3_last_insert_rowid(db_);
    highestRoutine_ = std::max(*highestRoutine_, counter);
    // A new counter has no language row: only another language than Visual Basic needs one.
    const std::string language = languageOf(texts);
    if (language != kVisualBasic)
        writeRoutineLanguage(db_, counter, language);
    write.afterChange(counter);
    return counter;
}

// A null texts or category leaves that part as it is, whereas a pointer to a NULL Value clears the
// category. beforeChange() must run while the old row is still in place, and afterChange() once
// the new one is.
void LocalSide::updateRoutine(IndexedWrite& write, long long counter,
                              const formats::RoutineRow* texts, const Value* category) {
    write.beforeChange(counter);
    if (texts) {
        Statement update(db_,
                         "UPDATE main.Routine SET Routine = ?2, Description = ?3, Snippet = ?4 "
                         "WHERE Counter = ?1");
        update.bind(1, counter);
        update.bind(2, texts->name);
        update.bind(3, texts->description);
        update.bind(4, texts->code);
        update.step();
        // Written for Visual Basic too, unlike after an insert, because the routine may have
        // another language stored from before.
        writeRoutineLanguage(db_, counter, languageOf(*texts));
    }
    if (category) {
        Statement update(db_, "UPDATE main.Routine SET Category = ?2 WHERE Counter = ?1");
        update.bind(1, counter);
        update.bind(2, *category);
        update.step();
    }
    write.afterChange(counter);
}

void LocalSide::deleteRoutine(IndexedWrite& write, long long counter) {
    write.beforeChange(counter);
    Statement remove(db_, "DELETE FROM main.Routine WHERE Counter = ?1");
    remove.bind(1, counter);
    remove.step();
    // A language row left behind would pass to a later routine given the same counter, since
    // insertRoutine() writes none for Visual Basic.
    removeRoutineLanguage(db_, counter);
}

}  // namespace vantry::sync
