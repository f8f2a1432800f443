/*
 * Decides, by comparing both sides with the last synchronisation, what the categories and routines
 * of a library and its repository should become. It plans the changes and does not write to the
 * library's database, though it does set ids, places and flags on the entries of LocalSide.
 * Categories are settled first, because a routine's place is made from its category's id; routines
 * follow; last, categories deleted on one side are dropped or brought back, depending on whether a
 * kept routine still needs them. The local side must have been read and attached with the same
 * state beforehand.
 */
#include "sync/Merge.h"

#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "library/AsciiCase.h"
#include "library/Utf8.h"
#include "sync/ContentHash.h"
#include "sync/LocalSide.h"
#include "sync/RemoteSide.h"
#include "sync/RemoteWrite.h"

namespace vantry::sync {

namespace {

// A name as the messages show it, in quotes.
std::string quoted(const Value& name) {
    if (name.isNull())
        return "(no name)";
    // Stored names may hold any bytes, so invalid UTF-8 is replaced and control characters, such
    // as line breaks, become spaces, which keeps a message on one line. Without the cast, bytes
    // from 0x80 up would be negative where char is signed, and would be blanked as well.
    std::string text = replaceInvalidUtf8(name.text());
    for (char& c : text) {
        if (static_cast<unsigned char>(c) < 0x20)
            c = ' ';
    }
    return "\"" + text + "\"";
}

// A category name as the program matches them: ASCII letters folded.
std::string matchKey(const Value& name) {
    // The leading digit keeps a category without a name apart from one whose name is empty:
    // "Dates" gives "1dates" and NULL gives "0".
    return (name.isNull() ? "0" : "1") + toLowerAscii(name.textOrEmpty());
}

// Holds the working state of one merge. The result points to entries of LocalSide and RemoteSide,
// so both must outlive it, and run() can be used once, as it moves the result out.
class Merger {
  public:
    Merger(const SyncState& state, LocalSide& local, RemoteSide& remote, const std::string& mark)
        : state_(state), local_(local), remote_(remote), mark_(mark) {
        // The state is keyed by counter, which means nothing in the repository, so its categories
        // are indexed by id here.
        for (const auto& [counter, item] : state.categories)
            syncedCategory_.emplace(item.id, &item);
        for (RemoteCategory& category : remote.categories)
            remoteCategory_.emplace(category.id, &category);
    }

    MergeResult run() {
        mergeCategories();
        mergeRoutines();
        keepUsedCategories();
        return std::move(result_);
    }

  private:
    // The merge compares hashes as far as it can and loads a row when its name or text is needed.
    // Once loaded, the row stays with the entry and is not loaded again.
    const formats::CategoryRow& rowOf(RemoteCategory& category) {
        if (!category.row)
            remote_.load({}, {&category});
        return *category.row;
    }
    const formats::RoutineRow& rowOf(RemoteRoutine& routine) {
        if (!routine.row)
            remote_.load({&routine}, {});
        return *routine.row;
    }
    // Queries the database on each call, since the list of routines holds hashes and no names. It
    // is called for messages alone.
    Value nameOf(const LocalRoutine& routine) const { return local_.row(routine.counter).name; }

