#pragma once

#include <string>
#include <vector>

#include "sync/SyncModel.h"
#include "sync/SyncState.h"

namespace vantry::sync {

class LocalSide;
class RemoteSide;

// What the merge decided: the categories and routines both sides end with, and what the user
// is told about.
// Routines that changed on neither side since the last synchronisation are left out: they
// stay as they are on both sides.
struct MergeResult {
    std::vector<FinalCategory> categories;  // every category kept
    std::vector<FinalRoutine> routines;     // the routines kept that either side changed
    std::vector<LocalCategory*> removeHere;
    std::vector<RemoteCategory*> removeThere;
    std::vector<LocalRoutine*> removeRoutinesHere;
    std::vector<RemoteRoutine*> removeRoutinesThere;
    std::vector<std::string> conflicts;  // both sides changed one routine: both are kept
    std::vector<std::string> notes;      // other choices made, nothing lost
};

// The three-way merge of the library (here) and the repository (there) against the state of
// the last synchronisation, so that nothing either side did is lost:
//   - a routine or category changed on one side only takes that side's version;
//   - a routine whose texts changed differently on both sides keeps this library's texts, and
//     the repository's are added beside it as a new routine whose name ends in conflictMark;
//   - a routine moved to different categories on both sides, or a category renamed differently
//     on both, takes the repository's choice (the texts are kept either way);
//   - deleted on one side and changed on the other keeps the change; a category deleted on one
//     side stays while a routine that is kept is filed under it;
//   - new on both sides are both kept, except that a new category of one name on both sides is
//     one category, and new routines with the same texts in the same category are one routine
//     (two libraries that started from the same routines, or a synchronisation that ended after
//     sending and is done again);
//   - a category renamed on one side takes its routines with it: they are filed by category id.
// Internal to the synchronisation; reads the rows and files it needs to name things.
MergeResult merge(const SyncState& state, LocalSide& local, RemoteSide& remote,
                  const std::string& conflictMark);

}  // namespace vantry::sync
