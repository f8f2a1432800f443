#include <sqlite3.h>
#include <sys/stat.h>

#include <functional>

#include "Database.h"
#include "Error.h"
#include "LibraryFile.h"
#include "LibraryFixture.h"
#include "MainWindowState.h"
#include "Statement.h"
#include "TestSupport.h"
#include "TreeShadow.h"

using namespace vantry;
using namespace vantry::test;

using State = MainWindowState;
using Button = State::Button;
using Item = State::Item;

namespace {

// Counters: categories 1 Alpha, 2 Beta, 3 Empty; routines 1 Hello and 2 World under Alpha,
// 3 Sorter under Beta.
struct Window {
    TempDir dir;
    std::string path = LibraryFile(dir.path());
    std::unique_ptr<State> state;
    int writes = 0;

    Window() {
        makeLibrary(path, {"Alpha", "Beta", "Empty"},
                    {{"Alpha", "Hello", "Says hello", "MsgBox \"Hi\""},
                     {"Alpha", "World", "Greets the world", "Print \"World\""},
                     {"Beta", "Sorter", "Sorts", "Rem sort"}});
        open();
    }
    void open() {
        state = std::make_unique<State>(path);
        // Every write goes through the runner the window gives; counted here.
        state->setWriteRunner([this](const std::function<void()>& write) {
            ++writes;
            write();
        });
        for (size_t row = 0; row < state->tree().categoryCount(); ++row) {
            LibraryTree::Category& category = state->tree().categoryAt(row);
            while (state->tree().canFetchMore(category)) state->tree().fetchMore(category);
        }
    }
    // A click on a node: NodeClick, then the display of the button's release.
    std::optional<State::Shown> click(NodeId node) {
        state->nodeClick(node);
        return state->showSelected(node);
    }
    std::string shape() const { return TreeShadow::shape(state->tree()); }
    std::string cell(const std::string& sql) const {
        sqlite3* db = openConnection(path, SQLITE_OPEN_READONLY);
        ConnectionGuard guard(db);
        Statement row(db, sql);
        return row.step() ? row.columnText(0).textOrEmpty() : "(none)";
    }
};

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
    };
    std::string out;
    for (const auto& [item, name] : items) {
        if (state.enabled(item))
            out += std::string(out.empty() ? "" : " ") + name;
    }
    return out;
}

std::string buttons(const State& state) {
    const std::pair<Button, const char*> all[] = {
        {Button::Exit, "Exit"}, {Button::Repair, "Repair"}, {Button::Delete, "Delete"},
        {Button::Edit, "Edit"}, {Button::New, "New"},       {Button::Copy, "Copy"},
        {Button::Help, "Help"}, {Button::Save, "Save"},     {Button::Stop, "Stop"},
    };
    std::string out;
    for (const auto& [button, name] : all) {
        if (!state.visible(button))
            continue;
        out += std::string(out.empty() ? "" : " ") + (state.enabled(button) ? "" : "-") + name;
    }
    return out;
}

}  // namespace

