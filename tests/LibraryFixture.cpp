#include "LibraryFixture.h"

#include <sqlite3.h>

#include "Error.h"
#include "Statement.h"

namespace vantry::test {

void makeLibrary(const std::string& path, const std::vector<std::string>& categories,
                 const std::vector<RoutineRow>& routines) {
    CreateLibrary(path);
    sqlite3* db = openConnection(path, SQLITE_OPEN_READWRITE);
    ConnectionGuard guard(db);
    Transaction tx(db);
    for (const std::string& name : categories) {
        Statement insert(db, "INSERT INTO Category(Category) VALUES (?)");
        insert.bind(1, name);
        insert.step();
    }
    for (const RoutineRow& r : routines) {
        Statement insert(db,
                         "INSERT INTO Routine(Category, Routine, Description, Snippet) "
                         "VALUES (?, ?, ?, ?)");
        insert.bind(1, r.category);
        insert.bind(2, r.routine);
        insert.bind(3, r.description);
        insert.bind(4, r.snippet);
        insert.step();
    }
    tx.commit();
}

void rawExec(const std::string& path, const std::string& sql) {
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) throwSqlite(db, SQLITE_CANTOPEN);
    ConnectionGuard guard(db);
    exec(db, sql);
}

}  // namespace vantry::test