    // Settles each category's fate in two passes, first over those here and then over what is left
    // in the repository. Those deleted on one side and unchanged on the other are set aside, as
    // routines may still hold them.
    void mergeCategories() {
        // A multimap, because several new categories may fold to the same name.
        std::multimap<std::string, RemoteCategory*> newThere;
        for (RemoteCategory& category : remote_.categories) {
            if (!syncedCategory_.count(category.id))
                newThere.emplace(matchKey(rowOf(category).name), &category);
        }
        for (LocalCategory& here : local_.categories) {
            if (!here.synced) {
                const auto match = newThere.find(matchKey(here.name));
                if (match != newThere.end()) {
                    // Made on both sides under one name: one category.
                    RemoteCategory* there = match->second;
                    // Taken out so that it pairs once: a second category here of the same name
                    // takes another match or stays new.
                    newThere.erase(match);
                    // Taking over the repository's id must come before mergeRoutines() builds
                    // places from ids. Routines new on both sides can then match by place too.
                    here.id = there->id;
                    used_.insert(there->id);
                    add(here.id, &here, there, rowOf(*there).name);
                } else {
                    add(here.id, &here, nullptr, here.name);
                }
                continue;
            }
            // Dereferenced without a test: attach() sets synced when it finds the counter in this
            // state.
            const SyncedItem& base = *state_.categories.find(here.counter);
            const bool changedHere = here.nameHash != base.hash;
            const auto found = remoteCategory_.find(here.id);
            if (found == remoteCategory_.end()) {
                if (changedHere) {
                    result_.notes.push_back("The category " + quoted(here.name) +
                                            " was deleted in the repository and renamed here: "
                                            "it is kept.");
                    add(here.id, &here, nullptr, here.name);
                } else {
                    // Unchanged here, so the deletion stands unless a kept routine is filed under
                    // it, which is not known until the routines are merged.
                    deletedThere_.push_back(&here);
                }
                continue;
            }
            RemoteCategory* there = found->second;
            used_.insert(there->id);
            const bool changedThere = there->nameHash != base.hash;
            Value name = here.name;
            // The repository's name wins where both changed. From a base A: A here and B there
            // gives B; B here and A there stays B; B here and C there gives C with a note; B on
            // both sides stays B without one.
            if (changedThere && (!changedHere || here.nameHash != there->nameHash)) {
                name = rowOf(*there).name;
                if (changedHere) {
                    result_.notes.push_back(
                        "A category was renamed " + quoted(here.name) + " here and " +
                        quoted(name) + " in the repository: it is named " + quoted(name) + ".");
                }
            }
            add(here.id, &here, there, name);
        }
        for (RemoteCategory& there : remote_.categories) {
            if (used_.count(there.id))
                continue;
            // What remains was not matched above: without an entry in the state it is new there,
            // and with one it was deleted here.
            const auto synced = syncedCategory_.find(there.id);
            if (synced == syncedCategory_.end()) {
                add(there.id, nullptr, &there, rowOf(there).name);
            } else if (there.nameHash != synced->second->hash) {
                result_.notes.push_back("The category " + quoted(rowOf(there).name) +
                                        " was deleted here and renamed in the repository: it is "
                                        "back.");
                add(there.id, nullptr, &there, rowOf(there).name);
            } else {
                deletedHere_.push_back(&there);
            }
        }
        // A category whose name no longer gives its folder moves to another: each of its
        // routines' files moves with it, whether or not it changed.
        for (const FinalCategory& category : result_.categories) {
            // Must follow both loops, which decide the final names, and come before
            // mergeRoutines(), which would otherwise leave unchanged routines of a moving category
            // out of the result.
            if (category.there && !nameGivenFor(category.there->folder, category.name, ""))
                moving_.insert(category.id);
        }
    }

    // Records the id along with the category, so that keepUsedCategories() can tell which places
    // still lead to a category. One of here and there may be null, for a category that exists on
    // one side.
    void add(const std::string& id, LocalCategory* here, RemoteCategory* there, Value name) {
        FinalCategory category;
        category.id = id;
        category.here = here;
        category.there = there;
        category.name = std::move(name);
        finalCategories_.insert(id);
        result_.categories.push_back(std::move(category));
    }

    std::string placeHere(const LocalRoutine& routine) {
        if (const LocalCategory* category = local_.categoryFor(routine.category))
            return category->place;
        // Text keys start with "=", so the key for NULL cannot equal any of them. The place is
        // made once for each text, and routines sharing a text without a category share the place.
        const std::string key =
            routine.category.isNull() ? std::string("\x01") : "=" + routine.category.text();
        auto [at, made] = orphanPlaces_.try_emplace(key);
        if (made)
            at->second = placeOrphan(routine.category);
        return at->second;
    }

