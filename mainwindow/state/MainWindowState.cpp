#include "mainwindow/state/MainWindowState.h"

#include <utility>

#include "library/Database.h"
#include "library/EditCheck.h"
#include "library/Error.h"
#include "library/Languages.h"
#include "library/LibraryWrite.h"
#include "library/Organise.h"
#include "library/RoutineLanguage.h"
#include "library/Statement.h"

namespace vantry {

namespace {

// The language id the text of the language box names: a known language by its name, a short
// name or its id; or the routine's own language when the text is that one (a language of a
// newer program, which this one knows by no name). None for any other text.
std::optional<std::string> chosenLanguage(const std::string& text, const std::string& own) {
    if (const LanguageInfo* known = findLanguage(text))
        return std::string(known->id);
    std::optional<std::string> id = languageIdOf(text);
    if (id && *id == own)
        return id;
    return std::nullopt;
}

std::string trimmedAscii(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// A routine's language as the library has it, Visual Basic when it cannot be read.
template <typename Read>
std::string languageOr(Read read) {
    try {
        return read();
    } catch (const Error&) {
        return std::string(kVisualBasic);
    }
}

}  // namespace

MainWindowState::MainWindowState(const std::string& libraryPath, size_t firstChecked)
    : path_(libraryPath), db_(Database::open(libraryPath)), tree_(db_->handle()) {
    tree_.load(firstChecked);
    // Deletes kept by windows that are gone, or that came with the library, are never offered:
    // this window takes back its own deletes only, and has made none yet.
    settleUndo(*db_);
    undo_ = false;
    changedElsewhere();
}

MainWindowState::~MainWindowState() = default;

bool MainWindowState::readOnly() const {
    return db_->isReadOnly() || !whyNotWritable(db_->path()).empty();
}

void MainWindowState::close() {
    check_.reset();
    tree_.closeLibrary();
    db_->close();
}

bool MainWindowState::changedElsewhere() {
    Statement version(db_->handle(), "PRAGMA main.data_version");
    const long long now = version.step() ? version.columnInt64(0) : 0;
    version.reset();
    return std::exchange(dataVersion_, now) != now;
}

void MainWindowState::checkTheRestElsewhere() {
    if (tree_.allChecked() || check_)
        return;
    check_ = std::make_unique<RoutineCheck>(db_->path(), tree_.unchecked());
    tree_.checkedAll();
}

bool MainWindowState::takeChecked() {
    if (!check_)
        return false;
    bool done = false;
    tree_.checkedEmpty(check_->takeEmpty(&done));
    if (done) {
        check_.reset();
        tree_.checkDone();
    }
    return !done;
}

void MainWindowState::write(const std::function<void()>& change) {
    if (runWrite_)
        runWrite_(change);
    else
        change();
}

Message MainWindowState::databaseError(const std::string& what, const Error& error) const {
    return {what + "\r\n\r\nVB error " + std::to_string(error.number()) + "\r\n" +
                writeErrorText(db_->path(), error),
            vbExclamation, "Database error"};
}

NodeId MainWindowState::chosen() const {
    return tree_.contains(chosen_) ? chosen_ : NodeId{};
}

bool MainWindowState::chosenIs(NodeId::Kind kind) const {
    return chosen().kind == kind;
}

void MainWindowState::selectTab(int tab) {
    tab_ = tab;
}

bool MainWindowState::enabled(Button button) const {
    switch (button) {
        case Button::Repair:
            return browsing();
        case Button::Delete:
        case Button::Edit:
        case Button::Copy:
            return routineButtons_;
        case Button::New:
            return newButton_;
        case Button::Exit:
        case Button::Help:
        case Button::Save:
        case Button::Stop:
            break;
    }
    return true;
}

bool MainWindowState::visible(Button button) const {
    return (button != Button::Save && button != Button::Stop) || !browsing();
}

bool MainWindowState::enabled(Item item) const {
    switch (item) {
        case Item::FileExit:
        case Item::HelpContents:
        case Item::HelpAbout:
            return true;
        case Item::EditRoutine:
        case Item::DeleteRoutine:
        case Item::Copy:
        case Item::MoveRoutine:
            return browsing() && chosenIs(NodeId::Kind::Routine);
        case Item::RenameCategory:
        case Item::DeleteCategory:
            return browsing() && chosenIs(NodeId::Kind::Category);
        case Item::UndoDelete:
            return browsing() && undo_;
        case Item::Synchronise:
            return browsing() && synchronised_ && !readOnly();
        case Item::Repairdb:
        case Item::Find:
        case Item::NewRoutine:
        case Item::NewCategory:
            break;
    }
    return browsing();
}

void MainWindowState::nodeClick(NodeId node) {
    newButton_ = true;
    chosen_ = node;
}

std::optional<MainWindowState::Shown> MainWindowState::showSelected(NodeId selected) {
    routineButtons_ = true;
    try {
        // The routine shown is the one the node stands for, by its counter, so two routines of
        // one name each show their own texts. A category node finds nothing.
        const std::optional<RoutineFields> row =
            selected.isRoutine() ? readRoutine(db_->handle(), selected.counter) : std::nullopt;
        if (!row) {
            shown_.reset();
            throw Error(Error::NoCurrentRecord, "No current record.");
        }
        shown_ = row->counter;
        // A text that holds no value (NULL) is an error, as reading it always was.
        return Shown{row->description.text(), row->snippet.text(),
                     routineLanguage(db_->handle(), row->counter)};
    } catch (const Error&) {
        routineButtons_ = false;
        return std::nullopt;
    }
}

void MainWindowState::enterMode(Mode mode) {
    mode_ = mode;
    routineButtons_ = false;
}

std::optional<Message> MainWindowState::newRoutine() {
    // The target: the chosen category, or the category of the chosen routine.
    NodeId category = chosen();
    if (category.isRoutine())
        category = tree_.parentNode(category);
    if (!category.isCategory())
        return Message{"Please select a category.", vbExclamation, "Unable to add routine"};
    target_ = category;
    targetName_ = tree_.category(category.counter)->name;
    language_ = languageOr([&] { return newestRoutineLanguage(db_->handle(), targetName_); });
    editBase_ = EditBase{0, target_.counter, 0};
    editedName_ = Value();
    enterMode(Mode::New);
    return std::nullopt;
}

MainWindowState::EditStart MainWindowState::prepareEdit() const {
    EditStart start;
    const Message nothing{"Please select a routine to edit.", vbExclamation, "Nothing to edit"};
    const NodeId node = chosen();
    if (!node.isRoutine() || tree_.parentNode(node).isNone()) {
        start.refused = nothing;
        return start;
    }
    // The editors start from the routine's stored texts, read afresh: the panes may be blank
    // (after Stop or a save) while the routine is still chosen.
    try {
        std::optional<RoutineFields> row = readRoutine(db_->handle(), node.counter);
        if (!row)
            start.refused = nothing;
        else
            start.routine = std::move(*row);
    } catch (const Error&) {
        start.refused = nothing;
    }
    return start;
}

void MainWindowState::beginEdit(const EditStart& start) {
    const NodeId routine = NodeId::routine(start.routine.counter);
    edited_ = routine.counter;
    shown_ = routine.counter;
    target_ = tree_.parentNode(routine);
    if (const LibraryTree::Category* category = tree_.category(target_.counter))
        targetName_ = category->name;
    language_ = languageOr([&] { return routineLanguage(db_->handle(), routine.counter); });
    // What the save compares the routine with: the row the editors were filled from.
    editBase_ =
        editBaseOf(start.routine, language_,
                   target_.isCategory() ? std::optional<long long>(target_.counter) : std::nullopt);
    editedName_ = start.routine.routine;
    enterMode(Mode::Edit);
}

MainWindowState::Stopped MainWindowState::abort() {
    const Stopped stopped{target_, mode_ == Mode::Edit};
    mode_ = Mode::Browse;
    edited_.reset();
    routineButtons_ = true;
    return stopped;
}

std::optional<MainWindowState::Saved> MainWindowState::check(const Typed& typed,
                                                             RoutineTexts& texts) const {
    Saved saved;
    // A text counts as empty only when it has no characters at all; spaces are content.
    const struct {
        const std::string& text;
        const char* message;
        Field field;
    } checks[] = {{typed.name, "Please enter routine name.", Field::Name},
                  {typed.description, "Please enter description.", Field::Description},
                  {typed.code, "Please enter code snippet.", Field::Code}};
    for (const auto& check : checks) {
        if (check.text.empty()) {
            saved.kind = Saved::Kind::Invalid;
            saved.message = {check.message, vbExclamation, "Validation error"};
            saved.focus = check.field;
            return saved;
        }
    }
    std::optional<std::string> language;
    if (typed.language) {
        language = chosenLanguage(*typed.language, language_);
        if (!language) {
            const std::string named(trimmedAscii(*typed.language));
            saved.kind = Saved::Kind::Invalid;
            saved.message = {named.empty() ? "Please choose the routine's language."
                                           : "Vantry knows no language \"" + named +
                                                 "\". Please choose one from the list.",
                             vbExclamation, "Validation error"};
            saved.focus = Field::Language;
            return saved;
        }
    }
    texts = RoutineTexts{Value(typed.name), Value(typed.description), Value(typed.code), language};
    return std::nullopt;
}

MainWindowState::Saved MainWindowState::save(const Typed& typed) {
    RoutineTexts texts;
    if (std::optional<Saved> refused = check(typed, texts))
        return *refused;
    Saved saved;
    try {
        if (mode_ == Mode::Edit) {
            const long long counter = edited_.value_or(0);
            // Written only when no other window or program changed the routine meanwhile.
            write([&] { saveEditedRoutine(*db_, {counter, texts}, editBase_); });
            // The node takes its new name and its place by it, and stays chosen.
            if (LibraryTree::Category* parent = tree_.parentOf(counter)) {
                tree_.renameRoutine(counter, texts.routine);
                tree_.fetchUntil(*parent, counter);
            }
            saved.counter = counter;
            saved.message = {"The " + typed.name + " code snippet has been saved.", vbInformation,
                             "Code saved"};
        } else {
            saved = saveAsNew(typed, texts);
            if (saved.kind != Saved::Kind::Saved)
                return saved;
        }
        if (texts.language)
            language_ = *texts.language;
    } catch (const Error& error) {
        return saveFailed(typed, error, saved);
    }
    return saved;
}

MainWindowState::Saved MainWindowState::saveAsNew(const Typed& typed, const RoutineTexts& texts) {
    Saved saved;
    // Filed under the target category's name as it is stored, while that category is there.
    const LibraryTree::Category* category = tree_.category(target_.counter);
    const Value filed = category ? category->name : targetName_;
    const EditBase base{
        0, target_.isCategory() ? std::optional<long long>(target_.counter) : std::nullopt, 0};
    write([&] { saved.counter = saveNewRoutineChecked(*db_, {filed, texts}, base); });
    // Under the target category's node, even one that shares its name with another.
    if (category)
        tree_.placeRoutineIn(category->counter, saved.counter, texts.routine);
    else
        tree_.placeRoutine(saved.counter, filed, texts.routine);
    saved.message = {"The " + typed.name + " code snippet has been added to Vantry.", vbInformation,
                     "Code saved"};
    return saved;
}

// A save the library refused: another window's change to the routine is asked about, any other
// error is said.
MainWindowState::Saved MainWindowState::saveFailed(const Typed& typed, const Error& error,
                                                   Saved saved) {
    if (error.number() == Error::ChangedElsewhere)
        return conflict(typed);
    saved.kind = Saved::Kind::Failed;
    saved.message = databaseError("Unable to add/edit routine.", error);
    return saved;
}

MainWindowState::Saved MainWindowState::conflict(const Typed& typed) {
    Saved saved;
    saved.kind = Saved::Kind::Conflict;
    saved.change = changeSince(db_->handle(), editBase_);
    const bool editing = mode_ == Mode::Edit;
    const std::string name =
        editedName_.textOrEmpty().empty() ? typed.name : editedName_.textOrEmpty();
    const std::string category = targetName_.textOrEmpty();
    switch (saved.change) {
        case EditChange::None:  // changed back meanwhile: saved at once
            return save(typed);
        case EditChange::Changed:
            saved.message = {
                "The routine " + name +
                    " was changed by another window or program after you began to "
                    "edit it.\r\n\r\nChoose Yes to save your edit over that change, No to save your edit as a "
                    "new routine (the other change stays as it is), or Cancel to go on editing.",
                vbYesNoCancel + vbQuestion + vbDefaultButton2, "Routine changed elsewhere"};
            break;
        case EditChange::RoutineGone:
            saved.message = {"The routine " + name +
                                 " was deleted by another window or program after you began to "
                                 "edit it.\r\n\r\nSave your edit as a new routine in " +
                                 category + "?",
                             vbYesNo + vbQuestion, "Routine deleted elsewhere"};
            break;
        case EditChange::CategoryGone:
            saved.message = {
                "The category " + category +
                    " was deleted by another window or program after you began " +
                    (editing ? "to edit the routine " + name : std::string("this routine")) +
                    ".\r\n\r\nSave the routine in a new category named " + category + "?",
                vbYesNo + vbQuestion, "Category deleted elsewhere"};
            break;
    }
    return saved;
}

MainWindowState::Saved MainWindowState::resolveConflict(const Typed& typed, Resolution how) {
    Saved saved;
    if (how == Resolution::GoOnEditing) {
        saved.kind = Saved::Kind::Kept;
        return saved;
    }
    RoutineTexts texts;
    if (std::optional<Saved> refused = check(typed, texts))
        return *refused;
    try {
        if (how == Resolution::Overwrite && mode_ == Mode::Edit) {
            // Over the routine as it is now: asked again only if it changes once more.
            editBase_ = editBaseOf(db_->handle(), edited_.value_or(0), editBase_.category);
            return save(typed);
        }
        if (changeSince(db_->handle(), EditBase{0, editBase_.category, 0}) ==
            EditChange::CategoryGone) {
            // The category is made again, under the name it had, for the routine to be filed in.
            long long counter = 0;
            write([&] { counter = vantry::addCategory(*db_, targetName_); });
            tree_.addCategory(counter, targetName_);
            target_ = NodeId::category(counter);
            editBase_.category = counter;
        }
        saved = saveAsNew(typed, texts);
        if (texts.language)
            language_ = *texts.language;
    } catch (const Error& error) {
        return saveFailed(typed, error, saved);
    }
    return saved;
}

void MainWindowState::keepDraft(const Typed& typed) {
    if (browsing())
        return;
    Draft draft;
    draft.base = editBase_;
    draft.categoryName = targetName_;
    draft.name = Value(typed.name);
    draft.description = Value(typed.description);
    draft.code = Value(typed.code);
    if (typed.language)
        draft.language = chosenLanguage(*typed.language, language_);
    if (!draft.language)
        draft.language = language_;
    // Nothing typed is nothing to keep: a new routine's boxes all empty, an edit's boxes as the
    // routine is stored.
    if (mode_ == Mode::New && typed.name.empty() && typed.description.empty() && typed.code.empty())
        return;
    if (mode_ == Mode::Edit && edited_) {
        const std::optional<RoutineFields> row = readRoutine(db_->handle(), *edited_);
        if (row && row->routine.textOrEmpty() == typed.name &&
            row->description.textOrEmpty() == typed.description &&
            row->snippet.textOrEmpty() == typed.code &&
            routineLanguage(db_->handle(), *edited_) == *draft.language)
            return;
    }
    write([&] { vantry::keepDraft(*db_, draft); });
}

std::optional<Draft> MainWindowState::keptDraft() const {
    try {
        return newestDraft(db_->handle());
    } catch (const Error&) {
        return std::nullopt;
    }
}

void MainWindowState::restoreDraft(const Draft& draft) {
    const std::optional<RoutineFields> row =
        draft.base.routine != 0 ? readRoutine(db_->handle(), draft.base.routine) : std::nullopt;
    const NodeId category = NodeId::category(draft.base.category.value_or(0));
    if (row) {
        const NodeId routine = NodeId::routine(row->counter);
        chosen_ = routine;
        edited_ = row->counter;
        shown_ = row->counter;
        target_ = tree_.parentNode(routine).isNone() ? category : tree_.parentNode(routine);
        editedName_ = row->routine;
        enterMode(Mode::Edit);
    } else {
        chosen_ = category;
        target_ = category;
        edited_.reset();
        editedName_ = Value();
        enterMode(Mode::New);
    }
    const LibraryTree::Category* shown = tree_.category(target_.counter);
    targetName_ = shown ? shown->name : draft.categoryName;
    language_ = draft.language.value_or(std::string(kVisualBasic));
    // The save sees what changed since the edit first began, and a category gone since.
    editBase_ = row ? draft.base : EditBase{0, draft.base.category, 0};
    dropDraft(draft);
}

void MainWindowState::dropDraft(const Draft& draft) {
    try {
        write([&] { vantry::dropDraft(*db_, draft.id); });
    } catch (const Error&) {
        // A library that cannot be written keeps it: the next start offers it again.
    }
}

EditChange MainWindowState::editChangedElsewhere() const {
    if (browsing())
        return EditChange::None;
    try {
        return changeSince(db_->handle(), editBase_);
    } catch (const Error&) {
        return EditChange::None;
    }
}

std::optional<Message> MainWindowState::addCategory(const std::string& name) {
    if (name.empty())
        return std::nullopt;
    try {
        long long counter = 0;
        write([&] { counter = vantry::addCategory(*db_, Value(name)); });
        tree_.addCategory(counter, Value(name));
    } catch (const Error& error) {
        return databaseError("Unable to add category.", error);
    }
    return std::nullopt;
}

void MainWindowState::forgetUndo() {
    if (!undo_)
        return;
    try {
        vantry::forgetUndo(*db_, undoOwner_.id());
    } catch (const Error&) {
        // A read-only or busy library keeps it, unused; the next window to open it alone
        // removes it.
    }
    undo_ = false;
}

}  // namespace vantry
