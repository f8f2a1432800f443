/*
 * Drives MainWindowState through clicks and commands without any widgets, on real library files in
 * temporary folders. A test builds a Window, calls the state as a window would, and checks the
 * returned messages, the mode, the shape of the tree and the stored rows. The rows are read, and
 * changes of other programs are made, by path rather than through the state. Where the tree
 * changes, a TreeShadow attached after the rows were read also checks that the tree announced its
 * changes correctly.
 */
#include <sqlite3.h>
#include <sys/stat.h>

#include <functional>

#include "library/Database.h"
#include "library/Error.h"
#include "library/LibraryFile.h"
#include "library/RoutineLanguage.h"
#include "library/Statement.h"
#include "mainwindow/state/MainWindowState.h"
#include "mainwindow/state/tests/TreeShadow.h"
#include "tests/LibraryFixture.h"
#include "tests/TestChecks.h"
#include "tests/TestSupport.h"

using namespace vantry;
using namespace vantry::test;

using State = MainWindowState;
using Button = State::Button;
using Item = State::Item;

namespace {

// Counters: categories 1 Alpha, 2 Beta, 3 Empty; routines 1 Hello and 2 World under Alpha,
// 3 Sorter under Beta.
struct Window {
    // Declared first because path is built from it, and destroyed last, after state has gone.
    TempDir dir;
    std::string path = LibraryFile(dir.path());
    std::unique_ptr<State> state;
    // Counts runs of the write runner, so a test can show that a refused command never got as far
    // as writing.
    int writes = 0;

    Window() {
        makeLibrary(path, {"Alpha", "Beta", "Empty"},
                    {{"Alpha", "Hello", "Says hello", "MsgBox \"Hi\""},
                     {"Alpha", "World", "Greets the world", "Print \"World\""},
                     {"Beta", "Sorter", "Sorts", "Rem sort"}});
        open();
    }
    // Opens the library and reads every category to its end. The runner keeps a pointer to this
    // Window, so the object has to stay where it was built.
    void open() {
        state = std::make_unique<State>(path);
        // Every write goes through the runner the window gives; counted here.
        state->setWriteRunner([this](const std::function<void()>& write) {
            ++writes;
            // The runner is handed the write as a function and has to call it; counting alone
            // would store nothing.
            write();
        });
        // Routines are read in batches on demand, and a shape lists only those read. Without this
        // loop the expected shapes would lack their routines.
        for (size_t row = 0; row < state->tree().categoryCount(); ++row) {
            LibraryTree::Category& category = state->tree().categoryAt(row);
            while (state->tree().canFetchMore(category)) state->tree().fetchMore(category);
        }
    }
    // A click on a node: NodeClick, then the display of the button's release.
    std::optional<State::Shown> click(NodeId node) {
        state->nodeClick(node);
        // Empty for a category and filled for a routine, as the toolbar test expects of its first
        // clicks.
        return state->showSelected(node);
    }
    std::string shape() const { return TreeShadow::shape(state->tree()); }
    // Reads through a read-only connection of its own, so it sees what has reached the file and
    // not what the state merely holds in memory. Gives the first column of the first row, or
    // "(none)" where the query finds no row.
    std::string cell(const std::string& sql) const {
        sqlite3* db = openConnection(path, SQLITE_OPEN_READONLY);
        // Declared before the statement, so the statement is destroyed first, while the connection
        // is still guarded.
        ConnectionGuard guard(db);
        Statement row(db, sql);
        return row.step() ? row.columnText(0).textOrEmpty() : "(none)";
    }
};

// Lists names in the order of this table, and the expected texts must follow it. That is why
// UndoDelete comes last in them, behind the category items. An item missing from the table would
// go unnoticed.
std::string enabledItems(const State& state) {
    const std::pair<Item, const char*> items[] = {
        {Item::Repairdb, "Repairdb"},
        {Item::FileExit, "FileExit"},
        {Item::EditRoutine, "EditRoutine"},
        {Item::DeleteRoutine, "DeleteRoutine"},
        {Item::Copy, "Copy"},
        {Item::Find, "Find"},
        {Item::NewRoutine, "NewRoutine"},
        {Item::NewCategory, "NewCategory"},
        {Item::HelpContents, "HelpContents"},
        {Item::HelpAbout, "HelpAbout"},
        {Item::RenameCategory, "RenameCategory"},
        {Item::DeleteCategory, "DeleteCategory"},
        {Item::MoveRoutine, "MoveRoutine"},
        {Item::UndoDelete, "UndoDelete"},
        {Item::Synchronise, "Synchronise"},
    };
    std::string out;
    for (const auto& [item, name] : items) {
        if (state.enabled(item))
            out += std::string(out.empty() ? "" : " ") + name;
    }
    return out;
}

// The order of this table, too, fixes the order in the expected texts. Save and Stop appear there
// only while a routine is being typed, since they are hidden while browsing.
std::string buttons(const State& state) {
    const std::pair<Button, const char*> all[] = {
        {Button::Exit, "Exit"}, {Button::Repair, "Repair"}, {Button::Delete, "Delete"},
        {Button::Edit, "Edit"}, {Button::New, "New"},       {Button::Copy, "Copy"},
        {Button::Help, "Help"}, {Button::Save, "Save"},     {Button::Stop, "Stop"},
    };
    std::string out;
    for (const auto& [button, name] : all) {
        // Visibility is asked first, so the enabled state of a hidden button never shows in a
        // test.
        if (!state.visible(button))
            continue;
        out += std::string(out.empty() ? "" : " ") + (state.enabled(button) ? "" : "-") + name;
    }
    return out;
}

}  // namespace

