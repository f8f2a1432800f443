#include <QAction>
#include <QHash>
#include <QMenu>
#include <set>
#include <string_view>

#include "Database.h"
#include "Error.h"
#include "InputBox.h"
#include "MsgBox.h"
#include "Organise.h"
#include "TextPane.h"
#include "TreeView.h"
#include "frmMain.h"

// Organising the library from the tree: renaming and deleting categories, moving routines
// between them, taking back the last delete, and keeping nodes in name order.

using vantry::Error;

namespace {

std::string_view view(const QByteArray& bytes) {
    return std::string_view(bytes.constData(), static_cast<size_t>(bytes.size()));
}

std::string stdString(const QByteArray& bytes) {
    return std::string(view(bytes));
}

// The load's order: names with ASCII letters folded, then counters.
bool sortsBefore(const QByteArray& name, qint64 counter, const QByteArray& otherName,
                 qint64 otherCounter) {
    const int order = vantry::compareNoCase(view(name), view(otherName));
    return order != 0 ? order < 0 : counter < otherCounter;
}

qint64 counterOf(const QTreeWidgetItem* item) {
    return static_cast<const NodeItem*>(item)->counter();
}

}  // namespace

void frmMain::buildOrganiseMenu() {
    auto addItem = [this](const char* name, const char* caption, const QKeySequence& shortcut,
                          void (frmMain::*command)()) {
        QAction* action = mnuEdit->addAction(QString::fromLatin1(caption));
        action->setObjectName(QString::fromLatin1(name));
        action->setShortcut(shortcut);
        connect(action, &QAction::triggered, this, command);
        return action;
    };
    mnuEdit->addSeparator();
    // F2 and Delete act in the tree only (treeKeys), on a category node; the menu items show
    // them and bind them to the menu itself, as Edit and Delete selected routine do.
    mnuRenameCategory = addItem("mnuRenameCategory", "&Rename category", QKeySequence(Qt::Key_F2),
                                &frmMain::RenameCategory);
    mnuRenameCategory->setShortcutContext(Qt::WidgetShortcut);
    mnuDeleteCategory = addItem("mnuDeleteCategory", "Delete c&ategory",
                                QKeySequence(Qt::Key_Delete), &frmMain::DeleteCategory);
    mnuDeleteCategory->setShortcutContext(Qt::WidgetShortcut);
    mnuMoveRoutine = addItem("mnuMoveRoutine", "&Move routine to category...",
                             QKeySequence(Qt::CTRL | Qt::Key_M), &frmMain::MoveRoutine);
    mnuEdit->addSeparator();
    // Ctrl+Z acts while browsing only (the item is disabled otherwise), so the editors of new
    // and edit mode keep their own undo.
    mnuUndoDelete = addItem("mnuUndoDelete", "&Undo delete", QKeySequence(Qt::CTRL | Qt::Key_Z),
                            &frmMain::UndoDelete);
    connect(tvwMain, &TreeView::routineDropped, this, &frmMain::moveRoutineTo);
}

bool frmMain::libraryKeepsUndo() const {
    try {
        return dbLibrary && vantry::undoAvailable(dbLibrary->handle());
    } catch (const Error&) {
        return false;
    }
}

void frmMain::forgetUndo() {
    if (!dbLibrary || !undoAvailable_)
        return;
    try {
        vantry::forgetUndo(*dbLibrary);
    } catch (const Error&) {
        // A read-only or busy library keeps it; the next start offers it again.
    }
    undoAvailable_ = false;
}

