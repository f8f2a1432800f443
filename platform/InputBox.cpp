/*
 * Asks for a line of text or a choice from a list in a modal Qt dialog, or answers from a queue
 * while the hook is armed. Both kinds of question check the one shared hook state first: armed,
 * they record what was asked, take the next queued answer and return before a dialog is built.
 * Answers are used up in the order queued, so they must be queued in the order the questions come.
 */
#include "platform/InputBox.h"

#include <QComboBox>
#include <QInputDialog>
#include <QQueue>
#include <memory>

#include "platform/LineBreaks.h"

namespace {

struct HookState {
    bool armed = false;
    // An empty optional is a queued cancel, which a list question must tell apart from an empty
    // text.
    QQueue<std::optional<QString>> answers;
    QList<InputBoxRecord> shown;
};

HookState& hook() {
    static HookState state;
    return state;
}

}  // namespace

QInputDialog* createInputDialog(const QString& prompt, const QString& title, QWidget* parent) {
    auto* dialog = new QInputDialog(parent);
    dialog->setInputMode(QInputDialog::TextInput);
    dialog->setWindowTitle(title);
    dialog->setLabelText(toDisplayLineBreaks(prompt));
    dialog->setTextValue(QString());
    return dialog;
}

QString InputBox(const QString& prompt, const QString& title, QWidget* parent) {
    return InputBox(prompt, title, QString(), parent);
}

QString InputBox(const QString& prompt, const QString& title, const QString& defaultText,
                 QWidget* parent) {
    HookState& state = hook();
    if (state.armed) {
        state.shown.append({prompt, title, defaultText, {}});
        // A question with no answer left counts as cancelled, so an armed run does not wait for a
        // user.
        if (state.answers.isEmpty())
            return QString();
        return state.answers.dequeue().value_or(QString());
    }

    // The pointer deletes the dialog on return, even when it has a parent that would otherwise
    // keep it.
    std::unique_ptr<QInputDialog> dialog(createInputDialog(prompt, title, parent));
    dialog->setTextValue(defaultText);
    if (dialog->exec() != QDialog::Accepted)
        return QString();
    return dialog->textValue();
}

int InputList(const QString& prompt, const QString& title, const QStringList& items, int current,
              QWidget* parent) {
    HookState& state = hook();
    if (state.armed) {
        state.shown.append({prompt, title, {}, items});
        if (state.answers.isEmpty())
            return -1;
        const std::optional<QString> answer = state.answers.dequeue();
        // Matched by text: with items A, B, B the answer B gives 1, the first match; an answer not
        // in the list gives -1, just like a cancel.
        return answer ? static_cast<int>(items.indexOf(*answer)) : -1;
    }

    std::unique_ptr<QInputDialog> dialog(createInputDialog(prompt, title, parent));
    dialog->setComboBoxItems(items);
    dialog->setComboBoxEditable(false);
    if (current >= 0 && current < items.size())
        dialog->setTextValue(items.at(current));
    // The index, not the text: two categories may share a name.
    auto* combo = dialog->findChild<QComboBox*>();
    if (combo)
        combo->setAccessibleName(toDisplayLineBreaks(prompt));
    if (combo && current >= 0 && current < items.size())
        combo->setCurrentIndex(current);
    if (dialog->exec() != QDialog::Accepted)
        return -1;
    return combo ? combo->currentIndex() : static_cast<int>(items.indexOf(dialog->textValue()));
}

void InputBoxHook::arm() {
    hook().armed = true;
}

void InputBoxHook::disarm() {
    hook().armed = false;
}

bool InputBoxHook::active() {
    return hook().armed;
}

void InputBoxHook::queueAnswer(const QString& answer) {
    hook().answers.enqueue(answer);
}

void InputBoxHook::queueCancel() {
    hook().answers.enqueue(std::nullopt);
}

int InputBoxHook::pendingAnswers() {
    return static_cast<int>(hook().answers.size());
}

QList<InputBoxRecord> InputBoxHook::shown() {
    return hook().shown;
}

void InputBoxHook::clear() {
    hook().answers.clear();
    hook().shown.clear();
}

InputBoxHookScope::InputBoxHookScope() {
    // Clearing before arming drops leftovers from earlier use. Scopes do not nest, since they
    // share one state: an inner one empties the outer one's queue and disarms the hook when it
    // ends.
    InputBoxHook::clear();
    InputBoxHook::arm();
}

InputBoxHookScope::~InputBoxHookScope() {
    InputBoxHook::disarm();
    InputBoxHook::clear();
}
