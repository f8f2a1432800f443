/*
 * Checks that copying a routine puts exactly its stored characters on the clipboard, whichever way
 * the copy is started. Each run builds a fresh window over a small library, brings it into some
 * state, empties the list of recorded messages and then copies. The outcome is judged by the one
 * message shown and by the clipboard, which is filled with a known text beforehand where it
 * matters. Other cases cover a window with no routine to copy and a clipboard that refuses a
 * write.
 */
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QTabBar>
#include <QTest>

#include "mainwindow/TextPane.h"
#include "mainwindow/frmMain.h"
#include "mainwindow/tests/MainWindowFixture.h"
#include "platform/ClipboardText.h"
#include "platform/MsgBox.h"

using vantry::test::RoutineRow;

namespace {

// Code with CR LF, tabs, trailing spaces, a no-break space, U+2028 and characters outside the
// BMP. (A literal is split where a letter follows a hex escape.)
const QByteArray kTrickyCode(
    "Sub Tricky()\r\n"
    "\tDim s As String   \r\n"
    "\ts = \"a\xC2\xA0"
    "b\"\t\r\n"
    "\t' \xF0\x9F\x98\x80 \xF0\x9D\x84\x9E \xE2\x80\xA8 end\r\n"
    "End Sub\r\n");
// This text and the next hold line ends that a text widget would normally turn into its own. They
// come back unchanged only if the copy is taken from the stored text.
const QByteArray kLfCode("Line one\nLine two\n\n");
const QByteArray kCrCode("Old Mac\rline\r");

// Makes 8,002 lines, the last without a line end. Each repeated line is 27 bytes but 25
// characters, as the two accented letters take two bytes each, so lengths in bytes and in
// characters differ.
QByteArray largeCode() {
    QByteArray line("    Debug.Print \"\xC3\xA9t\xC3\xA9\"\t \r\n");
    return "Sub Big()\r\n" + line.repeated(8000) + "End Sub";
}

// Category1 Alpha: Routine4 Big, Routine2 Lf, Routine3 Mac, Routine1 Tricky; Category2 Beta.
std::unique_ptr<MainWindowFixture> makeFixture() {
    // The number in a routine's key follows its place in this list, while the tree sorts by name.
    // That is why Big, the last one here, is Routine4 and yet comes first under Alpha.
    return std::make_unique<MainWindowFixture>(
        std::vector<std::string>{"Alpha", "Beta"},
        std::vector<RoutineRow>{
            {"Alpha", "Tricky", "The description, not the code", kTrickyCode.toStdString()},
            {"Alpha", "Lf", "lf", kLfCode.toStdString()},
            {"Alpha", "Mac", "cr", kCrCode.toStdString()},
            {"Alpha", "Big", "big", largeCode().toStdString()}});
}

// What the clipboard must hold for stored code: the same characters.
QString expectedClipboard(const QByteArray& stored) {
    // Only the encoding changes. Line ends are left as stored, so a copy that turned a lone LF
    // into CR LF would not match.
    return QString::fromUtf8(stored);
}

QString describe(const QList<MsgBoxRecord>& shown) {
    QStringList parts;
    for (const MsgBoxRecord& r : shown)
        parts << QStringLiteral("{%1 | %2 | %3}").arg(r.text).arg(r.flags).arg(r.title);
    return parts.join(QStringLiteral(", "));
}

// Holds only when exactly one message was shown, so a second box fails the check even if the first
// was right.
bool isMessage(const QList<MsgBoxRecord>& shown, const char* text, int flags, const char* title) {
    return shown.size() == 1 && shown[0].text == QLatin1String(text) && shown[0].flags == flags &&
           shown[0].title == QLatin1String(title);
}

// A macro and not a function, because QVERIFY2 leaves the function it stands in and so has to end
// the test itself. The list is kept in a local, so the argument is evaluated once and the failure
// text describes the same messages that were compared.
#define VERIFY_MESSAGE(shown, text, flags, title)                                          \
    do {                                                                                   \
        const QList<MsgBoxRecord> vt_shown = (shown);                                      \
        QVERIFY2(isMessage(vt_shown, text, flags, title), qPrintable(describe(vt_shown))); \
    } while (0)

// A failing QCOMPARE returns from this helper only. The test is marked as failed, but the caller
// carries on with its next line.
void verifyClipboard(const QByteArray& stored) {
    const QString held = QGuiApplication::clipboard()->text();
    // Compared as bytes too, so a change of one invisible character shows in the failure.
    QCOMPARE(held.toUtf8(), expectedClipboard(stored).toUtf8());
    QCOMPARE(held, expectedClipboard(stored));
}

// Sends a press with no release, which QTest::keyClick would add. The event is handled before
// sendEvent returns, so it may live on the stack.
void pressOnly(QWidget* target, Qt::Key key) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(target, &press);
}

}  // namespace