void frmMain::placeRoutineNode(QTreeWidgetItem* category, QTreeWidgetItem* node) {
    // A node already in its place stays: taking it out and putting it back makes the tree lay
    // out its rows again, tens of milliseconds in a large library, at every save of an edit.
    if (node->parent() == category) {
        const int at = category->indexOfChild(node);
        const QByteArray name = node->text(0).toUtf8();
        const QTreeWidgetItem* before = at > 0 ? category->child(at - 1) : nullptr;
        const QTreeWidgetItem* after = category->child(at + 1);
        if ((!before || sortsBefore(before->text(0).toUtf8(), counterOf(before), name, counterOf(node))) &&
            (!after || sortsBefore(name, counterOf(node), after->text(0).toUtf8(), counterOf(after)))) {
            return;
        }
    }
    const bool wasCurrent = tvwMain->currentItem() == node;
    if (QTreeWidgetItem* parent = node->parent())
        parent->takeChild(parent->indexOfChild(node));
    const QByteArray name = node->text(0).toUtf8();
    const qint64 counter = counterOf(node);
    // The children are in name order already: the load, and every node placed here, keep it.
    int low = 0, high = category->childCount();
    while (low < high) {
        const int middle = (low + high) / 2;
        const QTreeWidgetItem* child = category->child(middle);
        if (sortsBefore(child->text(0).toUtf8(), counterOf(child), name, counter))
            low = middle + 1;
        else
            high = middle;
    }
    category->insertChild(low, node);
    if (wasCurrent)
        tvwMain->setCurrentItem(node);
}

void frmMain::placeCategoryNode(QTreeWidgetItem* node) {
    const bool wasCurrent = tvwMain->currentItem() == node;
    const bool expanded = node->isExpanded();
    tvwMain->takeTopLevelItem(tvwMain->indexOfTopLevelItem(node));
    const QByteArray name = categoryNames_.value(counterOf(node));
    // New categories come after the loaded ones, so the level is searched from the start for
    // the first node the name sorts before.
    int place = tvwMain->topLevelItemCount();
    for (int i = 0; i < tvwMain->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* other = tvwMain->topLevelItem(i);
        if (sortsBefore(name, counterOf(node), categoryNames_.value(counterOf(other)),
                        counterOf(other))) {
            place = i;
            break;
        }
    }
    tvwMain->insertTopLevelItem(place, node);
    node->setExpanded(expanded);
    if (wasCurrent)
        tvwMain->setCurrentItem(node);
}

QTreeWidgetItem* frmMain::categoryNodeFor(const QByteArray& name,
                                          const QTreeWidgetItem* except) const {
    // The routines filed under a name shared by categories are shown under the first of them,
    // as the load shows them.
    for (int i = 0; i < tvwMain->topLevelItemCount(); ++i) {
        QTreeWidgetItem* node = tvwMain->topLevelItem(i);
        if (node != except &&
            vantry::compareNoCase(view(categoryNames_.value(counterOf(node))), view(name)) == 0)
            return node;
    }
    return nullptr;
}

void frmMain::attachFiledRoutines(QTreeWidgetItem* category) {
    if (categoryNodeFor(categoryNames_.value(counterOf(category))) != category)
        return;
    for (const vantry::FiledRoutine& routine : vantry::routinesFiledUnder(
             dbLibrary->handle(), stdString(categoryNames_.value(counterOf(category))))) {
        if (routineNodes_.contains(routine.counter))
            continue;
        auto* node = new NodeItem(NodeItem::Routine, routine.counter,
                                  QString::fromStdString(routine.name.value_or(std::string())));
        addIndexed(node);
        placeRoutineNode(category, node);
    }
}

void frmMain::chooseNode(QTreeWidgetItem* node) {
    // As a click on the node chooses it: NodeClick, then the display of the button's release.
    if (QTreeWidgetItem* parent = node->parent())
        parent->setExpanded(true);
    tvwMain->setCurrentItem(node);
    tvwMain->scrollToItem(node);
    nodeClick(node);
    ShowSelectedRoutine();
}

QTreeWidgetItem* frmMain::chosenCategory(const char* verb) {
    QTreeWidgetItem* node = nodeByKey(nodCurrent);
    if (node && nodCurrent.startsWith(QLatin1String("Category")))
        return node;
    const QString what = QString::fromLatin1(verb);
    MsgBox(QStringLiteral("Please select a category to ") + what + QLatin1Char('.'), 48,
           QStringLiteral("Nothing to ") + what, this);
    return nullptr;
}

