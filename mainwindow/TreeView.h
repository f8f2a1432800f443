#pragma once

#include <QPersistentModelIndex>
#include <QTreeWidget>

// The category tree. It reports the events the main window acts on: NodeClick whenever the user
// makes a node current (any mouse button, a drag, the keys, or a click on the current node; a
// click on an expand arrow chooses nothing),
// KeyDown and KeyUp for real key presses (not auto-repeats, not a modifier pressed alone), and
// MouseUp. A node whose name does not fit the tree's width shows it whole as a tooltip. A routine node pressed with the left button and released over a category node other
// than its own, after moving at least the drag distance, is reported as dropped on it.
class TreeView : public QTreeWidget {
    Q_OBJECT

public:
    explicit TreeView(QWidget* parent = nullptr);

signals:
    void nodeClick(QTreeWidgetItem* item);
    void keyDown();
    void keyUp();
    void mouseUp();
    void routineDropped(QTreeWidgetItem* routine, QTreeWidgetItem* category);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    // A node whose name is cut off shows the whole name as its tooltip.
    bool viewportEvent(QEvent* event) override;

private:
    // Whether pos (in the viewport) is on item's expand arrow.
    bool isOnExpander(QTreeWidgetItem* item, const QPoint& pos) const;
    // Raises NodeClick when the user's input made another node current.
    void reportIfMoved(QTreeWidgetItem* before);
    // The category node a drag in progress would drop its routine on, or none.
    QTreeWidgetItem* dropTarget(const QPoint& position) const;
    void endDrag();

    QTreeWidgetItem* draggedNode() const;

    // The routine node pressed, while the button is held; invalid once the node is removed.
    QPersistentModelIndex dragged_;
    QPoint pressPosition_;
    bool dragging_ = false;  // moved far enough to be a drag
};

// A tree node: its kind and counter make its key; its images follow from its kind.
class NodeItem : public QTreeWidgetItem {
public:
    enum Kind { Category, Routine };
    NodeItem(Kind kind, qint64 counter, const QString& text);

    Kind kind() const { return kind_; }
    qint64 counter() const { return counter_; }
    QString key() const;
    QVariant data(int column, int role) const override;

private:
    Kind kind_;
    qint64 counter_;
};
