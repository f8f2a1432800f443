#include <QAction>
#include <QLabel>
#include <QShortcut>
#include <span>
#include <utility>
#include <vector>

#include "Error.h"
#include "Languages.h"
#include "LibraryWrite.h"
#include "RoutineLanguage.h"
#include "TextPane.h"
#include "TreeView.h"
#include "frmMain.h"

using vantry::Error;

namespace {

QString fromStored(const vantry::Value& value) {
    static const std::string empty;
    return QString::fromStdString(value.isNull() ? empty : value.text());
}

}  // namespace

std::optional<qint64> frmMain::keyCounter(const QString& key, int prefixLength) {
    // The counter as nodeKey writes it: any 64-bit value, in canonical decimal form only.
    return vantry::parseCounter(key.mid(prefixLength).toStdString());
}

QString frmMain::nodeKey(const QTreeWidgetItem* item) {
    return item ? static_cast<const NodeItem*>(item)->key() : QString();
}

QTreeWidgetItem* frmMain::nodeByKey(const QString& key) const {
    if (key.startsWith(QLatin1String("Category"))) {
        const auto counter = keyCounter(key, 8);
        return counter ? categoryNodes_.value(*counter) : nullptr;
    }
    if (key.startsWith(QLatin1String("Routine"))) {
        const auto counter = keyCounter(key, 7);
        return counter ? routineNodes_.value(*counter) : nullptr;
    }
    return nullptr;
}

void frmMain::addIndexed(QTreeWidgetItem* item) {
    auto* node = static_cast<NodeItem*>(item);
    auto& index = node->kind() == NodeItem::Category ? categoryNodes_ : routineNodes_;
    index.insert(node->counter(), node);
}

void frmMain::removeIndexed(QTreeWidgetItem* item) {
    auto* node = static_cast<NodeItem*>(item);
    if (node->kind() == NodeItem::Category) {
        categoryNodes_.remove(node->counter());
        categoryNames_.remove(node->counter());
    } else {
        routineNodes_.remove(node->counter());
    }
    for (int i = 0; i < item->childCount(); ++i) removeIndexed(item->child(i));
}

void frmMain::LoadTreeView() {
    // The nodes are built first and handed to the tree in one go, so a huge library costs no
    // repaint or relayout per node.
    QList<QTreeWidgetItem*> roots;
    roots.reserve(static_cast<qsizetype>(rsCategory->recordCount()));
    categoryNodes_.reserve(static_cast<qsizetype>(rsCategory->recordCount()));
    categoryNames_.reserve(static_cast<qsizetype>(rsCategory->recordCount()));
    routineNodes_.reserve(static_cast<qsizetype>(rsRoutine->recordCount()));
    // The routine index is filled after all nodes are built: inserting into a hash of a million
    // entries between the node allocations costs several times more, in cache misses, than
    // filling it in one pass afterwards.
    std::vector<std::pair<qint64, QTreeWidgetItem*>> routines;
    routines.reserve(rsRoutine->recordCount());
    std::string previousBytes;
    bool havePrevious = false;
    while (!rsCategory->eof()) {
        const qint64 counter = rsCategory->bookmark();  // the row's Counter
        const vantry::Value name = rsCategory->field("Category");
        auto* category = new NodeItem(NodeItem::Category, counter, fromStored(name));
        roots.append(category);
        categoryNodes_.insert(counter, category);
        categoryNames_.insert(counter, QByteArray::fromStdString(name.textOrEmpty()));
        // Categories that share a name are next to each other in name order; the routines filed
        // under that name appear under the first of them only, so node keys stay unique.
        const bool sameAsPrevious = havePrevious && !name.isNull() &&
                                    vantry::compareNoCase(name.text(), previousBytes) == 0;
        if (!name.isNull() && !sameAsPrevious) {
            rsWork = rsRoutine->filter("Category", name.text());
            QList<QTreeWidgetItem*> children;
            children.reserve(static_cast<qsizetype>(rsWork->recordCount()));
            while (!rsWork->eof()) {
                const qint64 routine = rsWork->bookmark();
                auto* child = new NodeItem(NodeItem::Routine, routine, fromStored(rsWork->field("Routine")));
                children.append(child);
                routines.emplace_back(routine, child);
                rsWork->moveNext();
            }
            category->addChildren(children);
        }
        havePrevious = !name.isNull();
        previousBytes = name.textOrEmpty();
        rsCategory->moveNext();
    }
    for (const auto& [counter, node] : routines) routineNodes_.insert(counter, node);
    tvwMain->addTopLevelItems(roots);
}

