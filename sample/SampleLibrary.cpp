/*
 * Fills an open library with the built-in sample, category rows first and routine rows after them.
 * Each table has one insert statement that is bound, stepped and reset for every row. The Database
 * overload only passes its handle on.
 */
#include "sample/SampleLibrary.h"

#include <string>

#include "library/Database.h"
#include "library/Statement.h"

namespace vantry::sample {

namespace {

// The program shows and stores texts with CR LF line breaks.
std::string withCrLf(const char* text) {
    std::string out;
    for (const char* p = text; *p; ++p) {
        // A text that already held CR LF would come out with CR CR LF, so the input must use bare
        // LF.
        if (*p == '\n')
            out += '\r';
        out += *p;
    }
    return out;
}

}  // namespace

void FillSampleLibrary(sqlite3* db) {
    Transaction transaction(db);
    Statement addCategory(db, "INSERT INTO Category(Category) VALUES(?)");
    for (const char* category : sampleCategories()) {
        addCategory.bind(1, std::string(category));
        addCategory.step();
        // SQLite takes no new bindings on a stepped statement until it is reset.
        addCategory.reset();
    }
    Statement addRoutine(db,
                         "INSERT INTO Routine(Category, Routine, Description, Snippet) "
                         "VALUES(?, ?, ?, ?)");
    for (const SampleRoutine& routine : sampleRoutines()) {
        addRoutine.bind(1, std::string(routine.category));
        addRoutine.bind(2, std::string(routine.name));
        addRoutine.bind(3, withCrLf(routine.description));
        addRoutine.bind(4, withCrLf(routine.code));
        addRoutine.step();
        addRoutine.reset();
    }
    transaction.commit();
}

void FillSampleLibrary(Database& database) {
    FillSampleLibrary(database.handle());
}

}  // namespace vantry::sample
