#include "RemoteWrite.h"

#include <algorithm>
#include <map>
#include <set>

#include "ContentHash.h"
#include "LocalSide.h"
#include "MarkdownFormat.h"
#include "RemoteSide.h"
#include "SafeNames.h"

namespace vantry::sync {

namespace fm = formats::markdown;

namespace {

// Whether name is one SafeNames gives for text: its safe stem, perhaps made unique with
// " (N)", then the extension.
bool givenFor(const std::string& name, const Value& text, const std::string& extension) {
    if (name.size() < extension.size() ||
        name.compare(name.size() - extension.size(), extension.size(), extension) != 0) {
        return false;
    }
    const std::string base = name.substr(0, name.size() - extension.size());
    const std::string stem = formats::safeStem(text);
    if (base == stem)
        return true;
    if (base.size() < stem.size() + 4 || base.compare(0, stem.size(), stem) != 0 ||
        base.compare(stem.size(), 2, " (") != 0 || base.back() != ')') {
        return false;
    }
    const std::string number = base.substr(stem.size() + 2, base.size() - stem.size() - 3);
    return !number.empty() && number.find_first_not_of("0123456789") == std::string::npos;
}

std::string fileNameOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string topOf(const std::string& path) {
    return path.substr(0, path.find('/'));
}

// The name of what is directly inside a top-level folder: a file's, or a deeper folder's.
std::string childOf(const std::string& path) {
    const size_t slash = path.find('/');
    if (slash == std::string::npos)
        return std::string();
    const size_t next = path.find('/', slash + 1);
    return path.substr(slash + 1, next == std::string::npos ? std::string::npos : next - slash - 1);
}

}  // namespace

RemoteWrite::RemoteWrite(LocalSide& local, RemoteSide& remote, MergeResult& merged,
                         const std::string& host)
    : local_(local), remote_(remote), merged_(merged), host_(host) {
    plan();
}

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
    lastCategory_ = std::max(remote_.lastCategoryCounter.value_or(0), local_.highestGiven("Category"));
    lastRoutine_ = std::max(remote_.lastRoutineCounter.value_or(0), local_.highestGiven("Routine"));

    // Categories that keep their folder: one whose name still gives it.
    std::map<std::string, size_t> categoryIndex;
    std::vector<bool> newFolder(categories.size(), false);
    for (size_t i = 0; i < categories.size(); ++i) {
        const FinalCategory& category = categories[i];
        categoryIndex.emplace(category.id, i);
        if (category.there && givenFor(category.there->folder, category.name, ""))
            categoryFolder[i] = category.there->folder;
        else
            newFolder[i] = true;
    }

    // Routines that keep their file: in the folder they are in, under a name that their name
    // still gives. Their names are read only where they may have changed.
    std::vector<Value> names(routines.size());
    std::vector<bool> newPath(routines.size(), false), nameKnown(routines.size(), false);
    std::vector<RemoteRoutine*> unread;
    const auto finalHash = [](const FinalRoutine& routine) { return routine.textHash; };
    const auto nameOf = [&](size_t j) -> const Value& {
        if (!nameKnown[j]) {
            names[j] = local_.row(routines[j].counter).name;
            nameKnown[j] = true;
        }
        return names[j];
    };
    for (size_t j = 0; j < routines.size(); ++j) {
        const FinalRoutine& routine = routines[j];
        const RemoteRoutine* there = routine.there;
        bool keep = false;
        if (there) {
            if (isOrphanPlace(routine.place)) {
                keep = !remote_.hasCategoryFile(there->folder);
            } else {
                const size_t c = categoryIndex.at(categoryOfPlace(routine.place));
                keep = !newFolder[c] && categoryFolder[c] == there->folder;
            }
            keep = keep && (finalHash(routine) == there->textHash ||
                            givenFor(fileNameOf(there->path), nameOf(j), ".md"));
        }
        if (keep)
            routinePath[j] = there->path;
        else
            newPath[j] = true;
    }

    // What goes: the files of routines and categories that are gone or move.
    std::set<std::string> removed;
    {
        std::set<const RemoteRoutine*> keptRoutines;
        for (size_t j = 0; j < routines.size(); ++j) {
            if (routines[j].there && !newPath[j])
                keptRoutines.insert(routines[j].there);
        }
        std::set<const RemoteRoutine*> inResult;
        for (const FinalRoutine& routine : routines) inResult.insert(routine.there);
        for (const RemoteRoutine& there : remote_.routines) {
            if (keptRoutines.count(&there))
                continue;
            removed.insert(there.path);
            if (!inResult.count(&there)) {
                ++routinesRemoved;
                ++deleted_;
                messageLines_.push_back("deleted " + there.path);
            }
        }
        std::set<const RemoteCategory*> keptCategories, inResultCategories;
        for (size_t i = 0; i < categories.size(); ++i) {
            inResultCategories.insert(categories[i].there);
            if (categories[i].there && !newFolder[i])
                keptCategories.insert(categories[i].there);
        }
        for (const RemoteCategory& there : remote_.categories) {
            if (keptCategories.count(&there))
                continue;
            removed.insert(there.path);
            if (!inResultCategories.count(&there)) {
                ++categoriesRemoved;
                messageLines_.push_back("deleted the category " + there.folder);
            }
        }
    }