void frmMain::AddNode(const QString& strCategoryName, const QString& strRoutineKey,
                      const QString& strRoutineName) {
    // strCategoryName is the category node's key.
    QTreeWidgetItem* parent = nodeByKey(strCategoryName);
    const auto key = keyCounter(strRoutineKey, 7);
    if (!parent || !strRoutineKey.startsWith(QLatin1String("Routine")) || !key) {
        throw Error(Error::InvalidArgument, "Element not found: no node " + strCategoryName.toStdString());
    }
    if (routineNodes_.contains(*key)) {
        throw Error(Error::InvalidArgument,
                    "Key is not unique in collection: " + strRoutineKey.toStdString());
    }
    const qint64 counter = *key;
    auto* child = new NodeItem(NodeItem::Routine, counter, strRoutineName);
    addIndexed(child);
    placeRoutineNode(parent, child);
}

void frmMain::nodeClick(QTreeWidgetItem* item) {
    setButtonsEnabled({"New"}, true);
    nodCurrent = nodeKey(item);
    updateMenus();
}

std::span<const frmMain::TreeKey> frmMain::treeKeys() {
    static const TreeKey keys[] = {
        {Qt::Key_F2, NodeItem::Routine, &frmMain::mnuEditRoutine},
        {Qt::Key_Delete, NodeItem::Routine, &frmMain::mnuDeleteRoutine},
        {Qt::Key_F2, NodeItem::Category, &frmMain::mnuRenameCategory},
        {Qt::Key_Delete, NodeItem::Category, &frmMain::mnuDeleteCategory},
    };
    return keys;
}

void frmMain::installTreeKeys() {
    // Shortcuts of the tree alone, so a text box keeps F2 and Delete, and the press never
    // reaches the tree's KeyDown (which would blank the panes before the command runs).
    QList<Qt::Key> installed;
    for (const TreeKey& entry : treeKeys()) {
        if (installed.contains(entry.key)) continue;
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
    QTreeWidgetItem* item = currentNode();
    if (!item || nodeKey(item) != nodCurrent) return;
    const int kind = static_cast<NodeItem*>(item)->kind();
    for (const TreeKey& entry : treeKeys()) {
        if (entry.key != key || entry.kind != kind) continue;
        QAction* command = this->*entry.command;
        if (command->isEnabled()) command->trigger();
        return;
    }
}

QTreeWidgetItem* frmMain::currentNode() const { return tvwMain->currentItem(); }

void frmMain::ShowSelectedRoutine() {
    QTreeWidgetItem* item = currentNode();
    if (!item) return;
    setButtonsEnabled({"Delete", "Edit", "Copy"}, true);
    try {
        // The routine shown is the one the node stands for, found by the counter in its key, so
        // two routines of one name each show their own text. A category node finds nothing.
        auto* node = static_cast<NodeItem*>(item);
        std::optional<vantry::RoutineFields> lookup;
        if (node->kind() == NodeItem::Routine) lookup = vantry::readRoutine(dbLibrary->handle(), node->counter());
        if (!lookup) {
            lblCounter->clear();
            throw Error(Error::NoCurrentRecord, "No current record.");
        }
        const long long counter = lookup->counter;
        lblCounter->setText(QString::number(counter));
        // The language first, so that the code is coloured once, as that language.
        const std::string language = vantry::routineLanguage(dbLibrary->handle(), counter);
        txtCodeWindow[1]->setLanguage(QString::fromStdString(language));
        // The code tab names the language: "VB source code" for Visual Basic, as always.
        const QString what = language == vantry::kVisualBasic
                                 ? QStringLiteral("VB")
                                 : QString::fromStdString(vantry::languageName(language));
        tabCode->setTabToolTip(1, what + QStringLiteral(" source code"));
        txtCodeWindow[1]->setAccessibleDescription(what + QStringLiteral(" source code"));
        txtCodeWindow[0]->setStoredText(QByteArray::fromStdString(lookup->description.text()));
        txtCodeWindow[1]->setStoredText(QByteArray::fromStdString(lookup->snippet.text()));
    } catch (const Error&) {
        txtCodeWindow[0]->clearText();
        txtCodeWindow[1]->clearText();
        setButtonsEnabled({"Delete", "Edit", "Copy"}, false);
    }
}
