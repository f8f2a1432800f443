#pragma once

#include <QMainWindow>
#include <QString>
#include <functional>
#include <memory>
#include <span>

#include "mainwindow/state/MainWindowState.h"

class QAction;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QModelIndex;
class QTabBar;
class QTimer;
class QToolBar;
class QWidget;
class TextPane;
class TreeModel;
class TreeView;
class frmFind;
class MainSplitter;
class QFrame;

// The program's working window: the category tree, the tabbed panes, the toolbar and the menus.
// It shows the state of a MainWindowState, which owns the library connection and the rules of
// every command, and forwards the user's actions to it.
class frmMain : public QMainWindow {
    Q_OBJECT

  public:
    // Loads the window in full (help, placement, panes, mode, library, tree, toolbar state).
    // Errors while opening the library or reading the tree are not handled here: they reach
    // the caller, which reports them and ends the program.
    // libraryPath is the library file, as fromNativePath gives it.
    explicit frmMain(const QString& libraryPath, QWidget* parent = nullptr);
    // The same, on a library opened and read already (behind the splash).
    frmMain(const QString& libraryPath, std::unique_ptr<vantry::MainWindowState> state,
            QWidget* parent = nullptr);
    ~frmMain() override;

    const QString& libraryPath() const { return libraryPath_; }

    // What Repairdb hands the library's path to, just before this window unloads: the start-up
    // code sets it to show the repair window, so this window does not know that window.
    using RepairHandler = void (*)(const QString& libraryPath);
    static void setRepairHandler(RepairHandler handler);

    // Commands.
    void ExitProgram();
    void Repairdb();
    void NewRoutine();
    void EditRoutine();
    void DeleteRoutine();
    void CopyToClipboard();
    void Save();
    void Abort();
    void NewCategory();
    void ShowSelectedRoutine();

    // Organising the library: the chosen category renamed or deleted, the chosen routine moved,
    // the last delete taken back.
    void RenameCategory();
    void DeleteCategory();
    void MoveRoutine();
    void UndoDelete();

    // The library synchronised with the repository it was synchronised with before (from the
    // command line), off the window's thread with a progress window; the tree then shows the
    // result.
    void Synchronise();
    // What another program changed in the library (another Vantry, a synchronisation, the
    // sqlite3 shell) shown: checked when the window is activated and every few seconds while
    // browsing, and the tree read again, keeping the chosen node where it is still there.
    void followChanges();
    static constexpr int kFollowIntervalMs = 3000;

    // Another program (the pick window) asks to see a routine: the window comes to the front
    // and, while browsing, shows it as the find window's choice does.
    void showRoutine(qint64 counter);

    // The toolbar's ButtonClick: runs the command of the button with that key.
    void toolbarButtonClick(const QString& key);
    // The desktop session is ending: the program ends without asking or saving anything, once
    // the command under way (a box it shows, say) has returned.
    void endSession();
    // The exit question; any answer but No runs ExitProgram.
    void askExit();

    // The state, readable by tests and by the other windows.
    const vantry::MainWindowState& state() const { return *state_; }
    bool blnViewMode() const { return state_->browsing(); }
    bool blnEditMode() const { return state_->mode() == vantry::MainWindowState::Mode::Edit; }
    // The key of the node last clicked ("Category12", "Routine7"); empty before the first.
    QString nodCurrent() const;
    TreeModel* treeModel() const { return model_; }
    // The name of the category the routine filed under that name is shown under, as the tree
    // shows it; empty when none.
    QString categoryShownFor(qint64 routine, const std::string& filedName) const;
    // Whether the tree shows the routine filed under that name (or will, as it is read).
    bool showsRoutine(qint64 routine, const std::string& filedName) const;

    // The split between the tree and the panes: the width of the tree's side in pixels. Until
    // the window has opened, the split shares the width in the designed proportion, or as a
    // width set here asks; both sides keep their minimum widths.
    int splitPosition() const;
    void setSplitPosition(int treeWidth);

    // Seam for tests: runs on the writing thread before each library write (a slow disk sync).
    static void setBeforeWriteForTesting(std::function<void()> hook);

  protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    using State = vantry::MainWindowState;

