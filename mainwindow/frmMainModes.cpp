#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QTabBar>
#include <QToolBar>

#include "Error.h"
#include "Languages.h"
#include "MsgBox.h"
#include "LibraryWrite.h"
#include "TextPane.h"
#include "TreeView.h"
#include "frmMain.h"

#include "EditedText.h"

using vantry::Error;
using vantry::Value;

namespace {

Value stored(const QByteArray& bytes) { return Value(bytes.toStdString()); }

}  // namespace

void frmMain::enterEditingLayout() {
    // Screen changes: none of them can fail here, and each one runs whatever came before.
    Picture1->hide();
    txtCodeWindow[0]->hide();
    txtCodeWindow[1]->hide();
    txtRoute->show();
    txtRoute->setFocus();
    setButtonsVisible({"Save", "Stop"}, true);
    txtCodeWindow[2]->show();
    txtCodeWindow[3]->show();
    bringPaneToFront(selectedTab() + 1);
}

void frmMain::NewRoutine() {
    // The target category: the chosen category, or the category of the chosen routine.
    QTreeWidgetItem* node = nodeByKey(nodCurrent);
    QTreeWidgetItem* category = node;
    if (node && nodCurrent.startsWith(QLatin1String("Routine"))) category = node->parent();
    if (!category) {
        MsgBox(QStringLiteral("Please select a category."), 48, QStringLiteral("Unable to add routine"),
               this);
        return;
    }
    lblCategory[0]->setText(category->text(0));
    lblCategory[1]->setText(nodeKey(category));
    txtCodeWindow[3]->setLanguage(QString::fromLatin1(vantry::kVisualBasic.data(),
                                                      qsizetype(vantry::kVisualBasic.size())));
    enterEditingLayout();
    blnEditMode = false;
    blnViewMode = false;
    setButtonsEnabled({"Delete", "Edit", "Copy", "Repair"}, false);
    updateMenus();
}

void frmMain::EditRoutine() {
    const QString nothing = QStringLiteral("Please select a routine to edit.");
    const QString title = QStringLiteral("Nothing to edit");
    QTreeWidgetItem* node = nodeByKey(nodCurrent);
    if (!node || !nodCurrent.startsWith(QLatin1String("Routine")) || !node->parent()) {
        MsgBox(nothing, 48, title, this);
        return;
    }
    // The editors start from the chosen routine's stored texts, read afresh: the panes may be
    // blank (after Stop or a save) while the routine is still chosen.
    const qint64 counter = static_cast<NodeItem*>(node)->counter();
    Value description, snippet, name;
    try {
        const auto row = vantry::readRoutine(dbLibrary->handle(), counter);
        if (!row) throw Error(Error::NoCurrentRecord, "No current record.");
        name = row->routine;
        description = row->description;
        snippet = row->snippet;
    } catch (const Error&) {
        MsgBox(nothing, 48, title, this);
        return;
    }
    // Bytes that are not UTF-8 cannot be edited unchanged: the box shows each as a replacement
    // character, which a line the user changes is saved with. The user decides first.
    if (!boxShowsUnchanged(QByteArray::fromStdString(description.textOrEmpty())) ||
        !boxShowsUnchanged(QByteArray::fromStdString(snippet.textOrEmpty()))) {
        const QString warning =
            QStringLiteral("The description or the code of this routine holds bytes that are not UTF-8 text; "
                           "they are shown as \uFFFD.\r\n\r\nLines you leave alone are saved as they are. A line "
                           "you change is saved with a replacement character (U+FFFD) in place of each of "
                           "those bytes.\r\n\r\nEdit the routine anyway?");
        if (MsgBox(warning, vbYesNo + vbQuestion + vbDefaultButton2, QStringLiteral("Edit routine"), this) != vbYes) {
            return;
        }
    }
    lblCounter->setText(QString::number(counter));
    txtRoute->setText(node->text(0));
    // A name left as it is shown is written back with its stored bytes, but only when those
    // bytes are the name the node shows (another program may have renamed the row meanwhile);
    // the comparison is with what the box holds, which may differ from what it was given.
    const QByteArray nameBytes = QByteArray::fromStdString(name.textOrEmpty());
    shownName_ = txtRoute->text();
    shownNameBytes_ = QString::fromUtf8(nameBytes) == node->text(0) ? nameBytes : QByteArray();
    txtCodeWindow[2]->setStoredText(QByteArray::fromStdString(description.textOrEmpty()));
    txtCodeWindow[3]->setLanguage(txtCodeWindow[1]->language());
    txtCodeWindow[3]->setStoredText(QByteArray::fromStdString(snippet.textOrEmpty()));
    lblCategory[0]->setText(node->parent()->text(0));
    lblCategory[1]->setText(nodeKey(node->parent()));
    enterEditingLayout();
    blnEditMode = true;
    blnViewMode = false;
    setButtonsEnabled({"Delete", "Edit", "Copy", "Repair"}, false);
    updateMenus();
}

