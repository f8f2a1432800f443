#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "library/Draft.h"
#include "library/EditCheck.h"
#include "library/LibraryWrite.h"
#include "library/Organise.h"
#include "library/SavedWindow.h"
#include "mainwindow/state/LibraryTree.h"
#include "mainwindow/state/NodeId.h"
#include "mainwindow/state/RoutineCheck.h"
#include "platform/MsgBoxFlags.h"

namespace vantry {

class Database;
class Error;

// A message box as the window shows it: text (UTF-8, lines broken by CR LF), MsgBox flags
// (vbExclamation, ...) and title.
struct Message {
    std::string text;
    int flags = 0;
    std::string title;
};

// The main window's state and the rules of its commands, without widgets: the mode, the node
// the user chose, the routine shown and the one being edited with its target category,
// whether a delete can be taken back, which toolbar buttons and menu items are enabled, which
// pane is in front, and what each command writes to the library and says. It owns the
// library connection and the category tree the window shows.
//
// A command that may ask the user first comes in two steps: one that says what to ask (or why
// nothing can be done), one that acts on the answer. The window shows the messages a command
// returns, in the order the command's outcome gives them.
class MainWindowState {
  public:
    enum class Mode { Browse, New, Edit };
    enum class Button { Exit, Repair, Delete, Edit, New, Copy, Help, Save, Stop };
    enum class Item {
        Repairdb,
        FileExit,
        EditRoutine,
        DeleteRoutine,
        Copy,
        Find,
        NewRoutine,
        NewCategory,
        HelpContents,
        HelpAbout,
        RenameCategory,
        DeleteCategory,
        MoveRoutine,
        UndoDelete,
        Synchronise
    };
    // The box a failed save's check puts the focus in.
    enum class Field { Name, Description, Code, Language };

    // Runs a library write; the window runs it where the window keeps painting meanwhile.
    using WriteRunner = std::function<void(const std::function<void()>& write)>;

    // Opens the library file and reads the categories, with whether each of the first
    // firstChecked (all by default) has routines (LibraryTree::load). Raises the library's
    // error.
    explicit MainWindowState(const std::string& libraryPath, size_t firstChecked = SIZE_MAX);
    ~MainWindowState();
    MainWindowState(const MainWindowState&) = delete;
    MainWindowState& operator=(const MainWindowState&) = delete;

    void setWriteRunner(WriteRunner runner) { runWrite_ = std::move(runner); }

    Database& library() const { return *db_; }
    LibraryTree& tree() { return tree_; }
    const LibraryTree& tree() const { return tree_; }
    const std::string& libraryPath() const { return path_; }
    // The library cannot be written (the window says so in its title).
    bool readOnly() const;
    // Closes the library (exit, repair); nothing may be asked of the state after it.
    void close();

    // How the window was left at its last end, for it to start as it was. Nothing when the
    // library cannot be written or another program has it open: the window then starts at its
    // designed size, and keepWindow keeps nothing of it.
    SavedWindow savedWindow();
    // Keeps how the window is left for the next start, after savedWindow gave leave to and
    // when it differs from what is kept. A failure (the library busy, the disk full) keeps nothing
    // and is not said: nothing of the user's is lost.
    void keepWindow(const SavedWindow& window);

    // Whether the library has been synchronised with a repository, which Synchronise uses.
    void setSynchronised(bool synchronised) { synchronised_ = synchronised; }
    // Whether another connection (another program, a synchronisation) changed the library
    // since the last time this was asked, or since the open: SQLite's PRAGMA data_version,
    // which this connection's own writes leave as it is.
    bool changedElsewhere();
    // Which categories have routines, for those not checked when the library was read, is
    // checked on a thread of its own; takeChecked brings what it found into the tree and
    // returns whether it is still at work.
    void checkTheRestElsewhere();
    bool takeChecked();

    Mode mode() const { return mode_; }
    bool browsing() const { return mode_ == Mode::Browse; }
    // The node the user last made current; none before the first, and when it is gone.
    NodeId chosen() const;
    // The node last made current, whether it is still there or not.
    NodeId lastClicked() const { return chosen_; }
    // The routine whose texts the read-only panes show (the last one shown).
    std::optional<long long> shownRoutine() const { return shown_; }
    // In new and edit mode: the category the routine is written to, and its name as the tree
    // shows it.
    NodeId target() const { return target_; }
    const Value& targetName() const { return targetName_; }
    std::optional<long long> editedRoutine() const { return edited_; }
    // In new and edit mode: the language the routine is written with unless the user chooses
    // another. An edited routine's own; for a new one, that of the newest routine of the
    // target category, the language last chosen there (Visual Basic when it has none).
    const std::string& language() const { return language_; }
    bool undoWaiting() const { return undo_; }

    // The tab strip: the selected tab from 1, and the pane (0 to 3) in front.
    int selectedTab() const { return tab_; }
    void selectTab(int tab);
    int frontPane() const { return browsing() ? tab_ - 1 : tab_ + 1; }

    bool enabled(Button button) const;
    bool visible(Button button) const;
    bool enabled(Item item) const;

    // NodeClick: the user made the node current.
    void nodeClick(NodeId node);

    // ShowSelectedRoutine for the node the tree has selected: the texts to show, or none
    // (the panes are blanked).
    struct Shown {
        std::string description;
        std::string snippet;
        std::string language;  // its language id (Languages.h)
    };
    std::optional<Shown> showSelected(NodeId selected);

    // NewRoutine: a message when no category can be the target; none when new mode began.
    std::optional<Message> newRoutine();

    // EditRoutine, first step: the chosen routine as stored, or the message why not.
    struct EditStart {
        std::optional<Message> refused;
        RoutineFields routine;
    };
    EditStart prepareEdit() const;
    // Second step: edit mode on that routine.
    void beginEdit(const EditStart& start);