TEST_CASE(buttons_menus_and_the_pane_in_front_follow_the_commands) {
    // Each step, then the toolbar (a minus for a disabled button, hidden ones left out), the
    // enabled menu items, and the pane in front for tab 1.
    const struct Step {
        const char* what;
        std::function<void(Window&)> act;
        const char* toolbar;
        const char* items;
        int pane;
    } steps[] = {
        {"load", [](Window&) {}, "Exit Repair -Delete -Edit -New -Copy Help",
         "Repairdb FileExit Find NewRoutine NewCategory HelpContents HelpAbout", 0},
        {"a category clicked", [](Window& w) { CHECK(!w.click(NodeId::category(1))); },
         "Exit Repair -Delete -Edit New -Copy Help",
         "Repairdb FileExit Find NewRoutine NewCategory HelpContents HelpAbout RenameCategory "
         "DeleteCategory",
         0},
        {"a routine clicked", [](Window& w) { CHECK(w.click(NodeId::routine(1)).has_value()); },
         "Exit Repair Delete Edit New Copy Help",
         "Repairdb FileExit EditRoutine DeleteRoutine Copy Find NewRoutine NewCategory "
         "HelpContents HelpAbout MoveRoutine",
         0},
        {"new", [](Window& w) { CHECK(!w.state->newRoutine()); },
         "Exit -Repair -Delete -Edit New -Copy Help Save Stop", "FileExit HelpContents HelpAbout",
         2},
        {"stopped", [](Window& w) { w.state->abort(); }, "Exit Repair Delete Edit New Copy Help",
         "Repairdb FileExit EditRoutine DeleteRoutine Copy Find NewRoutine NewCategory "
         "HelpContents HelpAbout MoveRoutine",
         0},
        {"edit",
         [](Window& w) {
             const State::EditStart start = w.state->prepareEdit();
             CHECK(!start.refused);
             w.state->beginEdit(start);
         },
         "Exit -Repair -Delete -Edit New -Copy Help Save Stop", "FileExit HelpContents HelpAbout",
         2},
        {"stopped again", [](Window& w) { CHECK(w.state->abort().blankViews); },
         "Exit Repair Delete Edit New Copy Help",
         "Repairdb FileExit EditRoutine DeleteRoutine Copy Find NewRoutine NewCategory "
         "HelpContents HelpAbout MoveRoutine",
         0},
        {"deleted",
         [](Window& w) {
             CHECK(w.state->deleteRoutineQuestion().ask);
             CHECK(!w.state->deleteRoutine().failure);
         },
         // The buttons keep their state; the chosen node is gone, so its items go.
         "Exit Repair Delete Edit New Copy Help",
         "Repairdb FileExit Find NewRoutine NewCategory HelpContents HelpAbout UndoDelete", 0},
        {"the empty category shown", [](Window& w) { CHECK(!w.click(NodeId::category(3))); },
         "Exit Repair -Delete -Edit New -Copy Help",
         "Repairdb FileExit Find NewRoutine NewCategory HelpContents HelpAbout RenameCategory "
         "DeleteCategory UndoDelete",
         0},
    };
    Window w;
    for (const Step& step : steps) {
        step.act(w);
        if (buttons(*w.state) != step.toolbar || enabledItems(*w.state) != step.items ||
            w.state->frontPane() != step.pane) {
            fail(__FILE__, __LINE__,
                 std::string(step.what) + ": toolbar [" + buttons(*w.state) + "], items [" +
                     enabledItems(*w.state) + "], pane " + std::to_string(w.state->frontPane()));
        }
    }
    // The second tab: the code view while browsing, the code editor in new mode.
    w.state->selectTab(2);
    CHECK_EQ(w.state->frontPane(), 1);
    CHECK(!w.state->newRoutine());
    CHECK_EQ(w.state->frontPane(), 3);
}

TEST_CASE(new_takes_the_chosen_category_or_the_routine_s_category) {
    const struct {
        NodeId clicked;
        const char* refusal;
        long long target;
    } rows[] = {
        {NodeId{}, "Please select a category.", 0},
        {NodeId::category(3), "", 3},
        {NodeId::routine(3), "", 2},
        {NodeId::routine(99), "Please select a category.", 0},  // a node that is gone
    };
    for (const auto& row : rows) {
        Window w;
        if (!row.clicked.isNone())
            w.state->nodeClick(row.clicked);
        const std::optional<Message> refused = w.state->newRoutine();
        CHECK_EQ(refused ? refused->text : std::string(), std::string(row.refusal));
        if (refused) {
            CHECK_EQ(refused->title, std::string("Unable to add routine"));
            CHECK_EQ(refused->flags, 48);
            CHECK(w.state->browsing());
        } else {
            CHECK(w.state->mode() == State::Mode::New);
            CHECK(w.state->target() == NodeId::category(row.target));
        }
    }
}

