/*
 * Checks the message box at three levels: the QMessageBox that createMessageBox builds from a set
 * of flags, the answers and records of MsgBoxHook, and a real modal box driven by keys or a click.
 * The hook's queue and records are shared static state, so cleanup() disarms and empties it after
 * each test. The tests of the real box leave the hook unarmed and set up a ModalDriver before
 * calling MsgBox, since that call returns only when the box has been answered.
 */
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QtTest>
#include <memory>

#include "platform/MsgBox.h"
#include "tests/qt/ModalDriver.h"

class TestMsgBox : public QObject {
    Q_OBJECT

  private slots:
    void cleanup();
    void flagMapping_data();
    void flagMapping();
    void textIsPlainWithLineBreaks();
    void hookRecordsAndAnswers();
    void realBoxAnswersKeys_data();
    void realBoxAnswersKeys();
    void realBoxAnswersClickedButton();
};

void TestMsgBox::cleanup() {
    // Disarming matters as much as clearing: an armed hook would answer the real-box tests in
    // place of the window they want to drive.
    MsgBoxHook::disarm();
    MsgBoxHook::clear();
}

void TestMsgBox::flagMapping_data() {
    QTest::addColumn<int>("flags");
    QTest::addColumn<QMessageBox::Icon>("icon");
    QTest::addColumn<QMessageBox::StandardButtons>("buttons");
    QTest::addColumn<QMessageBox::StandardButton>("defaultButton");
    QTest::addColumn<QMessageBox::StandardButton>("escapeButton");
    QTest::addColumn<int>("defaultAnswer");

    // The number in a row's name is the sum of its flags; 292, for example, is 4 (Yes No) + 32
    // (question) + 256 (second button).
    QTest::newRow("16 OK, stop") << vbCritical << QMessageBox::Critical
                                 << QMessageBox::StandardButtons(QMessageBox::Ok) << QMessageBox::Ok
                                 << QMessageBox::Ok << vbOK;
    QTest::newRow("48 OK, exclamation")
        << vbExclamation << QMessageBox::Warning << QMessageBox::StandardButtons(QMessageBox::Ok)
        << QMessageBox::Ok << QMessageBox::Ok << vbOK;
    QTest::newRow("64 OK, information") << vbInformation << QMessageBox::Information
                                        << QMessageBox::StandardButtons(QMessageBox::Ok)
                                        << QMessageBox::Ok << QMessageBox::Ok << vbOK;
    // Default and escape button differ here: Enter takes Yes, while Esc takes No, the refusing
    // button of a box without Cancel.
    QTest::newRow("68 Yes No, information, Yes default")
        << (vbYesNo | vbInformation) << QMessageBox::Information
        << (QMessageBox::Yes | QMessageBox::No) << QMessageBox::Yes << QMessageBox::No << vbYes;
    QTest::newRow("292 Yes No, question, No default")
        << (vbYesNo | vbQuestion | vbDefaultButton2) << QMessageBox::Question
        << (QMessageBox::Yes | QMessageBox::No) << QMessageBox::No << QMessageBox::No << vbNo;
    QTest::newRow("0 OK, no icon")
        << vbOKOnly << QMessageBox::NoIcon << QMessageBox::StandardButtons(QMessageBox::Ok)
        << QMessageBox::Ok << QMessageBox::Ok << vbOK;
    // With a Cancel button in the box, Esc belongs to Cancel and no longer to No.
    QTest::newRow("547 Yes No Cancel, question, Cancel default")
        << (vbYesNoCancel | vbQuestion | vbDefaultButton3) << QMessageBox::Question
        << (QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel) << QMessageBox::Cancel
        << QMessageBox::Cancel << vbCancel;
    // The flags ask for button two of a box that has one, so the default has to fall back to an
    // existing button and must not be left unset.
    QTest::newRow("second default of a one-button box falls back to OK")
        << (vbOKOnly | vbDefaultButton2) << QMessageBox::NoIcon
        << QMessageBox::StandardButtons(QMessageBox::Ok) << QMessageBox::Ok << QMessageBox::Ok
        << vbOK;
}

void TestMsgBox::flagMapping() {
    QFETCH(int, flags);
    QFETCH(QMessageBox::Icon, icon);
    QFETCH(QMessageBox::StandardButtons, buttons);
    QFETCH(QMessageBox::StandardButton, defaultButton);
    QFETCH(QMessageBox::StandardButton, escapeButton);
    QFETCH(int, defaultAnswer);

    // The caller owns the box that createMessageBox returns. It is never shown, so this test needs
    // no event loop.
    std::unique_ptr<QMessageBox> box(createMessageBox("Text", flags, "Title"));
    QCOMPARE(box->icon(), icon);
    QCOMPARE(box->standardButtons(), buttons);
    // Checked for null first, so that a missing default button is reported as such and not as a
    // wrong button value.
    QVERIFY(box->defaultButton());
    QCOMPARE(box->standardButton(box->defaultButton()), defaultButton);
    QVERIFY(box->escapeButton());
    QCOMPARE(box->standardButton(box->escapeButton()), escapeButton);
    QCOMPARE(box->windowTitle(), QString("Title"));
    // The leading :: is needed because the fetched column defaultAnswer hides the function of that
    // name.
    QCOMPARE(::defaultAnswer(flags), defaultAnswer);
}

