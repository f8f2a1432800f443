#include "sync/LocalSide.h"

#include <sqlite3.h>

#include <algorithm>

#include "library/AsciiCase.h"
#include "library/Database.h"
#include "library/Languages.h"
#include "library/RoutineLanguage.h"
#include "library/SearchIndex.h"
#include "library/Statement.h"
#include "sync/ContentHash.h"

namespace vantry::sync {

LocalSide::LocalSide(sqlite3* db, const SyncState& state) : db_(db), state_(state) {}

LocalSide::~LocalSide() = default;

bool LocalSide::NoCaseLess::operator()(const std::string& a, const std::string& b) const {
    return compareNoCase(a, b) < 0;
}

void LocalSide::read() {
    categories.clear();
    routines.clear();
    goneCategories.clear();
    goneRoutines.clear();
    byName_.clear();
    byText_.clear();
    {
        Statement select(db_, "SELECT Counter, Category FROM main.Category ORDER BY Counter");
        while (select.step()) {
            LocalCategory category;
            category.counter = select.columnInt64(0);
            category.name = select.columnText(1);
            category.nameHash = nameHash(category.name);
            const SyncedItem* synced = state_.categories.find(category.counter);
            category.synced = synced != nullptr;
            category.id = synced ? synced->id : newId();
            categories.push_back(std::move(category));
        }
    }
    for (LocalCategory& category : categories) {
        if (!category.name.isNull())
            byName_.emplace(category.name.text(), &category);
    }
    Statement select(db_, routineQuery() + " ORDER BY r.Counter");
    const auto bytes = [&](int column) {
        return select.columnIsNull(column) ? std::nullopt
                                           : std::optional<std::string_view>(select.columnView(column));
    };
    while (select.step()) {
        LocalRoutine routine;
        routine.counter = select.columnInt64(0);
        routine.category = select.columnText(1);
        // Hashed where SQLite holds the texts: a large library is read once, and not copied.
        const std::string_view language = select.columnView(5);
        routine.textHash =
            routineTextHash(bytes(2), bytes(3), bytes(4),
                            !select.columnIsNull(5) && isLanguageId(language) ? language : kVisualBasic);
        const SyncedItem* synced = state_.routines.find(routine.counter);
        routine.synced = synced != nullptr;
        routine.id = synced ? synced->id : newId();
        routines.push_back(std::move(routine));
    }
    // Both lists are in counter order.
    const auto gone = [](const SyncedItems& synced, const auto& here, std::vector<long long>& out) {
        auto at = here.begin();
        for (const auto& [counter, item] : synced) {
            while (at != here.end() && at->counter < counter) ++at;
            if (at == here.end() || at->counter != counter)
                out.push_back(counter);
        }
    };
    gone(state_.categories, categories, goneCategories);
    gone(state_.routines, routines, goneRoutines);
}

LocalCategory* LocalSide::categoryFor(const Value& text) {
    if (text.isNull())
        return nullptr;
    // Routines share few category texts: each is matched once.
    const auto known = byText_.find(text.text());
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
    return std::string("SELECT r.Counter, r.Category, r.Routine, r.Description, r.Snippet, ") +
           (languageTableExists(db_) ? "l.Language FROM main.Routine r LEFT JOIN main.VantryLanguage l "
                                       "ON l.Counter = r.Counter"
                                     : "NULL FROM main.Routine r");
}

std::string LocalSide::languageOf(const Value& stored) {
    return !stored.isNull() && isLanguageId(stored.text()) ? stored.text() : std::string(kVisualBasic);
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
    std::optional<long long>& known = std::string(table) == "Routine" ? highestRoutine_ : highestCategory_;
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
    insert.bind(1, wanted && *wanted > highestGiven("Category") ? Value(*wanted) : Value());
    insert.bind(2, name);
    insert.step();
    const long long counter = sqlite3_last_insert_rowid(db_);
    highestCategory_ = std::max(*highestCategory_, counter);
    return counter;
}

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
            db_, "INSERT INTO main.Routine(Counter, Category, Routine, Description, Snippet) "
                 "VALUES(?1, ?2, ?3, ?4, ?5)");
    }
    Statement& insert = *insertRoutine_;
    insert.reset();
    insert.bind(1, wanted && *wanted > highestGiven("Routine") ? Value(*wanted) : Value());
    insert.bind(2, category);
    insert.bind(3, texts.name);
    insert.bind(4, texts.description);
    insert.bind(5, texts.code);
    insert.step();
    insert.reset();
    const long long counter = sqlite3_last_insert_rowid(db_);
    highestRoutine_ = std::max(*highestRoutine_, counter);
    // A new counter has no language row: only another language than Visual Basic needs one.
    const std::string language = languageOf(texts);
    if (language != kVisualBasic)
        writeRoutineLanguage(db_, counter, language);
    write.afterChange(counter);
    return counter;
}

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
    removeRoutineLanguage(db_, counter);
}

}  // namespace vantry::sync
