#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <utility>

#include "ClipboardText.h"
#include "Error.h"
#include "InputBox.h"
#include "LibraryWrite.h"
#include "MsgBox.h"
#include "Organise.h"
#include "SearchIndex.h"
#include "TextPane.h"
#include "TreeView.h"
#include "frmAbout.h"
#include "frmMain.h"

using vantry::Error;

namespace {

bool g_failNextClipboardWrite = false;
frmMain::RepairHandler g_repairHandler = nullptr;

}  // namespace

void frmMain::failNextClipboardWriteForTesting() { g_failNextClipboardWrite = true; }

void frmMain::setRepairHandler(RepairHandler handler) { g_repairHandler = handler; }

void frmMain::DeleteRoutine() {
    const QString nothing = QStringLiteral("Please select a routine to delete.");
    const QString title = QStringLiteral("Nothing to delete");
    try {
        QTreeWidgetItem* node = nodeByKey(nodCurrent);
        if (!node) throw Error(Error::InvalidArgument, "No node is chosen.");
        if (nodCurrent.startsWith(QLatin1String("Category"))) {
            MsgBox(nothing, 48, title, this);
            return;
        }
        if (MsgBox(QStringLiteral("Do you really want to delete the ") + node->text(0) +
                       QStringLiteral(" routine?"),
                   292, QStringLiteral("Confirm delete"), this) == vbNo) {
            return;
        }
        // The routine named in the question is the one deleted: the counter in its key, not
        // whatever lblCounter was last set to. A row another program removed meanwhile makes
        // the delete fail with the message, and the tree stays as it is.
        const qint64 counter = static_cast<NodeItem*>(node)->counter();
        // One transaction: the row goes, the search index loses it, and it is kept for undo.
        vantry::deleteRoutine(*dbLibrary, counter);
        undoAvailable_ = true;
        // The chosen routine's node goes, not the selected one: after Stop or a save the
        // selection is on the category while the routine is still the chosen node.
        QTreeWidgetItem* parent = node->parent();
        removeIndexed(node);
        delete node;
        if (parent) tvwMain->setCurrentItem(parent);
        txtCodeWindow[0]->clearText();
        txtCodeWindow[1]->clearText();
        updateMenus();
    } catch (const Error&) {
        MsgBox(nothing, 48, title, this);
    }
}

void frmMain::NewCategory() {
    const QString answer = InputBox(QStringLiteral("Enter category name"), QStringLiteral("New category"), this);
    if (answer.isEmpty()) return;
    try {
        // Through the write path that keeps the search index current, though no routine changes.
        const std::string name = answer.toUtf8().toStdString();
        const qint64 counter = vantry::addCategory(*dbLibrary, vantry::Value(name));
        auto* node = new NodeItem(NodeItem::Category, counter, QString::fromStdString(name));
        tvwMain->addTopLevelItem(node);
        addIndexed(node);
        categoryNames_.insert(counter, QByteArray::fromStdString(name));
    } catch (const Error& error) {
        showDatabaseError(QStringLiteral("Unable to add category."), error);
    }
}

void frmMain::CopyToClipboard() {
    if (txtCodeWindow[1]->isEmptyText()) {
        MsgBox(QStringLiteral("Please select a routine to copy."), 48, QStringLiteral("Nothing to copy"), this);
        return;
    }
    const QString text = clipboardText(txtCodeWindow[1]->storedText());
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    const bool refused = std::exchange(g_failNextClipboardWrite, false);
    if (!refused) clipboard->setText(text);
    if (refused || clipboard->text() != text) {
        MsgBox(QStringLiteral("Unable to put the routine on the Clipboard."), 48,
               QStringLiteral("Code not copied"), this);
        return;
    }
    MsgBox(QStringLiteral("The selected routine is now on the Clipboard."), 64,
           QStringLiteral("Code copied"), this);
}

void frmMain::showAbout() {
    frmAbout about(this);
    about.exec();
}

void frmMain::Repairdb() {
    CloseTables();
    exiting_ = true;  // an unload by the program asks nothing
    if (g_repairHandler) g_repairHandler(libraryPath_);
    close();
}
