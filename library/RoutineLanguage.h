#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>

struct sqlite3;

namespace vantry {

class Statement;
class Value;

// A routine's language, kept in the table "VantryLanguage" beside Routine, so that Category
// and Routine keep exactly their columns:
//
//   Counter   the routine's Counter
//   Language  its language id (Languages.h)
//
// A routine without a row is Visual Basic, and writing Visual Basic removes the row: a library
// of Visual Basic routines alone needs no such table, and one made before it opens as it is.
// The table is WITHOUT ROWID, so its rows live on index pages: the repair's page reader, which
// takes rows of table pages for a category by their shape (a key and a text, as here), never
// takes a language for a category.

bool languageTableExists(sqlite3* db);

// The routine's language id: the stored one when it is a valid id, else Visual Basic.
std::string routineLanguage(sqlite3* db, long long counter);

// The language a new routine of the category named categoryName starts with: that of the
// newest routine (the highest Counter) filed under that name, ASCII letters folded as the tree
// files routines; Visual Basic when the category holds none.
std::string newestRoutineLanguage(sqlite3* db, const Value& categoryName);

// Reads the language of one routine after another with one prepared statement, by the same
// rule as routineLanguage; for a search that looks at many routines.
class LanguageReader {
  public:
    explicit LanguageReader(sqlite3* db);
    ~LanguageReader();
    LanguageReader(const LanguageReader&) = delete;
    LanguageReader& operator=(const LanguageReader&) = delete;

    std::string languageOf(long long counter);

  private:
    std::unique_ptr<Statement> row_;  // none when the library has no language table
};

// Every stored language by Counter (valid ids only), for an export.
std::map<long long, std::string> storedLanguages(sqlite3* db);

// Sets the routine's language inside the caller's transaction, creating the table when it is
// needed. Raises the library's error for a text that is not a language id.
void writeRoutineLanguage(sqlite3* db, long long counter, std::string_view language);

// Removes the routine's row, if any, inside the caller's transaction.
void removeRoutineLanguage(sqlite3* db, long long counter);

// The SQL of a value that gives the language stored for the Counter of column, or NULL: for a
// SELECT that copies rows with their language (the undo table).
std::string storedLanguageSql(sqlite3* db, const std::string& column);

}  // namespace vantry