void frmMain::Abort() {
    Picture1->show();
    txtCodeWindow[0]->show();
    txtCodeWindow[1]->show();
    if (blnEditMode) {
        txtCodeWindow[0]->clearText();
        txtCodeWindow[1]->clearText();
    }
    txtRoute->hide();
    setButtonsVisible({"Save", "Stop"}, false);
    txtCodeWindow[2]->hide();
    txtCodeWindow[3]->hide();
    txtRoute->clear();
    shownName_.clear();
    shownNameBytes_.clear();
    txtCodeWindow[2]->clearText();
    txtCodeWindow[3]->clearText();
    bringPaneToFront(selectedTab() - 1);
    blnViewMode = true;
    blnEditMode = false;
    setButtonsEnabled({"Delete", "Edit", "Copy", "Repair"}, true);
    tvwMain->setFocus();
    if (QTreeWidgetItem* category = nodeByKey(lblCategory[1]->text())) tvwMain->setCurrentItem(category);
    updateMenus();
}

QByteArray frmMain::typedName() const {
    // A name the user left as EditRoutine put it is written back with its stored bytes.
    if (!shownNameBytes_.isEmpty() && txtRoute->text() == shownName_) return shownNameBytes_;
    return txtRoute->text().toUtf8();
}

void frmMain::Save() {
    const QString title = QStringLiteral("Validation error");
    if (txtRoute->text().isEmpty()) {
        MsgBox(QStringLiteral("Please enter routine name."), 48, title, this);
        txtRoute->setFocus();
        return;
    }
    // The focus goes to the editor at fault, and its tab comes to the front with it.
    if (txtCodeWindow[2]->isEmptyText()) {
        MsgBox(QStringLiteral("Please enter description."), 48, title, this);
        tabCode->setCurrentIndex(0);
        txtCodeWindow[2]->setFocus();
        return;
    }
    if (txtCodeWindow[3]->isEmptyText()) {
        MsgBox(QStringLiteral("Please enter code snippet."), 48, title, this);
        tabCode->setCurrentIndex(1);
        txtCodeWindow[3]->setFocus();
        return;
    }
    const QString name = txtRoute->text();
    const QByteArray nameBytes = typedName();
    const QByteArray description = txtCodeWindow[2]->storedText();
    const QByteArray code = txtCodeWindow[3]->storedText();
    try {
        if (blnEditMode) {
            // The row whose counter is in lblCounter, passed as a value; anything but a plain
            // counter there is an error, never a query that could match another row.
            const auto counter = vantry::parseCounter(lblCounter->text().toStdString());
            if (!counter) {
                throw Error(Error::NoCurrentRecord,
                            "No routine is chosen to save (counter '" +
                                lblCounter->text().toStdString() + "').");
            }
            // The search index is patched in the same transaction as the row.
            vantry::saveChangedRoutine(
                *dbLibrary, {*counter, {stored(nameBytes), stored(description), stored(code)}});
            MsgBox(QStringLiteral("The ") + name + QStringLiteral(" code snippet has been saved."), 64,
                   QStringLiteral("Code saved"), this);
            QTreeWidgetItem* node = nodeByKey(nodCurrent);
            if (!node) throw Error(Error::InvalidArgument, "Element not found: no node " + nodCurrent.toStdString());
            node->setText(0, name);
            if (QTreeWidgetItem* category = node->parent())
                placeRoutineNode(category, node);
            Abort();
        } else {
            const auto categoryCounter = keyCounter(lblCategory[1]->text(), 8);
            const QByteArray categoryName = categoryCounter && categoryNames_.contains(*categoryCounter)
                                                ? categoryNames_.value(*categoryCounter)
                                                : lblCategory[0]->text().toUtf8();
            const qint64 counter = vantry::saveNewRoutine(
                *dbLibrary,
                {stored(categoryName), {stored(nameBytes), stored(description), stored(code)}});
            MsgBox(QStringLiteral("The ") + name + QStringLiteral(" code snippet has been added to Vantry."),
                   64, QStringLiteral("Code saved"), this);
            txtRoute->clear();
            shownName_.clear();
            shownNameBytes_.clear();
            txtCodeWindow[2]->clearText();
            txtCodeWindow[3]->clearText();
            AddNode(lblCategory[1]->text(), QStringLiteral("Routine") + QString::number(counter),
                    QString::fromUtf8(nameBytes));
        }
    } catch (const Error& error) {
        showDatabaseError(QStringLiteral("Unable to add/edit routine."), error);
    }
}