    void mergeRoutines() {
        // Runs after mergeCategories(), which may have replaced ids. Categories set aside as
        // deleted get a place too, so that their routines still compare equal to the last
        // synchronisation.
        for (LocalCategory& category : local_.categories) category.place = placeIn(category.id);
        std::unordered_set<std::string> usedThere;
        // Routines synchronised before: each compared with the last synchronisation on both
        // sides, and left alone when neither changed it.
        for (LocalRoutine& here : local_.routines) {
            here.place = placeHere(here);
            if (!here.synced)
                continue;
            const SyncedItem& base = *state_.routines.find(here.counter);
            const bool textHere = here.textHash != base.hash;
            // From here to the end of the loop body this flag hides the method of the same name,
            // which is why the place is worked out above it.
            const bool placeHere = here.place != base.place;
            LocalCategory* category =
                isOrphanPlace(here.place) ? nullptr : local_.categoryFor(here.category);
            // A routine is skipped if its texts and place are as last time, its category's folder
            // stays, and the repository reports no change. It then appears nowhere in the result,
            // so holdsQuiet is what stops its category from being dropped as empty.
            if (!textHere && !placeHere && !(category && moving_.count(category->id)) &&
                !remote_.changed(here.id)) {
                if (category)
                    category->holdsQuiet = true;
                continue;
            }
            // Starts out with this library's texts and place; the steps below replace them where
            // the repository's win.
            FinalRoutine routine;
            routine.id = here.id;
            routine.here = &here;
            routine.textsHere = &here;
            routine.place = here.place;
            RemoteRoutine* there = remote_.routine(here.id, &base);
            if (!there) {
                // A change outweighs a deletion: the routine stays if its texts or its category
                // differ from the last synchronisation.
                if (textHere || placeHere) {
                    result_.notes.push_back("The routine " + quoted(nameOf(here)) +
                                            " was deleted in the repository and changed here: "
                                            "it is kept.");
                    keep(std::move(routine));
                } else {
                    result_.removeRoutinesHere.push_back(&here);
                }
                continue;
            }
            usedThere.insert(there->id);
            routine.there = there;
            const bool textThere = there->textHash != base.hash;
            const bool placeThere = there->place != base.place;
            std::optional<FinalRoutine> copy;
            // Both sides changed the texts, and differently. If they made the same change, the
            // hashes agree, neither branch applies, and the routine keeps this library's texts
            // without a copy.
            if (textHere && textThere && here.textHash != there->textHash) {
                const Value name = rowOf(*there).name;
                copy.emplace();
                // The copy needs an id of its own, as the original id stays with this library's
                // version. For a repository name "Trim" and a mark " (2)", it is called "Trim
                // (2)".
                copy->id = newId();
                copy->textsHere = nullptr;
                copy->textsThere = there;
                copy->copyName = Value(name.textOrEmpty() + mark_);
                result_.conflicts.push_back(
                    "The routine " + quoted(nameOf(here)) +
                    " was changed both here and in the repository: this library's version "
                    "keeps its name, and the repository's is beside it as " +
                    quoted(*copy->copyName) + ".");
            } else if (textThere && !textHere) {
                routine.textsHere = nullptr;
                routine.textsThere = there;
            }
            // The place is decided apart from the texts, and here the repository wins. From a base
            // P: Q here and P there gives Q; P here and R there gives R; Q here and R there gives
            // R with a note; Q on both sides needs nothing.
            if (placeThere && (!placeHere || here.place != there->place)) {
                routine.place = there->place;
                if (placeHere) {
                    result_.notes.push_back("The routine " + quoted(nameOf(here)) +
                                            " was moved to different categories here and in the "
                                            "repository: it is where the repository has it.");
                }
            }
            if (copy) {
                // Set this late because the place was not settled when the copy was made; the copy
                // goes where the original goes.
                copy->place = routine.place;
                keep(std::move(routine));
                keep(std::move(*copy));
            } else {
                keep(std::move(routine));
            }
        }

        // Routines deleted here: gone there too, unless changed there.
        std::unordered_map<std::string, const SyncedItem*> goneHere;
        for (long long counter : local_.goneRoutines) {
            const SyncedItem& base = *state_.routines.find(counter);
            // Kept for the changed ones as well: the loops below use it to tell a routine deleted
            // here from one that is new in the repository.
            goneHere.emplace(base.id, &base);
            if (remote_.changed(base.id))
                continue;  // read there: the loop below decides
            if (RemoteRoutine* there = remote_.routine(base.id, &base))
                result_.removeRoutinesThere.push_back(there);
        }

        // New here: one with the texts and category of one new there is that one (both sides
        // made it, or a synchronisation sent it and stopped before it was written here).
        std::multimap<std::string, RemoteRoutine*> newThere;
        for (RemoteRoutine& there : remote_.routines) {
            // An id from goneHere is not new, even if its texts equal those of a routine made
            // here, so it must not be paired with one.
            if (!usedThere.count(there.id) && !goneHere.count(there.id))
                newThere.emplace(there.textHash + there.place, &there);
        }
        for (LocalRoutine& here : local_.routines) {
            if (here.synced)
                continue;
            FinalRoutine routine;
            routine.here = &here;
            routine.textsHere = &here;
            routine.place = here.place;
            const auto match = newThere.find(here.textHash + here.place);
            if (match != newThere.end()) {
                here.id = match->second->id;
                routine.there = match->second;
                usedThere.insert(here.id);
                // Each routine of the repository pairs once. If two here have the same texts and
                // place and there is one such there, the first takes its id and the second is kept
                // as new.
                newThere.erase(match);
            }
            // Read after the match, which may have replaced the id.
            routine.id = here.id;
            keep(std::move(routine));
        }

        // What the repository has that this library has not: new there, or deleted here.
        for (RemoteRoutine& there : remote_.routines) {
            if (usedThere.count(there.id))
                continue;
            FinalRoutine routine;
            routine.id = there.id;
            routine.there = &there;
            routine.textsHere = nullptr;
            routine.textsThere = &there;
            routine.place = there.place;
            if (const auto gone = goneHere.find(there.id); gone != goneHere.end()) {
                const SyncedItem* base = gone->second;
                // Being reported as changed is not enough to bring a routine back: its texts or
                // its place must differ from the last synchronisation.
                if (there.textHash == base->hash && there.place == base->place) {
                    result_.removeRoutinesThere.push_back(&there);
                    continue;  // deleted here, unchanged there: deleted
                }
                result_.notes.push_back("The routine " + quoted(rowOf(there).name) +
                                        " was deleted here and changed in the repository: it is "
                                        "back.");
            }
            keep(std::move(routine));
        }
    }

