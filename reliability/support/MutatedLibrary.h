#pragma once

#include <string>
#include <vector>

namespace vantry::reliability {

// A valid library that the damaged files are made from, with where its pages lie.
struct MutationBase {
    std::string bytes;
    unsigned pageSize = 0;
    std::vector<unsigned> tableLeaves;    // Routine's leaf pages
    std::vector<unsigned> tableInterior;  // Routine's interior pages (its root first)
    std::vector<unsigned> overflowPages;  // Routine's overflow pages
    std::vector<unsigned> indexPages;     // pages of the three indexes
};

// Makes the sample library in folder and reads where its pages lie.
MutationBase makeMutationBase(const std::string& folder);

// What was done to one file.
struct MutatedFile {
    std::string kind;
    std::string detail;
    bool journal = false;  // a journal file was put beside the library
    bool valid = false;    // a sound library of another make, which must load
};

// The kinds of damage, in the order writeMutation cycles through them.
const std::vector<std::string>& mutationKinds();

// Writes the index-th damaged file, made from base, as the library file of folder ("vantry.mdb",
// and for some kinds a journal beside it). The same index always gives the same file.
MutatedFile writeMutation(const MutationBase& base, int index, const std::string& folder);

}  // namespace vantry::reliability
