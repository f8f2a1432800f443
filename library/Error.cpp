/*
 * Builds the layer's errors, and turns a failed SQLite call into one.
 */
#include "library/Error.h"

#include <sqlite3.h>

namespace vantry {

Error::Error(long number, std::string description)
    : std::runtime_error(std::to_string(number) + " " + description),
      number_(number),
      description_(std::move(description)) {}

void throwSqlite(sqlite3* db, int rc, const std::string& context) {
    // The connection may no longer hold the failure's code; rc then stands in for it.
    int code = db ? sqlite3_extended_errcode(db) : rc;
    if (code == SQLITE_OK)
        code = rc;
    std::string message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    if (!context.empty())
        message = context + ": " + message;
    throw Error(code, message);
}

}  // namespace vantry
