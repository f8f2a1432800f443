#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "sync/SyncModel.h"
#include "sync/SyncState.h"

struct sqlite3;

namespace vantry {
class IndexedWrite;
class Statement;
}  // namespace vantry

namespace vantry::sync {

// The library's side of a synchronisation: its categories and routines as they are, read and
// then written inside the synchronisation's one transaction. Internal to the synchronisation.
class LocalSide {
  public:
    explicit LocalSide(sqlite3* db);
    ~LocalSide();
    LocalSide(const LocalSide&) = delete;
    LocalSide& operator=(const LocalSide&) = delete;

    // Reads every category and routine, with the hash of each.
    void read();
    // Gives each row read its id from the state of the last synchronisation (a new one when
    // it has none), and finds the rows of the state that are gone.
    void attach(const SyncState& state);

    std::vector<LocalCategory> categories;  // by counter
    std::vector<LocalRoutine> routines;     // by counter
    // The counters of the last synchronisation's rows that are no longer here: deleted here.
    std::vector<long long> goneCategories, goneRoutines;

    // The category that a routine of this Category text is shown under: the first, by counter,
    // whose name matches with ASCII letters folded; none for NULL or a name no category has.
    LocalCategory* categoryFor(const Value& text);
    // A routine's row as it is now.
    formats::RoutineRow row(long long counter) const;

    // The writes. An inserted row keeps the counter wanted when no counter at or above it was
    // ever given out here (so it names nothing deleted either), and gets the next one otherwise.
    long long insertCategory(const Value& name, std::optional<long long> wanted);
    void renameCategory(long long counter, const Value& name);
    void deleteCategory(long long counter);
    long long insertRoutine(IndexedWrite& write, const formats::RoutineRow& texts,
                            const Value& category, std::optional<long long> wanted);
    void updateRoutine(IndexedWrite& write, long long counter, const formats::RoutineRow* texts,
                       const Value* category);
    void deleteRoutine(IndexedWrite& write, long long counter);

    // The highest counter the table ever gave out (its sqlite_sequence, or its highest row).
    long long highestGiven(const char* table);
    // Makes the table give out counters above last from now on, as the repository's other
    // libraries do; true when that changed anything.
    bool giveAbove(const char* table, long long last);

    // A routine's language: the one stored here (Visual Basic when none is), or for a row from
    // a file, the one it names, else the one its "#!" line names, else Visual Basic.
    static std::string languageOf(const Value& stored);
    static std::string languageOf(const formats::RoutineRow& row);

  private:
    std::string routineQuery() const;
    void readRoutines();

    sqlite3* db_;
    struct NoCaseLess {
        bool operator()(const std::string& a, const std::string& b) const;
    };
    std::map<std::string, LocalCategory*, NoCaseLess> byName_;
    std::unordered_map<std::string, LocalCategory*> byText_;
    std::optional<long long> highestCategory_, highestRoutine_;
    std::unique_ptr<Statement> insertRoutine_;
};

}  // namespace vantry::sync