void TestMsgBox::textIsPlainWithLineBreaks() {
    // Covers a CRLF pair, a lone CR and an empty line. Each pair must become one line feed, so
    // "\r\n\r\n" ends up as two and not four, and the tag and ampersand must come through
    // unchanged.
    const QString text = "Routine <b>Sort</b> & co.\r\nsecond line\rthird line\r\n\r\nlast";
    std::unique_ptr<QMessageBox> box(createMessageBox(text, vbExclamation, "Save"));
    QCOMPARE(box->textFormat(), Qt::PlainText);
    QCOMPARE(box->text(), QString("Routine <b>Sort</b> & co.\nsecond line\nthird line\n\nlast"));

    // The label that actually shows the text must not read it as rich text either.
    auto* label = box->findChild<QLabel*>("qt_msgbox_label");
    QVERIFY(label);
    QCOMPARE(label->textFormat(), Qt::PlainText);
    QCOMPARE(label->text(), box->text());
}

void TestMsgBox::hookRecordsAndAnswers() {
    // The hook is active while this scope object lives, so the MsgBox calls below return without
    // opening a window.
    MsgBoxHookScope scope;
    QVERIFY(MsgBoxHook::active());
    // Answers are handed out in the order they were queued: No goes to the first call, Yes to the
    // second.
    MsgBoxHook::queueAnswer(vbNo);
    MsgBoxHook::queueAnswer(vbYes);

    QCOMPARE(MsgBox("Delete?\r\nSure", vbYesNo | vbQuestion | vbDefaultButton2, "Delete"), vbNo);
    QCOMPARE(MsgBox("Continue?", vbYesNo | vbInformation, "E-mail"), vbYes);
    QCOMPARE(MsgBoxHook::pendingAnswers(), 0);
    // An empty queue answers with the default button.
    QCOMPARE(MsgBox("Really?", vbYesNo | vbQuestion | vbDefaultButton2, "Delete"), vbNo);
    QCOMPARE(MsgBox("Go on?", vbYesNo | vbInformation, "Ask"), vbYes);
    QCOMPARE(MsgBox("Failed", vbCritical, "Error"), vbOK);
    // Had a call gone past the hook, a real box could be open here.
    QVERIFY(!QApplication::activeModalWidget());

    const QList<MsgBoxRecord> shown = MsgBoxHook::shown();
    QCOMPARE(shown.size(), 5);
    // The record keeps the caller's text with its CRLF; the line feed conversion is seen only in a
    // real box.
    QCOMPARE(shown[0].text, QString("Delete?\r\nSure"));
    QCOMPARE(shown[0].flags, vbYesNo | vbQuestion | vbDefaultButton2);
    QCOMPARE(shown[0].title, QString("Delete"));
    QCOMPARE(shown[1].text, QString("Continue?"));
    QCOMPARE(shown[1].flags, vbYesNo | vbInformation);
    QCOMPARE(shown[1].title, QString("E-mail"));
    // Index 4 is the fifth call, which found the queue empty, so calls answered by default are
    // recorded too.
    QCOMPARE(shown[4].flags, vbCritical);

    MsgBoxHook::clear();
    QVERIFY(MsgBoxHook::shown().isEmpty());
}

void TestMsgBox::realBoxAnswersKeys_data() {
    QTest::addColumn<int>("flags");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("answer");

    QTest::newRow("292 Esc is No")
        << (vbYesNo | vbQuestion | vbDefaultButton2) << int(Qt::Key_Escape) << vbNo;
    QTest::newRow("292 Enter is No")
        << (vbYesNo | vbQuestion | vbDefaultButton2) << int(Qt::Key_Return) << vbNo;
    // This row and the next use the same flags and differ in the key alone, which tells the
    // default button apart from the escape button.
    QTest::newRow("68 Enter is Yes") << (vbYesNo | vbInformation) << int(Qt::Key_Return) << vbYes;
    QTest::newRow("68 Esc is No") << (vbYesNo | vbInformation) << int(Qt::Key_Escape) << vbNo;
    QTest::newRow("16 Esc is OK") << vbCritical << int(Qt::Key_Escape) << vbOK;
    // Key_Enter is the keypad's key and Key_Return the main one; both have to press the default
    // button.
    QTest::newRow("64 Enter is OK") << vbInformation << int(Qt::Key_Enter) << vbOK;
}

void TestMsgBox::realBoxAnswersKeys() {
    QFETCH(int, flags);
    QFETCH(int, key);
    QFETCH(int, answer);

    QString seenTitle;
    QString seenText;
    // Set up before MsgBox, which blocks until the box is closed; the callback acts while that
    // call is still waiting.
    ModalDriver driver([&](QWidget* window) {
        auto* box = qobject_cast<QMessageBox*>(window);
        // Inside the lambda a failing QVERIFY records the failure and leaves only the lambda, so
        // the test function runs on to its own checks.
        QVERIFY(box);
        // Copied while the box is up, because it can no longer be asked once MsgBox has returned.
        seenTitle = box->windowTitle();
        seenText = box->text();
        QTest::keyClick(focusTarget(box), Qt::Key(key));
    });

    QCOMPARE(MsgBox("First\r\nSecond", flags, "Question"), answer);
    // Without this, an answer that came from somewhere other than the key press could pass
    // unnoticed.
    QVERIFY(driver.ran());
    QVERIFY(!driver.leftOpen());
    QCOMPARE(seenTitle, QString("Question"));
    QCOMPARE(seenText, QString("First\nSecond"));
}

void TestMsgBox::realBoxAnswersClickedButton() {
    ModalDriver driver([](QWidget* window) {
        auto* box = qobject_cast<QMessageBox*>(window);
        QVERIFY(box);
        QAbstractButton* yes = box->button(QMessageBox::Yes);
        QVERIFY(yes);
        QTest::mouseClick(yes, Qt::LeftButton);
    });
    // The default here is No, so Yes can only come from the click.
    QCOMPARE(MsgBox("Delete?", vbYesNo | vbQuestion | vbDefaultButton2, "Delete"), vbYes);
    QVERIFY(driver.ran());
    QVERIFY(!driver.leftOpen());
}

QTEST_MAIN(TestMsgBox)
#include "tst_msgbox.moc"
