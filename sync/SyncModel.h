#pragma once

#include <optional>
#include <string>
#include <vector>

#include "formats/LibraryContent.h"
#include "library/Value.h"

// The two sides of a synchronisation as the merge sees them, and what it decides. Internal to
// the synchronisation.
namespace vantry::sync {

// A routine's place is its category: "@" and the category's id, or, where no category of its
// category text exists, "=" and the hash of that text (placeOrphan).
std::string placeIn(const std::string& categoryId);
std::string placeOrphan(const Value& categoryText);
inline bool isOrphanPlace(const std::string& place) {
    return !place.empty() && place[0] == '=';
}
inline std::string categoryOfPlace(const std::string& place) {
    return isOrphanPlace(place) || place.empty() ? std::string() : place.substr(1);
}

// A new stable id.
std::string newId();

struct LocalCategory {
    long long counter = 0;
    Value name;
    std::string id;       // from the last synchronisation, or new
    bool synced = false;  // it was there at the last synchronisation
    std::string nameHash;
    std::string place;        // of its routines, once the categories are merged
    bool holdsQuiet = false;  // a routine that neither side changed is filed under it
};

struct LocalRoutine {
    long long counter = 0;
    Value category;  // its Category text
    std::string id;
    bool synced = false;
    std::string textHash;
    std::string place;  // the category's id once the categories are merged
};

struct RemoteCategory {
    std::string id;
    std::string folder;  // its folder in the repository
    std::string path;    // its _category.md there
    std::string blob;    // git's id of that file
    std::string nameHash;
    std::optional<formats::CategoryRow> row;  // the file as read, when it was
    bool rewrite = false;                     // its file lacks an id or shares another's
};

struct RemoteRoutine {
    std::string id;
    std::string path;
    std::string folder;
    std::string blob;
    std::string textHash;
    std::string place;
    std::optional<formats::RoutineRow> row;  // the file as read, when it was
    bool rewrite = false;
};

// What the merge keeps: a category or routine of the result, with the row here and the file
// there that it is written to (when they exist), and where its texts come from.
struct FinalCategory {
    std::string id;
    LocalCategory* here = nullptr;
    RemoteCategory* there = nullptr;
    Value name;
    long long counter = 0;  // here, once written
};

struct FinalRoutine {
    std::string id;
    LocalRoutine* here = nullptr;
    RemoteRoutine* there = nullptr;
    // Whose texts it keeps: one of the two.
    LocalRoutine* textsHere = nullptr;
    RemoteRoutine* textsThere = nullptr;
    std::optional<Value> copyName;  // a conflict's copy: the other side's texts under this name
    std::string place;
    long long counter = 0;  // here, once written
    std::string textHash;   // of its texts, once written here
};

}  // namespace vantry::sync
