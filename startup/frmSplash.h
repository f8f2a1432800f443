#pragma once

#include <QDialog>
#include <memory>

class LibraryLoad;
class QLabel;
class QTimer;

// The start-up window: shows the splash picture for two seconds, then loads and shows the main
// window on the library and unloads itself, once. The library is opened and read meanwhile on
// a thread of its own, so the splash keeps painting; when that takes longer than two seconds
// the splash stays up until it is done. A notice, when there is one (where a new
// library was made), is shown over the main window once it is up.
class frmSplash : public QDialog {
    Q_OBJECT

  public:
    explicit frmSplash(const QString& libraryPath, const QString& notice = QString(),
                       QWidget* parent = nullptr);
    ~frmSplash() override;

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void timerTick();

    QString libraryPath_;
    QString notice_;
    QLabel* Picture1 = nullptr;
    QTimer* Timer1 = nullptr;
    bool started_ = false;
    std::unique_ptr<LibraryLoad> load_;
};