// Qt Test runs each private slot as a test of its own. The tests share no members and build their
// own libraries, so none depends on another having run. A slot ending in _data is no test itself:
// it supplies the rows for the slot of the same name without the ending.
class WindowStateTest : public QObject {
    Q_OBJECT

  private slots:
    void buttons_menus_and_the_pane_in_front_follow_the_commands();
    void new_takes_the_chosen_category_or_the_routine_s_category();
    void edit_starts_from_the_stored_routine_and_refuses_anything_else();
    void save_checks_name_description_and_code_in_that_order();
    void a_new_routine_is_written_under_the_target_and_takes_its_place();
    void an_edit_renames_the_node_in_place_and_a_vanished_row_fails();
    void a_save_asks_before_it_overwrites_another_programs_change_data();
    void a_save_asks_before_it_overwrites_another_programs_change();
    void a_save_into_a_category_deleted_meanwhile_asks_and_makes_it_again();
    void the_language_a_routine_starts_with_and_is_saved_with();
    void delete_asks_then_removes_keeps_for_undo_and_undo_brings_it_back();
    void categories_are_added_renamed_deleted_and_routines_moved();
    void a_found_routine_is_read_into_its_category_to_be_chosen();
    void a_read_only_library_says_so_and_each_write_fails_with_its_message();
    void synchronise_is_offered_while_browsing_a_library_that_has_a_repository();
    void changes_of_other_connections_are_noticed_once_and_the_window_s_own_never();
};

// All steps run on one Window, so each starts from the mode, the choice and the waiting undo that
// the one before it left. A step put in between changes what the later ones must expect.
void WindowStateTest::buttons_menus_and_the_pane_in_front_follow_the_commands() {
    // Each step, then the toolbar (a minus for a disabled button, hidden ones left out), the
    // enabled menu items, and the pane in front for tab 1.
    const struct Step {
        // Names the step in the failure message, since all steps fail at the same source line.
        const char* what;
        std::function<void(Window&)> act;
        const char* toolbar;
        const char* items;
        // With the first tab this is 0 while browsing and 2 while a routine is typed; the second
        // tab is checked after the loop.
        int pane;
    } steps[] = {
        {"load", [](Window&) {}, "Exit Repair -Delete -Edit -New -Copy Help",
         "Repairdb FileExit Find NewRoutine NewCategory HelpContents HelpAbout", 0},
        {"a category clicked", [](Window& w) { QVERIFY(!w.click(NodeId::category(1))); },
         "Exit Repair -Delete -Edit New -Copy Help",
         "Repairdb FileExit Find NewRoutine NewCategory HelpContents HelpAbout RenameCategory "
         "DeleteCategory",
         0},
        {"a routine clicked", [](Window& w) { QVERIFY(w.click(NodeId::routine(1)).has_value()); },
         "Exit Repair Delete Edit New Copy Help",
         "Repairdb FileExit EditRoutine DeleteRoutine Copy Find NewRoutine NewCategory "
         "HelpContents HelpAbout MoveRoutine",
         0},
        {"new", [](Window& w) { QVERIFY(!w.state->newRoutine()); },
         "Exit -Repair -Delete -Edit New -Copy Help Save Stop", "FileExit HelpContents HelpAbout",
         2},
        {"stopped", [](Window& w) { w.state->abort(); }, "Exit Repair Delete Edit New Copy Help",
         "Repairdb FileExit EditRoutine DeleteRoutine Copy Find NewRoutine NewCategory "
         "HelpContents HelpAbout MoveRoutine",
         0},
        {"edit",
         [](Window& w) {
             // Editing takes two calls: prepareEdit reads the routine and may refuse, and
             // beginEdit changes the mode from what was read. The window can stop between them
             // when refused is set.
             const State::EditStart start = w.state->prepareEdit();
             QVERIFY(!start.refused);
             w.state->beginEdit(start);
         },
         "Exit -Repair -Delete -Edit New -Copy Help Save Stop", "FileExit HelpContents HelpAbout",
         2},
        {"stopped again", [](Window& w) { QVERIFY(w.state->abort().blankViews); },
         "Exit Repair Delete Edit New Copy Help",
         "Repairdb FileExit EditRoutine DeleteRoutine Copy Find NewRoutine NewCategory "
         "HelpContents HelpAbout MoveRoutine",
         0},
        {"deleted",
         [](Window& w) {
             // The question only supplies the text to ask. deleteRoutine is not told the answer,
             // so a caller has to ask first and call it only on yes.
             QVERIFY(w.state->deleteRoutineQuestion().ask);
             QVERIFY(!w.state->deleteRoutine().failure);
         },
         // The buttons keep their state; the chosen node is gone, so its items go.
         "Exit Repair Delete Edit New Copy Help",
         "Repairdb FileExit Find NewRoutine NewCategory HelpContents HelpAbout UndoDelete", 0},
        {"the empty category shown", [](Window& w) { QVERIFY(!w.click(NodeId::category(3))); },
         "Exit Repair -Delete -Edit New -Copy Help",
         "Repairdb FileExit Find NewRoutine NewCategory HelpContents HelpAbout RenameCategory "
         "DeleteCategory UndoDelete",
         0},
    };
    Window w;
    for (const Step& step : steps) {
        // A failed check inside act leaves only that lambda, so the comparison below still runs
        // for the step.
        step.act(w);
        // The three results are compared together so that one message shows them all; a wrong mode
        // usually upsets more than one.
        if (buttons(*w.state) != step.toolbar || enabledItems(*w.state) != step.items ||
            w.state->frontPane() != step.pane) {
            fail(__FILE__, __LINE__,
                 std::string(step.what) + ": toolbar [" + buttons(*w.state) + "], items [" +
                     enabledItems(*w.state) + "], pane " + std::to_string(w.state->frontPane()));
        }
    }
    // The second tab: the code view while browsing, the code editor in new mode.
    w.state->selectTab(2);
    QCOMPARE(w.state->frontPane(), 1);
    // Category 3 is still chosen from the last step, so this is not refused. The tab chosen before
    // it is kept, which gives pane 3 instead of 2.
    QVERIFY(!w.state->newRoutine());
    QCOMPARE(w.state->frontPane(), 3);
}

