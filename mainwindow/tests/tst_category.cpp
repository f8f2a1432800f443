/*
 * Tests adding a category from the menu, with scripted input box answers in place of a user, and
 * checks the tree, the selection and the stored rows after it. The usual library holds two
 * categories with one routine each, so the next category is Category3 and the next routine
 * Routine3. A failing write needs a process that cannot write to the file, so insertFails() starts
 * this program again with a private argument. main() recognises the argument and runs
 * ReadOnlyCategory there instead of TestCategory, and the exit code brings the result back.
 */
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QRegularExpression>
#include <QTabBar>
#include <QTest>
#include <filesystem>
#include <optional>

#include "library/SearchIndex.h"
#include "mainwindow/ImageList.h"
#include "mainwindow/TextPane.h"
#include "mainwindow/frmMain.h"
#include "mainwindow/tests/MainWindowFixture.h"
#include "platform/InputBox.h"
#include "platform/MsgBox.h"

using vantry::test::readFile;
using vantry::test::RoutineRow;

namespace {

// Category1 Alpha: Routine1 Hello; Category2 Beta: Routine2 Gamma.
const std::vector<std::string> kCategories{"Alpha", "Beta"};
// The fields are category, routine name, description and snippet. Counters follow the order of the
// rows.
const std::vector<RoutineRow> kRoutines{{"Alpha", "Hello", "Says hello", "MsgBox \"Hi\""},
                                        {"Beta", "Gamma", "Third letter", "Dim g As Long"}};

// The stored bytes of one category row, or nothing when there is no such row.
std::optional<QByteArray> storedCategory(const std::string& path, long long counter) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "SELECT Category FROM Category WHERE Counter = ?", -1, &st, nullptr);
    sqlite3_bind_int64(st, 1, counter);
    std::optional<QByteArray> name;
    if (sqlite3_step(st) == SQLITE_ROW) {
        // Read as a blob, the name is compared byte for byte with no text conversion. The optional
        // keeps a missing row apart from an empty name.
        name = QByteArray(reinterpret_cast<const char*>(sqlite3_column_blob(st, 0)),
                          sqlite3_column_bytes(st, 0));
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return name;
}

// Icons are compared as rendered 16 x 16 images, because QIcon has no comparison of its own. The
// mode picks the picture for a normal or a selected node.
QImage iconImage(const QIcon& icon, QIcon::Mode mode) {
    return icon.pixmap(16, 16, mode).toImage();
}
QImage listImage(int index) {
    return ilsMain::image(index).pixmap(16, 16).toImage();
}

// Lists the recorded boxes as {text | flags | title}, so that a failed check shows what appeared.
QString describe(const QList<MsgBoxRecord>& shown) {
    QStringList parts;
    for (const MsgBoxRecord& r : shown)
        parts << QStringLiteral("{%1 | %2 | %3}").arg(r.text).arg(r.flags).arg(r.title);
    return parts.join(QStringLiteral(", "));
}

// A failing QCOMPARE returns only from this helper, and the calling test goes on. The size is
// checked first because asked[0] needs an entry.
void expectOneInputBox() {
    const QList<InputBoxRecord> asked = InputBoxHook::shown();
    QCOMPARE(asked.size(), 1);
    QCOMPARE(asked[0].prompt, QStringLiteral("Enter category name"));
    QCOMPARE(asked[0].title, QStringLiteral("New category"));
}

QLineEdit* nameBox(const MainWindowFixture& f) {
    return f.window()->findChild<QLineEdit*>(QStringLiteral("txtRoute"));
}

void typeInto(MainWindowFixture& f, int tab, const QString& text) {
    auto* tabs = f.window()->findChild<QTabBar*>(QStringLiteral("tabCode"));
    // The tab has to be in front before the click below, as a hidden editor can't take the focus.
    QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(tab).center());
    // The editors are panes 2 and 3, behind panes 0 and 1 that show the text while browsing: tab 0
    // gives pane 2, tab 1 gives pane 3.
    TextPane* editor = f.pane(tab + 2);
    QTest::mouseClick(editor->viewport(), Qt::LeftButton, {}, QPoint(5, 5));
    QTest::keyClicks(editor, text);
}

// Must differ from Qt Test's own options, since main() looks for it as the first argument before
// Qt sees the command line.
constexpr char kReadOnlyChild[] = "--read-only-child";

}  // namespace

// A slot ending in _data supplies the rows for the slot it is named after. No slot relies on a
// library left by another, so they can run singly and in any order.
class TestCategory : public QObject {
    Q_OBJECT
  private slots:
    void addsCategory_data();
    void addsCategory();
    void emptyAnswerAddsNothing_data();
    void emptyAnswerAddsNothing();
    void firstCategoryOfEmptyLibrary();
    void newRoutineIntoNewCategory_data();
    void newRoutineIntoNewCategory();
    void insertFails();
    void keepsTheSearchIndexCurrent();
};