    void load();
    // Which categories have routines, for those the open did not check, on a thread of its own.
    void checkCategoriesElsewhere();
    void buildLayout();
    // The layout that follows the window (frmMainLayout.cpp): the client area, the tree's
    // side and the panes' side of the split, each laid out when it is resized.
    bool layoutEvent(QObject* watched, QEvent* event);
    void layoutClient();
    void layoutTreeSide();
    void layoutPaneSide();
    void shareSplit(int splitWidth);
    static QSize designedClientSize();
    // Opening size: the designed one when it fits the screen's available area, else that area.
    void fitToScreen();
    // Moves and if need be shrinks the window so that its frame lies inside the screen.
    void keepOnScreen();
    void buildToolbar();
    void buildMenus();
    // The command keys of the tree, by the kind of node they act on; each runs a menu item,
    // under that item's enabled rule. A key with no row for a kind does nothing on such a node.
    struct TreeKey {
        Qt::Key key;
        vantry::NodeId::Kind kind;
        QAction* frmMain::*command;
    };
    static std::span<const TreeKey> treeKeys();
    void installTreeKeys();
    void treeKeyPressed(Qt::Key key);
    // The keys of the panes (frmMainView.cpp): Ctrl+Tab and Ctrl+PgDn (and back) switch the
    // tab as a click on it does, wherever the focus is in the window.
    void installPaneKeys();
    void switchTab(int step);
    // Zooms the panes of the same kind as that pane (both description panes, or both code
    // panes) by steps; 0 sets them back to their own size.
    void zoomPanes(int pane, int steps);
    // The window as it was left at the last end (frmMainPlace.cpp): its size, and its place
    // when that is still on a screen, maximised, the split and the zoom; and what is kept of
    // it when the program ends.
    void restoreWindow(const vantry::SavedWindow& saved);
    // The colours the window sets itself, for the palette in force: the description view's
    // and the etched lines under the toolbar (again whenever the palette changes).
    void applyThemeColours();
    vantry::SavedWindow windowToKeep() const;
    // Shows the state: buttons, menu items, which panes are there and which is in front, the
    // target category's name.
    void showState();
    void bringPaneToFront(int index);
    void CloseTables();
    // Asks "Do you really want to exit Vantry?"; true unless the answer is No.
    bool exitConfirmed();
    void nodeClick(const QModelIndex& node);
    void select(vantry::NodeId node);
    // As a click on the node chooses it: its category opened, NodeClick, then the display of
    // the button's release.
    void chooseNode(vantry::NodeId node);
    void showMessage(const vantry::Message& message);
    int askMessage(const vantry::Message& message);
    void finishSessionEnd();
    // The edit under way kept as a draft in the library (the program is being ended), and the
    // offer of a kept one at the start.
    void keepDraft();
    void offerDraft();
    // Whether a routine of that many bytes of text can be shown (editing: edited) with the
    // memory the program can still take; a plain message saying it is too large when not.
    bool roomFor(const QString& name, uint64_t bytes, bool editing);
    void sayTooLarge(const QString& name, uint64_t bytes, bool editing);
    void showRoutineAt(const QModelIndex& current);
    void editRoutine(const State::EditStart& start);
    void showAbout();
    void showFind();
    void showFoundRoutine(qint64 counter);
    void moveRoutineTo(qint64 routine, qint64 category);
    QByteArray typedName() const;
    // The routine's language: the box of new and edit mode, the caption while browsing
    // (frmMainLanguage.cpp).
    void buildLanguageControls(QWidget* treeSide, QWidget* paneSide);
    void setLanguageBox(const std::string& language);
    QString languageBoxText() const;
    void showRoutineLanguage(const std::string& language);  // empty: none shown
    void buildOrganiseMenu();
    // Runs a library write off the window's thread while the window keeps painting; user input
    // waits until it is done.
    void writeWhilePainting(const std::function<void()>& write);
    void startFollowingChanges();
    // Reads the tree again, showing the same open categories, node and scroll where they are
    // still there, and the shown routine's texts as they are now.
    void refreshTree();

    QString libraryPath_;
    std::unique_ptr<State> state_;
    TreeModel* model_ = nullptr;
    bool exiting_ = false;
    bool sessionEnding_ = false;
    bool writing_ = false;          // a write runs off the window's thread
    bool closeAfterWrite_ = false;  // the close box was used meanwhile
    int baseLoopLevel_ = 0;         // the event loop level the window runs at, outside any box

    QString shownName_;          // the name put in txtRoute by EditRoutine
    QByteArray shownNameBytes_;  // ... and its stored bytes

    QToolBar* Toolbar1 = nullptr;
    QFrame* Line1[2] = {};
    MainSplitter* splMain = nullptr;
    QWidget* treeSide_ = nullptr;   // left of the split: the tree's panel over the captions
    QWidget* paneSide_ = nullptr;   // right of the split: the tab strip and the panes
    QFrame* stripFrame_ = nullptr;  // the tab strip's client area
    bool splitSettled_ = false;     // the window has opened: the split keeps the tree's width
    int pendingSplit_ = 0;          // the tree's width asked for; 0: the designed proportion
    bool fitOnceShown_ = false;     // the window opens at the fitted place: kept on the screen
    QWidget* Picture1 = nullptr;
    TreeView* tvwMain = nullptr;
    QLabel* lblLabel[2] = {};
    QLabel* lblCategory[1] = {};
    QLineEdit* txtRoute = nullptr;
    QLabel* lblLanguage = nullptr;
    QComboBox* cboLanguage = nullptr;
    QLabel* lblShownLanguage = nullptr;
    QTabBar* tabCode = nullptr;
    TextPane* txtCodeWindow[4] = {};
    QMenu* mnuFile = nullptr;
    QMenu* mnuEdit = nullptr;
    QMenu* mnuInsert = nullptr;
    QMenu* mnuHelp = nullptr;
    QMenu* mnuView = nullptr;
    QAction* mnuMoveSplit = nullptr;
    QAction* mnuRepairdb = nullptr;
    QAction* mnuFileExit = nullptr;
    QAction* mnuEditRoutine = nullptr;
    QAction* mnuDeleteRoutine = nullptr;
    QAction* mnuCopy = nullptr;
    QAction* mnuFind = nullptr;
    QAction* mnuNewRoutine = nullptr;
    QAction* mnuNewCategory = nullptr;
    QAction* mnuHelpContents = nullptr;
    QAction* mnuHelpAbout = nullptr;
    frmFind* findWindow_ = nullptr;  // made on first use
    QAction* mnuRenameCategory = nullptr;
    QAction* mnuDeleteCategory = nullptr;
    QAction* mnuMoveRoutine = nullptr;
    QAction* mnuUndoDelete = nullptr;
    QAction* mnuSynchronise = nullptr;
    QTimer* followTimer_ = nullptr;
    bool syncing_ = false;  // a synchronisation runs off the window's thread
};