// A new routine needs a category: the chosen one, or the one that holds the chosen routine.
// Routine 3 is filed under Beta, so its target is category 2.
void WindowStateTest::new_takes_the_chosen_category_or_the_routine_s_category() {
    const struct {
        NodeId clicked;
        // Empty where the command must be accepted.
        const char* refusal;
        // Compared only when the command is accepted; the refused rows leave it at 0.
        long long target;
    } rows[] = {
        {NodeId{}, "Please select a category.", 0},
        {NodeId::category(3), "", 3},
        {NodeId::routine(3), "", 2},
        {NodeId::routine(99), "Please select a category.", 0},  // a node that is gone
    };
    for (const auto& row : rows) {
        // A fresh window for each row, or the click of the row before would still count as the
        // choice.
        Window w;
        // The first row stands for a window in which nothing was clicked yet, so no click is sent
        // at all.
        if (!row.clicked.isNone())
            w.state->nodeClick(row.clicked);
        const std::optional<Message> refused = w.state->newRoutine();
        // No refusal is compared as empty text, so the one line covers both outcomes.
        QCOMPARE(refused ? refused->text : std::string(), std::string(row.refusal));
        if (refused) {
            QCOMPARE(refused->title, std::string("Unable to add routine"));
            QCOMPARE(refused->flags, vbExclamation);
            // A refused command must leave the mode alone, or the editors would open with no
            // category to save into.
            QVERIFY(w.state->browsing());
        } else {
            QVERIFY(w.state->mode() == State::Mode::New);
            QVERIFY(w.state->target() == NodeId::category(row.target));
        }
    }
}

void WindowStateTest::edit_starts_from_the_stored_routine_and_refuses_anything_else() {
    Window w;
    w.state->nodeClick(NodeId::category(1));
    // A category is chosen here, which is enough for a new routine but gives nothing to edit.
    State::EditStart start = w.state->prepareEdit();
    QVERIFY(start.refused.has_value());
    QCOMPARE(start.refused->text, std::string("Please select a routine to edit."));
    QCOMPARE(start.refused->title, std::string("Nothing to edit"));
    // The panes may be blank; the editors start from the stored texts, read afresh.
    w.state->nodeClick(NodeId::routine(2));
    // The tree is not read again after this, so the text expected below can only come from a read
    // of the library inside prepareEdit.
    rawExec(w.path, "UPDATE Routine SET Snippet = 'changed elsewhere' WHERE Counter = 2");
    start = w.state->prepareEdit();
    QVERIFY(!start.refused);
    QVERIFY(start.routine.snippet == Value("changed elsewhere"));
    w.state->beginEdit(start);
    QVERIFY(w.state->mode() == State::Mode::Edit);
    QVERIFY(w.state->editedRoutine() == std::optional<long long>(2));
    // Routine 2 is filed under Alpha, and an edit aims at the category its routine is in.
    QVERIFY(w.state->target() == NodeId::category(1));
    QVERIFY(w.state->targetName() == Value("Alpha"));
    // A routine another program deleted cannot be edited.
    w.state->abort();
    rawExec(w.path, "DELETE FROM Routine WHERE Counter = 1");
    w.state->nodeClick(NodeId::routine(1));
    // The tree still holds the node, as nothing reloaded it, so the click works and the refusal
    // comes from the missing row.
    QVERIFY(w.state->prepareEdit().refused.has_value());
}

// Where several fields are empty, the first in the order name, description, code decides both the
// message and the focus. The first row leaves all three empty and still gets the message about the
// name.
void WindowStateTest::save_checks_name_description_and_code_in_that_order() {
    const struct {
        const char* name;
        const char* description;
        const char* code;
        const char* message;
        State::Field focus;
    } rows[] = {
        {"", "", "", "Please enter routine name.", State::Field::Name},
        {"", "d", "c", "Please enter routine name.", State::Field::Name},
        {"n", "", "", "Please enter description.", State::Field::Description},
        {"n", "d", "", "Please enter code snippet.", State::Field::Code},
    };
    for (const auto& row : rows) {
        Window w;
        w.state->nodeClick(NodeId::category(2));
        QVERIFY(!w.state->newRoutine());
        const State::Saved saved = w.state->save({row.name, row.description, row.code});
        QVERIFY(saved.kind == State::Saved::Kind::Invalid);
        QCOMPARE(saved.message.text, std::string(row.message));
        QCOMPARE(saved.message.title, std::string("Validation error"));
        QVERIFY(saved.focus == row.focus);
        // The check comes before the write runner is used, so a refused save does not even begin a
        // write.
        QCOMPARE(w.writes, 0);
        QCOMPARE(w.cell("SELECT count(*) FROM Routine"), std::string("3"));
    }
}

