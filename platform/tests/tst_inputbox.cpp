#include <QApplication>
#include <QInputDialog>
#include <QLineEdit>
#include <QtTest>

#include "InputBox.h"
#include "ModalDriver.h"

class TestInputBox : public QObject {
    Q_OBJECT

  private slots:
    void cleanup();
    void hookRecordsAndAnswers();
    void realDialog_data();
    void realDialog();
};

void TestInputBox::cleanup() {
    InputBoxHook::disarm();
    InputBoxHook::clear();
}

void TestInputBox::hookRecordsAndAnswers() {
    InputBoxHookScope scope;
    InputBoxHook::queueAnswer("Sorting");
    InputBoxHook::queueCancel();
    InputBoxHook::queueAnswer("  spaced  ");

    QCOMPARE(InputBox("Category name:\r\n(new)", "Add category"), QString("Sorting"));
    QCOMPARE(InputBox("Again:", "Add category"), QString());
    QCOMPARE(InputBox("Third:", "Other"), QString("  spaced  "));
    QCOMPARE(InputBoxHook::pendingAnswers(), 0);
    QCOMPARE(InputBox("Empty queue:", "Other"), QString());
    QVERIFY(!QApplication::activeModalWidget());

    const QList<InputBoxRecord> shown = InputBoxHook::shown();
    QCOMPARE(shown.size(), 4);
    QCOMPARE(shown[0].prompt, QString("Category name:\r\n(new)"));
    QCOMPARE(shown[0].title, QString("Add category"));
    QCOMPARE(shown[2].prompt, QString("Third:"));
    QCOMPARE(shown[2].title, QString("Other"));
}

void TestInputBox::realDialog_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("answer");

    QTest::newRow("Enter returns the text")
        << "Sorting & <Search>" << int(Qt::Key_Return) << "Sorting & <Search>";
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
    QVERIFY(driver.ran());
    QVERIFY(!driver.leftOpen());
    QCOMPARE(seenTitle, QString("Add category"));
    QCOMPARE(seenLabel, QString("Name of the new category:\nNo more than 50 letters"));
}

QTEST_MAIN(TestInputBox)
#include "tst_inputbox.moc"
