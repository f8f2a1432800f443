#include "TreeView.h"

#include <QAbstractItemDelegate>
#include <QHelpEvent>
#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QToolTip>

#include "ImageList.h"

namespace {

bool isModifierKey(int key) {
    return key == Qt::Key_Control || key == Qt::Key_Shift || key == Qt::Key_Alt ||
           key == Qt::Key_Meta || key == Qt::Key_AltGr;
}

}  // namespace

TreeView::TreeView(QWidget* parent) : QTreeWidget(parent) {
    setHeaderHidden(true);
    setColumnCount(1);
    setUniformRowHeights(true);  // keeps scrolling and layout fast on huge trees
    setEditTriggers(QAbstractItemView::NoEditTriggers);  // node texts are never edited in place
    setSelectionMode(QAbstractItemView::SingleSelection);
    setRootIsDecorated(true);
}

void TreeView::keyPressEvent(QKeyEvent* event) {
    const bool real = !event->isAutoRepeat() && !isModifierKey(event->key());
    if (real) emit keyDown();
    QTreeWidgetItem* before = currentItem();
    QTreeWidget::keyPressEvent(event);
    // Moving the selection with the keys makes a node current just as a click does.
    reportIfMoved(before);
}

void TreeView::keyReleaseEvent(QKeyEvent* event) {
    QTreeWidget::keyReleaseEvent(event);
    if (!event->isAutoRepeat()) emit keyUp();
}

void TreeView::mousePressEvent(QMouseEvent* event) {
    QTreeWidgetItem* before = currentItem();
    const QPoint pos = event->position().toPoint();
    QTreeWidgetItem* item = itemAt(pos);
    // A press on a node's expand arrow opens or closes it and chooses no node, the current
    // node's arrow included.
    const bool expander = isOnExpander(item, pos);
    endDrag();
    if (event->button() == Qt::LeftButton && !expander) {
        auto* pressed = static_cast<NodeItem*>(item);
        if (pressed && pressed->kind() == NodeItem::Routine) {
            dragged_ = QPersistentModelIndex(indexFromItem(pressed));
            pressPosition_ = pos;
        }
    }
    QTreeWidget::mousePressEvent(event);
    if (expander) return;
    // Any button makes the pressed node current, and a press on the current node chooses it
    // again; the chosen node must always be the one the panes show.
    item = itemAt(pos);
    if (item && item == currentItem() && item == before) {
        emit nodeClick(item);
    } else {
        reportIfMoved(before);
    }
}

void TreeView::mouseMoveEvent(QMouseEvent* event) {
    // Dragging with a button held moves the current node along.
    QTreeWidgetItem* before = currentItem();
    QTreeWidget::mouseMoveEvent(event);
    reportIfMoved(before);
    if (draggedNode() && (event->buttons() & Qt::LeftButton)) {
        const QPoint position = event->position().toPoint();
        if (!dragging_ &&
            (position - pressPosition_).manhattanLength() >= QApplication::startDragDistance()) {
            dragging_ = true;
        }
        if (dragging_) {
            viewport()->setCursor(dropTarget(position) ? Qt::DragMoveCursor : Qt::ForbiddenCursor);
        }
    }
}

void TreeView::mouseReleaseEvent(QMouseEvent* event) {
    QTreeWidgetItem* before = currentItem();
    QTreeWidget::mouseReleaseEvent(event);
    reportIfMoved(before);
    QTreeWidgetItem* routine = draggedNode();
    QTreeWidgetItem* target =
        event->button() == Qt::LeftButton && dragging_ ? dropTarget(event->position().toPoint())
                                                       : nullptr;
    if (event->button() == Qt::LeftButton || !(event->buttons() & Qt::LeftButton))
        endDrag();
    emit mouseUp();
    if (target)
        emit routineDropped(routine, target);
}

QTreeWidgetItem* TreeView::dropTarget(const QPoint& position) const {
    auto* over = static_cast<NodeItem*>(itemAt(position));
    QTreeWidgetItem* dragged = draggedNode();
    if (!dragged || !over || over->kind() != NodeItem::Category || over == dragged->parent())
        return nullptr;
    return over;
}

QTreeWidgetItem* TreeView::draggedNode() const {
    return dragged_.isValid() ? itemFromIndex(dragged_) : nullptr;
}

void TreeView::endDrag() {
    if (dragging_)
        viewport()->unsetCursor();
    dragged_ = QPersistentModelIndex();
    dragging_ = false;
}

bool TreeView::viewportEvent(QEvent* event) {
    if (event->type() != QEvent::ToolTip) return QTreeWidget::viewportEvent(event);
    auto* help = static_cast<QHelpEvent*>(event);
    const QModelIndex index = indexAt(help->pos());
    const QRect shown = visualRect(index);
    if (index.isValid()) {
        QStyleOptionViewItem option;
        initViewItemOption(&option);
        option.rect = shown;
        const int needed = itemDelegateForIndex(index)->sizeHint(option, index).width();
        // Cut off by the column's width or by the viewport's right edge.
        if (needed > shown.width() || shown.left() + needed > viewport()->width()) {
            QToolTip::showText(help->globalPos(), index.data(Qt::DisplayRole).toString(),
                               viewport(), shown);
            return true;
        }
    }
    QToolTip::hideText();
    event->ignore();
    return true;
}

bool TreeView::isOnExpander(QTreeWidgetItem* item, const QPoint& pos) const {
    if (!item || (item->childCount() == 0 &&
                  item->childIndicatorPolicy() != QTreeWidgetItem::ShowIndicator)) {
        return false;
    }
    // The arrow fills the indentation step just before the node's own rectangle.
    const QRect rect = visualItemRect(item);
    if (isRightToLeft()) return pos.x() > rect.right() && pos.x() <= rect.right() + indentation();
    return pos.x() < rect.left() && pos.x() >= rect.left() - indentation();
}

void TreeView::reportIfMoved(QTreeWidgetItem* before) {
    QTreeWidgetItem* after = currentItem();
    if (after && after != before) emit nodeClick(after);
}

NodeItem::NodeItem(Kind kind, qint64 counter, const QString& text)
    : QTreeWidgetItem(QStringList{text}, QTreeWidgetItem::UserType), kind_(kind), counter_(counter) {}

QString NodeItem::key() const {
    return (kind_ == Category ? QStringLiteral("Category") : QStringLiteral("Routine")) +
           QString::number(counter_);
}

QVariant NodeItem::data(int column, int role) const {
    if (role == Qt::DecorationRole && column == 0) {
        return kind_ == Category ? ilsMain::nodeIcon(1, 2) : ilsMain::nodeIcon(3, 4);
    }
    return QTreeWidgetItem::data(column, role);
}