void WindowStateTest::a_new_routine_is_written_under_the_target_and_takes_its_place() {
    Window w;
    TreeShadow shadow(w.state->tree());
    // A routine is clicked, not a category: the new one goes to the category that holds it, Alpha.
    w.state->nodeClick(NodeId::routine(2));
    QVERIFY(!w.state->newRoutine());
    // Spaces are content, and texts are stored exactly as typed.
    const State::Saved first = w.state->save({"Apple", " ", "Rem 'a' \"b\"\r\n"});
    QVERIFY(first.kind == State::Saved::Kind::Saved);
    QCOMPARE(first.message.text, std::string("The Apple code snippet has been added to Vantry."));
    QCOMPARE(first.message.title, std::string("Code saved"));
    QCOMPARE(first.message.flags, vbInformation);
    // The library starts with routines 1 to 3, so the first one added gets 4.
    QCOMPARE(first.counter, 4LL);
    // Joined into one text so that a single cell compares four columns; the bars show where the
    // description of one space begins and ends.
    QCOMPARE(w.cell("SELECT Category || '|' || Routine || '|' || Description || '|' || Snippet "
                    "FROM Routine WHERE Counter = 4"),
             std::string("Alpha|Apple| |Rem 'a' \"b\"\r\n"));
    // New mode stays, on the same category, for the next routine.
    QVERIFY(w.state->mode() == State::Mode::New);
    // newRoutine is not called again: the mode left by the first save is enough for a second one.
    QVERIFY(w.state->save({"Zebra", "d", "c"}).kind == State::Saved::Kind::Saved);
    // By name the order is Apple (4), Hello (1), World (2), Zebra (5), so one new routine lands in
    // front and the other at the end.
    QCOMPARE(w.shape(), std::string("1[4,1,2,5] 2[3] 3[]"));
    QCOMPARE(w.writes, 2);
    QVERIFY(shadow.matches());
}

void WindowStateTest::an_edit_renames_the_node_in_place_and_a_vanished_row_fails() {
    Window w;
    TreeShadow shadow(w.state->tree());
    w.state->nodeClick(NodeId::routine(1));
    // Passed on without a look at refused, which is fine only because routine 1 is known to exist
    // here.
    w.state->beginEdit(w.state->prepareEdit());
    const State::Saved saved = w.state->save({"Zulu", "new description", "new code"});
    QVERIFY(saved.kind == State::Saved::Kind::Saved);
    QCOMPARE(saved.message.text, std::string("The Zulu code snippet has been saved."));
    // The routine keeps its counter and takes the place of its new name: Zulu sorts after World,
    // so 1 now follows 2.
    QCOMPARE(w.shape(), std::string("1[2,1] 2[3] 3[]"));
    QVERIFY(w.state->chosen() == NodeId::routine(1));
    QCOMPARE(w.cell("SELECT Routine || Description FROM Routine WHERE Counter = 1"),
             std::string("Zulunew description"));
    // Leaving an edit hands the window two things to carry out: blank the views, and select the
    // category of the routine.
    const State::Stopped stopped = w.state->abort();
    QVERIFY(stopped.blankViews);
    QVERIFY(stopped.select == NodeId::category(1));

    // Another program deleted the routine being edited: the save asks whether to save the edit
    // as a new routine; going on editing writes nothing and the mode stays.
    w.state->nodeClick(NodeId::routine(2));
    w.state->beginEdit(w.state->prepareEdit());
    rawExec(w.path, "DELETE FROM Routine WHERE Counter = 2");
    const State::Saved asked = w.state->save({"World", "d", "c"});
    QVERIFY(asked.kind == State::Saved::Kind::Conflict);
    QVERIFY(asked.change == EditChange::RoutineGone);
    QCOMPARE(asked.message.title, std::string("Routine deleted elsewhere"));
    // A position of 0 means the message starts with this text; what follows it is left open.
    QVERIFY(asked.message.text.find("The routine World was deleted by another window or program") ==
            0);
    // The typed texts are handed over again with the answer.
    QVERIFY(w.state->resolveConflict({"World", "d", "c"}, State::Resolution::GoOnEditing).kind ==
            State::Saved::Kind::Kept);
    QVERIFY(w.state->mode() == State::Mode::Edit);
    QCOMPARE(w.cell("SELECT count(*) FROM Routine WHERE Counter = 2"), std::string("0"));
    // Routines 1 and 3 are left. Together with the count above, this shows that the edit was
    // neither written back nor added as a new routine.
    QCOMPARE(w.cell("SELECT count(*) FROM Routine"), std::string("2"));
    // The shadow is compared with the tree and not with the library, so the row deleted by rawExec
    // makes no difference here.
    QVERIFY(shadow.matches());
}

