#include "RemoteSide.h"

#include <QString>
#include <algorithm>
#include <map>

#include "AsciiCase.h"
#include "ContentHash.h"
#include "InputError.h"
#include "LocalSide.h"
#include "MarkdownFormat.h"
#include "Progress.h"
#include "SafeNames.h"
#include "SyncError.h"

namespace vantry::sync {

namespace {

bool isHidden(std::string_view name) {
    return !name.empty() && name[0] == '.';
}

// A routine's file, as the import takes them: a name ending in ".md" that is not hidden.
bool isRoutineName(std::string_view name) {
    return name.size() > 3 && !isHidden(name) && equalsNoCase(name.substr(name.size() - 3), ".md") &&
           !equalsNoCase(name, formats::markdown::kCategoryFile);
}

[[noreturn]] void refuse(const std::string& path, const std::string& why) {
    throw SyncError(SyncError::Kind::BadRepository,
                    "The repository holds " + path + ", " + why +
                        "; nothing was changed. Remove or rename it in the repository and "
                        "synchronise again.");
}

// Where a file sits: at the top, directly in a top-level folder, or deeper.
struct Parts {
    std::string folder;  // empty at the top
    std::string name;    // the file's name, or for a deeper file the name of its first folder
    bool deeper = false;
};

Parts partsOf(const std::string& path) {
    Parts parts;
    const size_t slash = path.find('/');
    if (slash == std::string::npos) {
        parts.name = path;
        return parts;
    }
    parts.folder = path.substr(0, slash);
    const size_t next = path.find('/', slash + 1);
    parts.name = path.substr(slash + 1, next == std::string::npos ? std::string::npos : next - slash - 1);
    parts.deeper = next != std::string::npos;
    return parts;
}

struct Folder {
    std::optional<size_t> categoryFile;
    std::vector<size_t> routineFiles;
};

}  // namespace

void RemoteSide::check(const TreeEntry& entry) const {
    if (entry.mode == "120000")
        refuse(entry.path, "a symbolic link, which Vantry does not follow");
    if (entry.type != "blob" || (entry.mode != "100644" && entry.mode != "100755"))
        refuse(entry.path, "which is not a plain file (a submodule or a link)");
    size_t at = 0;
    while (true) {
        const size_t end = entry.path.find('/', at);
        const std::string part =
            entry.path.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (part.empty() || part == "." || part == ".." || part.find('\\') != std::string::npos ||
            equalsNoCase(part, ".git") || part.size() > 255) {
            refuse(entry.path, "a name that could lead out of its folder on some system");
        }
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
}

// The key under which two names are one file where letter case is ignored; plain ASCII names
// (nearly all) fold without the full Unicode rules.
static std::string foldedName(const std::string& name) {
    if (std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        return toLowerAscii(name);
    }
    return formats::foldForFileSystem(name);
}

void RemoteSide::checkCaseFolding() const {
    // Names within one folder (the top, or a top-level folder) that are one file on Windows or
    // macOS: both would be written to one file there, and one routine lost.
    std::map<std::string, std::string> seen;  // folder and folded name -> the name first seen
    const auto note = [&](const std::string& scope, const std::string& name, const std::string& shown) {
        const auto [it, added] = seen.emplace(scope + '/' + foldedName(name), shown);
        if (!added && it->second != shown) {
            refuse(shown, "and also " + it->second +
                              ", two names that are one where letter case is ignored");
        }
    };
    std::string lastFolder, lastChild;
    for (const TreeEntry& entry : entries_) {
        const Parts parts = partsOf(entry.path);
        if (parts.folder.empty()) {
            note("", parts.name, parts.name);
            continue;
        }
        if (parts.folder != lastFolder) {
            note("", parts.folder, parts.folder + "/");
            lastFolder = parts.folder;
            lastChild.clear();
        }
        if (parts.deeper && parts.name == lastChild)
            continue;
        note(foldedName(parts.folder), parts.name,
             parts.folder + "/" + parts.name + (parts.deeper ? "/" : ""));
        if (parts.deeper)
            lastChild = parts.name;
    }
}

void RemoteSide::readFiles(const std::vector<size_t>& indexes,
                           const std::function<void(size_t, std::string&&)>& give) {
    std::vector<std::string> ids;
    ids.reserve(indexes.size());
    for (size_t i : indexes) ids.push_back(entries_[i].id);
    formats::Progress progress("Reading the repository", indexes.size());
    git_.readBlobs(
        ids, limits_.maxFileBytes,
        [&](size_t n, std::string&& text) {
            readBytes_ += text.size();
            if (readBytes_ > limits_.maxReadBytes) {
                refuse(entries_[indexes[n]].path,
                       "beyond the " + std::to_string(limits_.maxReadBytes >> 30) +
                           " GB that Vantry reads from a repository in all");
            }
            try {
                give(indexes[n], std::move(text));
            } catch (const formats::InputError& error) {
                throw SyncError(SyncError::Kind::BadRepository,
                                "The repository's file " + error.file() + " cannot be read: line " +
                                    std::to_string(error.line()) + ", column " +
                                    std::to_string(error.column()) + ": " + error.message() +
                                    "; nothing was changed. Correct or remove the file in the "
                                    "repository and synchronise again.");
            }
            progress.advance();
        },
        [&](size_t n, unsigned long long size) {
            refuse(entries_[indexes[n]].path,
                   "a file of " + std::to_string(size >> 20) + " MB, larger than the " +
                       std::to_string(limits_.maxFileBytes >> 20) + " MB that Vantry reads");
        });
    progress.finish();
}

void RemoteSide::read(const std::optional<std::string>& commit) {
    entries_ = commit ? git_.listTree(*commit) : std::vector<TreeEntry>();
    categories.clear();
    routines.clear();
    categoryFolders_.clear();
    if (entries_.size() > limits_.maxFiles) {
        throw SyncError(SyncError::Kind::BadRepository,
                        "The repository holds " + std::to_string(entries_.size()) +
                            " files, more than the " + std::to_string(limits_.maxFiles) +
                            " that Vantry reads; nothing was changed.");
    }
    for (const TreeEntry& entry : entries_) check(entry);
    checkCaseFolding();
    if (entries_.empty())
        return;

    std::optional<size_t> libraryFile;
    std::map<std::string, Folder> folders;
    for (size_t i = 0; i < entries_.size(); ++i) {
        const Parts parts = partsOf(entries_[i].path);
        if (parts.folder.empty()) {
            if (parts.name == formats::markdown::kLibraryFile)
                libraryFile = i;
            continue;
        }
        if (isHidden(parts.folder) || parts.deeper)
            continue;
        Folder& folder = folders[parts.folder];
        if (equalsNoCase(parts.name, formats::markdown::kCategoryFile))
            folder.categoryFile = i;
        else if (isRoutineName(parts.name))
            folder.routineFiles.push_back(i);
    }
    if (!libraryFile) {
        throw SyncError(SyncError::Kind::Foreign,
                        std::string("The repository is not a Vantry library: it has files, but "
                                    "no ") +
                            formats::markdown::kLibraryFile +
                            " at its top. Nothing was changed; give the address of a repository "
                            "that Vantry made, or of a new, empty one.");
    }

    std::map<std::string, const SyncedItem*> syncedCategories, syncedRoutines;
    for (const auto& [counter, item] : state_.categories) syncedCategories.emplace(item.path, &item);
    for (const auto& [counter, item] : state_.routines) syncedRoutines.emplace(item.path, &item);

    // The library file and the category files that changed.
    std::vector<size_t> toRead{*libraryFile};
    std::map<std::string, std::string> folderCategory;  // folder -> category id
    for (auto& [name, folder] : folders) {
        if (!folder.categoryFile)
            continue;
        categoryFolders_.insert(name);
        const TreeEntry& entry = entries_[*folder.categoryFile];
        const auto synced = syncedCategories.find(name);
        if (synced != syncedCategories.end() && synced->second->blob == entry.id) {
            RemoteCategory category;
            category.id = synced->second->id;
            category.folder = name;
            category.path = entry.path;
            category.blob = entry.id;
            category.nameHash = synced->second->hash;
            folderCategory[name] = category.id;
            categories.push_back(std::move(category));
        } else {
            toRead.push_back(*folder.categoryFile);
        }
    }
    readFiles(toRead, [&](size_t index, std::string&& text) {
        const TreeEntry& entry = entries_[index];
        if (index == *libraryFile) {
            formats::LibraryContent content;
            formats::readMarkdownLibraryFile(entry.path, text, content);
            lastCategoryCounter = content.lastCategoryCounter;
            lastRoutineCounter = content.lastRoutineCounter;
            return;
        }
        const Parts parts = partsOf(entry.path);
        RemoteCategory category;
        category.row = formats::readMarkdownCategoryFile(entry.path, text, Value(parts.folder));
        category.folder = parts.folder;
        category.path = entry.path;
        category.blob = entry.id;
        category.nameHash = nameHash(category.row->name);
        category.rewrite = !category.row->id;
        category.id = category.row->id ? *category.row->id : newId();
        folderCategory[parts.folder] = category.id;
        categories.push_back(std::move(category));
    });

    // The routine files that changed, or whose folder's category did.
    toRead.clear();
    for (auto& [name, folder] : folders) {
        const auto category = folderCategory.find(name);
        const std::string place = category == folderCategory.end() ? std::string() : placeIn(category->second);
        for (size_t index : folder.routineFiles) {
            const TreeEntry& entry = entries_[index];
            const auto synced = syncedRoutines.find(entry.path);
            const bool samePlace =
                synced != syncedRoutines.end() &&
                (place.empty() ? isOrphanPlace(synced->second->place) : synced->second->place == place);
            if (samePlace && synced->second->blob == entry.id) {
                RemoteRoutine routine;
                routine.id = synced->second->id;
                routine.path = entry.path;
                routine.folder = name;
                routine.blob = entry.id;
                routine.textHash = synced->second->hash;
                routine.place = synced->second->place;
                routines.push_back(std::move(routine));
            } else {
                toRead.push_back(index);
            }
        }
    }
    readFiles(toRead, [&](size_t index, std::string&& text) {
        const TreeEntry& entry = entries_[index];
        const Parts parts = partsOf(entry.path);
        RemoteRoutine routine;
        routine.row = formats::readMarkdownRoutineFile(entry.path, text, Value(parts.folder));
        routine.row->language = LocalSide::languageOf(*routine.row);
        routine.path = entry.path;
        routine.folder = parts.folder;
        routine.blob = entry.id;
        routine.textHash = routineTextHash(*routine.row);
        const auto category = folderCategory.find(parts.folder);
        routine.place = category == folderCategory.end() ? placeOrphan(routine.row->category)
                                                         : placeIn(category->second);
        routine.rewrite = !routine.row->id;
        routine.id = routine.row->id ? *routine.row->id : newId();
        routines.push_back(std::move(routine));
    });

    // An id given to two files (a file copied by hand): a file as it was at the last
    // synchronisation keeps it, else the first by path, and the others get new ones.
    std::sort(categories.begin(), categories.end(), [](const RemoteCategory& a, const RemoteCategory& b) {
        return std::make_pair(a.row.has_value(), a.folder) < std::make_pair(b.row.has_value(), b.folder);
    });
    std::sort(routines.begin(), routines.end(), [](const RemoteRoutine& a, const RemoteRoutine& b) {
        return std::make_pair(a.row.has_value(), a.path) < std::make_pair(b.row.has_value(), b.path);
    });
    std::set<std::string> ids;
    for (RemoteCategory& category : categories) {
        if (!ids.insert(category.id).second) {
            category.id = newId();
            category.rewrite = true;
        }
    }
    ids.clear();
    for (RemoteRoutine& routine : routines) {
        if (!ids.insert(routine.id).second) {
            routine.id = newId();
            routine.rewrite = true;
        }
    }
}

void RemoteSide::load(const std::vector<RemoteRoutine*>& unreadRoutines,
                      const std::vector<RemoteCategory*>& unreadCategories) {
    std::map<std::string, size_t> byPath;
    for (size_t i = 0; i < entries_.size(); ++i) byPath.emplace(entries_[i].path, i);
    std::vector<size_t> indexes;
    std::map<size_t, RemoteRoutine*> routineAt;
    std::map<size_t, RemoteCategory*> categoryAt;
    for (RemoteRoutine* routine : unreadRoutines) {
        const size_t index = byPath.at(routine->path);
        routineAt[index] = routine;
        indexes.push_back(index);
    }
    for (RemoteCategory* category : unreadCategories) {
        const size_t index = byPath.at(category->path);
        categoryAt[index] = category;
        indexes.push_back(index);
    }
    readFiles(indexes, [&](size_t index, std::string&& text) {
        const Parts parts = partsOf(entries_[index].path);
        if (const auto r = routineAt.find(index); r != routineAt.end()) {
            r->second->row = formats::readMarkdownRoutineFile(entries_[index].path, text, Value(parts.folder));
            r->second->row->language = LocalSide::languageOf(*r->second->row);
        } else {
            categoryAt.at(index)->row =
                formats::readMarkdownCategoryFile(entries_[index].path, text, Value(parts.folder));
        }
    });
}

}  // namespace vantry::sync
