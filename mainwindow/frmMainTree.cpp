#include <QAction>
#include <QShortcut>
#include <QTabBar>
#include <algorithm>
#include <new>
#include <span>

#include "library/Languages.h"
#include "mainwindow/TextPane.h"
#include "mainwindow/TreeModel.h"
#include "mainwindow/TreeView.h"
#include "mainwindow/frmMain.h"
#include "platform/MemoryRoom.h"
#include "platform/MsgBox.h"

// The tree's side of the window: NodeClick, the display of the selected routine, the command
// keys of the tree, and choosing a node as a click would.

using vantry::NodeId;

namespace {

QByteArray bytesOf(const std::string& text) {
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

void frmMain::nodeClick(const QModelIndex& node) {
    state_->nodeClick(model_->node(node));
    showState();
}

std::span<const frmMain::TreeKey> frmMain::treeKeys() {
    static const TreeKey keys[] = {
        {Qt::Key_F2, NodeId::Kind::Routine, &frmMain::mnuEditRoutine},
        {Qt::Key_Delete, NodeId::Kind::Routine, &frmMain::mnuDeleteRoutine},
        {Qt::Key_F2, NodeId::Kind::Category, &frmMain::mnuRenameCategory},
        {Qt::Key_Delete, NodeId::Kind::Category, &frmMain::mnuDeleteCategory},
    };
    return keys;
}

void frmMain::installTreeKeys() {
    // Shortcuts of the tree alone, so a text box keeps F2 and Delete, and the press never
    // reaches the tree's KeyDown (which would blank the panes before the command runs).
    QList<Qt::Key> installed;
    for (const TreeKey& entry : treeKeys()) {
        if (installed.contains(entry.key))
            continue;
        installed.append(entry.key);
        auto* shortcut = new QShortcut(QKeySequence(entry.key), tvwMain);
        shortcut->setContext(Qt::WidgetShortcut);
        const Qt::Key key = entry.key;
        connect(shortcut, &QShortcut::activated, this, [this, key] { treeKeyPressed(key); });
    }
}

void frmMain::treeKeyPressed(Qt::Key key) {
    // The key acts on the node the user sees selected, and only when it is the chosen node:
    // after Stop or a delete the program selects the category while the routine is still the
    // chosen one, and a menu command would act on that routine.
    const NodeId node = model_->node(tvwMain->currentIndex());
    if (node.isNone() || node != state_->chosen())
        return;
    for (const TreeKey& entry : treeKeys()) {
        if (entry.key != key || entry.kind != node.kind)
            continue;
        QAction* command = this->*entry.command;
        if (command->isEnabled())
            command->trigger();
        return;
    }
}

namespace {

// What showing a text costs in memory, per byte of it, and what editing it costs (its view and
// its editor): the row read, the copies a pane makes while putting it in (UTF-16, the pieces of
// a long line), its document and layout. vantry-bench measures it ("memory, showing").
constexpr uint64_t kShowBytesPerByte = 10;
constexpr uint64_t kEditBytesPerByte = 20;

}  // namespace

bool frmMain::roomFor(const QString& name, uint64_t bytes, bool editing) {
    const std::optional<uint64_t> room = memoryRoom();
    if (!room || bytes * (editing ? kEditBytesPerByte : kShowBytesPerByte) <= *room)
        return true;
    sayTooLarge(name, bytes, editing);
    return false;
}

void frmMain::sayTooLarge(const QString& name, uint64_t bytes, bool editing) {
    // The size when it is known (a message after memory ran out on the way has none).
    const QString size = bytes == 0 ? QString()
                                    : QStringLiteral(" (") +
                                          QString::number(std::max<uint64_t>(1, bytes >> 20)) +
                                          QStringLiteral(" MB)");
    MsgBox(
        QStringLiteral("The routine ") + name + size + QStringLiteral(" is too large to ") +
            (editing ? QStringLiteral("edit") : QStringLiteral("show")) +
            QStringLiteral(
                " with the memory Vantry can use now.\r\n\r\nNothing in the library was changed. Close "
                "other programs and try again, or read the routine with vantry-library show."),
        vbExclamation, QStringLiteral("Routine too large"), this);
}

void frmMain::ShowSelectedRoutine() {
    const QModelIndex current = tvwMain->currentIndex();
    if (!current.isValid())
        return;
    try {
        showRoutineAt(current);
    } catch (const std::bad_alloc&) {
        // Run out of memory on the way after all: the panes let go of what they took.
        txtCodeWindow[0]->clearText();
        txtCodeWindow[1]->clearText();
        sayTooLarge(current.data().toString(), 0, false);
    }
    showState();
}

void frmMain::showRoutineAt(const QModelIndex& current) {
    const auto shown = state_->showSelected(model_->node(current));
    if (shown && !roomFor(current.data().toString(),
                          shown->description.size() + shown->snippet.size(), false)) {
        showRoutineLanguage({});
        txtCodeWindow[0]->clearText();
        txtCodeWindow[1]->clearText();
        return;
    }
    if (shown) {
        // The language first, so that the code is coloured once, as that language.
        txtCodeWindow[1]->setLanguage(QString::fromStdString(shown->language));
        // The code tab names the language: "VB source code" for Visual Basic, as always.
        const QString what = shown->language == vantry::kVisualBasic
                                 ? QStringLiteral("VB")
                                 : QString::fromStdString(vantry::languageName(shown->language));
        tabCode->setTabToolTip(1, what + QStringLiteral(" source code"));
        txtCodeWindow[1]->setAccessibleDescription(what + QStringLiteral(" source code"));
        showRoutineLanguage(shown->language);
        txtCodeWindow[0]->setStoredText(bytesOf(shown->description));
        txtCodeWindow[1]->setStoredText(bytesOf(shown->snippet));
    } else {
        showRoutineLanguage({});
        txtCodeWindow[0]->clearText();
        txtCodeWindow[1]->clearText();
    }
}

void frmMain::select(NodeId node) {
    const QModelIndex index = model_->indexOf(node);
    if (index.isValid())
        tvwMain->setCurrentIndex(index);
}

void frmMain::chooseNode(NodeId node) {
    QModelIndex index = model_->indexOf(node);
    if (!index.isValid())
        return;
    if (index.parent().isValid()) {
        tvwMain->expand(index.parent());
        index = model_->indexOf(node);  // opening it may have read more of its routines
    }
    tvwMain->setCurrentIndex(index);
    tvwMain->scrollTo(index);
    nodeClick(index);
    ShowSelectedRoutine();
}
