#include "mainwindow/TreeView.h"

#include <QAbstractItemDelegate>
#include <QApplication>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTimer>
#include <QToolTip>

#include "mainwindow/TreeModel.h"

namespace {

bool isModifierKey(int key) {
    return key == Qt::Key_Control || key == Qt::Key_Shift || key == Qt::Key_Alt ||
           key == Qt::Key_Meta || key == Qt::Key_AltGr;
}

bool isRoutine(const QModelIndex& index) {
    return index.isValid() && index.parent().isValid();
}
bool isCategory(const QModelIndex& index) {
    return index.isValid() && !index.parent().isValid();
}

}  // namespace

TreeView::TreeView(QWidget* parent) : QTreeView(parent) {
    setHeaderHidden(true);
    setUniformRowHeights(true);  // keeps scrolling and layout fast on huge trees
    setEditTriggers(QAbstractItemView::NoEditTriggers);  // node texts are never edited in place
    setSelectionMode(QAbstractItemView::SingleSelection);
    setRootIsDecorated(true);
}

void TreeView::setTreeModel(TreeModel* model) {
    model_ = model;
    setModel(model);
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, &TreeView::readVisibleSoon);
    connect(this, &QTreeView::expanded, this, &TreeView::readVisibleSoon);
}

void TreeView::resizeEvent(QResizeEvent* event) {
    QTreeView::resizeEvent(event);
    readVisibleSoon();
}

int TreeView::pageRows() const {
    return qMax(1, viewport()->height() / qMax(1, sizeHintForRow(0)));
}

void TreeView::readVisibleSoon() {
    if (readPending_ || !model_)
        return;
    readPending_ = true;
    QTimer::singleShot(0, this, &TreeView::readVisible);
}

void TreeView::readVisible() {
    readPending_ = false;
    if (!model_)
        return;
    // The last row in view: a routine near the end of what its category has read, or the
    // category after one whose last routine read is just above it.
    // (The view scrolls by whole rows: below the last one there may be a strip of no row.)
    QModelIndex bottom;
    const int step = qMax(1, sizeHintForRow(0) / 2);
    for (int y = viewport()->height() - 1;
         y >= 0 && !bottom.isValid() && y >= viewport()->height() - 4 * step; y -= step)
        bottom = indexAt(QPoint(0, y));
    QModelIndex category;
    if (isRoutine(bottom)) {
        category = bottom.parent();
        if (bottom.row() < model_->rowCount(category) - pageRows())
            return;
    } else if (isCategory(bottom)) {
        category =
            bottom.row() > 0 && !isExpanded(bottom) ? model_->index(bottom.row() - 1, 0) : bottom;
    } else if (model_->rowCount() > 0) {
        category = model_->index(model_->rowCount() - 1, 0);  // the view is not full
    }
    if (category.isValid() && isExpanded(category) && model_->canFetchMore(category))
        readAhead(category, model_->rowCount(category), pageRows());
}

void TreeView::keyPressEvent(QKeyEvent* event) {
    const bool real = !event->isAutoRepeat() && !isModifierKey(event->key());
    if (real)
        emit keyDown();
    const QPersistentModelIndex before = currentIndex();
    QTreeView::keyPressEvent(event);
    // Moving the selection with the keys makes a node current just as a click does.
    reportIfMoved(before);
}

void TreeView::keyReleaseEvent(QKeyEvent* event) {
    QTreeView::keyReleaseEvent(event);
    if (!event->isAutoRepeat())
        emit keyUp();
}

void TreeView::readAhead(const QModelIndex& category, int row, int ahead) {
    if (!model_ || !category.isValid() || !isExpanded(category))
        return;
    for (int count = model_->rowCount(category);
         model_->canFetchMore(category) && count <= row + ahead;) {
        model_->fetchMore(category);
        const int read = model_->rowCount(category);
        if (read == count)
            break;
        count = read;
    }
}

QModelIndex TreeView::moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) {
    // The keys reach routines that are not read yet as they reach the others: the open
    // category is read on far enough first.
    const QModelIndex current = currentIndex();
    if (model_ && current.isValid()) {
        if (action == MoveDown || action == MoveNext || action == MovePageDown) {
            const int ahead = action == MovePageDown ? pageRows() : 1;
            if (isRoutine(current))
                readAhead(current.parent(), current.row(), ahead);
            else
                readAhead(current, -1, ahead);
        } else if ((action == MoveUp || action == MovePrevious || action == MovePageUp) &&
                   isCategory(current) && current.row() > 0) {
            // Into the category above from below: its last routine is where the key goes.
            const QModelIndex above = model_->index(current.row() - 1, 0);
            if (isExpanded(above) && model_->canFetchMore(above))
                model_->fetchAll(above);
        } else if (action == MoveEnd) {
            const int last = model_->rowCount() - 1;
            const QModelIndex category = model_->index(last, 0);
            if (last >= 0 && isExpanded(category))
                model_->fetchAll(category);
        }
    }
    return QTreeView::moveCursor(action, modifiers);
}

