/*
 * Turns message box flags into a Qt dialog, and the button pressed back into a vb answer.
 * buttonsFor is the table behind both directions: createMessageBox builds the buttons from it, and
 * MsgBox looks the pressed one up in it. While the hook is armed, MsgBox returns before any widget
 * is made. The hook's state is one static object shared by the whole program, so answers left in
 * it would reach a later test.
 */
#include "platform/MsgBox.h"

#include <QMessageBox>
#include <QPushButton>
#include <QQueue>
#include <memory>

#include "platform/LineBreaks.h"

namespace {

struct ButtonChoice {
    QMessageBox::StandardButton button;
    int answer;
};

// The low three bits are one number, not separate flags; 0, 6 and 7 all give a lone OK. The order
// of each list matters, because defaultIndex counts along it, whatever order Qt lays the buttons
// out in.
QList<ButtonChoice> buttonsFor(int flags) {
    switch (flags & 0x7) {
        case vbOKCancel:
            return {{QMessageBox::Ok, vbOK}, {QMessageBox::Cancel, vbCancel}};
        case vbAbortRetryIgnore:
            return {{QMessageBox::Abort, vbAbort},
                    {QMessageBox::Retry, vbRetry},
                    {QMessageBox::Ignore, vbIgnore}};
        case vbYesNoCancel:
            return {{QMessageBox::Yes, vbYes},
                    {QMessageBox::No, vbNo},
                    {QMessageBox::Cancel, vbCancel}};
        case vbYesNo:
            return {{QMessageBox::Yes, vbYes}, {QMessageBox::No, vbNo}};
        case vbRetryCancel:
            return {{QMessageBox::Retry, vbRetry}, {QMessageBox::Cancel, vbCancel}};
        default:
            return {{QMessageBox::Ok, vbOK}};
    }
}

QMessageBox::Icon iconFor(int flags) {
    // The icon bits are compared as one value: vbExclamation (48) is vbCritical (16) plus
    // vbQuestion (32), so testing single bits would mistake it for either.
    switch (flags & 0x70) {
        case vbCritical:
            return QMessageBox::Critical;
        case vbQuestion:
            return QMessageBox::Question;
        case vbExclamation:
            return QMessageBox::Warning;
        case vbInformation:
            return QMessageBox::Information;
        default:
            return QMessageBox::NoIcon;
    }
}

// A default button number beyond the buttons present falls back to the first one.
int defaultIndex(int flags, qsizetype buttonCount) {
    // For vbYesNo with vbDefaultButton2 (4 + 256 = 260) this gives 1, the No button; with vbOKOnly
    // the same 1 is out of range and gives 0.
    const int index = (flags & 0x300) >> 8;
    return index < buttonCount ? index : 0;
}

// Cancel where there is one, otherwise No, otherwise the only button. Abort, Retry,
// Ignore has none of these; Qt then lets Esc press Abort.
const ButtonChoice* escapeChoice(const QList<ButtonChoice>& choices) {
    // The pointer returned goes into choices, so the caller must keep that list alive while using
    // it.
    for (auto wanted : {QMessageBox::Cancel, QMessageBox::No}) {
        for (const ButtonChoice& choice : choices) {
            if (choice.button == wanted)
                return &choice;
        }
    }
    return choices.size() == 1 ? &choices.front() : nullptr;
}

struct HookState {
    bool armed = false;
    QQueue<int> answers;
    QList<MsgBoxRecord> shown;
};

HookState& hook() {
    static HookState state;
    return state;
}

}  // namespace

QMessageBox* createMessageBox(const QString& text, int flags, const QString& title,
                              QWidget* parent) {
    auto* box = new QMessageBox(parent);
    box->setWindowTitle(title);
    // Plain text keeps Qt from reading a message that holds tags as rich text.
    box->setTextFormat(Qt::PlainText);
    box->setText(toDisplayLineBreaks(text));
    box->setIcon(iconFor(flags));

    const QList<ButtonChoice> choices = buttonsFor(flags);
    QMessageBox::StandardButtons buttons;
    for (const ButtonChoice& choice : choices) buttons |= choice.button;
    box->setStandardButtons(buttons);
    // at() can't run past the end: buttonsFor gives at least one button and defaultIndex stays
    // below the count.
    box->setDefaultButton(choices.at(defaultIndex(flags, choices.size())).button);
    if (const ButtonChoice* escape = escapeChoice(choices))
        box->setEscapeButton(escape->button);
    return box;
}

int defaultAnswer(int flags) {
    const QList<ButtonChoice> choices = buttonsFor(flags);
    return choices.at(defaultIndex(flags, choices.size())).answer;
}

int MsgBox(const QString& text, int flags, const QString& title, QWidget* parent) {
    HookState& state = hook();
    if (state.armed) {
        state.shown.append({text, flags, title});
        // A queued answer is returned as it is, without checking that a box with these flags has
        // such a button.
        return state.answers.isEmpty() ? defaultAnswer(flags) : state.answers.dequeue();
    }

    std::unique_ptr<QMessageBox> box(createMessageBox(text, flags, title, parent));
    box->exec();

    const QList<ButtonChoice> choices = buttonsFor(flags);
    // Qt's button values are not the vb answers, so the pressed button is matched against the
    // table to find its answer.
    const QMessageBox::StandardButton pressed = box->standardButton(box->clickedButton());
    for (const ButtonChoice& choice : choices) {
        if (choice.button == pressed)
            return choice.answer;
    }
    // Closed without a button (the box was torn down from outside): count it as Esc.
    const ButtonChoice* escape = escapeChoice(choices);
    return escape ? escape->answer : defaultAnswer(flags);
}

void MsgBoxHook::arm() {
    hook().armed = true;
}

void MsgBoxHook::disarm() {
    hook().armed = false;
}

bool MsgBoxHook::active() {
    return hook().armed;
}

void MsgBoxHook::queueAnswer(int answer) {
    hook().answers.enqueue(answer);
}

int MsgBoxHook::pendingAnswers() {
    return static_cast<int>(hook().answers.size());
}

// Returns a copy, so a list taken earlier does not grow with later calls.
QList<MsgBoxRecord> MsgBoxHook::shown() {
    return hook().shown;
}

// Empties the queue and the records but leaves the hook armed or disarmed as it was.
void MsgBoxHook::clear() {
    hook().answers.clear();
    hook().shown.clear();
}

MsgBoxHookScope::MsgBoxHookScope() {
    // Clearing first keeps answers left by earlier code from being given to this scope's boxes.
    MsgBoxHook::clear();
    MsgBoxHook::arm();
}

MsgBoxHookScope::~MsgBoxHookScope() {
    MsgBoxHook::disarm();
    MsgBoxHook::clear();
}