TEST_CASE(edit_starts_from_the_stored_routine_and_refuses_anything_else) {
    Window w;
    w.state->nodeClick(NodeId::category(1));
    State::EditStart start = w.state->prepareEdit();
    CHECK(start.refused.has_value());
    CHECK_EQ(start.refused->text, std::string("Please select a routine to edit."));
    CHECK_EQ(start.refused->title, std::string("Nothing to edit"));
    // The panes may be blank; the editors start from the stored texts, read afresh.
    w.state->nodeClick(NodeId::routine(2));
    rawExec(w.path, "UPDATE Routine SET Snippet = 'changed elsewhere' WHERE Counter = 2");
    start = w.state->prepareEdit();
    CHECK(!start.refused);
    CHECK(start.routine.snippet == Value("changed elsewhere"));
    w.state->beginEdit(start);
    CHECK(w.state->mode() == State::Mode::Edit);
    CHECK(w.state->editedRoutine() == std::optional<long long>(2));
    CHECK(w.state->target() == NodeId::category(1));
    CHECK(w.state->targetName() == Value("Alpha"));
    // A routine another program deleted cannot be edited.
    w.state->abort();
    rawExec(w.path, "DELETE FROM Routine WHERE Counter = 1");
    w.state->nodeClick(NodeId::routine(1));
    CHECK(w.state->prepareEdit().refused.has_value());
}

TEST_CASE(save_checks_name_description_and_code_in_that_order) {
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
        CHECK(!w.state->newRoutine());
        const State::Saved saved = w.state->save({row.name, row.description, row.code});
        CHECK(saved.kind == State::Saved::Kind::Invalid);
        CHECK_EQ(saved.message.text, std::string(row.message));
        CHECK_EQ(saved.message.title, std::string("Validation error"));
        CHECK(saved.focus == row.focus);
        CHECK_EQ(w.writes, 0);
        CHECK_EQ(w.cell("SELECT count(*) FROM Routine"), std::string("3"));
    }
}

TEST_CASE(a_new_routine_is_written_under_the_target_and_takes_its_place) {
    Window w;
    TreeShadow shadow(w.state->tree());
    w.state->nodeClick(NodeId::routine(2));
    CHECK(!w.state->newRoutine());
    // Spaces are content, and texts are stored exactly as typed.
    const State::Saved first = w.state->save({"Apple", " ", "Rem 'a' \"b\"\r\n"});
    CHECK(first.kind == State::Saved::Kind::Saved);
    CHECK_EQ(first.message.text, std::string("The Apple code snippet has been added to Vantry."));
    CHECK_EQ(first.message.title, std::string("Code saved"));
    CHECK_EQ(first.message.flags, 64);
    CHECK_EQ(first.counter, 4LL);
    CHECK_EQ(w.cell("SELECT Category || '|' || Routine || '|' || Description || '|' || Snippet "
                    "FROM Routine WHERE Counter = 4"),
             std::string("Alpha|Apple| |Rem 'a' \"b\"\r\n"));
    // New mode stays, on the same category, for the next routine.
    CHECK(w.state->mode() == State::Mode::New);
    CHECK(w.state->save({"Zebra", "d", "c"}).kind == State::Saved::Kind::Saved);
    CHECK_EQ(w.shape(), std::string("1[4,1,2,5] 2[3] 3[]"));
    CHECK_EQ(w.writes, 2);
    CHECK(shadow.matches());
}

