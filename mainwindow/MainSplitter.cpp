/*
 * Makes the split between two side-by-side widgets movable from the keyboard as well as by mouse.
 * startKeyboardMove remembers the focused widget and focuses the handle, whose key events become
 * moveSplitter calls. Enter or Esc runs endKeyboardMove, which passes the focus on and then emits
 * keyboardMoveEnded. createHandle supplies the handles, each with a typed pointer back to its
 * splitter.
 */
#include "mainwindow/MainSplitter.h"

#include <QKeyEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFocusRect>

#include "platform/Twips.h"

class SplitHandle : public QSplitterHandle {
  public:
    SplitHandle(Qt::Orientation orientation, MainSplitter* splitter)
        : QSplitterHandle(orientation, splitter), splitter_(splitter) {
        // Not in the Tab chain (which stays tree, tabs, pane); View > Move the split focuses it.
        setFocusPolicy(Qt::ClickFocus);
        setAccessibleName(QStringLiteral("Split between the tree and the panes"));
        setAccessibleDescription(
            QStringLiteral("Left and Right move the split; Enter or Esc end the move"));
        setToolTip(QStringLiteral("Drag to share the width between the tree and the panes"));
    }

  protected:
    bool event(QEvent* event) override {
        // The keys of the move are the handle's own while it has the focus: Esc is not the
        // Stop button's and Enter no default button's.
        if (event->type() == QEvent::ShortcutOverride &&
            movesWith(static_cast<QKeyEvent*>(event))) {
            // Once the override is accepted, Qt delivers the key as an ordinary press, which
            // keyPressEvent then handles.
            event->accept();
            return true;
        }
        return QSplitterHandle::event(event);
    }

    void keyPressEvent(QKeyEvent* event) override {
        const int position = splitter_->splitPosition();
        switch (event->key()) {
            case Qt::Key_Left:
                moveSplitter(position - splitter_->keyStep());
                break;
            case Qt::Key_Right:
                moveSplitter(position + splitter_->keyStep());
                break;
            case Qt::Key_Home:
                // The base class moves to the nearest legal position, so 0 stops at the left
                // side's minimum width, and width() below at the right side's.
                moveSplitter(0);
                break;
            case Qt::Key_End:
                moveSplitter(splitter_->width());
                break;
            case Qt::Key_Return:
            case Qt::Key_Enter:
            case Qt::Key_Escape:
                splitter_->endKeyboardMove();
                break;
            default:
                QSplitterHandle::keyPressEvent(event);
                return;
        }
        event->accept();
    }

    void focusInEvent(QFocusEvent* event) override {
        QSplitterHandle::focusInEvent(event);
        update();
    }
    void focusOutEvent(QFocusEvent* event) override {
        QSplitterHandle::focusOutEvent(event);
        update();
    }

    void paintEvent(QPaintEvent* event) override {
        QSplitterHandle::paintEvent(event);
        if (!hasFocus())
            return;
        // The handle with the focus is seen: the style's focus frame, in the highlight colour.
        QPainter painter(this);
        QStyleOptionFocusRect option;
        option.initFrom(this);
        option.backgroundColor = palette().color(QPalette::Window);
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &painter, this);
        // A bar down the middle: a handle 6 pixels wide loses 6 / 2 - 1 = 2 on each side, which
        // leaves 2.
        painter.fillRect(rect().adjusted(width() / 2 - 1, 0, -(width() / 2 - 1), 0),
                         palette().color(QPalette::Highlight));
    }

  private:
    static bool movesWith(const QKeyEvent* key) {
        // Keypad arrows and Enter carry KeypadModifier and still count; with Ctrl, Shift or Alt
        // the key is left to the shortcuts.
        if ((key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
            return false;
        switch (key->key()) {
            case Qt::Key_Left:
            case Qt::Key_Right:
            case Qt::Key_Home:
            case Qt::Key_End:
            case Qt::Key_Return:
            case Qt::Key_Enter:
            case Qt::Key_Escape:
                return true;
            default:
                return false;
        }
    }

    MainSplitter* splitter_;
};

MainSplitter::MainSplitter(QWidget* parent) : QSplitter(Qt::Horizontal, parent) {
    setChildrenCollapsible(false);
}

QSplitterHandle* MainSplitter::createHandle() {
    return new SplitHandle(orientation(), this);
}

void MainSplitter::startKeyboardMove() {
    // Handle 0 lies before the first widget and stays hidden; handle 1 is between the two sides,
    // and null while there are fewer than two.
    QSplitterHandle* between = handle(1);
    if (!between || !between->isVisible())
        return;
    QWidget* focused = window()->focusWidget();
    // A second start during a move keeps the widget remembered first; otherwise the move would end
    // by focusing the handle itself.
    if (focused != between)
        focusBefore_ = focused;
    between->setFocus(Qt::ShortcutFocusReason);
}

int MainSplitter::splitPosition() const {
    const QList<int> shares = sizes();
    return shares.isEmpty() ? 0 : shares.first();
}

int MainSplitter::keyStep() const {
    return twipsX(240);
}

void MainSplitter::endKeyboardMove() {
    // The remembered widget may have been deleted (the QPointer is then null), hidden or disabled
    // meanwhile, or never set when a click focused the handle; the focus then goes to the next
    // widget in the Tab chain.
    if (focusBefore_ && focusBefore_->isVisible() && focusBefore_->isEnabled())
        focusBefore_->setFocus(Qt::OtherFocusReason);
    else
        focusNextPrevChild(true);
    // Forgotten now, so that a later move begun by a click does not return to an old widget.
    focusBefore_.clear();
    emit keyboardMoveEnded();
}