// Names that would come out wrong if they were pasted into SQL, trimmed, recoded or refused as
// duplicates. The same result is expected for each: a third row holding exactly this name.
void TestCategory::addsCategory_data() {
    QTest::addColumn<QString>("name");
    QTest::newRow("plain") << QStringLiteral("Tools");
    QTest::newRow("apostrophe and quotes")
        << QStringLiteral("O'Brien's \"best\" -- ; DROP TABLE Category");
    // Needs two, three and four bytes per character in UTF-8, and the last character is a
    // surrogate pair in a QString.
    QTest::newRow("unicode") << QStringLiteral("Dat\u00e9n \u6570\u636e \u00a0 \U0001F600");
    QTest::newRow("spaces kept") << QStringLiteral("  padded  ");
    QTest::newRow("duplicate name") << QStringLiteral("Alpha");
    QTest::newRow("duplicate but for case") << QStringLiteral("beta");
}

void TestCategory::addsCategory() {
    QFETCH(QString, name);
    MainWindowFixture f(kCategories, kRoutines);
    // The fixture holds a scope for message boxes only, so input boxes need this one, created
    // before an answer is queued.
    InputBoxHookScope inputs;
    frmMain* w = f.window();
    f.clickNode(QStringLiteral("Routine1"));
    // A persistent index follows its row when the model changes, so it can still be compared after
    // the insert.
    const QPersistentModelIndex current = f.tree()->currentIndex();
    const long long routinesBefore = countRows(f.libraryPath(), "Routine");
    // Drops what was recorded so far, so the check for no message covers only the adding.
    f.takeMessages();
    // trigger() runs the whole command before it returns, so the answer has to be waiting already.
    InputBoxHook::queueAnswer(name);

    QVERIFY(f.menuItem("mnuNewCategory")->isEnabled());
    f.menuItem("mnuNewCategory")->trigger();
    expectOneInputBox();
    QVERIFY2(f.takeMessages().isEmpty(), "no message");
    // Two categories from the fixture and the new one. The LL matters, because QCOMPARE wants both
    // sides of one type and countRows() returns long long.
    QCOMPARE(countRows(f.libraryPath(), "Category"), 3LL);
    QCOMPARE(countRows(f.libraryPath(), "Routine"), routinesBefore);
    QCOMPARE(storedCategory(f.libraryPath(), 3), std::optional<QByteArray>(name.toUtf8()));
    // Existing categories keep their rows and nodes; the new one comes last, with no children.
    QCOMPARE(storedCategory(f.libraryPath(), 1), std::optional<QByteArray>("Alpha"));
    QCOMPARE(f.categoryKeys(),
             QStringList({QStringLiteral("Category1"), QStringLiteral("Category2"),
                          QStringLiteral("Category3")}));
    const QModelIndex node = f.node(QStringLiteral("Category3"));
    QVERIFY(node.isValid());
    QCOMPARE(node.data().toString(), name);
    QCOMPARE(f.model()->rowCount(node), 0);
    // Image 1 is the normal picture of a category node and image 2 its selected one.
    QCOMPARE(iconImage(node.data(Qt::DecorationRole).value<QIcon>(), QIcon::Normal), listImage(1));
    QCOMPARE(iconImage(node.data(Qt::DecorationRole).value<QIcon>(), QIcon::Selected),
             listImage(2));
    // Adding must not move the user: the selection, the current node and the snippet shown stay
    // with Routine1.
    QVERIFY(!f.tree()->selectionModel()->isSelected(node));
    QCOMPARE(f.tree()->currentIndex(), current);
    QCOMPARE(w->nodCurrent(), QStringLiteral("Routine1"));
    QCOMPARE(f.pane(1)->storedText(), QByteArray("MsgBox \"Hi\""));
}

// An empty answer and Cancel are queued through different calls of the hook but must have the same
// result.
void TestCategory::emptyAnswerAddsNothing_data() {
    QTest::addColumn<bool>("cancel");
    QTest::newRow("empty answer") << false;
    QTest::newRow("Cancel") << true;
}

void TestCategory::emptyAnswerAddsNothing() {
    QFETCH(bool, cancel);
    MainWindowFixture f(kCategories, kRoutines);
    InputBoxHookScope inputs;
    f.clickNode(QStringLiteral("Category2"));
    // Comparing the whole file also catches a change outside the Category table.
    const std::string bytes = readFile(f.libraryPath());
    f.takeMessages();
    if (cancel) {
        InputBoxHook::queueCancel();
    } else {
        InputBoxHook::queueAnswer(QString());
    }

    f.menuItem("mnuNewCategory")->trigger();
    expectOneInputBox();
    QVERIFY(f.takeMessages().isEmpty());
    QVERIFY(readFile(f.libraryPath()) == bytes);
    QCOMPARE(f.categoryKeys(),
             QStringList({QStringLiteral("Category1"), QStringLiteral("Category2")}));
    QCOMPARE(f.tree()->currentIndex(), f.node(QStringLiteral("Category2")));
    QCOMPARE(f.window()->nodCurrent(), QStringLiteral("Category2"));
}