TEST_CASE(an_edit_renames_the_node_in_place_and_a_vanished_row_fails) {
    Window w;
    TreeShadow shadow(w.state->tree());
    w.state->nodeClick(NodeId::routine(1));
    w.state->beginEdit(w.state->prepareEdit());
    const State::Saved saved = w.state->save({"Zulu", "new description", "new code"});
    CHECK(saved.kind == State::Saved::Kind::Saved);
    CHECK_EQ(saved.message.text, std::string("The Zulu code snippet has been saved."));
    CHECK_EQ(w.shape(), std::string("1[2,1] 2[3] 3[]"));
    CHECK(w.state->chosen() == NodeId::routine(1));
    CHECK_EQ(w.cell("SELECT Routine || Description FROM Routine WHERE Counter = 1"),
             std::string("Zulunew description"));
    const State::Stopped stopped = w.state->abort();
    CHECK(stopped.blankViews);
    CHECK(stopped.select == NodeId::category(1));

    // Another program deleted the routine being edited: the save says so and the mode stays.
    w.state->nodeClick(NodeId::routine(2));
    w.state->beginEdit(w.state->prepareEdit());
    rawExec(w.path, "DELETE FROM Routine WHERE Counter = 2");
    const State::Saved failed = w.state->save({"World", "d", "c"});
    CHECK(failed.kind == State::Saved::Kind::Failed);
    CHECK_EQ(failed.message.title, std::string("Database error"));
    CHECK(failed.message.text.rfind("Unable to add/edit routine.\r\n\r\nVB error 3021\r\n", 0) ==
          0);
    CHECK(w.state->mode() == State::Mode::Edit);
    CHECK_EQ(w.cell("SELECT count(*) FROM Routine WHERE Counter = 2"), std::string("0"));
    CHECK(shadow.matches());
}

TEST_CASE(delete_asks_then_removes_keeps_for_undo_and_undo_brings_it_back) {
    Window w;
    State::Question question = w.state->deleteRoutineQuestion();
    CHECK(!question.ask);
    CHECK_EQ(question.message.text, std::string("Please select a routine to delete."));
    w.state->nodeClick(NodeId::routine(2));
    question = w.state->deleteRoutineQuestion();
    CHECK(question.ask);
    CHECK_EQ(question.message.text, std::string("Do you really want to delete the World routine?"));
    CHECK_EQ(question.message.flags, 292);
    const State::Done done = w.state->deleteRoutine();
    CHECK(!done.failure);
    CHECK(done.select == NodeId::category(1));
    CHECK_EQ(w.shape(), std::string("1[1] 2[3] 3[]"));
    CHECK(w.state->undoWaiting());
    CHECK(w.state->lastClicked() == NodeId::routine(2));
    CHECK(w.state->chosen().isNone());
    const State::Done undone = w.state->undoDelete();
    CHECK(!undone.failure);
    CHECK(undone.choose && undone.select == NodeId::routine(2));
    CHECK_EQ(w.shape(), std::string("1[1,2] 2[3] 3[]"));
    CHECK(!w.state->undoWaiting());
    CHECK_EQ(w.state->undoDelete().failure->text, std::string("There is no delete to undo."));
    // A row another program removed meanwhile: nothing to delete, and the tree stays.
    w.state->nodeClick(NodeId::routine(3));
    rawExec(w.path, "DELETE FROM Routine WHERE Counter = 3");
    CHECK_EQ(w.state->deleteRoutine().failure->text,
             std::string("Please select a routine to delete."));
    CHECK_EQ(w.shape(), std::string("1[1,2] 2[3] 3[]"));
    CHECK_EQ(w.writes, 3);
}