class TestCopy : public QObject {
    Q_OBJECT
  private slots:
    void copiesShownCode_data();
    void copiesShownCode();
    void nothingToCopy_data();
    void nothingToCopy();
    void refusedClipboard();
};

// The code column holds the exact bytes the routine was stored with, and the last column picks the
// branch by which the test starts the copy.
void TestCopy::copiesShownCode_data() {
    QTest::addColumn<QString>("key");
    QTest::addColumn<QByteArray>("code");
    QTest::addColumn<QString>("how");
    QTest::newRow("CR LF, tabs, no-break space, emoji, button")
        << "Routine1" << kTrickyCode << "button";
    QTest::newRow("CR LF, tabs, no-break space, emoji, menu")
        << "Routine1" << kTrickyCode << "menu";
    QTest::newRow("CR LF, tabs, no-break space, emoji, Ctrl+C in the tree")
        << "Routine1" << kTrickyCode << "ctrlc-tree";
    QTest::newRow("CR LF, tabs, no-break space, emoji, Ctrl+C in the code pane")
        << "Routine1" << kTrickyCode << "ctrlc-pane";
    QTest::newRow("lone LF") << "Routine2" << kLfCode << "button";
    QTest::newRow("lone CR") << "Routine3" << kCrCode << "button";
    // Copied while the pane is still putting the text in, slice by slice: all of it goes.
    QTest::newRow("large code, still loading") << "Routine4" << largeCode() << "button";
}

void TestCopy::copiesShownCode() {
    QFETCH(QString, key);
    QFETCH(QByteArray, code);
    QFETCH(QString, how);
    auto f = makeFixture();
    // Without this, a copy that wrote nothing could pass on text left by an earlier row.
    QGuiApplication::clipboard()->setText(QStringLiteral("left from before"));
    f->clickNode(key);
    // The stored text must be complete at once, even for Routine4, whose pane is still loading at
    // this point.
    QCOMPARE(f->pane(1)->storedText(), code);
    if (key == QLatin1String("Routine4"))
        QVERIFY(f->pane(1)->isLoading());
    // Throws away whatever was recorded so far, so that the check below sees only the copy's own
    // message.
    f->takeMessages();

    if (how == QLatin1String("button")) {
        f->button("Copy")->trigger();
    } else if (how == QLatin1String("menu")) {
        QVERIFY(f->menuItem("mnuCopy")->isEnabled());
        f->menuItem("mnuCopy")->trigger();
    } else if (how == QLatin1String("ctrlc-tree")) {
        // The key event is sent straight to the tree and would arrive without focus; the check
        // makes the case match real use.
        QVERIFY(f->tree()->hasFocus());
        QTest::keyClick(f->tree(), Qt::Key_C, Qt::ControlModifier);
    } else {
        // The code view is brought to the front first: a covered pane takes no focus.
        f->window()->findChild<QTabBar*>(QStringLiteral("tabCode"))->setCurrentIndex(1);
        QTest::mouseClick(f->pane(1)->viewport(), Qt::LeftButton, {}, QPoint(5, 5));
        QVERIFY(f->pane(1)->hasFocus());
        QTest::keyClick(f->pane(1), Qt::Key_C, Qt::ControlModifier);
    }
    VERIFY_MESSAGE(f->takeMessages(), "The selected routine is now on the Clipboard.",
                   vbInformation, "Code copied");
    verifyClipboard(code);
    // Copying must not change which node is chosen.
    QCOMPARE(f->window()->nodCurrent(), key);
}