// A save compares the routine with what the edit began from: a change another window or
// program made meanwhile (to its code, its name or its language) is never overwritten without
// asking. Yes overwrites it, No saves the edit as a new routine beside it, Cancel goes on.
void WindowStateTest::a_save_asks_before_it_overwrites_another_programs_change_data() {
    QTest::addColumn<QString>("change");
    // The answer as a number, a type the test table can carry as it is; the test turns it back
    // into a Resolution.
    QTest::addColumn<int>("how");
    QTest::addColumn<QString>("row1");   // Routine, Description, Snippet of routine 1 afterwards
    QTest::addColumn<QString>("added");  // the same of a routine added, or empty
    const int overwrite = static_cast<int>(State::Resolution::Overwrite);
    const int asNew = static_cast<int>(State::Resolution::SaveAsNew);
    const int goOn = static_cast<int>(State::Resolution::GoOnEditing);
    // One change shared by three rows, so that the results differ only through the answer given.
    const char* const code = "UPDATE Routine SET Snippet = 'their code' WHERE Counter = 1";
    QTest::newRow("their code, overwritten") << code << overwrite << "Renamed|Says hello|Rem mine"
                                             << "";
    QTest::newRow("their code, saved as new") << code << asNew << "Hello|Says hello|their code"
                                              << "Renamed|Says hello|Rem mine";
    QTest::newRow("their code, go on editing") << code << goOn << "Hello|Says hello|their code"
                                               << "";
    // Only the name was changed elsewhere, so routine 1 must keep its first code beside the new
    // name.
    QTest::newRow("their name, saved as new")
        << "UPDATE Routine SET Routine = 'Theirs' WHERE Counter = 1" << asNew
        << "Theirs|Says hello|MsgBox \"Hi\""
        << "Renamed|Says hello|Rem mine";
    // The language lies in a table of its own and no column of Routine changes, yet the save still
    // has to notice it.
    QTest::newRow("their language, overwritten")
        << "INSERT OR REPLACE INTO VantryLanguage(Counter, Language) VALUES(1, 'python')"
        << overwrite << "Renamed|Says hello|Rem mine"
        << "";
}

void WindowStateTest::a_save_asks_before_it_overwrites_another_programs_change() {
    QFETCH(QString, change);
    QFETCH(int, how);
    QFETCH(QString, row1);
    QFETCH(QString, added);
    Window w;
    TreeShadow shadow(w.state->tree());
    w.state->nodeClick(NodeId::routine(1));
    w.state->beginEdit(w.state->prepareEdit());
    // Asked before the change as well, so that the conflict below can come from nothing else.
    QVERIFY(w.state->editChangedElsewhere() == EditChange::None);
    // The last row writes to the language table, so the table is made first if the library lacks
    // it; the other rows run the same statement to no effect.
    rawExec(w.path,
            "CREATE TABLE IF NOT EXISTS VantryLanguage(Counter INTEGER PRIMARY KEY, Language TEXT) "
            "WITHOUT ROWID; " +
                change.toStdString());
    QVERIFY(w.state->editChangedElsewhere() == EditChange::Changed);
    const State::Typed typed{"Renamed", "Says hello", "Rem mine"};
    const State::Saved asked = w.state->save(typed);
    QVERIFY(asked.kind == State::Saved::Kind::Conflict);
    QVERIFY(asked.change == EditChange::Changed);
    QCOMPARE(asked.message.title, std::string("Routine changed elsewhere"));
    // The second of Yes, No and Cancel is the default, so pressing Enter picks No, which keeps
    // both versions.
    QCOMPARE(asked.message.flags, vbYesNoCancel + vbQuestion + vbDefaultButton2);
    const State::Saved saved = w.state->resolveConflict(typed, static_cast<State::Resolution>(how));
    // Going on is the one answer that writes nothing, so it is the one that ends in Kept.
    QVERIFY(saved.kind == (how == static_cast<int>(State::Resolution::GoOnEditing)
                               ? State::Saved::Kind::Kept
                               : State::Saved::Kind::Saved));
    QCOMPARE(
        w.cell(
            "SELECT Routine || '|' || Description || '|' || Snippet FROM Routine WHERE Counter = 1"),
        row1.toStdString());
    // The library starts with three routines, so a counter above 3 means an added one. coalesce
    // turns no such row into empty text, which matches an empty column; cell alone would give
    // "(none)".
    QCOMPARE(
        w.cell(
            "SELECT coalesce((SELECT Routine || '|' || Description || '|' || Snippet FROM Routine "
            "WHERE Counter > 3), '')"),
        added.toStdString());
    if (!added.isEmpty()) {
        // A routine saved as new is filed where the edited one was, and the message says added,
        // not saved.
        QCOMPARE(w.cell("SELECT Category FROM Routine WHERE Counter > 3"), std::string("Alpha"));
        QCOMPARE(saved.message.text,
                 std::string("The Renamed code snippet has been added to Vantry."));
    }
    QVERIFY(shadow.matches());
}

// The category deleted elsewhere while a routine is added to it or edited in it: the save
// says so plainly, and Yes files the routine in a new category of that name, which the tree
// shows, rather than writing a routine no category shows.
void WindowStateTest::a_save_into_a_category_deleted_meanwhile_asks_and_makes_it_again() {
    // Both ways into the editors are tried, since an edit has a stored routine to compare with and
    // a new routine has only its target category.
    for (const bool editing : {false, true}) {
        Window w;
        TreeShadow shadow(w.state->tree());
        if (editing) {
            w.state->nodeClick(NodeId::routine(1));
            w.state->beginEdit(w.state->prepareEdit());
        } else {
            w.state->nodeClick(NodeId::category(1));
            QVERIFY(!w.state->newRoutine());
        }
        // In the editing round this removes the edited routine along with its category.
        rawExec(
            w.path,
            "DELETE FROM Routine WHERE Category = 'Alpha'; DELETE FROM Category WHERE Counter = 1");
        const State::Typed typed{"Kept", "d", "c"};
        const State::Saved asked = w.state->save(typed);
        QVERIFY(asked.kind == State::Saved::Kind::Conflict);
        // While editing, the routine is gone as well, but the missing category is what gets
        // reported: without it there is nowhere to file the routine.
        QVERIFY(asked.change == EditChange::CategoryGone);
        QCOMPARE(asked.message.title, std::string("Category deleted elsewhere"));
        QVERIFY(asked.message.text.find(
                    "The category Alpha was deleted by another window or program") == 0);
        const State::Saved saved = w.state->resolveConflict(typed, State::Resolution::SaveAsNew);
        QVERIFY(saved.kind == State::Saved::Kind::Saved);
        // The deleted category had counter 1 and the fixture ends at 3, so a counter above 3 shows
        // that a category was really made again. The count of 1 shows that it was made once.
        QCOMPARE(w.cell("SELECT count(*) FROM Category WHERE Category = 'Alpha' AND Counter > 3"),
                 std::string("1"));
        QCOMPARE(w.cell("SELECT Category FROM Routine WHERE Routine = 'Kept'"),
                 std::string("Alpha"));
        QVERIFY(shadow.matches());
    }
}

