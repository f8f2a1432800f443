#pragma once

#include <QHash>
#include <QMainWindow>
#include <QString>
#include <memory>
#include <optional>
#include <span>

#include "Database.h"
#include "Error.h"
#include "Recordset.h"

class QAction;
class QFrame;
class QLabel;
class QLineEdit;
class QMenu;
class QTabBar;
class QToolBar;
class QTreeWidgetItem;
class QWidget;
class TextPane;
class TreeView;
class frmFind;

// The program's working window: the category tree, the tabbed panes, the toolbar and the menus.
// It owns the library connection and its cursors for its whole life.
class frmMain : public QMainWindow {
    Q_OBJECT

public:
    // Loads the window in full (help, placement, panes, mode, library, tree, toolbar state).
    // Errors while opening the library or filling the tree are not handled here: they reach the
    // caller, which reports them and ends the program.
    // libraryPath is the library file, as fromNativePath gives it.
    explicit frmMain(const QString& libraryPath, QWidget* parent = nullptr);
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
    void AddNode(const QString& strCategoryName, const QString& strRoutineKey,
                 const QString& strRoutineName);

    // Organising the library: the chosen category renamed or deleted, the chosen routine moved,
    // the last delete taken back.
    void RenameCategory();
    void DeleteCategory();
    void MoveRoutine();
    void UndoDelete();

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

    // State, readable by tests and by the other windows.
    bool blnViewMode = true;
    bool blnEditMode = false;
    QString nodCurrent;  // key of the node last clicked; empty for none

    QTreeWidgetItem* nodeByKey(const QString& key) const;
    static QString nodeKey(const QTreeWidgetItem* item);
    // The counter in a node key after its prefix of that length; none when it is not one.
    static std::optional<qint64> keyCounter(const QString& key, int prefixLength);
    // The routine nodes by counter, as an implicitly shared copy: later changes of the tree
    // leave it as it is, and another thread may read it.
    QHash<qint64, QTreeWidgetItem*> routineNodesSnapshot() const { return routineNodes_; }

    // Seam for tests: makes the next clipboard write fail, as when the clipboard is refused.
    static void failNextClipboardWriteForTesting();

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildLayout();
    void buildToolbar();
    void buildMenus();
    // The command keys of the tree, by the kind of node (NodeItem::Kind) they act on; each runs
    // a menu item, under that item's enabled rule. A key with no row for a kind does nothing on
    // such a node.
    struct TreeKey {
        Qt::Key key;
        int kind;
        QAction* frmMain::*command;
    };
    static std::span<const TreeKey> treeKeys();
    void installTreeKeys();
    void treeKeyPressed(Qt::Key key);
    void updateMenus();
    void bringPaneToFront(int index);
    int selectedTab() const;  // from 1
    void OpenTables();
    void CloseTables();
    void LoadTreeView();
    QTreeWidgetItem* currentNode() const;
    void setButtonsEnabled(std::initializer_list<const char*> keys, bool enabled);
    void setButtonsVisible(std::initializer_list<const char*> keys, bool visible);
    void enterEditingLayout();
    void nodeClick(QTreeWidgetItem* item);
    void addIndexed(QTreeWidgetItem* item);
    void removeIndexed(QTreeWidgetItem* item);
    void showDatabaseError(const QString& what, const vantry::Error& error);
    void finishSessionEnd();
    void showAbout();
    void showFind();
    void showFoundRoutine(qint64 counter);
    QByteArray typedName() const;
    // Nodes in name order, as the load orders them (ASCII letters folded, ties by counter).
    void placeRoutineNode(QTreeWidgetItem* category, QTreeWidgetItem* node);
    void placeCategoryNode(QTreeWidgetItem* node);
    QTreeWidgetItem* categoryNodeFor(const QByteArray& name, const QTreeWidgetItem* except = nullptr) const;
    void attachFiledRoutines(QTreeWidgetItem* category);
    void moveRoutineTo(QTreeWidgetItem* routine, QTreeWidgetItem* category);
    void chooseNode(QTreeWidgetItem* node);
    // The chosen category node; for none, says "Please select a category to <verb>."
    QTreeWidgetItem* chosenCategory(const char* verb);
    void buildOrganiseMenu();
    bool libraryKeepsUndo() const;
    void forgetUndo();

    QString libraryPath_;
    bool exiting_ = false;
    bool sessionEnding_ = false;
    int baseLoopLevel_ = 0;  // the event loop level the window runs at, outside any box

    std::unique_ptr<vantry::Database> dbLibrary;
    std::unique_ptr<vantry::Recordset> rsCategory;
    std::unique_ptr<vantry::Recordset> rsRoutine;
    std::unique_ptr<vantry::Recordset> rsWork;

    QHash<qint64, QTreeWidgetItem*> categoryNodes_;
    QHash<qint64, QTreeWidgetItem*> routineNodes_;
    QHash<qint64, QByteArray> categoryNames_;  // stored bytes of each category's name
    QString shownName_;                        // the name put in txtRoute by EditRoutine
    QByteArray shownNameBytes_;                // ... and its stored bytes

    QToolBar* Toolbar1 = nullptr;
    QWidget* Picture1 = nullptr;
    TreeView* tvwMain = nullptr;
    QLabel* lblLabel[2] = {};
    QLabel* lblCategory[2] = {};
    QLabel* lblCounter = nullptr;
    QLineEdit* txtRoute = nullptr;
    QTabBar* tabCode = nullptr;
    TextPane* txtCodeWindow[4] = {};
    QMenu* mnuFile = nullptr;
    QMenu* mnuEdit = nullptr;
    QMenu* mnuInsert = nullptr;
    QMenu* mnuHelp = nullptr;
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
    bool undoAvailable_ = false;  // the library keeps a delete to take back
};