    // Abort: back to browsing. Returns the category to select; blankViews says whether the
    // read-only panes are emptied (after an edit).
    struct Stopped {
        NodeId select;
        bool blankViews = false;
    };
    Stopped abort();

    // Save: what the user typed (the stored bytes of each box).
    struct Typed {
        std::string name;
        std::string description;
        std::string code;
        // The language box's text: a language's name, a short name or its id, letter case
        // ignored. None leaves an edited routine's language as it is and makes a new one
        // Visual Basic.
        std::optional<std::string> language = {};
    };
    struct Saved {
        // Conflict: another window or program changed or deleted the routine, or deleted its
        // category, since the edit began; message is the question to ask, and resolveConflict
        // acts on the answer. Kept: nothing was saved, the edit goes on (no message).
        enum class Kind { Invalid, Failed, Saved, Conflict, Kept } kind = Kind::Saved;
        Message message;
        Field focus = Field::Name;             // for Invalid
        long long counter = 0;                 // the routine written
        EditChange change = EditChange::None;  // for Conflict
    };
    // Checks, writes and brings the tree up to date. After the "Code saved" of an edit the
    // window runs abort(); after that of a new routine it empties its boxes. The routine is
    // written only as it was when the edit began (and a new one only into a category that is
    // still there); otherwise the result is a Conflict.
    Saved save(const Typed& typed);
    // The answer to a Conflict's question: Yes to a changed routine overwrites that change; No
    // to it, and Yes to a routine or a category gone, saves the edit as a new routine (in its
    // category made again when that is gone); Cancel, and No to a routine or category gone,
    // goes on editing.
    enum class Resolution { Overwrite, SaveAsNew, GoOnEditing };
    Saved resolveConflict(const Typed& typed, Resolution how);
    // The edit under way kept as a draft in the library with what the boxes hold, when the
    // program is ended in the middle of it; nothing in browse mode. Raises the library's error.
    void keepDraft(const Typed& typed);
    // The newest draft the library keeps (Draft.h), for a start to offer back; none.
    std::optional<Draft> keptDraft() const;
    // Edit mode on the draft's routine (the save compares it with what the edit first began
    // from) when the routine is there, new mode in its category otherwise; the draft is removed
    // from the library. dropDraft removes it only.
    void restoreDraft(const Draft& draft);
    void dropDraft(const Draft& draft);

    // Whether another window or program changed the routine being edited (or its category)
    // since the edit began: for a window that follows the library's changes. None in browse mode.
    EditChange editChangedElsewhere() const;

    // DeleteRoutine: the question to ask, or the message why nothing is deleted.
    struct Question {
        bool ask = false;  // false: message says why not (nothing to say when it is empty)
        Message message;
        std::string current;  // an input box's text to start from
    };
    Question deleteRoutineQuestion() const;
    // After Yes: the category to select, or the message of a failure.
    struct Done {
        std::optional<Message> failure;
        NodeId select;        // a node the program selects, none for none
        bool choose = false;  // select chooses the node as a click would
    };
    Done deleteRoutine();

    // The new-category command with the name typed (empty: nothing happens).
    std::optional<Message> addCategory(const std::string& name);

    // Rename category: the prompt (its text is the current name), or why not.
    Question renameQuestion() const;
    std::optional<Message> renameCategory(const std::string& name);

    // Delete category: the question (with how many routines go with it), or why not.
    Question deleteCategoryQuestion() const;
    Done deleteCategory();

    // Move routine: the categories it can go to (names and counters), or why not.
    struct Targets {
        std::optional<Message> refused;
        bool ask = false;
        std::string prompt;
        std::vector<std::string> names;
        std::vector<long long> categories;
    };
    Targets moveTargets() const;
    // The routine filed under the category (the move command's choice, or a drop on the tree).
    Done moveRoutine(long long routine, long long category);

    Done undoDelete();

    // The routine, found elsewhere (the find window), read into the tree so it can be chosen;
    // none when it is shown nowhere.
    NodeId reveal(long long routine);

    // What undo keeps goes with the program's end.
    void forgetUndo();

    // A failed write's message: what failed, the error's number and its plain words.
    Message databaseError(const std::string& what, const Error& error) const;

  private:
    void write(const std::function<void()>& change);
    std::optional<Saved> check(const Typed& typed, RoutineTexts& texts) const;
    Saved saveAsNew(const Typed& typed, const RoutineTexts& texts);
    Saved conflict(const Typed& typed);
    Saved saveFailed(const Typed& typed, const Error& error, Saved saved);
    void enterMode(Mode mode);
    bool chosenIs(NodeId::Kind kind) const;

    std::string path_;
    std::unique_ptr<Database> db_;
    LibraryTree tree_;
    std::unique_ptr<RoutineCheck> check_;
    WriteRunner runWrite_;

    Mode mode_ = Mode::Browse;
    NodeId chosen_;
    std::optional<long long> shown_;
    NodeId target_;
    Value targetName_;
    std::optional<long long> edited_;
    EditBase editBase_;  // what the edit (or the new routine) began from
    Value editedName_;   // the edited routine's name as it was stored
    std::string language_;
    bool undo_ = false;    // a delete of this window's is kept to take back
    UndoOwner undoOwner_;  // this window's deletes are kept, and taken back, under it
    int tab_ = 1;
    bool routineButtons_ = false;  // Delete, Edit and Copy
    bool newButton_ = false;
    bool synchronised_ = false;
    bool keepsWindow_ = false;  // savedWindow gave leave to keep the window's state
    SavedWindow keptWindow_;    // what the library holds of it
    long long dataVersion_ = 0;
};

}  // namespace vantry
