#pragma once

#include <QPersistentModelIndex>
#include <QTreeView>

class TreeModel;

// The category tree. It reports the events the main window acts on: NodeClick whenever the user
// makes a node current (any mouse button, a drag, the keys, or a click on the current node; a
// click on an expand arrow chooses nothing), KeyDown and KeyUp for real key presses (not
// auto-repeats, not a modifier pressed alone), and MouseUp. A node whose name does not fit the
// tree's width shows it whole as a tooltip. A routine node pressed with the left button and
// released over a category node other than its own, after moving at least the drag distance,
// is reported as dropped on it. An open category's routines are read from the library as far
// as they are needed: while its last routine read is in view or near it (scrolling, resizing,
// opening it), and as far as the keys go (Down, Page Down, End, Up and Page Up into it from
// below) and type-ahead looks.
class TreeView : public QTreeView {
    Q_OBJECT

  public:
    explicit TreeView(QWidget* parent = nullptr);
    void setTreeModel(TreeModel* model);

  signals:
    void nodeClick(const QModelIndex& node);
    void keyDown();
    void keyUp();
    void mouseUp();
    void routineDropped(const QModelIndex& routine, const QModelIndex& category);

  public:
    void keyboardSearch(const QString& search) override;

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
    void resizeEvent(QResizeEvent* event) override;
    // A node whose name is cut off shows the whole name as its tooltip.
    bool viewportEvent(QEvent* event) override;

  private:
    // Whether pos (in the viewport) is on the node's expand arrow.
    bool isOnExpander(const QModelIndex& node, const QPoint& pos) const;
    // Raises NodeClick when the user's input made another node current.
    void reportIfMoved(const QPersistentModelIndex& before);
    // The category node a drag in progress would drop its routine on, or none.
    QModelIndex dropTarget(const QPoint& position) const;
    void endDrag();
    // Reads the open category's routines until row + ahead of them are there, or all are.
    void readAhead(const QModelIndex& category, int row, int ahead);
    // Reads on the open category whose last routine read is in view or within a page of it;
    // soon, once the view has laid out what it shows.
    void readVisibleSoon();
    void readVisible();
    int pageRows() const;

    TreeModel* model_ = nullptr;
    // The routine node pressed, while the button is held; invalid once the node is removed.
    QPersistentModelIndex dragged_;
    QPoint pressPosition_;
    bool dragging_ = false;  // moved far enough to be a drag
    bool readPending_ = false;
};
