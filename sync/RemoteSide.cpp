/*
 * Turns one commit of the repository into categories and routines that can be compared with the
 * state, working from git objects alone. read chooses between a full listing (readAll) and the
 * differences since an earlier commit (readSince); both check names, keep unchanged items as the
 * state has them, and parse the rest through readFiles. Categories are gathered before routines,
 * because a routine's place depends on its folder's category. giveUniqueIds then settles shared
 * ids, and only after that is the id index built which changed and routine answer from. load later
 * fills in the rows that were skipped.
 */
#include "sync/RemoteSide.h"

#include <QString>
#include <algorithm>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include "formats/InputError.h"
#include "formats/MarkdownFormat.h"
#include "formats/Progress.h"
#include "formats/SafeNames.h"
#include "library/AsciiCase.h"
#include "sync/ContentHash.h"
#include "sync/LocalSide.h"
#include "sync/SyncError.h"

namespace vantry::sync {

namespace {

bool isHidden(std::string_view name) {
    return !name.empty() && name[0] == '.';
}

// A routine's file, as the import takes them: a name ending in ".md" that is not hidden.
bool isRoutineName(std::string_view name) {
    // The length test comes first so that the substr below cannot start before the name does. It
    // also drops a file called just ".md". The category file is excluded in any letter case, so it
    // is not parsed as a routine.
    return name.size() > 3 && !isHidden(name) &&
           equalsNoCase(name.substr(name.size() - 3), ".md") &&
           !equalsNoCase(name, formats::markdown::kCategoryFile);
}

// The reason is spliced in after the path and a comma and before a semicolon, so callers pass a
// phrase that reads on from there, without a full stop.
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

// Splits on the first two slashes only. "a.md" gives no folder and the name "a.md"; "x/a.md" gives
// folder "x" and name "a.md"; "x/y/a.md" gives folder "x", name "y" and deeper set, so the name is
// then a folder and not the file.
Parts partsOf(const std::string& path) {
    Parts parts;
    const size_t slash = path.find('/');
    if (slash == std::string::npos) {
        parts.name = path;
        return parts;
    }
    parts.folder = path.substr(0, slash);
    // For "x/y/a.md" slash is 1 and next is 3, so the name is the 3 - 1 - 1 = 1 character from
    // index 2, "y". With no second slash the rest of the path is the name.
    const size_t next = path.find('/', slash + 1);
    parts.name =
        path.substr(slash + 1, next == std::string::npos ? std::string::npos : next - slash - 1);
    parts.deeper = next != std::string::npos;
    return parts;
}

// What one top-level folder holds, as indexes into entries_. No category file means that the
// routines in it are placed as orphans.
struct Folder {
    std::optional<size_t> categoryFile;
    std::vector<size_t> routineFiles;
};

[[noreturn]] void notALibrary() {
    throw SyncError(SyncError::Kind::Foreign,
                    std::string("The repository is not a Vantry library: it has files, but no ") +
                        formats::markdown::kLibraryFile +
                        " at its top. Nothing was changed; give the address of a repository that "
                        "Vantry made, or of a new, empty one.");
}

// The key under which two names are one file where letter case is ignored; plain ASCII names
// (nearly all) fold without the full Unicode rules.
std::string foldedName(const std::string& name) {
    // The cast matters where char is signed: a byte from 0x80 up would be negative there, pass as
    // plain ASCII and miss the Unicode folding.
    if (std::all_of(name.begin(), name.end(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        return toLowerAscii(name);
    return formats::foldForFileSystem(name);
}

}  // namespace

// Applied to what a listing or a change brings in, before its path is used for anything else. It
// takes folders as well as files, because listFolders can return both.
void RemoteSide::check(const TreeEntry& entry) const {
    if (entry.mode == "120000")
        refuse(entry.path, "a symbolic link, which Vantry does not follow");
    // These are git's own modes: 040000 is a folder, 100644 a plain file and 100755 an executable
    // one. A submodule has the type "commit", so it fails the blob test below.
    const bool folder = entry.type == "tree" && entry.mode == "040000";
    if (!folder && (entry.type != "blob" || (entry.mode != "100644" && entry.mode != "100755")))
        refuse(entry.path, "which is not a plain file (a submodule or a link)");
    // Walks the path part by part, since one bad part anywhere is enough to refuse it. "x//a.md"
    // gives the parts "x", "" and "a.md" and stops at the empty one; a leading or trailing slash
    // also leaves an empty part.
    size_t at = 0;
    while (true) {
        const size_t end = entry.path.find('/', at);
        const std::string part =
            entry.path.substr(at, end == std::string::npos ? std::string::npos : end - at);
        // A backslash is a separator on Windows, so a part holding one could become two there.
        // ".git" is matched in any letter case because ".GIT" is the same folder on a system that
        // ignores case.
        if (part.empty() || part == "." || part == ".." || part.find('\\') != std::string::npos ||
            equalsNoCase(part, ".git") || part.size() > 255) {
            refuse(entry.path, "a name that could lead out of its folder on some system");
        }
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
}

void RemoteSide::checkCaseFolding(const std::vector<TreeEntry>& entries) const {
    // Names within one folder (the top, or a top-level folder) that are one file on Windows or
    // macOS: both would be written to one file there, and one routine lost.
    std::map<std::string, std::string> seen;  // folder and folded name -> the name first seen
    // The scope keeps folders apart: "a.md" in "x" and in "y" have the keys "x/a.md" and "y/a.md".
    // Meeting the same shown name again is harmless, as happens when a folder comes up more than
    // once; only a different spelling under one key is refused. The slash after a folder's shown
    // name makes a file "x" and a folder "X" differ too.
    const auto note = [&](const std::string& scope, const std::string& name,
                          const std::string& shown) {
        const auto [it, added] = seen.emplace(scope + '/' + foldedName(name), shown);
        if (!added && it->second != shown) {
            refuse(shown, "and also " + it->second +
                              ", two names that are one where letter case is ignored");
        }
    };
    std::string lastFolder, lastChild;
    for (const TreeEntry& entry : entries) {
        const Parts parts = partsOf(entry.path);
        const bool isFolder = entry.type == "tree";
        if (parts.folder.empty()) {
            note("", parts.name, parts.name + (isFolder ? "/" : ""));
            continue;
        }
        // Files of one folder normally follow each other in a listing, so the folder's own name is
        // folded and looked up once per run, not once per file. The last child belongs to the old
        // folder and has to be forgotten with it.
        if (parts.folder != lastFolder) {
            note("", parts.folder, parts.folder + "/");
            lastFolder = parts.folder;
            lastChild.clear();
        }
        if (parts.deeper && parts.name == lastChild)
            continue;
        // The scope is folded as well, though two spellings of one folder have already been
        // refused at the top by the time their contents could meet here.
        note(foldedName(parts.folder), parts.name,
             parts.folder + "/" + parts.name + (parts.deeper || isFolder ? "/" : ""));
        if (parts.deeper)
            lastChild = parts.name;
    }
}

// Every text read from the repository comes through here, so the size limits, the progress and the
// wording of parse errors are kept in one place. The pointers must stay valid until it returns, as
// the callbacks use them.
void RemoteSide::readFiles(const std::vector<const TreeEntry*>& files,
                           const std::function<void(size_t, std::string&&)>& give) {
    if (files.empty())
        return;
    std::vector<std::string> ids;
    ids.reserve(files.size());
    for (const TreeEntry* file : files) ids.push_back(file->id);
    formats::Progress progress("Reading the repository", files.size());
    // The ids are in the order of files, so the n that comes back with each text or refusal is
    // also the index into files, and callers can rely on it to know which entry they have been
    // given.
    git_.readBlobs(
        ids, limits_.maxFileBytes,
        [&](size_t n, std::string&& text) {
            // The total is a member and not a local, so it adds up over the library file, the
            // categories, the routines and what load reads later. It is tested before the text is
            // parsed.
            readBytes_ += text.size();
            if (readBytes_ > limits_.maxReadBytes) {
                refuse(files[n]->path, "beyond the " + std::to_string(limits_.maxReadBytes >> 30) +
                                           " GB that Vantry reads from a repository in all");
            }
            // Only the parse is wrapped: an InputError becomes a SyncError with its file, line and
            // column, while a SyncError from the total's check above passes through as it is.
            try {
                give(n, std::move(text));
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
            refuse(files[n]->path,
                   "a file of " + std::to_string(size >> 20) + " MB, larger than the " +
                       std::to_string(limits_.maxFileBytes >> 20) + " MB that Vantry reads");
        });
    progress.finish();
}

// The folder is handed to the parser along with the text. A file without an id gets a new one and
// is marked for rewriting, so that the id can be stored in the file; otherwise the next full read
// would make up another.
RemoteCategory RemoteSide::categoryFrom(const TreeEntry& file, std::string&& text) const {
    const Parts parts = partsOf(file.path);
    RemoteCategory category;
    category.row = formats::readMarkdownCategoryFile(file.path, text, Value(parts.folder));
    category.folder = parts.folder;
    category.path = file.path;
    category.blob = file.id;
    category.nameHash = nameHash(category.row->name);
    category.rewrite = !category.row->id;
    category.id = category.row->id ? *category.row->id : newId();
    return category;
}

// folderCategory must be complete before this is called: a folder missing from it makes the
// routine an orphan, placed by the category named in its own row and not by a category id.
RemoteRoutine RemoteSide::routineFrom(
    const TreeEntry& file, std::string&& text,
    const std::map<std::string, std::string>& folderCategory) const {
    const Parts parts = partsOf(file.path);
    RemoteRoutine routine;
    routine.row = formats::readMarkdownRoutineFile(file.path, text, Value(parts.folder));
    routine.row->language = LocalSide::languageOf(*routine.row);
    routine.path = file.path;
    routine.folder = parts.folder;
    routine.blob = file.id;
    routine.textHash = routineTextHash(*routine.row);
    const auto category = folderCategory.find(parts.folder);
    routine.place = category == folderCategory.end() ? placeOrphan(routine.row->category)
                                                     : placeIn(category->second);
    routine.rewrite = !routine.row->id;
    routine.id = routine.row->id ? *routine.row->id : newId();
    return routine;
}

// Only the two counters are kept from the library file. The single pointer is enough for
// readFiles, which calls back once with index 0.
void RemoteSide::readLibraryFile(const TreeEntry* library) {
    readFiles({library}, [&](size_t, std::string&& text) {
        formats::LibraryContent content;
        formats::readMarkdownLibraryFile(library->path, text, content);
        lastCategoryCounter = content.lastCategoryCounter;
        lastRoutineCounter = content.lastRoutineCounter;
    });
}

// Clears what an earlier read left, so the object can be used again. With no commit it returns at
// once, leaving empty_ true and no categories or routines.
void RemoteSide::read(const std::optional<std::string>& commit,
                      const std::optional<std::string>& since) {
    commit_ = commit;
    categories.clear();
    routines.clear();
    entries_.clear();
    categoryFolders_.clear();
    byId_.clear();
    made_.clear();
    gone_.clear();
    deletedPaths_.clear();
    addedPaths_.clear();
    empty_ = true;
    sinceLast_ = false;
    if (!commit)
        return;
    if (since)
        readSince(*commit, *since);
    else
        readAll(*commit);
    // This must come before the index below: it sorts the routines and may change their ids, and
    // either would leave byId_ with wrong entries.
    giveUniqueIds();
    for (const RemoteCategory& category : categories) categoryFolders_.insert(category.folder);
    // The pointers stay valid while routines are only appended, because a deque does not move its
    // elements when it grows at an end. Sorting it or erasing from it after this would break the
    // index.
    for (RemoteRoutine& routine : routines) byId_.emplace(routine.id, &routine);
}

// The whole listing is checked before any file is parsed, including hidden and deeper paths that
// are not used afterwards.
void RemoteSide::readAll(const std::string& commit) {
    entries_ = git_.listTree(commit);
    if (entries_.size() > limits_.maxFiles) {
        throw SyncError(SyncError::Kind::BadRepository,
                        "The repository holds " + std::to_string(entries_.size()) +
                            " files, more than the " + std::to_string(limits_.maxFiles) +
                            " that Vantry reads; nothing was changed.");
    }
    for (const TreeEntry& entry : entries_) check(entry);
    checkCaseFolding(entries_);
    empty_ = entries_.empty();
    if (empty_)
        return;

    std::vector<TreeEntry> top;
    std::map<std::string, Folder> folders;
    for (size_t i = 0; i < entries_.size(); ++i) {
        const Parts parts = partsOf(entries_[i].path);
        if (parts.folder.empty()) {
            top.push_back(entries_[i]);
            continue;
        }
        // Skipped here only as a source of routines; the entries stay in entries_, so names still
        // reports them as taken.
        if (isHidden(parts.folder) || parts.deeper)
            continue;
        Folder& folder = folders[parts.folder];
        // At most one file per folder can match, though letter case is ignored, because
        // checkCaseFolding has already refused two spellings of it.
        if (equalsNoCase(parts.name, formats::markdown::kCategoryFile))
            folder.categoryFile = i;
        else if (isRoutineName(parts.name))
            folder.routineFiles.push_back(i);
    }
    const auto library = std::find_if(top.begin(), top.end(), [](const TreeEntry& entry) {
        return entry.path == formats::markdown::kLibraryFile && entry.type == "blob";
    });
    if (library == top.end()) {
        // A repository a git host made with a README or a licence, and no routine in it, takes
        // the library beside what it holds; one with other Markdown in folders is not ours.
        if (std::all_of(folders.begin(), folders.end(),
                        [](const auto& f) { return f.second.routineFiles.empty(); })) {
            // entries_ is left filled although the repository counts as empty, so names can still
            // tell which names at the top are in use.
            empty_ = true;
            return;
        }
        notALibrary();
    }
    readLibraryFile(&*library);

    // Keyed by path, which is the folder for a category and the whole path for a routine. The
    // pointers lead into state_, which is not altered here.
    std::map<std::string, const SyncedItem*> syncedCategories, syncedRoutines;
    for (const auto& [counter, item] : state_.categories)
        syncedCategories.emplace(item.path, &item);
    for (const auto& [counter, item] : state_.routines) syncedRoutines.emplace(item.path, &item);

    // The category files that changed since the state was written.
    std::vector<const TreeEntry*> toRead;
    std::map<std::string, std::string> folderCategory;  // folder -> category id
    for (auto& [name, folder] : folders) {
        if (!folder.categoryFile)
            continue;
        const TreeEntry& entry = entries_[*folder.categoryFile];
        const auto synced = syncedCategories.find(name);
        // An equal blob id means equal content, so the id and hash in the state still hold and the
        // file need not be read. The category then has no row until load fetches it.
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
            toRead.push_back(&entry);
        }
    }
    readFiles(toRead, [&](size_t n, std::string&& text) {
        RemoteCategory category = categoryFrom(*toRead[n], std::move(text));
        folderCategory[category.folder] = category.id;
        categories.push_back(std::move(category));
    });

    // The routine files that changed, or whose folder's category did.
    toRead.clear();
    // An unchanged file is not enough to skip reading: its place must match too. If folder "x"
    // lost its category file, place is empty here, and a routine the state has under that category
    // is read again although its blob is the same.
    for (auto& [name, folder] : folders) {
        const auto category = folderCategory.find(name);
        const std::string place =
            category == folderCategory.end() ? std::string() : placeIn(category->second);
        for (size_t index : folder.routineFiles) {
            const TreeEntry& entry = entries_[index];
            const auto synced = syncedRoutines.find(entry.path);
            const bool samePlace = synced != syncedRoutines.end() &&
                                   (place.empty() ? isOrphanPlace(synced->second->place)
                                                  : synced->second->place == place);
            // Both the content and the place are as the state has them, so everything but the row
            // can be copied from there.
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
                toRead.push_back(&entry);
            }
        }
    }
    readFiles(toRead, [&](size_t n, std::string&& text) {
        routines.push_back(routineFrom(*toRead[n], std::move(text), folderCategory));
    });
}

void RemoteSide::readSince(const std::string& commit, const std::string& since) {
    sinceLast_ = true;
    empty_ = false;
    // The library file, named by the commit and its path: no listing is needed for it.
    const TreeEntry library{"100644", "blob", commit + ":" + formats::markdown::kLibraryFile,
                            formats::markdown::kLibraryFile};
    try {
        readLibraryFile(&library);
    } catch (const SyncError& error) {
        // Only a missing library file means that the branch is no longer a library. Other
        // failures, such as a file over the size limit, keep their own message.
        if (error.kind() != SyncError::Kind::Missing)
            throw;
        throw SyncError(
            SyncError::Kind::Foreign,
            std::string("The repository's branch no longer holds a Vantry library: its ") +
                formats::markdown::kLibraryFile +
                " is gone. Nothing was changed; put the library's files back in the "
                "repository, or synchronise with another repository.");
    }

    // The categories as the state has them, then what changed.
    for (const auto& [counter, item] : state_.categories) {
        // Made without a row, on the assumption that nothing changed. Those whose file did change
        // are taken out again in the loop over the changes.
        RemoteCategory category;
        category.id = item.id;
        category.folder = item.path;
        category.path = item.path + "/" + formats::markdown::kCategoryFile;
        category.blob = item.blob;
        category.nameHash = item.hash;
        categories.push_back(std::move(category));
    }
    const std::vector<GitRepository::Change> changes =
        since == commit ? std::vector<GitRepository::Change>() : git_.changes(since, commit);
    // New names at the top meet the names beside them there.
    if (std::any_of(changes.begin(), changes.end(),
                    [](const GitRepository::Change& c) { return c.status == 'A'; })) {
        const std::vector<TreeEntry> top = git_.listFolders(commit);
        for (const TreeEntry& entry : top) check(entry);
        checkCaseFolding(top);
    }
    // These point into changes and, further down, into listed. Neither vector may grow once
    // pointers into it have been taken.
    std::vector<const TreeEntry*> categoryFiles, routineFiles;
    std::set<std::string> reread;     // folders whose category changed: all their files
    std::set<std::string> addedInto;  // folders with new names, whose names are checked
    std::unordered_set<std::string>& deletedPaths = deletedPaths_;
    for (const GitRepository::Change& change : changes) {
        const TreeEntry& entry = change.entry;
        const Parts parts = partsOf(entry.path);
        // A deleted path is not in the commit any more, so a name that would be refused does not
        // block a synchronisation once it has been removed.
        if (change.status != 'D')
            check(entry);
        if (change.status == 'A' && !parts.folder.empty())
            addedInto.insert(parts.folder);
        if (change.status == 'A')
            addedPaths_.insert(entry.path);
        if (parts.folder.empty() || isHidden(parts.folder) || parts.deeper)
            continue;
        if (equalsNoCase(parts.name, formats::markdown::kCategoryFile)) {
            // The state's version goes whether the file was changed or deleted. A changed file is
            // read and added again below; a deleted one leaves the folder without a category.
            std::erase_if(categories,
                          [&](const RemoteCategory& c) { return c.folder == parts.folder; });
            reread.insert(parts.folder);
            if (change.status != 'D')
                categoryFiles.push_back(&entry);
        } else if (isRoutineName(parts.name)) {
            if (change.status == 'D')
                deletedPaths.insert(entry.path);
            else
                routineFiles.push_back(&entry);
        }
    }
    readFiles(categoryFiles, [&](size_t n, std::string&& text) {
        categories.push_back(categoryFrom(*categoryFiles[n], std::move(text)));
    });
    // Built only now, so that it holds the state's unchanged categories together with those just
    // read.
    std::map<std::string, std::string> folderCategory;
    for (const RemoteCategory& category : categories) folderCategory[category.folder] = category.id;

    // A folder whose category file came, went or changed has all its files read again: their
    // category may be another now.
    std::vector<TreeEntry> listed;
    const std::vector<std::string> folders(reread.begin(), reread.end());
    if (!folders.empty())
        listed = git_.listFolders(commit, folders);
    // A routine file may have changed itself and also sit in a folder that is read again. Without
    // this set it would be queued twice, and its id would then look like a duplicate.
    std::set<std::string> already;
    for (const TreeEntry* file : routineFiles) already.insert(file->path);
    for (const TreeEntry& entry : listed) {
        check(entry);
        const Parts parts = partsOf(entry.path);
        if (entry.type == "blob" && isRoutineName(parts.name) && !already.count(entry.path))
            routineFiles.push_back(&entry);
    }
    // New names meet the names beside them.
    if (!addedInto.empty()) {
        const std::vector<TreeEntry> beside =
            git_.listFolders(commit, std::vector<std::string>(addedInto.begin(), addedInto.end()));
        checkCaseFolding(beside);
    }
    readFiles(routineFiles, [&](size_t n, std::string&& text) {
        routines.push_back(routineFrom(*routineFiles[n], std::move(text), folderCategory));
    });

    // The routines whose files went, unless their file was read under another name.
    if (!deletedPaths.empty()) {
        // A file moved from "x/a.md" to "y/a.md" can show up as one path deleted and one added.
        // Its id is then among those read, so the routine counts as moved and not as gone.
        std::unordered_set<std::string> readIds;
        for (const RemoteRoutine& routine : routines) readIds.insert(routine.id);
        for (const auto& [counter, item] : state_.routines) {
            if (deletedPaths.count(item.path) && !readIds.count(item.id))
                gone_.insert(item.id);
        }
    }
}

void RemoteSide::giveUniqueIds() {
    // An id given to two files (a file copied by hand): a file as it was at the last
    // synchronisation keeps it, else the first by path, and the others get new ones.
    std::sort(categories.begin(), categories.end(),
              [](const RemoteCategory& a, const RemoteCategory& b) {
                  // false sorts before true, so items without a row, taken unchanged from the
                  // state, come first. If "x/a.md" was read and "y/a.md" was not, and both carry
                  // one id, "y/a.md" keeps it despite its later path.
                  return std::make_pair(a.row.has_value(), a.folder) <
                         std::make_pair(b.row.has_value(), b.folder);
              });
    std::sort(routines.begin(), routines.end(), [](const RemoteRoutine& a, const RemoteRoutine& b) {
        return std::make_pair(a.row.has_value(), a.path) <
               std::make_pair(b.row.has_value(), b.path);
    });
    std::unordered_set<std::string> ids;
    for (RemoteCategory& category : categories) {
        if (!ids.insert(category.id).second) {
            category.id = newId();
            category.rewrite = true;
        }
    }
    // Categories and routines are checked apart, so a category and a routine may share an id.
    ids.clear();
    for (RemoteRoutine& routine : routines) {
        if (!ids.insert(routine.id).second) {
            routine.id = newId();
            routine.rewrite = true;
        }
    }
    // After a full read every routine is in the list and the loop above has met all duplicates.
    // After a partial read the unchanged ones are missing from it, so they have to be looked up in
    // the state.
    if (!sinceLast_)
        return;
    // A new file that carries the id of a file still there unchanged (not read, not gone) is
    // a copy of it, made by hand: it gets an id of its own.
    std::unordered_map<std::string, RemoteRoutine*> added;
    for (RemoteRoutine& routine : routines) {
        // Routines that were just given a new id are left out, as they no longer share one. The id
        // must have come from the file itself.
        if (routine.row && routine.row->id && !routine.rewrite && addedPaths_.count(routine.path))
            added.emplace(routine.id, &routine);
    }
    if (added.empty())
        return;
    std::unordered_set<std::string> readPaths;
    for (const RemoteRoutine& routine : routines) readPaths.insert(routine.path);
    // Say the state has an id at "x/a.md" and a new "y/a.md" carries it. If "x/a.md" was neither
    // read nor deleted it is still there, and "y/a.md" gets a new id. If it was deleted, this is a
    // move and the id stays. If it was read, the loop over duplicates has dealt with it.
    for (const auto& [counter, item] : state_.routines) {
        const auto copy = added.find(item.id);
        if (copy == added.end() || item.path == copy->second->path || readPaths.count(item.path) ||
            deletedPaths_.count(item.path)) {
            continue;
        }
        copy->second->id = newId();
        copy->second->rewrite = true;
    }
}

bool RemoteSide::changed(const std::string& id) const {
    // After a full read nothing is known to be unchanged without a comparison, so the answer is
    // yes for any id, even one that is not there.
    return !sinceLast_ || byId_.count(id) || gone_.count(id);
}

// Looks among the routines read first, then falls back on the state. The fallback is allowed only
// after a partial read, where a routine neither read nor gone is known to be unchanged; after a
// full read, not found means not there.
RemoteRoutine* RemoteSide::routine(const std::string& id, const SyncedItem* synced) {
    if (const auto found = byId_.find(id); found != byId_.end())
        return found->second;
    if (!sinceLast_ || gone_.count(id) || !synced)
        return nullptr;
    // Asking twice for one id gives the same object, so what a caller sets on it is kept.
    // References into an unordered_map survive later insertions, so pointers handed out earlier
    // stay good.
    const auto made = made_.find(id);
    if (made != made_.end())
        return &made->second;
    RemoteRoutine routine;
    routine.id = id;
    routine.path = synced->path;
    routine.folder = partsOf(synced->path).folder;
    routine.blob = synced->blob;
    routine.textHash = synced->hash;
    routine.place = synced->place;
    return &made_.emplace(id, std::move(routine)).first->second;
}

std::map<std::string, std::vector<std::string>> RemoteSide::names(
    const std::set<std::string>& folders) {
    std::map<std::string, std::vector<std::string>> names;
    // Gives each folder asked for an entry, even one that the commit does not have, and add
    // ignores paths in other folders.
    for (const std::string& folder : folders) names[folder];
    const auto add = [&](const std::string& path) {
        const Parts parts = partsOf(path);
        const auto at = names.find(parts.folder);
        // A subfolder appears once per file under it: "x/y/1.md" and "x/y/2.md" both give "y" in
        // "x". Such paths are neighbours in the listing, so comparing with the last name is enough
        // to drop the repeats.
        if (at != names.end() && (at->second.empty() || at->second.back() != parts.name))
            at->second.push_back(parts.name);
    };
    if (!commit_)
        return names;
    if (!sinceLast_) {
        // Every file is listed: the top's names are the first part of each path.
        for (const TreeEntry& entry : entries_) {
            add(entry.path);
            const size_t slash = entry.path.find('/');
            if (slash != std::string::npos)
                add(entry.path.substr(0, slash));
        }
        return names;
    }
    // The top is asked for by a call without folders, so its empty name must not be in this list.
    std::vector<std::string> inside;
    for (const std::string& folder : folders) {
        if (!folder.empty())
            inside.push_back(folder);
    }
    if (folders.count(""))
        for (const TreeEntry& entry : git_.listFolders(*commit_)) add(entry.path);
    if (!inside.empty())
        for (const TreeEntry& entry : git_.listFolders(*commit_, inside)) add(entry.path);
    return names;
}

// Fills in only the row; id, hash, place and blob stay as they were taken from the state. The
// files are found by blob id, so the mode given here is just a filler for the entry.
void RemoteSide::load(const std::vector<RemoteRoutine*>& unreadRoutines,
                      const std::vector<RemoteCategory*>& unreadCategories) {
    std::vector<TreeEntry> files;
    for (RemoteRoutine* routine : unreadRoutines)
        files.push_back({"100644", "blob", routine->blob, routine->path});
    for (RemoteCategory* category : unreadCategories)
        files.push_back({"100644", "blob", category->blob, category->path});
    // Taken in a second pass, once files has its final size, since growing the vector would have
    // moved the entries.
    std::vector<const TreeEntry*> pointers;
    for (const TreeEntry& file : files) pointers.push_back(&file);
    readFiles(pointers, [&](size_t n, std::string&& text) {
        const Parts parts = partsOf(files[n].path);
        // Routines were queued first, so one index serves both lists. With 3 routines and 2
        // categories, n from 0 to 2 is a routine, and n = 4 is category 4 - 3 = 1.
        if (n < unreadRoutines.size()) {
            RemoteRoutine* routine = unreadRoutines[n];
            routine->row =
                formats::readMarkdownRoutineFile(files[n].path, text, Value(parts.folder));
            routine->row->language = LocalSide::languageOf(*routine->row);
        } else {
            unreadCategories[n - unreadRoutines.size()]->row =
                formats::readMarkdownCategoryFile(files[n].path, text, Value(parts.folder));
        }
    });
}

}  // namespace vantry::sync