    void keep(FinalRoutine routine) { result_.routines.push_back(std::move(routine)); }

    // Runs last because it needs the final places of the routines. Skipped routines count through
    // holdsQuiet, while those to be removed are not in result_.routines and so hold no category.
    void keepUsedCategories() {
        std::unordered_set<std::string> used;
        for (const LocalCategory& category : local_.categories) {
            if (category.holdsQuiet)
                used.insert(category.id);
        }
        for (const FinalRoutine& routine : result_.routines) {
            if (!isOrphanPlace(routine.place))
                used.insert(categoryOfPlace(routine.place));
        }
        for (LocalCategory* here : deletedThere_) {
            // With no kept routine in it, the category goes. Otherwise it is added again, and the
            // deletion on the other side is undone.
            if (!used.count(here->id)) {
                result_.removeHere.push_back(here);
                continue;
            }
            result_.notes.push_back("The category " + quoted(here->name) +
                                    " was deleted in the repository, but routines kept here are "
                                    "filed under it: it is kept.");
            add(here->id, here, nullptr, here->name);
        }
        for (RemoteCategory* there : deletedHere_) {
            if (!used.count(there->id)) {
                result_.removeThere.push_back(there);
                continue;
            }
            // The repository's row supplies the name, since this library no longer has the
            // category.
            const Value name = rowOf(*there).name;
            result_.notes.push_back("The category " + quoted(name) +
                                    " was deleted here, but routines kept from the repository "
                                    "are filed under it: it is back.");
            add(there->id, nullptr, there, name);
        }
        // A routine whose category is gone on both sides keeps its category text.
        for (FinalRoutine& routine : result_.routines) {
            // Tested after the two loops above, so that a place in a category they brought back
            // still counts as found.
            if (isOrphanPlace(routine.place) ||
                finalCategories_.count(categoryOfPlace(routine.place)))
                continue;
            // The category text comes from the side whose texts the routine takes, and the
            // repository's row is loaded for it if need be.
            routine.place = placeOrphan(routine.textsHere ? routine.textsHere->category
                                                          : rowOf(*routine.textsThere).category);
        }
    }

    const SyncState& state_;
    LocalSide& local_;
    RemoteSide& remote_;
    const std::string& mark_;
    std::map<std::string, const SyncedItem*> syncedCategory_;
    std::map<std::string, RemoteCategory*> remoteCategory_;
    std::set<std::string> used_;             // remote categories matched to a local one
    std::set<std::string> finalCategories_;  // ids of the categories kept
    std::set<std::string> moving_;           // categories whose folder changes
    std::unordered_map<std::string, std::string> orphanPlaces_;  // by category text
    // Categories deleted on one side and unchanged on the other wait in these two lists until the
    // routines are decided.
    std::vector<LocalCategory*> deletedThere_;
    std::vector<RemoteCategory*> deletedHere_;
    MergeResult result_;
};

}  // namespace

MergeResult merge(const SyncState& state, LocalSide& local, RemoteSide& remote,
                  const std::string& conflictMark) {
    // The mark is held by reference, which is enough because the Merger does not outlive this
    // call.
    return Merger(state, local, remote, conflictMark).run();
}

}  // namespace vantry::sync
