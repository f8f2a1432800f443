#pragma once

#include <QList>
#include <QMimeData>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>

#include "mainwindow/SearchWorker.h"

class QLabel;
class QLineEdit;
class QListWidget;

class QTimer;

namespace vantry {
class Database;
}

// The pick window: a small search box to reach a routine from anywhere (vantry --pick, bound
// to a key of the desktop). Typed words find routines with the find window's index and
// ranking, first results while typing; Up and Down choose; Enter copies the chosen routine's
// code to the clipboard exactly as stored and closes the window; Shift+Enter opens the routine
// in the main window instead, starting the program when none has the library open; Esc closes.
//
// It opens the library shared, so a running main window goes on as it is, and searches on the
// find window's worker thread, which answers from the part of the index built so far while it
// is built. Once the window is closed the library is closed too. After a copy the object stays,
// holding the clipboard's text for other programs, until another program takes the clipboard;
// finished() then says that the program may end.
class frmPick : public QWidget {
    Q_OBJECT

  public:
    // Opens the library; raises the library's error when it cannot be opened.
    explicit frmPick(const QString& libraryPath, QWidget* parent = nullptr);
    ~frmPick() override;

    // Shows the window centred on the screen that holds the mouse pointer, with the keyboard
    // focus in its text box.
    void showPick();

    // Whether the library is still open (by the window or its worker).
    bool holdsLibrary() const;

    // What Shift+Enter runs when no main window has the library open: starts the program on
    // the library, detached, and gives its process id. Tests replace it; the program never does.
    using ProgramStarter = std::function<bool(const QString& libraryPath, qint64* pid)>;
    static void setProgramStarter(ProgramStarter starter);
    // How long Shift+Enter waits for a started main window to listen (milliseconds).
    static void setStartWaitMs(int milliseconds);

  signals:
    // Nothing is left to do: the window is closed and the clipboard (if it was written) is
    // another program's.
    void finished();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

  private:
    enum class Choice { None, Copy, Open };

    void runSearch();
    void showFound(quint64 request, const QList<FoundRoutine>& routines, bool more, bool final);
    void showFailure(quint64 request, const QString& message);
    void showBuilding(int percent);
    void updateStatus();
    void choose(Choice choice);
    void chooseCurrent(Choice choice);
    void copyRoutine(qint64 counter);
    void openRoutine(qint64 counter);
    void closeLibrary();
    void keepClipboard(QMimeData* data);
    void askStartedProgram(qint64 counter, qint64 pid, int triesLeft);
    void end();

    QString libraryPath_;
    std::unique_ptr<vantry::Database> db_;
    std::unique_ptr<SearchWorker> worker_;
    QLineEdit* txtPick = nullptr;
    QLabel* lblStatus = nullptr;
    QListWidget* lstPick = nullptr;
    QTimer* debounce_ = nullptr;
    quint64 awaited_ = 0;            // the request whose results are still to come; 0 for none
    QString shownFor_;               // the text whose results the list shows
    Choice pending_ = Choice::None;  // Enter or Shift+Enter pressed before the results came
    int buildPercent_ = -1;          // while the index is being built; -1 when it is ready
    QString resultText_;             // what the last results say
    QString problem_;                // what went wrong with the last choice
    bool ended_ = false;
    QPointer<QMimeData> kept_;  // the text this program holds on the clipboard
};
