#pragma once

#include <stdexcept>
#include <string>

struct sqlite3;

namespace vantry {

// The one error type of the library layer: a number and a description. Engine errors carry
// SQLite's extended result code and message; the layer's own errors use the numbers below.
class Error : public std::runtime_error {
  public:
    Error(long number, std::string description);

    long number() const { return number_; }
    const std::string& description() const { return description_; }

    // Numbers of the layer's own errors.
    static constexpr long InvalidUseOfNull = 94;
    static constexpr long NoCurrentRecord = 3021;
    static constexpr long FileNotFound = 3024;
    static constexpr long InUse = 3045;
    static constexpr long RecordDeleted = 3167;
    static constexpr long FieldNotFound = 3265;
    static constexpr long NotALibrary = 3343;
    static constexpr long InvalidArgument = 3001;
    static constexpr long UpdateWithoutEdit = 3020;
    static constexpr long LockUnavailable = 3051;
    static constexpr long UnmatchedJournal = 3052;
    static constexpr long Damaged = 3049;
    // A read-only open of a library whose interrupted changes (a journal, another program's
    // log) must be applied first, which takes a write.
    static constexpr long PendingChanges = 3053;
    // A save of an edit whose routine (or category) another window or program changed meanwhile.
    static constexpr long ChangedElsewhere = 3197;

  private:
    long number_;
    std::string description_;
};

// Raises the error for a failed SQLite call on db (its extended code and message).
[[noreturn]] void throwSqlite(sqlite3* db, int rc, const std::string& context = {});

}  // namespace vantry
