/*
 * Tests the input dialogs in two ways: through the hook, where no dialog appears, and through real
 * modal dialogs worked with simulated keys. For a real dialog the ModalDriver is set up before the
 * call, because InputBox and InputList don't return until the dialog closes. Its callback types
 * and presses keys, and the checks after the call compare the answer and what the callback saw.
 */
#include <QApplication>
#include <QComboBox>
#include <QInputDialog>
#include <QLineEdit>
#include <QtTest>

#include "platform/InputBox.h"
#include "tests/qt/ModalDriver.h"

// Qt Test runs each private slot as a test, once for each row of the slot with the same name and
// _data at its end. cleanup is not a test: it runs after each of them.
class TestInputBox : public QObject {
    Q_OBJECT

  private slots:
    void cleanup();
    void hookRecordsAndAnswers();
    void realDialog_data();
    void realDialog();
    void prefilledText();
    void listChoice_data();
    void listChoice();
};

// Runs even after a failed check has ended a test early, so an armed hook can't swallow the
// dialogs of the next one.
void TestInputBox::cleanup() {
    InputBoxHook::disarm();
    InputBoxHook::clear();
}

// Queues three answers and makes four calls: the fourth meets an empty queue, yet it must still be
// recorded.
void TestInputBox::hookRecordsAndAnswers() {
    InputBoxHookScope scope;
    InputBoxHook::queueAnswer("Sorting");
    InputBoxHook::queueCancel();
    InputBoxHook::queueAnswer("  spaced  ");

    QCOMPARE(InputBox("Category name:\r\n(new)", "Add category"), QString("Sorting"));
    // QCOMPARE takes null and empty QStrings as equal, so this passes for either.
    QCOMPARE(InputBox("Again:", "Add category"), QString());
    QCOMPARE(InputBox("Third:", "Other"), QString("  spaced  "));
    QCOMPARE(InputBoxHook::pendingAnswers(), 0);
    QCOMPARE(InputBox("Empty queue:", "Other"), QString());
    QVERIFY(!QApplication::activeModalWidget());

    const QList<InputBoxRecord> shown = InputBoxHook::shown();
    QCOMPARE(shown.size(), 4);
    // The record keeps the CR LF as passed in, whereas the real dialog's label has LF alone.
    QCOMPARE(shown[0].prompt, QString("Category name:\r\n(new)"));
    QCOMPARE(shown[0].title, QString("Add category"));
    QCOMPARE(shown[2].prompt, QString("Third:"));
    QCOMPARE(shown[2].title, QString("Other"));
}

void TestInputBox::realDialog_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("answer");

    // The & and the angle brackets must come back as typed, not be taken as a shortcut mark or as
    // markup.
    QTest::newRow("Enter returns the text")
        << "Sorting & <Search>" << int(Qt::Key_Return) << "Sorting & <Search>";
    // Text is typed before Esc, so the empty answer shows that Esc discards it.
    QTest::newRow("Esc returns empty") << "Sorting" << int(Qt::Key_Escape) << "";
    QTest::newRow("Enter on nothing typed") << "" << int(Qt::Key_Return) << "";
}

void TestInputBox::realDialog() {
    QFETCH(QString, typed);
    QFETCH(int, key);
    QFETCH(QString, answer);

    QString seenTitle;
    QString seenLabel;
    ModalDriver driver([&](QWidget* window) {
        auto* dialog = qobject_cast<QInputDialog*>(window);
        // A failed QVERIFY returns from the lambda only, not from the test.
        QVERIFY(dialog);
        seenTitle = dialog->windowTitle();
        seenLabel = dialog->labelText();
        auto* edit = dialog->findChild<QLineEdit*>();
        QVERIFY(edit);
        QVERIFY(edit->text().isEmpty());
        QTest::keyClicks(edit, typed);
        QTest::keyClick(edit, Qt::Key(key));
    });

    QCOMPARE(InputBox("Name of the new category:\r\nNo more than 50 letters", "Add category"),
             answer);
    // Without this check, a callback that never ran could go unnoticed in the rows that expect an
    // empty answer.
    QVERIFY(driver.ran());
    QVERIFY(!driver.leftOpen());
    QCOMPARE(seenTitle, QString("Add category"));
    QCOMPARE(seenLabel, QString("Name of the new category:\nNo more than 50 letters"));
}

// Runs the same prefilled call twice, once for each way of answering.
void TestInputBox::prefilledText() {
    // The box starts with the text selected: typing replaces it, Enter alone keeps it.
    ModalDriver keep([](QWidget* window) {
        auto* edit = window->findChild<QLineEdit*>();
        QVERIFY(edit);
        QCOMPARE(edit->text(), QString("Old name"));
        QTest::keyClick(edit, Qt::Key_Return);
    });
    QCOMPARE(InputBox("New name", "Rename", "Old name", nullptr), QString("Old name"));
    QVERIFY(keep.ran());
    ModalDriver replace([](QWidget* window) {
        auto* edit = window->findChild<QLineEdit*>();
        QVERIFY(edit);
        // The old text is not deleted first: were it not selected, the answer would hold both
        // texts and not just "Fresh".
        QTest::keyClicks(edit, "Fresh");
        QTest::keyClick(edit, Qt::Key_Return);
    });
    QCOMPARE(InputBox("New name", "Rename", "Old name", nullptr), QString("Fresh"));
    QVERIFY(replace.ran());
}

// The list starts on index 1, so one Down leads to 2; both entries read "Beta", and looking the
// answer up by its text would give 1.
void TestInputBox::listChoice_data() {
    QTest::addColumn<int>("downs");  // Down presses before the key
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("answer");
    QTest::newRow("Enter on the start item") << 0 << int(Qt::Key_Return) << 1;
    // The second "Beta" is told apart from the first by its place.
    QTest::newRow("the second of two equal names") << 1 << int(Qt::Key_Return) << 2;
    // The selection has moved to 2 before Esc, so -1 can't be mistaken for an unchanged choice.
    QTest::newRow("Esc") << 1 << int(Qt::Key_Escape) << -1;
}

void TestInputBox::listChoice() {
    QFETCH(int, downs);
    QFETCH(int, key);
    QFETCH(int, answer);
    QString seenLabel;
    QString accessible;
    ModalDriver driver([&](QWidget* window) {
        auto* dialog = qobject_cast<QInputDialog*>(window);
        QVERIFY(dialog);
        seenLabel = dialog->labelText();
        auto* combo = dialog->findChild<QComboBox*>();
        QVERIFY(combo);
        // The accessible name is what a screen reader announces for the list, so it must match the
        // prompt.
        accessible = combo->accessibleName();
        QCOMPARE(combo->currentIndex(), 1);
        for (int i = 0; i < downs; ++i) QTest::keyClick(combo, Qt::Key_Down);
        // Sent after the Down presses, since this key closes the dialog.
        QTest::keyClick(combo, Qt::Key(key));
    });
    QCOMPARE(InputList("Move to:", "Move routine", {"Alpha", "Beta", "Beta", "Gamma"}, 1), answer);
    QVERIFY(driver.ran());
    QVERIFY(!driver.leftOpen());
    QCOMPARE(seenLabel, QString("Move to:"));
    QCOMPARE(accessible, QString("Move to:"));
}

// Supplies main() with the QApplication that the widgets need.
QTEST_MAIN(TestInputBox)
#include "tst_inputbox.moc"