void TestCategory::firstCategoryOfEmptyLibrary() {
    // An empty tree that has the focus: the first node added is still not made current.
    MainWindowFixture f({}, {});
    InputBoxHookScope inputs;
    f.tree()->setFocus();
    // The focus may arrive only once events are processed, so this waits for it.
    QTRY_VERIFY(f.tree()->hasFocus());
    QCOMPARE(f.model()->rowCount(), 0);
    InputBoxHook::queueAnswer(QStringLiteral("First"));
    f.menuItem("mnuNewCategory")->trigger();
    const QModelIndex node = f.node(QStringLiteral("Category1"));
    QVERIFY(node.isValid());
    QCOMPARE(f.model()->rowCount(), 1);
    QVERIFY(!f.tree()->selectionModel()->isSelected(node));
    QVERIFY(f.tree()->selectionModel()->selectedIndexes().isEmpty());
    QVERIFY(f.window()->nodCurrent().isEmpty());
    // With no node current there is no category to put a routine in, so New stays disabled.
    QVERIFY(!f.button("New")->isEnabled());
    QCOMPARE(storedCategory(f.libraryPath(), 1), std::optional<QByteArray>("First"));
}

void TestCategory::newRoutineIntoNewCategory_data() {
    QTest::addColumn<QString>("name");
    QTest::newRow("new name") << QStringLiteral("Tools \u00e9");
    // A second "Alpha": the routine goes under the new node, not under the old one.
    QTest::newRow("duplicate name") << QStringLiteral("Alpha");
}

// Goes the whole way from adding a category to saving a routine in it, then checks both the stored
// row and the node's place in the tree.
void TestCategory::newRoutineIntoNewCategory() {
    QFETCH(QString, name);
    MainWindowFixture f(kCategories, kRoutines);
    InputBoxHookScope inputs;
    InputBoxHook::queueAnswer(name);
    f.menuItem("mnuNewCategory")->trigger();
    QVERIFY(f.node(QStringLiteral("Category3")).isValid());

    f.clickNode(QStringLiteral("Category3"));
    QCOMPARE(f.window()->nodCurrent(), QStringLiteral("Category3"));
    f.button("New")->trigger();
    QCOMPARE(f.window()->findChild<QLabel*>(QStringLiteral("lblCategory_0"))->text(), name);
    QTest::keyClicks(nameBox(f), QStringLiteral("Fresh"));
    typeInto(f, 0, QStringLiteral("about it"));
    typeInto(f, 1, QStringLiteral("Rem fresh"));
    // Leaves only the boxes that Save shows, of which exactly one is expected.
    f.takeMessages();
    f.button("Save")->trigger();
    const QList<MsgBoxRecord> shown = f.takeMessages();
    QVERIFY2(shown.size() == 1 && shown[0].title == QLatin1String("Code saved"),
             qPrintable(describe(shown)));

    const StoredRoutine row = readRoutine(f.libraryPath(), 3);
    QVERIFY(row.exists);
    // The row holds the category's name, not its counter. With two categories called "Alpha" it
    // can't tell which was meant, so the parent check below settles that for the tree.
    QCOMPARE(QByteArray::fromStdString(row.category), name.toUtf8());
    QCOMPARE(row.routine, std::string("Fresh"));
    const QModelIndex node = f.node(QStringLiteral("Routine3"));
    QVERIFY(node.isValid());
    QCOMPARE(node.parent(), f.node(QStringLiteral("Category3")));
    QCOMPARE(node.data().toString(), QStringLiteral("Fresh"));
    // The old "Alpha" still has just its own routine, so the new one was not listed under both.
    QCOMPARE(f.model()->rowCount(f.node(QStringLiteral("Category1"))), 1);
}

// A category added by the program leaves a built search index current: the next search
// patches nothing and rebuilds nothing.
void TestCategory::keepsTheSearchIndexCurrent() {
    MainWindowFixture f(kCategories, kRoutines);
    InputBoxHookScope inputs;
    // Steps the index until update() returns true, at most 1000 times so that a fault can't hang
    // the test. The connection and the index end with the call, before the window writes.
    auto buildIndex = [&] {
        auto db = vantry::Database::open(f.libraryPath());
        vantry::SearchIndex index(db->handle());
        for (int step = 0; step < 1000 && !index.update(); ++step) {
        }
        return index.isCurrent();
    };
    QVERIFY(buildIndex());
    InputBoxHook::queueAnswer(QStringLiteral("Tools"));
    f.menuItem("mnuNewCategory")->trigger();
    QVERIFY(f.node(QStringLiteral("Category3")).isValid());

    // A new connection and index object, on which update() is not called, so isCurrent() has to
    // hold from what is in the file.
    auto db = vantry::Database::open(f.libraryPath());
    vantry::SearchIndex index(db->handle());
    QVERIFY(index.isCurrent());
    QCOMPARE(index.rebuilds(), 0);
}