TEST_CASE(categories_are_added_renamed_deleted_and_routines_moved) {
    Window w;
    TreeShadow shadow(w.state->tree());
    CHECK(!w.state->addCategory(""));  // an empty answer adds nothing
    CHECK(!w.state->addCategory("Aardvark"));
    CHECK_EQ(w.shape(), std::string("1[1,2] 2[3] 3[] 4[]"));  // at the end, out of order

    CHECK_EQ(w.state->renameQuestion().message.text,
             std::string("Please select a category to rename."));
    w.state->nodeClick(NodeId::category(2));
    const State::Question rename = w.state->renameQuestion();
    CHECK(rename.ask);
    CHECK_EQ(rename.current, std::string("Beta"));
    const std::optional<Message> taken = w.state->renameCategory("ALPHA");
    CHECK(taken.has_value());
    CHECK_EQ(taken->text,
             std::string("There is already a category named ALPHA.\r\nPlease enter another name."));
    CHECK(!w.state->renameCategory("Beta"));  // unchanged: nothing written
    // Placed before the first category its name sorts before: the one added this run is
    // still at the end, out of order.
    CHECK(!w.state->renameCategory("Omega"));
    CHECK_EQ(w.shape(), std::string("1[1,2] 3[] 4[] 2[3]"));
    CHECK_EQ(w.cell("SELECT Category FROM Routine WHERE Counter = 3"), std::string("Omega"));

    // Move: the targets are every other category; the routine is chosen where it lands.
    w.state->nodeClick(NodeId::routine(1));
    const State::Targets targets = w.state->moveTargets();
    CHECK(targets.ask);
    CHECK_EQ(targets.prompt, std::string("Move the Hello routine to the category:"));
    CHECK(targets.categories == (std::vector<long long>{3, 4, 2}));
    const State::Done moved = w.state->moveRoutine(1, 2);
    CHECK(!moved.failure && moved.choose && moved.select == NodeId::routine(1));
    CHECK_EQ(w.shape(), std::string("1[2] 3[] 4[] 2[1,3]"));

    w.state->nodeClick(NodeId::category(2));
    const State::Question remove = w.state->deleteCategoryQuestion();
    CHECK_EQ(
        remove.message.text,
        std::string(
            "Do you really want to delete the Omega category and the 2 routines filed under it?"));
    CHECK(!w.state->deleteCategory().failure);
    CHECK_EQ(w.shape(), std::string("1[2] 3[] 4[]"));
    CHECK_EQ(w.cell("SELECT count(*) FROM Routine"), std::string("1"));
    CHECK(!w.state->undoDelete().failure);
    CHECK_EQ(w.shape(), std::string("1[2] 3[] 4[] 2[1,3]"));
    CHECK_EQ(w.writes, 5);
    CHECK(shadow.matches());
    CHECK_EQ(shadow.faults(), std::string());
}

TEST_CASE(a_found_routine_is_read_into_its_category_to_be_chosen) {
    Window w;
    std::vector<RoutineRow> many;
    for (int i = 0; i < 3 * static_cast<int>(LibraryTree::kBatch); ++i)
        many.push_back({"Big", "Routine " + std::to_string(10000 + i), "d", "c"});
    many.push_back({"Nowhere", "Orphan", "d", "c"});
    TempDir dir;
    const std::string path = LibraryFile(dir.path());
    makeLibrary(path, {"Big"}, many);
    State state(path);
    LibraryTree::Category& big = *state.tree().category(1);
    CHECK(big.routines.empty() && state.tree().canFetchMore(big));
    const long long last = static_cast<long long>(many.size()) - 1;
    CHECK(state.tree().shows(last, Value("Big")));
    CHECK(state.reveal(last) == NodeId::routine(last));
    CHECK(state.tree().contains(NodeId::routine(last)));
    // Filed under no category: shown nowhere, so it cannot be chosen.
    const long long orphan = static_cast<long long>(many.size());
    CHECK(!state.tree().shows(orphan, Value("Nowhere")));
    CHECK(state.reveal(orphan).isNone());
}

TEST_CASE(a_read_only_library_says_so_and_each_write_fails_with_its_message) {
    Window w;
    w.state.reset();
    const int status = runWithoutFileOverride([&] {
        if (::chmod(w.path.c_str(), 0444) != 0)
            return 10;
        State state(w.path);
        if (!state.readOnly())
            return 11;
        state.nodeClick(NodeId::category(1));
        if (state.newRoutine())
            return 12;
        const State::Saved saved = state.save({"n", "d", "c"});
        if (saved.kind != State::Saved::Kind::Failed ||
            saved.message.text.find("The library file cannot be written: the file") ==
                std::string::npos)
            return 13;
        const std::optional<Message> added = state.addCategory("New");
        if (!added || added->text.rfind("Unable to add category.", 0) != 0)
            return 14;
        return 0;
    });
    CHECK_EQ(status, 0);
}