// A new routine starts with the language of its category's newest routine, an edit with the
// routine's own; the language box's text names the language written, or the save says it
// names none and writes nothing.
void WindowStateTest::the_language_a_routine_starts_with_and_is_saved_with() {
    Window w;
    w.state->nodeClick(NodeId::category(1));
    QVERIFY(!w.state->newRoutine());
    // The rows of the fixture name no language, and vb is what the state then answers.
    QCOMPARE(w.state->language(), std::string("vb"));
    // Saved with a short name in capitals: written as the language's id, and the next new
    // routine there starts with it.
    State::Saved saved = w.state->save({"Greet", "d", "print('hi')", std::string("PY")});
    QVERIFY(saved.kind == State::Saved::Kind::Saved);
    // The short name is matched whatever its case, and what gets stored is the id and not the text
    // typed.
    QCOMPARE(w.cell("SELECT Language FROM VantryLanguage WHERE Counter = 4"),
             std::string("python"));
    QCOMPARE(w.state->language(), std::string("python"));
    w.state->abort();
    w.state->nodeClick(NodeId::routine(1));
    QVERIFY(!w.state->newRoutine());
    // Routine 1 was clicked, but its own language is not taken: the newest routine of Alpha,
    // number 4, decides. Beta, tried next, is untouched by it and still gives vb.
    QCOMPARE(w.state->language(), std::string("python"));
    w.state->abort();
    w.state->nodeClick(NodeId::category(2));
    QVERIFY(!w.state->newRoutine());
    QCOMPARE(w.state->language(), std::string("vb"));
    w.state->abort();

    // Texts that name no language: nothing is written, and the focus goes to the box.
    const struct {
        // Text of spaces only counts as no choice and gets a message of its own, different from
        // that for an unknown name.
        const char* text;
        const char* message;
    } refused[] = {
        {"Pyhton", "Vantry knows no language \"Pyhton\". Please choose one from the list."},
        {"  ", "Please choose the routine's language."},
        {"../x", "Vantry knows no language \"../x\". Please choose one from the list."},
    };
    for (const auto& row : refused) {
        w.state->nodeClick(NodeId::routine(3));
        w.state->beginEdit(w.state->prepareEdit());
        QCOMPARE(w.state->language(), std::string("vb"));
        // Taken anew in each round because the earlier save has already been counted; only the
        // difference matters.
        const int writes = w.writes;
        // The other three fields are filled in, so nothing but the language can be refused.
        saved = w.state->save({"Sorter", "Sorts", "Rem sort", std::string(row.text)});
        QVERIFY(saved.kind == State::Saved::Kind::Invalid);
        QCOMPARE(saved.message.text, std::string(row.message));
        QCOMPARE(saved.message.title, std::string("Validation error"));
        QVERIFY(saved.focus == State::Field::Language);
        QCOMPARE(w.writes, writes);
        // Ends the edit that the refused save left open, so the next round starts from browsing.
        w.state->abort();
    }
    // A display name, and a language of a newer program that the routine has already: kept.
    w.state->nodeClick(NodeId::routine(3));
    w.state->beginEdit(w.state->prepareEdit());
    QVERIFY(w.state->save({"Sorter", "Sorts", "Rem sort", std::string("Bash / Shell")}).kind ==
            State::Saved::Kind::Saved);
    // The name shown in the list is accepted too and stored as its id, which need not resemble it.
    QCOMPARE(w.cell("SELECT Language FROM VantryLanguage WHERE Counter = 3"),
             std::string("shellscript"));
    // Written directly, as a save would refuse a language it does not know.
    rawExec(w.path, "UPDATE VantryLanguage SET Language = 'zig' WHERE Counter = 3");
    w.state->nodeClick(NodeId::routine(3));
    w.state->beginEdit(w.state->prepareEdit());
    QCOMPARE(w.state->language(), std::string("zig"));
    // Accepted only because the routine has this language already; otherwise an edit of its code
    // would force the user to give the language up.
    QVERIFY(w.state->save({"Sorter", "Sorts", "Rem sort", std::string("zig")}).kind ==
            State::Saved::Kind::Saved);
    QCOMPARE(w.cell("SELECT Language FROM VantryLanguage WHERE Counter = 3"), std::string("zig"));
    // ... but not for another routine.
    w.state->nodeClick(NodeId::routine(1));
    w.state->beginEdit(w.state->prepareEdit());
    QVERIFY(w.state->save({"Hello", "d", "c", std::string("zig")}).kind ==
            State::Saved::Kind::Invalid);
}