    // The names that stay taken: whatever else the repository holds keeps its name.
    formats::SafeNames rootNames;
    rootNames.reserve(fm::kLibraryFile);
    std::map<std::string, formats::SafeNames> folderNames;
    for (const TreeEntry& entry : remote_.entries()) {
        if (removed.count(entry.path))
            continue;
        const std::string top = topOf(entry.path);
        rootNames.reserve(top);
        const std::string child = childOf(entry.path);
        if (!child.empty())
            folderNames[top].reserve(child);
    }
    // Routines whose category does not exist go into a folder without a category file, named
    // before any new category's folder so that none takes its name.
    std::optional<std::string> orphanFolder;
    for (size_t j = 0; j < routines.size() && !orphanFolder; ++j) {
        if (!newPath[j] || !isOrphanPlace(routines[j].place))
            continue;
        const bool existing =
            std::any_of(remote_.entries().begin(), remote_.entries().end(),
                        [](const TreeEntry& e) { return topOf(e.path) == fm::kOrphanFolder; });
        if (existing && !remote_.hasCategoryFile(fm::kOrphanFolder)) {
            orphanFolder = fm::kOrphanFolder;
            rootNames.reserve(fm::kOrphanFolder);
        } else {
            orphanFolder = rootNames.give(Value(fm::kOrphanFolder), "");
        }
    }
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
        auto [names, made] = folderNames.try_emplace(folder);
        names->second.reserve(fm::kCategoryFile);
        routinePath[j] = folder + "/" + names->second.give(routine.copyName ? *routine.copyName : nameOf(j), ".md");
    }

    // What is written: every file whose content the merge changed, or that moves.
    std::vector<size_t> writtenCategories, writtenRoutines;
    std::vector<RemoteCategory*> unreadCategories;
    for (size_t i = 0; i < categories.size(); ++i) {
        const FinalCategory& category = categories[i];
        const RemoteCategory* there = category.there;
        if (there && !newFolder[i] && !there->rewrite && nameHash(category.name) == there->nameHash) {
            categoryBlob[i] = there->blob;
            continue;
        }
        writtenCategories.push_back(i);
        if (there && !there->row)
            unreadCategories.push_back(category.there);
    }
    for (size_t j = 0; j < routines.size(); ++j) {
        const FinalRoutine& routine = routines[j];
        const RemoteRoutine* there = routine.there;
        if (there && !newPath[j] && !there->rewrite && finalHash(routine) == there->textHash &&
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
    Counters categoryCounters{remote_.lastCategoryCounter.value_or(0), {}, *lastCategory_};
    Counters routineCounters{remote_.lastRoutineCounter.value_or(0), {}, *lastRoutine_};
    const auto counterFor = [](Counters& counters, std::optional<long long> kept, long long here) {
        return counters(kept, here);
    };
    for (size_t i : writtenCategories) {
        const RemoteCategory* there = categories[i].there;
        categoryFileCounter_[i] = counterFor(categoryCounters, there ? there->row->counter : std::nullopt,
                                             categories[i].counter);
        writes_.push_back({Write::Kind::Category, i});
        ++categoriesSent;
        messageLines_.push_back((there ? "changed the category " : "added the category ") +
                                categoryFolder[i]);
    }
    for (size_t j : writtenRoutines) {
        const RemoteRoutine* there = routines[j].there;
        routineFileCounter_[j] = counterFor(routineCounters, there ? there->row->counter : std::nullopt,
                                            routines[j].counter);
        writes_.push_back({Write::Kind::Routine, j});
        ++routinesSent;
        if (!there) {
            ++added_;
            messageLines_.push_back("added " + routinePath[j]);
        } else if (newPath[j] && finalHash(routines[j]) == there->textHash) {
            ++moved_;
            messageLines_.push_back("moved " + there->path + " to " + routinePath[j]);
        } else {
            ++changed_;
            messageLines_.push_back("changed " + routinePath[j] +
                                    (newPath[j] ? " (was " + there->path + ")" : std::string()));
        }
    }
    lastCategory_ = categoryCounters.top;
    lastRoutine_ = routineCounters.top;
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
            categoryBlob[write.index] = GitRepository::blobId(*edit.content);
            break;
        }
        case Write::Kind::Routine: {
            const FinalRoutine& routine = merged_.routines[write.index];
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
    const size_t shown = std::min<size_t>(messageLines_.size(), 200);
    for (size_t i = 0; i < shown; ++i) body += messageLines_[i] + "\n";
    if (shown < messageLines_.size())
        body += "... and " + std::to_string(messageLines_.size() - shown) + " more\n";
    return subject + "\n\n" + body;
}

}  // namespace vantry::sync
