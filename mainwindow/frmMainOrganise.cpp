/*
 * Carries out the library's organising commands by passing them to state_, which holds the rules,
 * and then bringing the tree, the text panes and the menu into line with the result. Renaming,
 * deleting and the menu's move first ask state_ whether the command applies and what to ask the
 * user, then show a box, and only then change anything. A routine dropped on a category skips the
 * box and joins the menu's path in moveRoutineTo. The menu and the tree must exist before
 * buildOrganiseMenu runs, since it adds to the one and connects to the other.
 */
#include <QAction>
#include <QMenu>
#include <QTreeView>

#include "mainwindow/TextPane.h"
#include "mainwindow/TreeModel.h"
#include "mainwindow/TreeView.h"
#include "mainwindow/frmMain.h"
#include "platform/InputBox.h"
#include "platform/MsgBox.h"

// Organising the library from the tree: renaming and deleting categories, moving routines
// between them, and taking back the last delete.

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
    // The indexes become counters before the move starts, because a model index must not be relied
    // on once the model has changed.
    connect(tvwMain, &TreeView::routineDropped, this,
            [this](const QModelIndex& routine, const QModelIndex& category) {
                moveRoutineTo(model_->node(routine).counter, model_->node(category).counter);
            });
}

void frmMain::RenameCategory() {
    const State::Question question = state_->renameQuestion();
    if (!question.ask) {
        // With no question and no text either, the command ends silently.
        if (!question.message.text.empty())
            showMessage(question.message);
        return;
    }
    const QString current = QString::fromStdString(question.current);
    const QString answer = InputBox(QString::fromStdString(question.message.text),
                                    QString::fromStdString(question.message.title), current, this);
    // An emptied box ends the command too, so no category gets an empty name from here.
    if (answer.isEmpty())
        return;
    // A name left as it was shown keeps its stored bytes.
    const std::string name = answer == current ? question.current : answer.toUtf8().toStdString();
    // Taken before the rename, so that the category's row can be looked up afresh afterwards,
    // wherever the new name puts it.
    const vantry::NodeId category = state_->chosen();
    if (const auto failure = state_->renameCategory(name)) {
        showMessage(*failure);
        return;
    }
    tvwMain->scrollTo(model_->indexOf(category));
    showState();
}

void frmMain::DeleteCategory() {
    const State::Question question = state_->deleteCategoryQuestion();
    if (!question.ask) {
        if (!question.message.text.empty())
            showMessage(question.message);
        return;
    }
    if (askMessage(question.message) == vbNo)
        return;
    const State::Done done = state_->deleteCategory();
    if (done.failure) {
        showMessage(*done.failure);
        return;
    }
    // Panes 0 and 1 are the browsing views; the editors, 2 and 3, are not in use here.
    txtCodeWindow[0]->clearText();
    txtCodeWindow[1]->clearText();
    showState();
}

void frmMain::MoveRoutine() {
    const State::Targets targets = state_->moveTargets();
    if (targets.refused) {
        showMessage(*targets.refused);
        return;
    }
    if (!targets.ask)
        return;
    QStringList names;
    for (const std::string& name : targets.names) names << QString::fromStdString(name);
    const int chosen = InputList(QString::fromStdString(targets.prompt),
                                 QStringLiteral("Move routine"), names, 0, this);
    // The answer is a position in names, which runs parallel to categories: 2 picks categories[2].
    // A negative answer must be caught before the cast to size_t, which would turn -1 into a huge
    // index.
    if (chosen < 0 || chosen >= static_cast<int>(targets.categories.size()))
        return;
    moveRoutineTo(state_->chosen().counter, targets.categories[static_cast<size_t>(chosen)]);
}

void frmMain::moveRoutineTo(qint64 routine, qint64 category) {
    const State::Done done = state_->moveRoutine(routine, category);
    if (done.failure) {
        showMessage(*done.failure);
        return;
    }
    // Without choose, the selection is left to stand as it is.
    if (done.choose)
        chooseNode(done.select);
    showState();
}

// A failure does not return early here: showState runs either way, so the undo item reflects what
// state_ holds after the attempt.
void frmMain::UndoDelete() {
    const State::Done done = state_->undoDelete();
    if (done.failure)
        showMessage(*done.failure);
    else if (done.choose)
        chooseNode(done.select);
    showState();
}
