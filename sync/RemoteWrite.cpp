/*
 * Works out which repository files a finished merge writes, moves or removes, and under which
 * names, then hands these edits out one at a time. The constructor runs plan(), which fills a list
 * of removed paths and a list of writes; next() walks both and renders each file's content when
 * asked. Paths, file counters and blob ids sit in vectors parallel to the merge's categories and
 * routines, so those must not be reordered or resized until next() has returned false. message()
 * uses counts that plan() has already set, so it may be called before the edits are taken.
 */
#include "sync/RemoteWrite.h"

#include <algorithm>
#include <map>
#include <set>

#include "formats/MarkdownFormat.h"
#include "formats/SafeNames.h"
#include "sync/ContentHash.h"
#include "sync/LocalSide.h"
#include "sync/RemoteSide.h"

namespace vantry::sync {

namespace fm = formats::markdown;

namespace {}  // namespace

// Compares the parts around the number instead of asking for a fresh name, since the number
// depends on what else was in the folder. With the stem "Soup" and ".md", "Soup (2).md" gives the
// base "Soup (2)" and the number "2", so it matches; "Soup (b).md" does not.
bool nameGivenFor(const std::string& name, const Value& text, const std::string& extension) {
    // The length is tested first because the subtraction in the next test would wrap around for a
    // name shorter than the extension.
    if (name.size() < extension.size() ||
        name.compare(name.size() - extension.size(), extension.size(), extension) != 0) {
        return false;
    }
    const std::string base = name.substr(0, name.size() - extension.size());
    const std::string stem = formats::safeStem(text);
    if (base == stem)
        return true;
    // Four is the length of the shortest suffix, " (N)" with one digit, so the substr below cannot
    // get a negative length.
    if (base.size() < stem.size() + 4 || base.compare(0, stem.size(), stem) != 0 ||
        base.compare(stem.size(), 2, " (") != 0 || base.back() != ')') {
        return false;
    }
    // Skips the stem and " (", and leaves out the final ")": for "Soup (12)" that is 9 - 4 - 3 = 2
    // characters from position 6.
    const std::string number = base.substr(stem.size() + 2, base.size() - stem.size() - 3);
    return !number.empty() && number.find_first_not_of("0123456789") == std::string::npos;
}

namespace {

std::string fileNameOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

// Only references to local, remote and merged are kept, and next() still reads local and merged,
// so they must outlive this object.
RemoteWrite::RemoteWrite(LocalSide& local, RemoteSide& remote, MergeResult& merged,
                         const std::string& host)
    : local_(local), remote_(remote), merged_(merged), host_(host) {
    plan();
}

// Runs in a fixed order: which names stay, which paths are removed, which new names are given,
// which files are written, and last the file counters. Each stage reads what the earlier ones
// settled, for example a name counts as free only once the removed paths are known.
void RemoteWrite::plan() {
    std::vector<FinalCategory>& categories = merged_.categories;
    std::vector<FinalRoutine>& routines = merged_.routines;
    categoryFolder.assign(categories.size(), std::string());
    categoryBlob.assign(categories.size(), std::string());
    routinePath.assign(routines.size(), std::string());
    routineBlob.assign(routines.size(), std::string());
    categoryFileCounter_.assign(categories.size(), 0);
    routineFileCounter_.assign(routines.size(), 0);
    // The repository names the highest counters any of its libraries gave out, so that each
    // goes on above them.
    lastCategory_ =
        std::max(remote_.lastCategoryCounter.value_or(0), local_.highestGiven("Category"));
    lastRoutine_ = std::max(remote_.lastRoutineCounter.value_or(0), local_.highestGiven("Routine"));

    // Categories that keep their folder: one whose name still gives it.
    std::map<std::string, size_t> categoryIndex;
    std::vector<bool> newFolder(categories.size(), false);
    for (size_t i = 0; i < categories.size(); ++i) {
        const FinalCategory& category = categories[i];
        // emplace keeps the first index if an id occurs twice.
        categoryIndex.emplace(category.id, i);
        if (category.there && nameGivenFor(category.there->folder, category.name, ""))
            categoryFolder[i] = category.there->folder;
        else
            newFolder[i] = true;
    }

    // Routines that keep their file: in the folder they are in, under a name that their name
    // still gives. Their names are read only where they may have changed.
    std::vector<Value> names(routines.size());
    std::vector<bool> newPath(routines.size(), false), nameKnown(routines.size(), false);
    // Reads a routine's row from the library at most once, and not at all for a conflict's copy,
    // whose name comes with the merge. The naming further down uses the same cache.
    const auto nameOf = [&](size_t j) -> const Value& {
        if (!nameKnown[j]) {
            names[j] =
                routines[j].copyName ? *routines[j].copyName : local_.row(routines[j].counter).name;
            nameKnown[j] = true;
        }
        return names[j];
    };
    for (size_t j = 0; j < routines.size(); ++j) {
        const FinalRoutine& routine = routines[j];
        const RemoteRoutine* there = routine.there;
        bool keep = false;
        if (there) {
            // An orphan may stay in its folder only while that folder has no category file;
            // otherwise the file would appear to belong to that category.
            if (isOrphanPlace(routine.place)) {
                keep = !remote_.hasCategoryFile(there->folder);
            } else {
                // at() throws when the place names a category that is not in the result, so the
                // merge must keep every category its routines refer to.
                const size_t c = categoryIndex.at(categoryOfPlace(routine.place));
                // A routine stays put only if its category keeps its folder and the file is
                // already in it. Renaming a category so that its folder changes therefore moves
                // all its routines.
                keep = !newFolder[c] && categoryFolder[c] == there->folder;
            }
            // Equal hashes stand for equal texts, so the name cannot have changed and the row need
            // not be read.
            keep = keep && (routine.textHash == there->textHash ||
                            nameGivenFor(fileNameOf(there->path), nameOf(j), ".md"));
        }
        if (keep)
            routinePath[j] = there->path;
        else
            newPath[j] = true;
    }

    // What goes: the files of routines and categories that are gone or move.
    std::set<std::string> removed;
    for (const RemoteRoutine* there : merged_.removeRoutinesThere) {
        removed.insert(there->path);
        ++routinesRemoved;
        ++deleted_;
        messageLines_.push_back("deleted " + there->path);
    }
    // The old path of a moved routine goes too, but it is not counted as deleted: the routine is
    // reported when its new file is planned below.
    for (size_t j = 0; j < routines.size(); ++j) {
        if (routines[j].there && newPath[j])
            removed.insert(routines[j].there->path);
    }
    for (const RemoteCategory* there : merged_.removeThere) {
        removed.insert(there->path);
        ++categoriesRemoved;
        messageLines_.push_back("deleted the category " + there->folder);
    }
    for (size_t i = 0; i < categories.size(); ++i) {
        if (categories[i].there && newFolder[i])
            removed.insert(categories[i].there->path);
    }

    // New names are given beside the names that stay: whatever else the repository holds
    // keeps its name. Only the folders that get a new name are listed.
    const bool newTopNames =
        std::find(newFolder.begin(), newFolder.end(), true) != newFolder.end() ||
        std::any_of(routines.begin(), routines.end(), [&](const FinalRoutine& r) {
            // The predicate gets the element and not its index, so the index comes from its
            // address, which works because a vector's elements are contiguous.
            return isOrphanPlace(r.place) && newPath[&r - &routines[0]];
        });
    std::set<std::string> listedFolders;
    if (newTopNames)
        listedFolders.insert("");
    // The folders that categories leave: free again once nothing else stays in them.
    for (size_t i = 0; i < categories.size(); ++i) {
        // Their contents matter only if a name is to be given at the top, where a vacated folder's
        // name could be used again.
        if (newTopNames && categories[i].there && newFolder[i])
            listedFolders.insert(categories[i].there->folder);
    }
    for (size_t j = 0; j < routines.size(); ++j) {
        if (newPath[j] && !isOrphanPlace(routines[j].place)) {
            const size_t c = categoryIndex.at(categoryOfPlace(routines[j].place));
            if (!newFolder[c])
                listedFolders.insert(categoryFolder[c]);
        }
        if (newPath[j] && isOrphanPlace(routines[j].place))
            listedFolders.insert(fm::kOrphanFolder);
    }
    std::map<std::string, std::vector<std::string>> listed = remote_.names(listedFolders);
    // Tells whether a listed name survives the removals, by building the same full path that the
    // removed set holds; the top folder is "" and adds no slash.
    const auto stays = [&](const std::string& folder, const std::string& name) {
        return !removed.count(folder.empty() ? name : folder + "/" + name);
    };
    formats::SafeNames rootNames;
    rootNames.reserve(fm::kLibraryFile);
    for (const std::string& name : listed[""]) {
        // A folder a category leaves is free when nothing else stays in it.
        const auto left = listed.find(name);
        // If "Soups" holds a category file and "a.md" and both are removed, the name "Soups" can
        // be given again. One other file in it, say "notes.txt", keeps the name reserved. A plain
        // file at the top has no listing of its own and so stays reserved.
        const bool vacated =
            left != listed.end() &&
            std::none_of(left->second.begin(), left->second.end(),
                         [&](const std::string& inside) { return stays(name, inside); });
        if (!vacated)
            rootNames.reserve(name);
    }
    std::map<std::string, formats::SafeNames> folderNames;
    // Sets up a folder's names on first use: the category file's name and those that stay are
    // reserved before any is given. The returned reference stays valid when other folders are
    // added, as the map does not move its elements.
    const auto namesIn = [&](const std::string& folder) -> formats::SafeNames& {
        auto [at, made] = folderNames.try_emplace(folder);
        if (made) {
            at->second.reserve(fm::kCategoryFile);
            for (const std::string& name : listed[folder]) {
                if (stays(folder, name))
                    at->second.reserve(name);
            }
        }
        return at->second;
    };

    // Routines whose category does not exist go into a folder without a category file, named
    // before any new category's folder so that none takes its name.
    std::optional<std::string> orphanFolder;
    // Stops at the first routine that needs the folder, since all such routines share it. If none
    // does, orphanFolder stays empty and is not read below.
    for (size_t j = 0; j < routines.size() && !orphanFolder; ++j) {
        if (!newPath[j] || !isOrphanPlace(routines[j].place))
            continue;
        const std::vector<std::string>& top = listed[""];
        const bool existing = std::find(top.begin(), top.end(), fm::kOrphanFolder) != top.end();
        // An existing folder is used again only if it is not a category's; otherwise a name that
        // is free at the top is given.
        if (existing && !remote_.hasCategoryFile(fm::kOrphanFolder))
            orphanFolder = fm::kOrphanFolder;
        else
            orphanFolder = rootNames.give(Value(fm::kOrphanFolder), "");
    }
    // Must come before the routine paths below, which are built from these folders.
    for (size_t i = 0; i < categories.size(); ++i) {
        if (newFolder[i])
            categoryFolder[i] = rootNames.give(categories[i].name, "");
    }
    for (size_t j = 0; j < routines.size(); ++j) {
        if (!newPath[j])
            continue;
        const FinalRoutine& routine = routines[j];
        const std::string folder =
            isOrphanPlace(routine.place)
                ? *orphanFolder
                : categoryFolder[categoryIndex.at(categoryOfPlace(routine.place))];
        // Each name given is taken for the routines after it, so two new routines of the same name
        // in one folder get different files.
        routinePath[j] = folder + "/" + namesIn(folder).give(nameOf(j), ".md");
    }

    // What is written: every file whose content the merge changed, or that moves.
    std::vector<size_t> writtenCategories, writtenRoutines;
    std::vector<RemoteCategory*> unreadCategories;
    std::vector<RemoteRoutine*> unread;
    for (size_t i = 0; i < categories.size(); ++i) {
        const FinalCategory& category = categories[i];
        const RemoteCategory* there = category.there;
        // A category's file is left alone only if it stays in its folder, needs no repair of its
        // id and still has the same name.
        if (there && !newFolder[i] && !there->rewrite &&
            nameHash(category.name) == there->nameHash) {
            // next() does not visit this file, so its blob id is carried over here.
            categoryBlob[i] = there->blob;
            continue;
        }
        writtenCategories.push_back(i);
        if (there && !there->row)
            unreadCategories.push_back(category.there);
    }
    // The place is compared apart from the path because orphans of different category texts share
    // one folder: such a routine can keep its path and still need its file rewritten.
    for (size_t j = 0; j < routines.size(); ++j) {
        const FinalRoutine& routine = routines[j];
        const RemoteRoutine* there = routine.there;
        if (there && !newPath[j] && !there->rewrite && routine.textHash == there->textHash &&
            routine.place == there->place && !routine.copyName) {
            routineBlob[j] = there->blob;
            continue;
        }
        writtenRoutines.push_back(j);
        if (there && !there->row)
            unread.push_back(routine.there);
    }
    // The counters in the files: a file keeps the counter it was first sent with, and a new one
    // takes its routine's counter here unless a file of the repository may have it (the
    // repository's highest counter bounds those), so no two files share one although the
    // libraries' counters may differ.
    remote_.load(unread, unreadCategories);
    struct Counters {
        long long repositoryHighest = 0;
        std::set<long long> taken;
        long long top = 0;
        // Example with repositoryHighest 10 and top 12: a file that has counter 4 keeps 4; a new
        // routine with counter 12 gets 12, as it is above 10 and not taken; a new one with counter
        // 7 could clash with an existing file and gets 12 + 1 = 13.
        long long operator()(std::optional<long long> kept, long long here) {
            long long counter = 0;
            if (kept)
                counter = *kept;
            else if (here > repositoryHighest && !taken.count(here))
                counter = here;
            else
                counter = std::max(top, taken.empty() ? 0 : *taken.rbegin()) + 1;
            taken.insert(counter);
            top = std::max(top, counter);
            return counter;
        }
    };
    // top starts at the higher of the repository's and the library's highest counters, so a
    // counter made up here is above both. Categories and routines are counted separately.
    Counters categoryCounters{remote_.lastCategoryCounter.value_or(0), {}, *lastCategory_};
    Counters routineCounters{remote_.lastRoutineCounter.value_or(0), {}, *lastRoutine_};
    for (size_t i : writtenCategories) {
        const RemoteCategory* there = categories[i].there;
        categoryFileCounter_[i] =
            categoryCounters(there ? there->row->counter : std::nullopt, categories[i].counter);
        writes_.push_back({Write::Kind::Category, i});
        ++categoriesSent;
        messageLines_.push_back((there ? "changed the category " : "added the category ") +
                                categoryFolder[i]);
    }
    for (size_t j : writtenRoutines) {
        const RemoteRoutine* there = routines[j].there;
        routineFileCounter_[j] =
            routineCounters(there ? there->row->counter : std::nullopt, routines[j].counter);
        writes_.push_back({Write::Kind::Routine, j});
        ++routinesSent;
        if (!there) {
            ++added_;
            messageLines_.push_back("added " + routinePath[j]);
        } else if (newPath[j] && routines[j].textHash == there->textHash) {
            ++moved_;
            messageLines_.push_back("moved " + there->path + " to " + routinePath[j]);
        } else {
            ++changed_;
            messageLines_.push_back("changed " + routinePath[j] +
                                    (newPath[j] ? " (was " + there->path + ")" : std::string()));
        }
    }
    // Takes in the counters just given, so that the library file written by next() covers them.
    lastCategory_ = categoryCounters.top;
    lastRoutine_ = routineCounters.top;
    // The stored counters are optional, so a repository that lacks one differs even from 0 and
    // gets the library file.
    if (remote_.empty() || lastCategory_ != remote_.lastCategoryCounter ||
        lastRoutine_ != remote_.lastRoutineCounter) {
        writes_.insert(writes_.begin(), Write{Write::Kind::Library, 0});
    }
    // A file removed and written again under the same name is only written.
    for (const Write& write : writes_) {
        if (write.kind == Write::Kind::Routine)
            removed.erase(routinePath[write.index]);
        else if (write.kind == Write::Kind::Category)
            removed.erase(categoryFolder[write.index] + "/" + fm::kCategoryFile);
    }
    removed_.assign(removed.begin(), removed.end());
}

// An edit without content stands for a removal. Once both lists are used up, edit is left as it
// was.
bool RemoteWrite::next(FileEdit& edit) {
    if (nextRemoved_ < removed_.size()) {
        edit.path = removed_[nextRemoved_++];
        edit.content.reset();
        return true;
    }
    if (nextWrite_ >= writes_.size())
        return false;
    const Write& write = writes_[nextWrite_++];
    switch (write.kind) {
        case Write::Kind::Library:
            edit.path = fm::kLibraryFile;
            edit.content = formats::markdownLibraryFile(lastCategory_, lastRoutine_);
            break;
        case Write::Kind::Category: {
            const FinalCategory& category = merged_.categories[write.index];
            formats::CategoryRow row{categoryFileCounter_[write.index], category.name, category.id};
            edit.path = categoryFolder[write.index] + "/" + fm::kCategoryFile;
            edit.content = formats::markdownCategoryFile(row);
            // The id is computed from the very content handed out, so it is known before git has
            // stored the file.
            categoryBlob[write.index] = GitRepository::blobId(*edit.content);
            break;
        }
        case Write::Kind::Routine: {
            const FinalRoutine& routine = merged_.routines[write.index];
            // The row is looked up by the library's counter and only then given the file's
            // counter, which may differ. Reading it here avoids holding the texts of all written
            // routines at once.
            formats::RoutineRow row = local_.row(routine.counter);
            row.counter = routineFileCounter_[write.index];
            row.id = routine.id;
            edit.path = routinePath[write.index];
            edit.content = formats::markdownRoutineFile(row);
            routineBlob[write.index] = GitRepository::blobId(*edit.content);
            break;
        }
    }
    return true;
}

// The noun comes only with the added routines, as in "2 routines added, 1 moved". With no routine
// counted the subject says "categories changed", even if just the library file is written.
std::string RemoteWrite::message() const {
    std::vector<std::string> parts;
    const auto count = [&](size_t n, const char* what) {
        if (n)
            parts.push_back(std::to_string(n) + " " + what);
    };
    count(added_, added_ == 1 ? "routine added" : "routines added");
    count(changed_, "changed");
    count(moved_, "moved");
    count(deleted_, "deleted");
    if (parts.empty())
        parts.push_back("categories changed");
    std::string subject = "Changes from " + host_ + ": ";
    for (size_t i = 0; i < parts.size(); ++i) subject += (i ? ", " : "") + parts[i];
    std::string body;
    // Limits the body after a large merge: 250 lines give the first 200 and "... and 50 more".
    const size_t shown = std::min<size_t>(messageLines_.size(), 200);
    for (size_t i = 0; i < shown; ++i) body += messageLines_[i] + "\n";
    if (shown < messageLines_.size())
        body += "... and " + std::to_string(messageLines_.size() - shown) + " more\n";
    return subject + "\n\n" + body;
}

}  // namespace vantry::sync