void TreeView::keyboardSearch(const QString& search) {
    // Type-ahead looks through every routine of the open categories.
    if (model_) {
        for (int row = 0; row < model_->rowCount(); ++row) {
            const QModelIndex category = model_->index(row, 0);
            if (isExpanded(category) && model_->canFetchMore(category))
                model_->fetchAll(category);
        }
    }
    QTreeView::keyboardSearch(search);
}

void TreeView::mousePressEvent(QMouseEvent* event) {
    const QPersistentModelIndex before = currentIndex();
    const QPoint pos = event->position().toPoint();
    QModelIndex pressed = indexAt(pos);
    // A press on a node's expand arrow opens or closes it and chooses no node, the current
    // node's arrow included.
    const bool expander = isOnExpander(pressed, pos);
    endDrag();
    if (event->button() == Qt::LeftButton && !expander && isRoutine(pressed)) {
        dragged_ = QPersistentModelIndex(pressed);
        pressPosition_ = pos;
    }
    QTreeView::mousePressEvent(event);
    if (expander)
        return;
    // Any button makes the pressed node current, and a press on the current node chooses it
    // again; the chosen node must always be the one the panes show.
    pressed = indexAt(pos);
    if (pressed.isValid() && pressed == currentIndex() && QModelIndex(before) == pressed) {
        emit nodeClick(pressed);
    } else {
        reportIfMoved(before);
    }
}

void TreeView::mouseMoveEvent(QMouseEvent* event) {
    // Dragging with a button held moves the current node along.
    const QPersistentModelIndex before = currentIndex();
    QTreeView::mouseMoveEvent(event);
    reportIfMoved(before);
    if (dragged_.isValid() && (event->buttons() & Qt::LeftButton)) {
        const QPoint position = event->position().toPoint();
        if (!dragging_ &&
            (position - pressPosition_).manhattanLength() >= QApplication::startDragDistance()) {
            dragging_ = true;
        }
        if (dragging_) {
            viewport()->setCursor(dropTarget(position).isValid() ? Qt::DragMoveCursor
                                                                 : Qt::ForbiddenCursor);
        }
    }
}

void TreeView::mouseReleaseEvent(QMouseEvent* event) {
    const QPersistentModelIndex before = currentIndex();
    QTreeView::mouseReleaseEvent(event);
    reportIfMoved(before);
    const QPersistentModelIndex routine = dragged_;
    const QPersistentModelIndex target =
        event->button() == Qt::LeftButton && dragging_
            ? QPersistentModelIndex(dropTarget(event->position().toPoint()))
            : QPersistentModelIndex();
    if (event->button() == Qt::LeftButton || !(event->buttons() & Qt::LeftButton))
        endDrag();
    emit mouseUp();
    if (target.isValid() && routine.isValid())
        emit routineDropped(routine, target);
}

QModelIndex TreeView::dropTarget(const QPoint& position) const {
    const QModelIndex over = indexAt(position);
    if (!dragged_.isValid() || !isCategory(over) || over == dragged_.parent())
        return {};
    return over;
}

void TreeView::endDrag() {
    if (dragging_)
        viewport()->unsetCursor();
    dragged_ = QPersistentModelIndex();
    dragging_ = false;
}

bool TreeView::viewportEvent(QEvent* event) {
    if (event->type() != QEvent::ToolTip)
        return QTreeView::viewportEvent(event);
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

bool TreeView::isOnExpander(const QModelIndex& node, const QPoint& pos) const {
    if (!node.isValid() || !model()->hasChildren(node))
        return false;
    // The arrow fills the indentation step just before the node's own rectangle.
    const QRect rect = visualRect(node);
    if (isRightToLeft())
        return pos.x() > rect.right() && pos.x() <= rect.right() + indentation();
    return pos.x() < rect.left() && pos.x() >= rect.left() - indentation();
}

void TreeView::reportIfMoved(const QPersistentModelIndex& before) {
    const QModelIndex after = currentIndex();
    if (after.isValid() && after != QModelIndex(before))
        emit nodeClick(after);
}
