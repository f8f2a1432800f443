#pragma once

#include <QDialog>
#include <QList>
#include <memory>
#include <optional>
#include <string>

#include "mainwindow/SearchWorker.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QTimer;
class frmMain;

// The find window: a text box and the routines whose name, description or code hold its words,
// best first, updated as the user types; a language box, or "lang:NAME" among the words, keeps
// to the routines of one language, and with no words lists them all. Enter or a double-click
// chooses a routine (the window closes and routineChosen is raised), Esc closes the window. It
// lists the routines the main window's tree shows, with the category each shows under; it is
// window-modal, so the tree cannot change while it is open. The index is
// searched on a worker thread with its own connection of the library, kept for the window's life;
// closeIndex ends it.
class frmFind : public QDialog {
    Q_OBJECT

  public:
    // The worker starts on first use; the window is owned by the main window.
    explicit frmFind(frmMain* owner, const QString& libraryPath);
    ~frmFind() override;

    // Opens the window on the main window's current tree: the last text selected, its results
    // searched again.
    void showFind();
    // Ends the worker thread and closes its connection of the library.
    void closeIndex();

  signals:
    void routineChosen(qint64 counter);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void done(int result) override;

  private:
    void runSearch();
    void showFound(quint64 request, const QList<FoundRoutine>& routines, bool more, bool final);
    void showFailure(quint64 request, const QString& message);
    void showBuilding(int percent);
    void chooseCurrent();
    void choose(QListWidgetItem* item);
    void updateStatus();
    // The language asked for, by "lang:" in the text (which counts) or by the language box.
    struct AskedLanguage {
        std::optional<std::string> id;
        QString named;
    };
    AskedLanguage askedLanguage() const;

    frmMain* owner_;
    QString libraryPath_;
    QLineEdit* txtFind = nullptr;
    QComboBox* cboLanguage = nullptr;
    QLabel* lblStatus = nullptr;
    QListWidget* lstResults = nullptr;
    QTimer* debounce_ = nullptr;
    std::unique_ptr<SearchWorker> worker_;
    quint64 awaited_ = 0;  // the request whose results are still to come; 0 for none
    bool chooseWhenFound_ = false;
    int buildPercent_ = -1;  // while the index is being built; -1 when it is ready
    QString resultText_;     // what the last results say
};
