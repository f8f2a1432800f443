#pragma once

#include <vector>

struct sqlite3;

namespace vantry {
class Database;
}

namespace vantry::sample {

// One routine of the sample library; texts use LF here and are stored with CR LF.
struct SampleRoutine {
    const char* category;
    const char* name;
    const char* description;
    const char* code;
};

// The sample's categories in the order they are added, and its routines.
std::vector<const char*> sampleCategories();
std::vector<SampleRoutine> sampleRoutines();
// The second half of the routines, kept in a file of its own.
void appendMoreSampleRoutines(std::vector<SampleRoutine>& routines);

// Adds the sample categories and routines (short Visual Basic routines with descriptions)
// to an open library in one transaction.
void FillSampleLibrary(sqlite3* db);
void FillSampleLibrary(Database& database);

}  // namespace vantry::sample
