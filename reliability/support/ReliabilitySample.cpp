/*
 * Builds a library through the test fixture, then deletes part of it with raw SQL.
 */
#include "reliability/support/ReliabilitySample.h"

#include "reliability/support/RoutineText.h"
#include "tests/LibraryFixture.h"

namespace vantry::reliability {

const std::vector<std::string>& sampleCategories() {
    static const std::vector<std::string> categories = {
        "Strings", "Files", "Maths", "Forms", "Caf\xc3\xa9 \xe2\x82\xac", "Database"};
    return categories;
}

void makeSampleLibrary(const std::string& path, int routines) {
    std::vector<test::RoutineRow> rows;
    for (int i = 1; i <= routines; ++i) {
        const RoutineText t = routineText(static_cast<uint64_t>(i), sampleCategories());
        rows.push_back({t.category, t.routine, t.description, t.snippet});
    }
    std::vector<std::string> categories = sampleCategories();
    // Added to this copy only: routineText picks from sampleCategories(), so no routine is filed
    // here and deleting the category orphans none.
    categories.push_back("Emptied");
    test::makeLibrary(path, categories, rows);
    test::rawExec(path,
                  "PRAGMA secure_delete=OFF;"
                  "DELETE FROM Routine WHERE Counter % 7 = 0;"
                  "DELETE FROM Category WHERE Category = 'Emptied';");
}

}  // namespace vantry::reliability
