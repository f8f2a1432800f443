/*
 * Finds out whether a routine, its language or its category changed between an edit's start and
 * its save. editBaseOf hashes the row and language into 64 bits, and changeSince hashes what the
 * library holds now and compares. The two save functions run that check inside the writeLibrary
 * callback that also writes, and throw before writing unless it gives None.
 */
#include "library/EditCheck.h"

#include <sqlite3.h>

// The state on the stack: no allocation per digest.
#define XXH_STATIC_LINKING_ONLY
#include <xxhash.h>

#include "library/Database.h"
#include "library/Error.h"
#include "library/RoutineLanguage.h"
#include "library/SearchIndex.h"
#include "library/Statement.h"

namespace vantry {

namespace {

// XXH3 over each value with its kind and length, so that no two rows of other values mix up (a
// routine may be many megabytes: the digest is taken at each edit's start and save).
class Digest {
  public:
    Digest() { XXH3_64bits_reset(&state_); }
    void add(const void* data, size_t size) { XXH3_64bits_update(&state_, data, size); }
    void add(const Value& value) {
        // The kind keeps NULL apart from an empty text, and the integer 12 from the text "12".
        const unsigned char kind = value.isNull() ? 0 : value.isInteger() ? 1 : 2;
        add(&kind, 1);
        if (value.isNull())
            return;
        const std::string& text = value.text();
        // Without the length, "a\x02" then "b" would feed the same bytes as "a" then "\x02b",
        // since 2 is also the kind byte of a text.
        const uint64_t size = text.size();
        add(&size, sizeof size);
        add(text.data(), text.size());
    }
    uint64_t value() { return XXH3_64bits_digest(&state_); }

  private:
    XXH3_state_t state_;
};

uint64_t digestOf(const RoutineFields& row, const std::string& language) {
    Digest digest;
    // Drafts keep digests in the library between runs, so changing the fields, their order or
    // their encoding makes a kept draft look changed.
    for (const Value* value : {&row.category, &row.routine, &row.description, &row.snippet})
        digest.add(*value);
    digest.add(Value(language));
    return digest.value();
}

std::optional<uint64_t> digestOf(sqlite3* db, long long routine) {
    const std::optional<RoutineFields> row = readRoutine(db, routine);
    if (!row)
        return std::nullopt;
    return digestOf(*row, routineLanguage(db, routine));
}

bool categoryExists(sqlite3* db, long long counter) {
    Statement category(db, "SELECT 1 FROM main.Category WHERE Counter = ?1");
    category.bind(1, counter);
    return category.step();
}

[[noreturn]] void throwChanged(EditChange change) {
    // Indexed by the value of EditChange, so the order must follow the enum; None is never thrown
    // and has an empty text.
    static const char* const what[] = {
        "", "The routine was changed by another window or program.",
        "The routine was deleted by another window or program.",
        "The routine's category was deleted by another window or program."};
    throw Error(Error::ChangedElsewhere, what[static_cast<int>(change)]);
}

}  // namespace

EditBase editBaseOf(sqlite3* db, long long routine, std::optional<long long> category) {
    EditBase base;
    base.routine = routine;
    base.category = category;
    // A routine that is already gone gets digest 0; changeSince reports it as RoutineGone while it
    // stays missing.
    if (routine != 0)
        base.digest = digestOf(db, routine).value_or(0);
    return base;
}

EditBase editBaseOf(const RoutineFields& row, const std::string& language,
                    std::optional<long long> category) {
    EditBase base;
    base.routine = row.counter;
    base.category = category;
    base.digest = digestOf(row, language);
    return base;
}

EditChange changeSince(sqlite3* db, const EditBase& base) {
    // Checked first, so CategoryGone wins when the routine is gone as well, and a new routine's
    // category is checked too. A base without a category skips this.
    if (base.category && !categoryExists(db, *base.category))
        return EditChange::CategoryGone;
    if (base.routine == 0)
        return EditChange::None;
    const std::optional<uint64_t> now = digestOf(db, base.routine);
    if (!now)
        return EditChange::RoutineGone;
    return *now == base.digest ? EditChange::None : EditChange::Changed;
}

void saveEditedRoutine(Database& db, const RoutineChange& change, const EditBase& base) {
    // The check and the write in one transaction: nothing can come between them.
    writeLibrary(db, [&](IndexedWrite& index) {
        const EditChange changed = changeSince(db.handle(), base);
        if (changed != EditChange::None)
            throwChanged(changed);
        writeRoutineChange(db, index, change);
    });
}

long long saveNewRoutineChecked(Database& db, const NewRoutine& routine, const EditBase& base) {
    long long counter = 0;
    writeLibrary(db, [&](IndexedWrite& index) {
        // With routine 0 in the base, only None or CategoryGone can come back.
        const EditChange changed = changeSince(db.handle(), base);
        if (changed != EditChange::None)
            throwChanged(changed);
        counter = insertRoutine(db, index, routine);
    });
    return counter;
}

}  // namespace vantry