void frmMain::RenameCategory() {
    if (!blnViewMode)
        return;
    QTreeWidgetItem* node = chosenCategory("rename");
    if (!node)
        return;
    const QString title = QStringLiteral("Rename category");
    const QString answer =
        InputBox(QStringLiteral("Enter the new name of the category"), title, node->text(0), this);
    if (answer.isEmpty())
        return;
    const qint64 counter = counterOf(node);
    const QByteArray oldName = categoryNames_.value(counter);
    // A name left as it was shown keeps its stored bytes.
    const QByteArray newName = answer == QString::fromUtf8(oldName) ? oldName : answer.toUtf8();
    if (newName == oldName)
        return;
    bool shared = false;
    try {
        if (vantry::categoryNameTaken(dbLibrary->handle(), stdString(newName), counter)) {
            MsgBox(QStringLiteral("There is already a category named ") + answer +
                       QStringLiteral(".\r\nPlease enter another name."),
                   48, title, this);
            return;
        }
        shared = vantry::categoryNameTaken(dbLibrary->handle(), stdString(oldName), counter);
        vantry::renameCategory(*dbLibrary, counter, stdString(newName));
    } catch (const Error& error) {
        showDatabaseError(QStringLiteral("Unable to rename category."), error);
        return;
    }
    categoryNames_.insert(counter, newName);
    node->setText(0, QString::fromUtf8(newName));
    // Routines of a name another category shares stay with it, in the library and in the tree.
    if (shared) {
        if (QTreeWidgetItem* other = categoryNodeFor(oldName, node)) {
            while (node->childCount() > 0) placeRoutineNode(other, node->child(0));
        }
    }
    placeCategoryNode(node);
    tvwMain->scrollToItem(node);
    try {
        // Routines already filed under the new name (shown nowhere before) now belong here.
        attachFiledRoutines(node);
    } catch (const Error&) {
        // They show at the next load.
    }
    updateMenus();
}

void frmMain::DeleteCategory() {
    if (!blnViewMode)
        return;
    QTreeWidgetItem* node = chosenCategory("delete");
    if (!node)
        return;
    const qint64 counter = counterOf(node);
    std::vector<long long> routines;
    try {
        routines = vantry::routinesOfCategory(dbLibrary->handle(), counter);
    } catch (const Error& error) {
        showDatabaseError(QStringLiteral("Unable to delete category."), error);
        return;
    }
    QString question = QStringLiteral("Do you really want to delete the ") + node->text(0) +
                       QStringLiteral(" category");
    if (routines.size() == 1)
        question += QStringLiteral(" and the routine filed under it");
    else if (routines.size() > 1)
        question += QStringLiteral(" and the %1 routines filed under it").arg(routines.size());
    if (MsgBox(question + QLatin1Char('?'), 292, QStringLiteral("Confirm delete"), this) == vbNo)
        return;
    try {
        vantry::deleteCategory(*dbLibrary, counter);
    } catch (const Error& error) {
        showDatabaseError(QStringLiteral("Unable to delete category."), error);
        return;
    }
    undoAvailable_ = true;
    const QByteArray name = categoryNames_.value(counter);
    const QList<QTreeWidgetItem*> children = node->takeChildren();
    removeIndexed(node);
    delete node;
    // The routines that stayed (their name is another category's too) go under that category.
    QTreeWidgetItem* other = categoryNodeFor(name);
    const std::set<long long> deleted(routines.begin(), routines.end());
    for (QTreeWidgetItem* child : children) {
        if (other && !deleted.count(counterOf(child))) {
            placeRoutineNode(other, child);
        } else {
            removeIndexed(child);
            delete child;
        }
    }
    txtCodeWindow[0]->clearText();
    txtCodeWindow[1]->clearText();
    updateMenus();
}

