/*
 * Question methods only read, returning what to ask or why not; the matching actions check their
 * conditions again before they write. An action sends its change through write() and alters tree_
 * only once that has returned without an Error, so a failed write leaves the tree as it was. Both
 * deletes pass undoOwner_'s id and then set undo_, and undoDelete uses the same id to take the
 * rows back. The Done an action returns carries a failure or the node to select next.
 */
#include "library/Database.h"
#include "library/Error.h"
#include "library/LibraryWrite.h"
#include "library/Organise.h"
#include "mainwindow/state/MainWindowState.h"

// The commands that change the tree's shape: deleting a routine, renaming and deleting
// categories, moving routines between them, taking back the last delete, and bringing a found
// routine into the tree.

namespace vantry {

namespace {

// Keeps absent text apart from empty text: nullopt gives a default Value, "" a Value made from the
// empty string.
Value valueOf(const std::optional<std::string>& text) {
    return text ? Value(*text) : Value();
}

// The chosen category, or the message "Please select a category to <verb>.".
MainWindowState::Question noCategory(const std::string& verb) {
    return {false,
            {"Please select a category to " + verb + ".", vbExclamation, "Nothing to " + verb},
            {}};
}

}  // namespace

MainWindowState::Question MainWindowState::deleteRoutineQuestion() const {
    const NodeId node = chosen();
    if (!node.isRoutine())
        return {
            false, {"Please select a routine to delete.", vbExclamation, "Nothing to delete"}, {}};
    // tree_.routine is dereferenced without a check because chosen() gives no node once the
    // routine has left the tree. The second button, No, is the default, so a stray Enter deletes
    // nothing.
    return {true,
            {"Do you really want to delete the " + tree_.routine(node.counter)->name.textOrEmpty() +
                 " routine?",
             vbYesNo + vbQuestion + vbDefaultButton2, "Confirm delete"},
            {}};
}

MainWindowState::Done MainWindowState::deleteRoutine() {
    Done done;
    const NodeId node = chosen();
    try {
        // Thrown inside the try so that a missing choice and a failed write end in the same
        // message, with undo_ and the tree untouched.
        if (!node.isRoutine())
            throw Error(Error::InvalidArgument, "No routine is chosen.");
        // One transaction: the row goes, the search index loses it, and it is kept for undo.
        // A row another program removed meanwhile makes it fail, and the tree stays as it is.
        write([&] { vantry::deleteRoutine(*db_, node.counter, undoOwner_.id()); });
    } catch (const Error&) {
        done.failure =
            Message{"Please select a routine to delete.", vbExclamation, "Nothing to delete"};
        return done;
    }
    undo_ = true;
    // The parent has to be read before removeRoutine, while the routine still has its place in the
    // tree.
    done.select = tree_.parentNode(node);
    tree_.removeRoutine(node.counter);
    return done;
}

MainWindowState::Question MainWindowState::renameQuestion() const {
    if (!browsing())
        return {};
    const NodeId node = chosen();
    if (!node.isCategory())
        return noCategory("rename");
    return {true,
            {"Enter the new name of the category", 0, "Rename category"},
            tree_.category(node.counter)->name.textOrEmpty()};
}

std::optional<Message> MainWindowState::renameCategory(const std::string& name) {
    const NodeId node = chosen();
    if (!browsing() || !node.isCategory() || name.empty())
        return std::nullopt;
    const Value oldName = tree_.category(node.counter)->name;
    // An unchanged name ends here, before the check for duplicates and without a write.
    if (name == oldName.textOrEmpty())
        return std::nullopt;
    try {
        if (categoryNameTaken(db_->handle(), name, node.counter)) {
            return Message{
                "There is already a category named " + name + ".\r\nPlease enter another name.",
                vbExclamation, "Rename category"};
        }
        write([&] { vantry::renameCategory(*db_, node.counter, name); });
    } catch (const Error& error) {
        return databaseError("Unable to rename category.", error);
    }
    // The new name is already in the library by now, so an error while the tree catches up is not
    // reported as a failed rename.
    try {
        tree_.renameCategory(node.counter, Value(name));
    } catch (const Error&) {
        // The routines filed under the new name could not be read: they show at the next start.
    }
    return std::nullopt;
}

MainWindowState::Question MainWindowState::deleteCategoryQuestion() const {
    if (!browsing())
        return {};
    const NodeId node = chosen();
    if (!node.isCategory())
        return noCategory("delete");
    // Counted in the library, not in the tree, whose categories are read bit by bit and may not
    // hold all their routines yet.
    size_t routines = 0;
    try {
        routines = routinesOfCategory(db_->handle(), node.counter).size();
    } catch (const Error& error) {
        return {false, databaseError("Unable to delete category.", error), {}};
    }
    std::string question = "Do you really want to delete the " +
                           tree_.category(node.counter)->name.textOrEmpty() + " category";
    // With 0 routines the question names the category alone; 1 adds "and the routine filed under
    // it", 3 adds "and the 3 routines filed under it".
    if (routines == 1)
        question += " and the routine filed under it";
    else if (routines > 1)
        question += " and the " + std::to_string(routines) + " routines filed under it";
    return {true, {question + "?", vbYesNo + vbQuestion + vbDefaultButton2, "Confirm delete"}, {}};
}

MainWindowState::Done MainWindowState::deleteCategory() {
    Done done;
    const NodeId node = chosen();
    if (!browsing() || !node.isCategory())
        return done;
    try {
        write([&] { vantry::deleteCategory(*db_, node.counter, undoOwner_.id()); });
    } catch (const Error& error) {
        done.failure = databaseError("Unable to delete category.", error);
        return done;
    }
    undo_ = true;
    // The routines that stayed (their name is another category's too) go under that category.
    tree_.removeCategory(node.counter);
    return done;
}

MainWindowState::Targets MainWindowState::moveTargets() const {
    Targets targets;
    if (!browsing())
        return targets;
    const NodeId node = chosen();
    const NodeId parent = tree_.parentNode(node);
    if (!node.isRoutine() || parent.isNone()) {
        targets.refused =
            Message{"Please select a routine to move.", vbExclamation, "Nothing to move"};
        return targets;
    }
    // names and categories grow together, so the index picked in one is the index in the other.
    // The present category is left out by counter, so another one with the same name is still
    // offered.
    for (size_t row = 0; row < tree_.categoryCount(); ++row) {
        const LibraryTree::Category& category = tree_.categoryAt(row);
        if (category.counter == parent.counter)
            continue;
        targets.names.push_back(category.name.textOrEmpty());
        targets.categories.push_back(category.counter);
    }
    if (targets.categories.empty()) {
        targets.refused = Message{"There is no other category to move the routine to.",
                                  vbExclamation, "Move routine"};
        return targets;
    }
    targets.ask = true;
    targets.prompt =
        "Move the " + tree_.routine(node.counter)->name.textOrEmpty() + " routine to the category:";
    return targets;
}

MainWindowState::Done MainWindowState::moveRoutine(long long routine, long long category) {
    Done done;
    LibraryTree::Category* from = tree_.parentOf(routine);
    const LibraryTree::Category* to = tree_.category(category);
    // Dropping a routine on the category it is shown under gives from == to and, like an unknown
    // routine or category, returns an empty Done: no write and no message.
    if (!browsing() || !from || !to || from == to)
        return done;
    const Value name = tree_.routine(routine)->name;
    try {
        write([&] { vantry::moveRoutine(*db_, routine, category); });
    } catch (const Error& error) {
        done.failure = databaseError("Unable to move routine.", error);
        return done;
    }
    // Filed under the category's name, the routine shows under the first category of that
    // name, and is chosen there as a click would choose it.
    const Value filed = to->name;
    tree_.updateRoutine(routine, filed, name);
    // homeOf may give another category than the one asked for when two share the name. If reading
    // it fails, the move still stands and done.select stays none.
    if (LibraryTree::Category* home = tree_.homeOf(filed)) {
        try {
            tree_.fetchUntil(*home, routine);
        } catch (const Error&) {
            // It shows when its category is read further.
        }
    }
    if (tree_.contains(NodeId::routine(routine))) {
        done.select = NodeId::routine(routine);
        done.choose = true;
    }
    return done;
}

MainWindowState::Done MainWindowState::undoDelete() {
    Done done;
    if (!browsing())
        return done;
    const Message nothing{"There is no delete to undo.", vbExclamation, "Nothing to undo"};
    if (!undo_) {
        done.failure = nothing;
        return done;
    }
    Restored restored;
    try {
        // restored is filled through the reference capture and read right after, so write must
        // have finished the lambda when it returns.
        write([&] { restored = vantry::undoDelete(*db_, undoOwner_.id()); });
    } catch (const Error& error) {
        // NoCurrentRecord means the library keeps nothing to take back, so undo_ is cleared. Other
        // errors, such as a busy library, leave it set and the command can be tried again.
        if (error.number() == Error::NoCurrentRecord) {
            undo_ = false;
            done.failure = nothing;
        } else {
            done.failure = databaseError("Unable to undo the delete.", error);
        }
        return done;
    }
    undo_ = false;
    // The category returns to the tree before its routines, which are placed by category name.
    // Selecting it here also stops the loop below from fetching: a category restored with 3
    // routines is itself selected, and none of the 3 is looked for.
    if (restored.category) {
        tree_.restoreCategory(*restored.category, valueOf(restored.categoryName));
        done.select = NodeId::category(*restored.category);
    }
    for (const FiledRoutine& routine : restored.routines) {
        if (!routine.category)
            continue;
        const Value filed(*routine.category);
        tree_.placeRoutine(routine.counter, filed, valueOf(routine.name));
        // A lone routine brought back is chosen, read into its category if need be.
        if (done.select.isNone()) {
            // Without a restored category, the first routine that can be brought into the tree is
            // selected; one that cannot be read leaves the choice to the next.
            if (LibraryTree::Category* home = tree_.homeOf(filed)) {
                try {
                    tree_.fetchUntil(*home, routine.counter);
                } catch (const Error&) {
                }
                if (tree_.contains(NodeId::routine(routine.counter)))
                    done.select = NodeId::routine(routine.counter);
            }
        }
    }
    done.choose = !done.select.isNone();
    return done;
}

// A routine already in the tree needs no query. Otherwise its stored category name leads to the
// category showing it, which is read on until the routine turns up. A missing row, a name without
// a category and a read error all give no node.
NodeId MainWindowState::reveal(long long routine) {
    const NodeId node = NodeId::routine(routine);
    if (tree_.contains(node))
        return node;
    try {
        const std::optional<RoutineFields> row = readRoutine(db_->handle(), routine);
        LibraryTree::Category* home = row ? tree_.homeOf(row->category) : nullptr;
        if (home && tree_.fetchUntil(*home, routine))
            return node;
    } catch (const Error&) {
    }
    return {};
}

}  // namespace vantry
