#include <QComboBox>
#include <QLineEdit>
#include <QTabBar>
#include <QTreeView>
#include <new>

#include "library/Database.h"
#include "library/Error.h"
#include "mainwindow/EditedText.h"
#include "mainwindow/TextPane.h"
#include "mainwindow/TreeModel.h"
#include "mainwindow/TreeView.h"
#include "mainwindow/frmMain.h"
#include "platform/MsgBox.h"

// New and edit mode: entering them, Stop, and Save.

namespace {

QByteArray bytesOf(const vantry::Value& value) {
    const std::string& text = value.textOrEmpty();
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

std::string stdString(const QByteArray& bytes) {
    return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

}  // namespace

void frmMain::NewRoutine() {
    // The boxes keep what they hold: after an edit, its texts become a new routine.
    if (const auto refused = state_->newRoutine()) {
        showMessage(*refused);
        return;
    }
    setLanguageBox(state_->language());
    showState();
    txtRoute->setFocus();
}

void frmMain::EditRoutine() {
    const State::EditStart start = state_->prepareEdit();
    if (start.refused) {
        showMessage(*start.refused);
        return;
    }
    const QString name = model_->indexOf(state_->chosen()).data().toString();
    if (!roomFor(name,
                 start.routine.description.textOrEmpty().size() +
                     start.routine.snippet.textOrEmpty().size(),
                 true))
        return;
    try {
        editRoutine(start);
    } catch (const std::bad_alloc&) {
        // Run out of memory on the way after all: back to browsing, the editors let go.
        if (!state_->browsing())
            Abort();
        sayTooLarge(name, 0, true);
    }
}

void frmMain::editRoutine(const State::EditStart& start) {
    const QByteArray description = bytesOf(start.routine.description);
    const QByteArray snippet = bytesOf(start.routine.snippet);
    // Bytes that are not UTF-8 cannot be edited unchanged: the box shows each as a replacement
    // character, which a line the user changes is saved with. The user decides first.
    if (!boxShowsUnchanged(description) || !boxShowsUnchanged(snippet)) {
        const QString warning = QStringLiteral(
            "The description or the code of this routine holds bytes that are not UTF-8 text; "
            "they are shown as \uFFFD.\r\n\r\nLines you leave alone are saved as they are. A line "
            "you change is saved with a replacement character (U+FFFD) in place of each of "
            "those bytes.\r\n\r\nEdit the routine anyway?");
        if (MsgBox(warning, vbYesNo + vbQuestion + vbDefaultButton2, QStringLiteral("Edit routine"),
                   this) != vbYes) {
            return;
        }
    }
    state_->beginEdit(start);
    // The name box starts from the node's text. A name left as it is shown is written back with
    // its stored bytes, but only when those bytes are the name the node shows (another program
    // may have renamed the row meanwhile); the comparison is with what the box holds, which may
    // differ from what it was given.
    const QString nodeText = model_->indexOf(state_->chosen()).data().toString();
    txtRoute->setText(nodeText);
    const QByteArray nameBytes = bytesOf(start.routine.routine);
    shownName_ = txtRoute->text();
    shownNameBytes_ = QString::fromUtf8(nameBytes) == nodeText ? nameBytes : QByteArray();
    txtCodeWindow[2]->setStoredText(description);
    setLanguageBox(state_->language());
    txtCodeWindow[3]->setStoredText(snippet);
    showState();
    txtRoute->setFocus();
}

void frmMain::Abort() {
    const State::Stopped stopped = state_->abort();
    if (stopped.blankViews) {
        txtCodeWindow[0]->clearText();
        txtCodeWindow[1]->clearText();
    }
    txtRoute->clear();
    shownName_.clear();
    shownNameBytes_.clear();
    txtCodeWindow[2]->clearText();
    txtCodeWindow[3]->clearText();
    showState();
    tvwMain->setFocus();
    select(stopped.select);
}

QByteArray frmMain::typedName() const {
    // A name the user left as EditRoutine put it is written back with its stored bytes.
    if (!shownNameBytes_.isEmpty() && txtRoute->text() == shownName_)
        return shownNameBytes_;
    return txtRoute->text().toUtf8();
}

void frmMain::Save() {
    State::Typed typed;
    typed.name = stdString(typedName());
    typed.description = stdString(txtCodeWindow[2]->storedText());
    typed.code = stdString(txtCodeWindow[3]->storedText());
    typed.language = languageBoxText().toStdString();
    State::Saved saved = state_->save(typed);
    // Another window or program changed the routine, or deleted it or its category, since the
    // edit began: the user says what becomes of the edit.
    while (saved.kind == State::Saved::Kind::Conflict) {
        const int answer = askMessage(saved.message);
        State::Resolution how = State::Resolution::GoOnEditing;
        if (saved.change == vantry::EditChange::Changed) {
            how = answer == vbYes  ? State::Resolution::Overwrite
                  : answer == vbNo ? State::Resolution::SaveAsNew
                                   : State::Resolution::GoOnEditing;
        } else if (answer == vbYes) {
            how = State::Resolution::SaveAsNew;
        }
        saved = state_->resolveConflict(typed, how);
    }
    if (saved.kind == State::Saved::Kind::Kept)
        return;
    showMessage(saved.message);
    switch (saved.kind) {
        case State::Saved::Kind::Invalid:
            // The focus goes to the box at fault, and an editor's tab comes to the front with it.
            if (saved.focus == State::Field::Name) {
                txtRoute->setFocus();
            } else if (saved.focus == State::Field::Language) {
                cboLanguage->setFocus();
                cboLanguage->lineEdit()->selectAll();
            } else {
                const int tab = saved.focus == State::Field::Description ? 0 : 1;
                tabCode->setCurrentIndex(tab);
                txtCodeWindow[tab + 2]->setFocus();
            }
            break;
        case State::Saved::Kind::Failed:
        case State::Saved::Kind::Conflict:
        case State::Saved::Kind::Kept:
            break;
        case State::Saved::Kind::Saved:
            if (blnEditMode()) {
                Abort();
            } else {
                // Ready for the next routine of the same category; the focus stays.
                txtRoute->clear();
                shownName_.clear();
                shownNameBytes_.clear();
                txtCodeWindow[2]->clearText();
                txtCodeWindow[3]->clearText();
                showState();
            }
            break;
    }
}

void frmMain::keepDraft() {
    if (!state_ || state_->browsing() || !state_->library().isOpen())
        return;
    State::Typed typed;
    typed.name = stdString(typedName());
    typed.description = stdString(txtCodeWindow[2]->storedText());
    typed.code = stdString(txtCodeWindow[3]->storedText());
    typed.language = languageBoxText().toStdString();
    try {
        state_->keepDraft(typed);
    } catch (const vantry::Error&) {
        // A library that cannot be written keeps nothing; the program ends all the same.
    }
}

void frmMain::offerDraft() {
    if (!state_ || !state_->browsing() || exiting_)
        return;
    const std::optional<vantry::Draft> draft = state_->keptDraft();
    if (!draft)
        return;
    const QByteArray name = bytesOf(draft->name);
    const QString shown = name.isEmpty() ? QStringLiteral("a new routine") : decodeStoredText(name);
    if (MsgBox(QStringLiteral("An unsaved edit of ") + shown +
                   QStringLiteral(" was kept when Vantry was closed. Restore it?"),
               vbYesNo | vbQuestion, QStringLiteral("Restore edit"), this) != vbYes) {
        // A box closed by the program's end is no answer: the draft stays for the next start.
        if (!sessionEnding_)
            state_->dropDraft(*draft);
        return;
    }
    if (sessionEnding_)
        return;
    // The routine (or, for a new one, its category) chosen as the user would, then the edit.
    const vantry::NodeId routine =
        draft->base.routine != 0 ? state_->reveal(draft->base.routine) : vantry::NodeId{};
    chooseNode(!routine.isNone() ? routine
                                 : vantry::NodeId::category(draft->base.category.value_or(0)));
    state_->restoreDraft(*draft);
    txtRoute->setText(decodeStoredText(name));
    shownName_ = txtRoute->text();
    shownNameBytes_ = name;
    txtCodeWindow[2]->setStoredText(bytesOf(draft->description));
    setLanguageBox(state_->language());
    txtCodeWindow[3]->setStoredText(bytesOf(draft->code));
    showState();
    txtRoute->setFocus();
}
