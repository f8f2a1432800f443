#pragma once

#include <QDialog>
#include <QString>
#include <functional>

namespace vantry {
class Error;
}
class QLabel;
class QProgressBar;
class QPushButton;

// The repair window: tests that the library is free for exclusive use, backs it up, repairs
// and compacts it, showing each stage, then unloads and hands the library's path on so that
// the main window comes back.
class frmRepair : public QDialog {
    Q_OBJECT

  public:
    // libraryPath is the library file, as fromNativePath gives it.
    explicit frmRepair(const QString& libraryPath);

    // Shows a new repair window for that library (not modal).
    static frmRepair* start(const QString& libraryPath);

    // Lets window events be handled until at least that many seconds have passed, measured on
    // a clock that only runs forward.
    static void Pause(float seconds);

    // Seam for tests: how long each of the sequence's pauses lasts (1 second unless set).
    static void setPauseForTesting(float seconds);

    // What the window hands the library's path to once it has unloaded: the start-up code sets
    // it to load the main window again, so this window does not know that window.
    using DoneHandler = void (*)(const QString& libraryPath);
    static void setDoneHandler(DoneHandler handler);

    bool sequenceRunning() const { return running_; }
    bool sequenceFinished() const { return finished_; }

  signals:
    // Each stage of the sequence: its status text and progress value.
    void stageChanged(const QString& status, int progress);

  protected:
    void changeEvent(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

  private:
    static void offThread(const std::function<void()>& work);
    void startOnce();
    void runSequence();
    void setStage(const QString& status, int progress);
    void unloadAndShowMain();
    void failed(const vantry::Error& error);
    void cmdOkay_Click();

    QString libraryPath_;
    QString libraryName_;  // the file's name, as the status texts give it
    QLabel* lblRepair = nullptr;
    QProgressBar* ProgressBar1 = nullptr;
    QPushButton* cmdOkay = nullptr;
    bool started_ = false;
    bool running_ = false;
    bool finished_ = false;
    bool unloading_ = false;
};