void TestCategory::insertFails() {
    // The read-only case runs in a fresh run of this program, started without the capabilities
    // that let root write anyway: a child forked from this process could inherit the painting
    // thread pool's state without its threads and hang.
    QProcess child;
    // Passes the child's test output through to this run's, where a failure in it can be read.
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    child.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(kReadOnlyChild)});
    // Allows two minutes, as the child starts an application and a window of its own; the default
    // is 30 seconds.
    QVERIFY(child.waitForFinished(120000));
    // Checked before the exit code, which means nothing after a crash.
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 0);
}

// What the read-only run checks, as a test of its own so QVERIFY works there too.
class ReadOnlyCategory : public QObject {
    Q_OBJECT
  private slots:
    void insertFails() {
        MainWindowFixture f(kCategories, kRoutines);
        InputBoxHookScope inputs;
        namespace fs = std::filesystem;
        const std::string path = f.libraryPath();
        const std::string folder = fs::path(path).parent_path().string();
        // The library is built while the folder is still writable and locked only now. 0444 blocks
        // writing the file, and 0555 blocks creating others beside it, such as SQLite's journal.
        chmod(path.c_str(), 0444);
        chmod(folder.c_str(), 0555);
        f.load();  // the window opens on the read-only library
        // Stops here if the process can still write, since the insert would then succeed and the
        // later checks would mislead.
        QVERIFY2(access(path.c_str(), W_OK) != 0, "the library must not be writable here");
        // load() made a new window, so the node is selected in that one.
        f.clickNode(QStringLiteral("Category1"));
        const std::string bytes = readFile(path);
        f.takeMessages();
        InputBoxHook::queueAnswer(QStringLiteral("Blocked"));

        f.menuItem("mnuNewCategory")->trigger();
        const QList<MsgBoxRecord> shown = f.takeMessages();
        QVERIFY2(shown.size() == 1, qPrintable(describe(shown)));
        QCOMPARE(shown[0].title, QStringLiteral("Database error"));
        QCOMPARE(shown[0].flags, vbExclamation);
        // \A and \z tie the pattern to the whole text, so nothing may come before or after it. The
        // number can be an extended SQLite code whose low byte is the primary one: 264 & 0xff
        // gives 8, SQLITE_READONLY.
        static const QRegularExpression form(QStringLiteral(
            "\\AUnable to add category\\.\r\n\r\nVB error ([1-9][0-9]*)\r\n([^\r\n]+)\\z"));
        const QRegularExpressionMatch match = form.match(shown[0].text);
        QVERIFY2(match.hasMatch(), qPrintable(shown[0].text));
        // SQLite's read-only error (its primary code), said in plain words.
        QCOMPARE(match.captured(1).toInt() & 0xff, SQLITE_READONLY);
        QCOMPARE(match.captured(2),
                 QStringLiteral("The library file cannot be written: the file ") +
                     QString::fromStdString(path) + QStringLiteral(" is read-only."));
        // After the failure the file, the tree and the selection must be as they were, with no
        // node left for the category that was not stored.
        QVERIFY(readFile(path) == bytes);
        QCOMPARE(f.categoryKeys(),
                 QStringList({QStringLiteral("Category1"), QStringLiteral("Category2")}));
        QCOMPARE(f.tree()->currentIndex(), f.node(QStringLiteral("Category1")));
        QCOMPARE(f.window()->nodCurrent(), QStringLiteral("Category1"));
    }
};

// Written out in place of QTEST_MAIN, because the private argument has to be handled before a
// QApplication exists.
int main(int argc, char** argv) {
    if (argc > 1 && qstrcmp(argv[1], kReadOnlyChild) == 0) {
        // Capabilities are dropped before the application starts any thread.
        return vantry::test::runWithoutFileOverride([argv]() {
            // A count of 1 leaves just the program name, so neither QApplication nor Qt Test sees
            // the private argument, which Qt Test would reject as unknown.
            int childArgc = 1;
            QApplication app(childArgc, argv);
            ReadOnlyCategory test;
            return QTest::qExec(&test, childArgc, argv);
        });
    }
    QApplication app(argc, argv);
    app.setAttribute(Qt::AA_Use96Dpi, true);
    QTEST_SET_MAIN_SOURCE_PATH
    TestCategory test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_category.moc"