void WindowStateTest::delete_asks_then_removes_keeps_for_undo_and_undo_brings_it_back() {
    Window w;
    // Nothing has been clicked yet. With ask false the message is a notice to show, not a
    // question.
    State::Question question = w.state->deleteRoutineQuestion();
    QVERIFY(!question.ask);
    QCOMPARE(question.message.text, std::string("Please select a routine to delete."));
    w.state->nodeClick(NodeId::routine(2));
    question = w.state->deleteRoutineQuestion();
    QVERIFY(question.ask);
    QCOMPARE(question.message.text, std::string("Do you really want to delete the World routine?"));
    // The second button, No, is the default, so Enter alone deletes nothing.
    QCOMPARE(question.message.flags, vbYesNo | vbQuestion | vbDefaultButton2);
    const State::Done done = w.state->deleteRoutine();
    QVERIFY(!done.failure);
    // The deleted node cannot stay selected, so the selection goes to the category it was in.
    QVERIFY(done.select == NodeId::category(1));
    QCOMPARE(w.shape(), std::string("1[1] 2[3] 3[]"));
    QVERIFY(w.state->undoWaiting());
    // The last click and the choice are kept apart: after a delete the click is still remembered
    // while nothing is chosen.
    QVERIFY(w.state->lastClicked() == NodeId::routine(2));
    QVERIFY(w.state->chosen().isNone());
    const State::Done undone = w.state->undoDelete();
    QVERIFY(!undone.failure);
    QVERIFY(undone.choose && undone.select == NodeId::routine(2));
    // World returns with its old counter and to its place by name, so the shape is that of the
    // start.
    QCOMPARE(w.shape(), std::string("1[1,2] 2[3] 3[]"));
    QVERIFY(!w.state->undoWaiting());
    // The undo above used up what was kept, so a second one has nothing left to bring back.
    QCOMPARE(w.state->undoDelete().failure->text, std::string("There is no delete to undo."));
    // A row another program removed meanwhile: nothing to delete, and the tree stays.
    w.state->nodeClick(NodeId::routine(3));
    rawExec(w.path, "DELETE FROM Routine WHERE Counter = 3");
    QCOMPARE(w.state->deleteRoutine().failure->text,
             std::string("Please select a routine to delete."));
    // The failed delete leaves the node of routine 3 in the tree although its row is gone from the
    // library.
    QCOMPARE(w.shape(), std::string("1[1,2] 2[3] 3[]"));
    // Two commands succeeded and two failed, yet there are three runs: one of the failing calls
    // went through the runner too. A run is therefore no proof that something was written.
    QCOMPARE(w.writes, 3);
}

void WindowStateTest::categories_are_added_renamed_deleted_and_routines_moved() {
    Window w;
    TreeShadow shadow(w.state->tree());
    QVERIFY(!w.state->addCategory(""));  // an empty answer adds nothing
    QVERIFY(!w.state->addCategory("Aardvark"));
    QCOMPARE(w.shape(), std::string("1[1,2] 2[3] 3[] 4[]"));  // at the end, out of order

    QCOMPARE(w.state->renameQuestion().message.text,
             std::string("Please select a category to rename."));
    w.state->nodeClick(NodeId::category(2));
    const State::Question rename = w.state->renameQuestion();
    QVERIFY(rename.ask);
    QCOMPARE(rename.current, std::string("Beta"));
    // Category 1 is named Alpha, so the name counts as taken whatever the case of its letters.
    const std::optional<Message> taken = w.state->renameCategory("ALPHA");
    QVERIFY(taken.has_value());
    QCOMPARE(taken->text,
             std::string("There is already a category named ALPHA.\r\nPlease enter another name."));
    QVERIFY(!w.state->renameCategory("Beta"));  // unchanged: nothing written
    // Placed before the first category its name sorts before: the one added this run is
    // still at the end, out of order.
    QVERIFY(!w.state->renameCategory("Omega"));
    // Omega sorts before none of Alpha, Empty and Aardvark, so category 2 goes to the end, behind
    // the one just added.
    QCOMPARE(w.shape(), std::string("1[1,2] 3[] 4[] 2[3]"));
    // Routines refer to their category by name and not by counter, so a rename has to rewrite them
    // too, or Sorter would be filed under a name no category has.
    QCOMPARE(w.cell("SELECT Category FROM Routine WHERE Counter = 3"), std::string("Omega"));

    // Move: the targets are every other category; the routine is chosen where it lands.
    w.state->nodeClick(NodeId::routine(1));
    const State::Targets targets = w.state->moveTargets();
    QVERIFY(targets.ask);
    QCOMPARE(targets.prompt, std::string("Move the Hello routine to the category:"));
    // In the order of the tree, without category 1, which holds the routine already.
    QVERIFY(targets.categories == (std::vector<long long>{3, 4, 2}));
    const State::Done moved = w.state->moveRoutine(1, 2);
    QVERIFY(!moved.failure && moved.choose && moved.select == NodeId::routine(1));
    // Hello sorts before Sorter, so routine 1 lands in front of routine 3.
    QCOMPARE(w.shape(), std::string("1[2] 3[] 4[] 2[1,3]"));

    w.state->nodeClick(NodeId::category(2));
    const State::Question remove = w.state->deleteCategoryQuestion();
    QCOMPARE(
        remove.message.text,
        std::string(
            "Do you really want to delete the Omega category and the 2 routines filed under it?"));
    QVERIFY(!w.state->deleteCategory().failure);
    QCOMPARE(w.shape(), std::string("1[2] 3[] 4[]"));
    // Deleting the category takes Hello and Sorter with it, which leaves World.
    QCOMPARE(w.cell("SELECT count(*) FROM Routine"), std::string("1"));
    QVERIFY(!w.state->undoDelete().failure);
    // One undo brings back the category and both of its routines, in the places they had.
    QCOMPARE(w.shape(), std::string("1[2] 3[] 4[] 2[1,3]"));
    // Add, rename, move, delete and undo make one run each. The empty name, the taken name and the
    // unchanged name never reach the runner.
    QCOMPARE(w.writes, 5);
    QVERIFY(shadow.matches());
    QCOMPARE(shadow.faults(), std::string());
}

