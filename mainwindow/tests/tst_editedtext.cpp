/*
 * Types into a text pane and checks, byte for byte, what would be stored afterwards. The first
 * test works on a bare TextPane: each data row gives stored bytes, a line, an edit and the bytes
 * expected, and the text goes in through setStoredText and comes out through storedText. The other
 * two go through a whole main window, from the Edit button to the row written in the library, to
 * show when Edit asks a question and that Save keeps the bytes of the code.
 */
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>

#include "mainwindow/EditedText.h"
#include "mainwindow/TextPane.h"
#include "mainwindow/frmMain.h"
#include "mainwindow/tests/EditingSupport.h"
#include "mainwindow/tests/MainWindowFixture.h"

// Editing a text changes only what the user changed: untouched lines keep their bytes and their
// own line breaks, and a text that is not UTF-8 is edited only once the user agrees.
class EditedTextTest : public QObject {
    Q_OBJECT

  private slots:
    void untouchedLinesKeepTheirBytes_data();
    void untouchedLinesKeepTheirBytes();
    void textNotUtf8AsksBeforeTheEdit_data();
    void textNotUtf8AsksBeforeTheEdit();
    void aByteOrderMarkIsTextLikeAnyOther();
};

namespace {

// The edits a data row can ask for. The test's switch turns each into key presses, so a new value
// needs a case there, or the row would edit nothing.
enum class Edit { TypeAtEndOfLine, NewLineAfter, DeleteLine };

}  // namespace
// Lets addColumn and QFETCH carry an Edit. The macro specialises a Qt template, so it has to stand
// at global scope, after the namespace is closed.
Q_DECLARE_METATYPE(Edit)

void EditedTextTest::untouchedLinesKeepTheirBytes_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("line");  // the line the user edits, from 0
    QTest::addColumn<Edit>("edit");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("mixed line breaks")
        << QByteArray("a\r\nb\nc\rd") << 1 << Edit::TypeAtEndOfLine << QByteArray("a\r\nbX\nc\rd");
    // Return after b splits off a line that has no stored break yet. b keeps its \r\n and the new
    // line X gets \n, the first break in the text, not that of its neighbour.
    QTest::newRow("new line takes the first kind")
        << QByteArray("a\nb\r\nc") << 1 << Edit::NewLineAfter << QByteArray("a\nb\r\nX\nc");
    // The second Backspace joins the empty line to a, yet a keeps its \r: the break that goes is
    // the \n that ended the deleted line.
    QTest::newRow("line deleted, the others keep theirs")
        << QByteArray("a\rb\nc\r\nd") << 1 << Edit::DeleteLine << QByteArray("a\rc\r\nd");
    // Qt's text document starts a new block at each of these three characters, so a, b, c, d and e
    // are blocks 0 to 4 and the edit on 4 lands on e. The literals are split because b, c and d
    // are hex digits and would be read as part of the escape before them.
    QTest::newRow("U+2029, U+FDD0, U+FDD1 are no line breaks of ours") << QByteArray(
                                                                              "a\xE2\x80\xA9"
                                                                              "b\xEF\xB7\x90"
                                                                              "c\xEF\xB7\x91"
                                                                              "d\r\ne")
                                                                       << 4 << Edit::TypeAtEndOfLine
                                                                       << QByteArray(
                                                                              "a\xE2\x80\xA9"
                                                                              "b\xEF\xB7\x90"
                                                                              "c\xEF\xB7\x91"
                                                                              "d\r\neX");
    QTest::newRow("bytes not UTF-8 on an untouched line")
        << QByteArray("caf\xE9\r\nx") << 1 << Edit::TypeAtEndOfLine << QByteArray("caf\xE9\r\nxX");
    // A changed line is encoded anew from the text shown. There E9 had become U+FFFD, so it is
    // stored as EF BF BD, followed by the X.
    QTest::newRow("bytes not UTF-8 on the changed line")
        << QByteArray("a\ncaf\xE9") << 1 << Edit::TypeAtEndOfLine
        << QByteArray("a\ncaf\xEF\xBF\xBDX");
    QTest::newRow("no-break space and U+2028 kept") << QByteArray(
                                                           "a\xC2\xA0"
                                                           "b\xE2\x80\xA8"
                                                           "c\nd")
                                                    << 1 << Edit::TypeAtEndOfLine
                                                    << QByteArray(
                                                           "a\xC2\xA0"
                                                           "b\xE2\x80\xA8"
                                                           "c\ndX");
    QTest::newRow("line break at the end kept")
        << QByteArray("a\r\nb\n") << 0 << Edit::TypeAtEndOfLine << QByteArray("aX\r\nb\n");
    QTest::newRow("repeated lines")
        << QByteArray("x\r\nx\nx\rx") << 2 << Edit::DeleteLine << QByteArray("x\r\nx\nx");
    // Here the line holding the mark is itself encoded anew, and the mark must come out as the
    // same three bytes.
    QTest::newRow("a byte order mark first, its line changed") << QByteArray(
                                                                      "\xEF\xBB\xBF"
                                                                      "Dim a\r\nb")
                                                               << 0 << Edit::TypeAtEndOfLine
                                                               << QByteArray(
                                                                      "\xEF\xBB\xBF"
                                                                      "Dim aX\r\nb");
    QTest::newRow("a byte order mark first, another line changed") << QByteArray(
                                                                          "\xEF\xBB\xBF"
                                                                          "Dim a\r\nb")
                                                                   << 1 << Edit::TypeAtEndOfLine
                                                                   << QByteArray(
                                                                          "\xEF\xBB\xBF"
                                                                          "Dim a\r\nbX");
}