// The value "none" has no branch in the test, so in that row no node is clicked at all.
void TestCopy::nothingToCopy_data() {
    QTest::addColumn<QString>("before");
    QTest::newRow("nothing shown yet") << "none";
    QTest::newRow("category clicked") << "category";
    // The press of Up chose the category and blanked the panes; the release never came, so
    // Copy is still enabled.
    QTest::newRow("category by key press") << "keypress";
    QTest::newRow("after a delete") << "delete";
    QTest::newRow("after Stop in edit mode") << "editstop";
}

void TestCopy::nothingToCopy() {
    QFETCH(QString, before);
    auto f = makeFixture();
    if (before == QLatin1String("category")) {
        f->clickNode(QStringLiteral("Category2"));
    } else if (before == QLatin1String("keypress")) {
        f->clickNode(QStringLiteral("Routine4"));  // the first routine under Alpha
        pressOnly(f->tree(), Qt::Key_Up);
        QCOMPARE(f->window()->nodCurrent(), QStringLiteral("Category1"));
    } else if (before == QLatin1String("delete")) {
        f->clickNode(QStringLiteral("Routine2"));
        // The answer has to be queued before the button is triggered, since the question is asked
        // and answered inside that call.
        MsgBoxHook::queueAnswer(vbYes);
        f->button("Delete")->trigger();
        QVERIFY(!f->node(QStringLiteral("Routine2")).isValid());
    } else if (before == QLatin1String("editstop")) {
        f->clickNode(QStringLiteral("Routine1"));
        f->button("Edit")->trigger();
        f->button("Stop")->trigger();
    }
    // Each way of getting here must end with an empty code pane; this is what the cases have in
    // common.
    QVERIFY(f->pane(1)->isEmptyText());
    QGuiApplication::clipboard()->setText(QStringLiteral("keep me"));
    f->takeMessages();

    // Triggering a disabled QAction does nothing, so in that state the procedure is called
    // directly to get its answer.
    if (f->button("Copy")->isEnabled()) {
        f->button("Copy")->trigger();
    } else {
        f->window()->CopyToClipboard();  // the button is disabled; the procedure still answers
    }
    VERIFY_MESSAGE(f->takeMessages(), "Please select a routine to copy.", vbExclamation,
                   "Nothing to copy");
    // A refused copy must leave the clipboard alone and not clear it.
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("keep me"));
}

void TestCopy::refusedClipboard() {
    auto f = makeFixture();
    f->clickNode(QStringLiteral("Routine1"));
    f->takeMessages();
    // Armed just before the copy, as it applies to the next write to the clipboard and an earlier
    // one would use it up.
    vantry::testing::failNextClipboardWrite();
    f->button("Copy")->trigger();
    VERIFY_MESSAGE(f->takeMessages(), "Unable to put the routine on the Clipboard.", vbExclamation,
                   "Code not copied");
    // Asks only that the code did not get through, not what the clipboard holds instead.
    QVERIFY(QGuiApplication::clipboard()->text() != QString::fromUtf8(kTrickyCode));

    // The refusal was for one write only: the next copy goes through.
    f->button("Copy")->trigger();
    VERIFY_MESSAGE(f->takeMessages(), "The selected routine is now on the Clipboard.",
                   vbInformation, "Code copied");
    verifyClipboard(kTrickyCode);
}

QTEST_MAIN(TestCopy)
#include "tst_copy.moc"