void WindowStateTest::a_found_routine_is_read_into_its_category_to_be_chosen() {
    Window w;
    std::vector<RoutineRow> many;
    // The numbers have equal length, so the order by name is also the order of the counters, and
    // the last of them is in the last batch.
    for (int i = 0; i < 3 * static_cast<int>(LibraryTree::kBatch); ++i)
        many.push_back({"Big", "Routine " + std::to_string(10000 + i), "d", "c"});
    many.push_back({"Nowhere", "Orphan", "d", "c"});
    TempDir dir;
    const std::string path = LibraryFile(dir.path());
    makeLibrary(path, {"Big"}, many);
    // Opened directly and not through Window, which would read every batch and leave reveal
    // nothing to do.
    State state(path);
    LibraryTree::Category& big = *state.tree().category(1);
    QVERIFY(big.routines.empty() && state.tree().canFetchMore(big));
    // Counters start at 1 and the orphan was added last, so the size is its counter and one less
    // is that of the last routine in Big.
    const long long last = static_cast<long long>(many.size()) - 1;
    // True before the routine has been read: it answers whether the tree would come to show it.
    // reveal then reads the batches up to it.
    QVERIFY(state.tree().shows(last, Value("Big")));
    QVERIFY(state.reveal(last) == NodeId::routine(last));
    QVERIFY(state.tree().contains(NodeId::routine(last)));
    // Filed under no category: shown nowhere, so it cannot be chosen.
    const long long orphan = static_cast<long long>(many.size());
    QVERIFY(!state.tree().shows(orphan, Value("Nowhere")));
    QVERIFY(state.reveal(orphan).isNone());
}

void WindowStateTest::a_read_only_library_says_so_and_each_write_fails_with_its_message() {
    Window w;
    // Closes the window's own use of the file before its mode is changed and it is opened again.
    w.state.reset();
    // The result comes back as a number, so each step that can go wrong has its own: 10 for the
    // mode, 11 for the read-only state, 12 to 14 for the commands. Zero means all went as
    // expected.
    const int status = runWithoutFileOverride([&] {
        // Mode 0444 takes the right to write from everyone, its owner included; only a process
        // with root's override could still write.
        if (::chmod(w.path.c_str(), 0444) != 0)
            return 10;
        State state(w.path);
        if (!state.readOnly())
            return 11;
        state.nodeClick(NodeId::category(1));
        // Starting a new routine writes nothing and is therefore allowed; the failure comes with
        // the save.
        if (state.newRoutine())
            return 12;
        const State::Saved saved = state.save({"n", "d", "c"});
        if (saved.kind != State::Saved::Kind::Failed ||
            saved.message.text.find("The library file cannot be written: the file") ==
                std::string::npos)
            return 13;
        const std::optional<Message> added = state.addCategory("New");
        // Searching backwards from position 0 can match only at the start, so this tests the
        // beginning of the message.
        if (!added || added->text.rfind("Unable to add category.", 0) != 0)
            return 14;
        return 0;
    });
    QCOMPARE(status, 0);
}

void WindowStateTest::synchronise_is_offered_while_browsing_a_library_that_has_a_repository() {
    Window w;
    QVERIFY(!w.state->enabled(Item::Synchronise));
    w.state->setSynchronised(true);
    QVERIFY(w.state->enabled(Item::Synchronise));
    w.state->nodeClick(NodeId::category(1));
    QVERIFY(!w.state->newRoutine());
    // The item is off while a routine is being typed, and abort brings it back without a second
    // setSynchronised.
    QVERIFY(!w.state->enabled(Item::Synchronise));
    w.state->abort();
    QVERIFY(w.state->enabled(Item::Synchronise));
    // A library that cannot be written cannot take what a synchronisation brings.
    const int status = runWithoutFileOverride([&] {
        ::chmod(w.path.c_str(), 0444);
        State readOnly(w.path);
        // Set here as well, so that the item can be off only because the file cannot be written.
        readOnly.setSynchronised(true);
        return readOnly.enabled(Item::Synchronise) ? 1 : 0;
    });
    QCOMPARE(status, 0);
}

void WindowStateTest::changes_of_other_connections_are_noticed_once_and_the_window_s_own_never() {
    Window w;
    QVERIFY(!w.state->changedElsewhere());
    rawExec(w.path, "UPDATE Routine SET Snippet = 'elsewhere' WHERE Counter = 1");
    QVERIFY(w.state->changedElsewhere());
    // Asking also takes note of the change, so the same change is reported once. A caller must act
    // on the first true answer, as a second call will not repeat it.
    QVERIFY(!w.state->changedElsewhere());
    QVERIFY(!w.state->addCategory("Own"));
    // The added category changed the file just as rawExec did, but through the state's own write,
    // so it does not count as a change from elsewhere.
    QVERIFY(!w.state->changedElsewhere());
}

// Makes a main that runs the tests without an application object. The .moc file has to be included
// after it because the Q_OBJECT class is declared in this .cpp and not in a header.
QTEST_APPLESS_MAIN(WindowStateTest)
#include "tst_windowstate.moc"