void frmMain::MoveRoutine() {
    if (!blnViewMode)
        return;
    QTreeWidgetItem* node = nodeByKey(nodCurrent);
    if (!node || !nodCurrent.startsWith(QLatin1String("Routine")) || !node->parent()) {
        MsgBox(QStringLiteral("Please select a routine to move."), 48,
               QStringLiteral("Nothing to move"), this);
        return;
    }
    QStringList names;
    QList<QTreeWidgetItem*> targets;
    for (int i = 0; i < tvwMain->topLevelItemCount(); ++i) {
        QTreeWidgetItem* category = tvwMain->topLevelItem(i);
        if (category == node->parent())
            continue;
        names << category->text(0);
        targets << category;
    }
    const QString title = QStringLiteral("Move routine");
    if (targets.isEmpty()) {
        MsgBox(QStringLiteral("There is no other category to move the routine to."), 48, title,
               this);
        return;
    }
    const int chosen = InputList(
        QStringLiteral("Move the ") + node->text(0) + QStringLiteral(" routine to the category:"),
        title, names, 0, this);
    if (chosen < 0 || chosen >= targets.size())
        return;
    moveRoutineTo(node, targets.at(chosen));
}

void frmMain::moveRoutineTo(QTreeWidgetItem* routine, QTreeWidgetItem* category) {
    if (!blnViewMode || !routine || !category || routine->parent() == category)
        return;
    try {
        vantry::moveRoutine(*dbLibrary, counterOf(routine), counterOf(category));
    } catch (const Error& error) {
        showDatabaseError(QStringLiteral("Unable to move routine."), error);
        return;
    }
    // Filed under the category's name, the routine shows under the first category of that name.
    QTreeWidgetItem* home = categoryNodeFor(categoryNames_.value(counterOf(category)));
    placeRoutineNode(home ? home : category, routine);
    chooseNode(routine);
}

void frmMain::UndoDelete() {
    if (!blnViewMode)
        return;
    const QString nothing = QStringLiteral("There is no delete to undo.");
    const QString nothingTitle = QStringLiteral("Nothing to undo");
    if (!undoAvailable_) {
        MsgBox(nothing, 48, nothingTitle, this);
        return;
    }
    vantry::Restored restored;
    try {
        restored = vantry::undoDelete(*dbLibrary);
    } catch (const Error& error) {
        if (error.number() == Error::NoCurrentRecord) {
            undoAvailable_ = false;
            updateMenus();
            MsgBox(nothing, 48, nothingTitle, this);
        } else {
            showDatabaseError(QStringLiteral("Unable to undo the delete."), error);
        }
        return;
    }
    undoAvailable_ = false;
    QTreeWidgetItem* chosen = nullptr;
    if (restored.category) {
        const QByteArray name =
            QByteArray::fromStdString(restored.categoryName.value_or(std::string()));
        auto* node = new NodeItem(NodeItem::Category, *restored.category, QString::fromUtf8(name));
        categoryNames_.insert(*restored.category, name);
        tvwMain->addTopLevelItem(node);
        addIndexed(node);
        placeCategoryNode(node);
        chosen = node;
    }
    QHash<QByteArray, QTreeWidgetItem*> homes;
    for (const vantry::FiledRoutine& routine : restored.routines) {
        if (!routine.category || routineNodes_.contains(routine.counter))
            continue;
        // A deleted category's routines share one name: its node is looked up once.
        const QByteArray filed = QByteArray::fromStdString(*routine.category);
        if (!homes.contains(filed))
            homes.insert(filed, categoryNodeFor(filed));
        QTreeWidgetItem* home = homes.value(filed);
        if (!home)
            continue;  // filed under a name no category has: shown nowhere, as at the load
        auto* node = new NodeItem(NodeItem::Routine, routine.counter,
                                  QString::fromStdString(routine.name.value_or(std::string())));
        addIndexed(node);
        placeRoutineNode(home, node);
        if (!chosen)
            chosen = node;
    }
    if (chosen)
        chooseNode(chosen);
    updateMenus();
}