void EditedTextTest::untouchedLinesKeepTheirBytes() {
    QFETCH(QByteArray, bytes);
    QFETCH(int, line);
    QFETCH(Edit, edit);
    QFETCH(QByteArray, expected);
    TextPane editor;
    editor.setStoredText(bytes);
    // Lines are counted as the document's blocks. The row's number must exist in its text, since a
    // missing block would leave the cursor without a document.
    QTextCursor cursor(editor.document()->findBlockByNumber(line));
    cursor.movePosition(QTextCursor::EndOfBlock);
    editor.setTextCursor(cursor);
    switch (edit) {
        case Edit::TypeAtEndOfLine:
            QTest::keyClicks(&editor, QStringLiteral("X"));
            break;
        case Edit::NewLineAfter:
            QTest::keyClick(&editor, Qt::Key_Return);
            QTest::keyClicks(&editor, QStringLiteral("X"));
            break;
        case Edit::DeleteLine:
            // The line's text, then the line break before it, as Backspace would.
            cursor.movePosition(QTextCursor::StartOfBlock, QTextCursor::KeepAnchor);
            // The editor works on its own copy of the cursor, so the selection made here counts
            // only once it is handed over.
            editor.setTextCursor(cursor);
            // The first Backspace removes the selected text, the second the break before it. This
            // needs a line that is not empty and not the first: on an empty line the first press
            // would already take the break, and the second a character of the line above.
            QTest::keyClick(&editor, Qt::Key_Backspace);
            QTest::keyClick(&editor, Qt::Key_Backspace);
            break;
    }
    QCOMPARE(editor.storedText(), expected);
}

void EditedTextTest::textNotUtf8AsksBeforeTheEdit_data() {
    QTest::addColumn<int>("answer");
    QTest::newRow("leave it") << vbNo;
    QTest::newRow("edit anyway") << vbYes;
}

// A routine whose code is not UTF-8: Edit asks first (No is the default); No leaves the program
// browsing, Yes edits, and a save after a change elsewhere keeps the code's bytes.
void EditedTextTest::textNotUtf8AsksBeforeTheEdit() {
    QFETCH(int, answer);
    const std::string code = "Print \"caf\xE9\"\r\nEnd";
    MainWindowFixture f({"Alpha"}, {{"Alpha", "Latin", "plain", code}});
    f.clickNode(QStringLiteral("Routine1"));
    // Drops whatever selecting the node may have recorded, so that the single message counted
    // below is the one from Edit.
    f.takeMessages();
    // The answer has to be waiting before Edit is triggered, because the question is asked and
    // answered inside trigger().
    MsgBoxHook::queueAnswer(answer);
    f.button("Edit")->trigger();
    const QList<MsgBoxRecord> shown = f.takeMessages();
    QCOMPARE(shown.size(), 1);
    QCOMPARE(shown.at(0).flags, vbYesNo + vbQuestion + vbDefaultButton2);
    QVERIFY2(shown.at(0).text.contains(QStringLiteral("not UTF-8")), qPrintable(shown.at(0).text));
    QCOMPARE(f.window()->blnEditMode(), answer == vbYes);
    if (answer != vbYes) {
        QVERIFY(f.button("Edit")->isEnabled());
        return;
    }
    // Only the description is typed into. The code, with its E9, is saved along with it untouched
    // and must equal the original bytes.
    clickIntoAtEnd(f.pane(2));
    typeText(f.pane(2), QStringLiteral(" and more"));
    f.button("Save")->trigger();
    const StoredRoutine saved = readRoutine(f.libraryPath(), 1);
    QCOMPARE(QByteArray::fromStdString(saved.description), QByteArray("plain and more"));
    QCOMPARE(QByteArray::fromStdString(saved.snippet), QByteArray::fromStdString(code));
}

// A text that starts with a byte order mark is UTF-8 like any other: Edit asks nothing, and the
// mark stays the text's first character through an edit and a save.
void EditedTextTest::aByteOrderMarkIsTextLikeAnyOther() {
    const std::string code =
        "\xEF\xBB\xBF"
        "Print 1\r\nEnd";
    QVERIFY(boxShowsUnchanged(QByteArray::fromStdString(code)));
    // QString::fromUtf8 drops a leading mark, so this checks that the decoding used for stored
    // text keeps it as a character.
    QCOMPARE(decodeStoredText(QByteArray::fromStdString(code)).at(0), QChar(0xFEFF));
    MainWindowFixture f({"Alpha"}, {{"Alpha", "Marked", "plain", code}});
    f.clickNode(QStringLiteral("Routine1"));
    f.takeMessages();
    f.button("Edit")->trigger();
    QVERIFY(f.takeMessages().isEmpty());
    QVERIFY(f.window()->blnEditMode());
    clickTab(f.window(), 1);
    clickIntoAtEnd(f.pane(3));
    typeText(f.pane(3), QStringLiteral(" Sub"));
    f.button("Save")->trigger();
    // The typed text follows the last line, making it "End Sub"; the mark at the front and the
    // \r\n in the middle are compared too.
    QCOMPARE(QByteArray::fromStdString(readRoutine(f.libraryPath(), 1).snippet),
             QByteArray::fromStdString(code + " Sub"));
}

QTEST_MAIN(EditedTextTest)
#include "tst_editedtext.moc"
