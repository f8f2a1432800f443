#pragma once

#include <QPointer>
#include <QSplitter>

// The split between the tree and the panes. Its handle is dragged with the mouse, or moved from
// the keyboard once it has the focus (startKeyboardMove): Left and Right move it a step, Home
// and End as far as it goes, Enter or Esc end the move and give the focus back. Neither side
// can be made smaller than its minimum width, nor collapsed.
class MainSplitter : public QSplitter {
    Q_OBJECT

  public:
    explicit MainSplitter(QWidget* parent = nullptr);

    // The handle between the two sides takes the focus; the widget that had it gets it back
    // when the move ends.
    void startKeyboardMove();
    // Where the handle is: the width of the left side.
    int splitPosition() const;
    // How far one press of Left or Right moves the handle.
    int keyStep() const;

  signals:
    void keyboardMoveEnded();

  protected:
    QSplitterHandle* createHandle() override;

  private:
    friend class SplitHandle;
    void endKeyboardMove();

    QPointer<QWidget> focusBefore_;
};
