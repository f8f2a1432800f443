#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QTabBar>
#include <QTest>
#include <filesystem>
#include <iostream>

#include "mainwindow/TextPane.h"
#include "mainwindow/frmMain.h"
#include "mainwindow/tests/EditingSupport.h"
#include "mainwindow/tests/MainWindowFixture.h"
#include "platform/InputBox.h"

using vantry::test::RoutineRow;

namespace {

// Both texts use CR LF, while a newly typed text is stored with LF. The edit tests compare against
// these exact bytes, so a change of line breaks here would hide whether a save rewrote text nobody
// touched.
const QByteArray kHelloDescription("Says hello\r\ntwice");
const QByteArray kHelloCode("Sub Hello()\r\n    MsgBox \"Hi\"\r\nEnd Sub\r\n");

// The third category has no routines, which lets twoNewRoutinesInARow expect exactly two children
// under it.
const std::vector<std::string> kCategories{"Alpha", "Beta", "Empty"};
// Counters follow this order, and the tests address rows by them. With three entries the next
// saved routine is row 4 and node Routine4, so another entry here would shift those numbers
// throughout the tests.
const std::vector<RoutineRow> kRoutines{
    {"Alpha", "Hello", kHelloDescription.toStdString(), kHelloCode.toStdString()},
    {"Beta", "Gamma", "Third letter", "Dim g As Long"},
    {"Alpha", "Zed", "Last one", "Rem z"}};

// Category1 Alpha: Routine1 Hello, Routine3 Zed; Category2 Beta: Routine2 Gamma; Category3 Empty.
std::unique_ptr<MainWindowFixture> makeFixture() {
    return std::make_unique<MainWindowFixture>(kCategories, kRoutines);
}

// The name goes in untouched, so "  Padded  " keeps its outer spaces in the expected message too.
QString addedMessage(const QString& name) {
    return QStringLiteral("The ") + name +
           QStringLiteral(" code snippet has been added to Vantry.");
}

// Types a routine into the name box and the two editors, as a user switching tabs does.
void typeRoutine(MainWindowFixture& f, const QString& name, const QString& description,
                 const QString& code) {
    // An empty argument skips its box altogether, without a click, so focus and front tab stay
    // where the previous step left them. With a code text given, the code tab ends up in front and
    // pane 3 has the focus, which newRoutineStoredAsTyped checks after the save.
    frmMain* w = f.window();
    if (!name.isEmpty()) {
        QTest::mouseClick(nameBox(w), Qt::LeftButton);
        typeText(nameBox(w), name);
    }
    if (!description.isEmpty()) {
        // The tab has to come forward before the click: tab 0 belongs to pane 2 (description) and
        // tab 1 to pane 3 (code).
        clickTab(w, 0);
        clickIntoAtEnd(f.pane(2));
        typeText(f.pane(2), description);
    }
    if (!code.isEmpty()) {
        clickTab(w, 1);
        clickIntoAtEnd(f.pane(3));
        typeText(f.pane(3), code);
    }
}

// What a failed save must leave: the one error message, the mode, the typed texts, the rows.
void expectFailedSave(MainWindowFixture& f, bool editMode, const QString& name,
                      const QByteArray& description, const QByteArray& code,
                      const std::map<long long, StoredRoutine>& rowsBefore) {
    const QList<MsgBoxRecord> shown = f.takeMessages();
    QString why;
    QVERIFY2(shown.size() == 1,
             qPrintable(QStringLiteral("one message: ") + QString::number(shown.size())));
    if (!shown.isEmpty())
        QVERIFY2(isSaveDatabaseError(shown.last(), &why),
                 qPrintable(QStringLiteral("database error: ") + why));
    QVERIFY2(!f.window()->blnViewMode() && f.window()->blnEditMode() == editMode, "mode kept");
    QVERIFY2(nameBox(f.window())->isVisible() && f.pane(2)->isVisible(), "editors shown");
    QVERIFY2(nameBox(f.window())->text() == name,
             qPrintable(QStringLiteral("name kept: ") + nameBox(f.window())->text()));
    QVERIFY2(f.pane(2)->storedText() == description, "description kept");
    QVERIFY2(f.pane(3)->storedText() == code, "code kept");
    QVERIFY2(allRoutines(f.libraryPath()) == rowsBefore, "rows unchanged");
}

// kind: "file" (the library 0444), "folder" (its folder 0555) or "both".
void readOnlyScenario(bool editMode, const QString& kind) {
    auto f = makeFixture();
    const std::string path = f->libraryPath();
    const std::string folder = std::filesystem::path(path).parent_path().string();
    if (kind != QLatin1String("folder"))
        chmod(path.c_str(), 0444);
    if (kind != QLatin1String("file"))
        chmod(folder.c_str(), 0555);
    f->load();  // the window opens on the read-only library
    const auto before = allRoutines(path);
    // This process really cannot write: root's override is gone.
    QVERIFY2(access(path.c_str(), W_OK) != 0 || access(folder.c_str(), W_OK) != 0,
             "library not writable");
    // The caption says so from the start, before anything is typed.
    QVERIFY2(f->window()->windowTitle() == QLatin1String("Vantry [read-only]"),
             qPrintable(QStringLiteral("caption: ") + f->window()->windowTitle()));
    QString name;
    QByteArray description, code;
    if (editMode) {
        f->clickNode(QStringLiteral("Routine1"));
        f->button("Edit")->trigger();
        replaceAllByTyping(nameBox(f->window()), QStringLiteral("Renamed"));
        name = QStringLiteral("Renamed");
        description = kHelloDescription;
        code = kHelloCode;
    } else {
        f->clickNode(QStringLiteral("Category2"));
        f->button("New")->trigger();
        typeRoutine(*f, QStringLiteral("Blocked"), QStringLiteral("d\ne"), QStringLiteral("c"));
        name = QStringLiteral("Blocked");
        description = "d\ne";
        code = "c";
    }
    f->takeMessages();
    f->button("Save")->trigger();
    const QList<MsgBoxRecord> shown = MsgBoxHook::shown();
    // Plain words, after the number: the library file cannot be written, and why.
    const QString why =
        kind == QLatin1String("folder")
            ? QStringLiteral("its folder %1 is read-only.").arg(QString::fromStdString(folder))
            : QStringLiteral("the file %1 is read-only.").arg(QString::fromStdString(path));
    QVERIFY2(
        !shown.isEmpty() && shown.last().text.endsWith(
                                QStringLiteral("\r\nThe library file cannot be written: ") + why),
        qPrintable(QStringLiteral("plain reason: ") +
                   (shown.isEmpty() ? QString() : shown.last().text)));
    expectFailedSave(*f, editMode, name, description, code, before);
    QVERIFY2(!f->node(QStringLiteral("Routine4")).isValid(), "no node added");
    QVERIFY2(f->text(QStringLiteral("Routine1")) == QLatin1String("Hello"), "node not renamed");
}

void diskFullScenario() {
    auto f = makeFixture();
    const std::string path = f->libraryPath();
    const auto before = allRoutines(path);
    f->clickNode(QStringLiteral("Category1"));
    f->button("New")->trigger();
    typeRoutine(*f, QStringLiteral("Huge"), QStringLiteral("big"), QStringLiteral("x"));
    const QString line =
        QStringLiteral("    Debug.Print \"%1\"\n").arg(QString(60, QLatin1Char('z')));
    f->pane(3)->insertPlainText(line.repeated(16 * 1024));  // about 1.3 MB, as if pasted
    const QByteArray code = f->pane(3)->storedText();
    const std::string bytesBefore = vantry::test::readFile(path);

    signal(SIGXFSZ, SIG_IGN);
    rlimit limit{};
    getrlimit(RLIMIT_FSIZE, &limit);
    rlimit tight = limit;
    tight.rlim_cur = bytesBefore.size() + 16 * 1024;
    QVERIFY2(setrlimit(RLIMIT_FSIZE, &tight) == 0, "file-size limit set");
    f->button("Save")->trigger();
    const QList<MsgBoxRecord> full = MsgBoxHook::shown();
    QVERIFY2(
        !full.isEmpty() &&
            full.last().text.endsWith(QStringLiteral(
                "\r\nThe library file cannot be written: the disk refused the write; it may be full.")),
        qPrintable(QStringLiteral("plain reason: ") +
                   (full.isEmpty() ? QString() : full.last().text)));
    expectFailedSave(*f, false, QStringLiteral("Huge"), "big", code, before);
    QVERIFY2(vantry::test::readFile(path) == bytesBefore, "file unchanged byte for byte");
    const std::string integrity = integrityCheck(path);
    QVERIFY2(integrity == "ok",
             qPrintable(QStringLiteral("integrity: ") + QString::fromStdString(integrity)));
    QVERIFY2(!f->node(QStringLiteral("Routine4")).isValid(), "no node added");

    // Room again: the texts still in the boxes are saved by a second Save.
    QVERIFY2(setrlimit(RLIMIT_FSIZE, &limit) == 0, "file-size limit lifted");
    f->button("Save")->trigger();
    const QList<MsgBoxRecord> shown = f->takeMessages();
    QVERIFY2(shown.size() == 1 && shown[0].text == addedMessage(QStringLiteral("Huge")),
             "retry saved");
    QVERIFY2(QByteArray::fromStdString(readRoutine(path, 4).snippet) == code, "code stored");
    QVERIFY2(nameBox(f->window())->text().isEmpty(), "boxes emptied");
}

// A scenario's checks, as the one test function of a QtTest run in its own process.
class SaveScenario : public QObject {
    Q_OBJECT

  public:
    explicit SaveScenario(QString name) : name_(std::move(name)) {}

  private slots:
    void scenario() {
        if (name_ == QLatin1String("disk-full")) {
            diskFullScenario();
            return;
        }
        // read-only-KIND-MODE
        const QStringList parts = name_.split(QLatin1Char('-'));
        readOnlyScenario(parts.value(3) == QLatin1String("edit"), parts.value(2));
    }

  private:
    QString name_;
};

// A scenario runs in a fresh process of this program: a process that forked from one whose Qt
// has started its painting threads can hang in the child. The process drops root's permission
// override itself (in a forked child, before any Qt object exists) when the scenario needs it.
// Its exit status is the number of its failed checks.
int runScenario(int argc, char** argv, const QString& scenario) {
    auto run = [&] {
        QApplication app(argc, argv);
        SaveScenario test(scenario);
        char* program[] = {argv[0]};
        return QTest::qExec(&test, 1, program);
    };
    if (scenario.startsWith(QLatin1String("read-only-")))
        return vantry::test::runWithoutFileOverride(run);
    if (scenario == QLatin1String("disk-full"))
        return run();
    std::cerr << "unknown scenario " << scenario.toStdString() << std::endl;
    return 2;
}

// Shared by the side that starts the child and by main, which recognises it, so the two cannot
// drift apart.
const char kScenarioOption[] = "--scenario";

// Returns the child's count of failed checks, -1 if it did not start or did not finish within five
// minutes, and -2 if it crashed. Callers compare with 0, so each of these fails the test.
int runScenarioInChildProcess(const QString& scenario) {
    QProcess child;
    // The child's stderr goes straight to this program's output; without that, the lines naming
    // the failed checks would not be seen and only a number would be left.
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    // Starts this same executable again. applicationFilePath() needs an application object, which
    // main has created by the time a test runs.
    child.start(QCoreApplication::applicationFilePath(),
                {QString::fromLatin1(kScenarioOption), scenario});
    if (!child.waitForFinished(300000)) {  // a guard against a hang, not a measure of speed
        child.kill();
        // Waits for the killed child to end, so that the QProcess is not destroyed while its
        // process is still running.
        child.waitForFinished();
        return -1;
    }
    return child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -2;
}

}  // namespace

// Saving a new or changed routine: validation, the two paths, and failures that lose nothing.
class TestSave : public QObject {
    Q_OBJECT

  private slots:
    // The checks run in order; the focus goes to the box at fault, which is the one in front.
    void validation_data() {
        QTest::addColumn<bool>("editMode");
        QTest::addColumn<QString>("name");  // new mode: typed; edit mode: "-" clears
        QTest::addColumn<QString>("description");
        QTest::addColumn<QString>("code");
        QTest::addColumn<int>("tabBeforeSave");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("focus");
        QTest::addColumn<int>("tabAfter");
        const QString name = QStringLiteral("Please enter routine name.");
        const QString description = QStringLiteral("Please enter description.");
        const QString code = QStringLiteral("Please enter code snippet.");
        QTest::newRow("new: all empty") << false << ""
                                        << ""
                                        << "" << 1 << name << "txtRoute" << 1;
        QTest::newRow("new: description and code, no name") << false << ""
                                                            << "d"
                                                            << "c" << 0 << name << "txtRoute" << 0;
        QTest::newRow("new: name only, on the code tab")
            << false << "n"
            << ""
            << "" << 1 << description << "txtCodeWindow_2" << 0;
        QTest::newRow("new: name and code, on the code tab")
            << false << "n"
            << ""
            << "c" << 1 << description << "txtCodeWindow_2" << 0;
        QTest::newRow("new: name and description, on the description tab")
            << false << "n"
            << "d"
            << "" << 0 << code << "txtCodeWindow_3" << 1;
        QTest::newRow("edit: name cleared") << true << "-"
                                            << ""
                                            << "" << 1 << name << "txtRoute" << 1;
        QTest::newRow("edit: description cleared, on the code tab")
            << true << ""
            << "-"
            << "" << 1 << description << "txtCodeWindow_2" << 0;
        QTest::newRow("edit: code cleared, on the description tab")
            << true << ""
            << ""
            << "-" << 0 << code << "txtCodeWindow_3" << 1;
    }
    void validation() {
        QFETCH(bool, editMode);
        QFETCH(QString, name);
        QFETCH(QString, description);
        QFETCH(QString, code);
        QFETCH(int, tabBeforeSave);
        QFETCH(QString, message);
        QFETCH(QString, focus);
        QFETCH(int, tabAfter);
        auto f = makeFixture();
        frmMain* w = f->window();
        const auto before = allRoutines(f->libraryPath());
        if (editMode) {
            f->clickNode(QStringLiteral("Routine1"));
            f->button("Edit")->trigger();
            if (name == QLatin1String("-"))
                replaceAllByTyping(nameBox(w), {});
            if (description == QLatin1String("-")) {
                clickTab(w, 0);
                clickIntoAtEnd(f->pane(2));
                replaceAllByTyping(f->pane(2), {});
            }
            if (code == QLatin1String("-")) {
                clickTab(w, 1);
                clickIntoAtEnd(f->pane(3));
                replaceAllByTyping(f->pane(3), {});
            }
        } else {
            f->clickNode(QStringLiteral("Category2"));
            f->button("New")->trigger();
            typeRoutine(*f, name, description, code);
        }
        clickTab(w, tabBeforeSave);
        f->button("Save")->trigger();

        const QList<MsgBoxRecord> shown = f->takeMessages();
        QCOMPARE(shown.size(), 1);
        QCOMPARE(shown[0].text, message);
        QCOMPARE(shown[0].title, QStringLiteral("Validation error"));
        QCOMPARE(shown[0].flags, vbExclamation);
        QWidget* expected = w->findChild<QWidget*>(focus);
        QCOMPARE(QApplication::focusWidget(), expected);
        QCOMPARE(w->findChild<QTabBar*>(QStringLiteral("tabCode"))->currentIndex(), tabAfter);
        QCOMPARE(paneInFront(w), f->pane(tabAfter + 2));
        QVERIFY(!w->blnViewMode());
        QCOMPARE(w->blnEditMode(), editMode);
        QVERIFY(allRoutines(f->libraryPath()) == before);
        // A key typed now lands in the box that has the focus and is seen.
        typeText(expected, QStringLiteral("x"));
        if (auto* editor = qobject_cast<TextPane*>(expected)) {
            QVERIFY(editor->storedText().endsWith('x'));
        } else {
            QVERIFY(nameBox(w)->text().endsWith(QLatin1Char('x')));
        }
    }

    // What is typed is stored as typed: no trimming, tabs, line breaks (LF in a new text),
    // Unicode beyond the first plane, apostrophes and SQL-looking text.
    void newRoutineStoredAsTyped_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("description");
        QTest::addColumn<QString>("code");
        QTest::newRow("spaces only") << "  Padded  "
                                     << "   "
                                     << " ";
        QTest::newRow("tabs and lines") << "Tabs"
                                        << "a\tb\t"
                                        << "\tIf x Then\n\t\ty = 1\n\tEnd If\n";
        QTest::newRow("Unicode") << QString::fromUtf8("Grüße 日本 😀")
                                 << QString::fromUtf8("Ελληνικά – naïve € 😀")
                                 << QString::fromUtf8("s = \"ß\"\nt = \"中文\"");
        QTest::newRow("apostrophes and quotes") << "O'Brien's"
                                                << "It's 'quoted' \"double\""
                                                << "' comment\nx = 'y'";
        QTest::newRow("SQL-looking") << "x'); DROP TABLE Routine; --"
                                     << "--"
                                     << "1; DELETE FROM Routine";
    }
    void newRoutineStoredAsTyped() {
        QFETCH(QString, name);
        QFETCH(QString, description);
        QFETCH(QString, code);
        auto f = makeFixture();
        frmMain* w = f->window();
        f->clickNode(QStringLiteral("Routine2"));
        f->button("New")->trigger();
        typeRoutine(*f, name, description, code);
        f->button("Save")->trigger();

        const QList<MsgBoxRecord> shown = f->takeMessages();
        QCOMPARE(shown.size(), 1);
        QCOMPARE(shown[0].text, addedMessage(name));
        QCOMPARE(shown[0].title, QStringLiteral("Code saved"));
        QCOMPARE(shown[0].flags, vbInformation);
        const StoredRoutine row = readRoutine(f->libraryPath(), 4);
        QVERIFY(row.exists);
        QCOMPARE(row.category, std::string("Beta"));
        QCOMPARE(QByteArray::fromStdString(row.routine), name.toUtf8());
        QCOMPARE(QByteArray::fromStdString(row.description), description.toUtf8());
        QCOMPARE(QByteArray::fromStdString(row.snippet), code.toUtf8());
        QCOMPARE(countRows(f->libraryPath(), "Routine"), 4);
        const QModelIndex node = f->node(QStringLiteral("Routine4"));
        QVERIFY(node.isValid());
        QCOMPARE(node.data().toString(), name);
        QCOMPARE(node.parent(), f->node(QStringLiteral("Category2")));
        // New mode goes on, on the same category, with empty boxes; the focus stays put.
        QVERIFY(!w->blnViewMode());
        QVERIFY(!w->blnEditMode());
        QCOMPARE(targetKey(w), QStringLiteral("Category2"));
        QVERIFY(nameBox(w)->text().isEmpty());
        QVERIFY(f->pane(2)->isEmptyText());
        QVERIFY(f->pane(3)->isEmptyText());
        QCOMPARE(QApplication::focusWidget(), f->pane(3));
    }

    void twoNewRoutinesInARow() {
        auto f = makeFixture();
        frmMain* w = f->window();
        f->clickNode(QStringLiteral("Category3"));
        f->button("New")->trigger();
        typeRoutine(*f, QStringLiteral("First"), QStringLiteral("one"), QStringLiteral("x = 1"));
        f->button("Save")->trigger();
        QVERIFY(nameBox(w)->text().isEmpty());
        QVERIFY(f->pane(2)->isEmptyText());
        QVERIFY(f->pane(3)->isEmptyText());
        typeRoutine(*f, QStringLiteral("Second"), QStringLiteral("two"), QStringLiteral("x = 2"));
        f->button("Save")->trigger();

        const QList<MsgBoxRecord> shown = f->takeMessages();
        QCOMPARE(shown.size(), 2);
        QCOMPARE(shown[0].text, addedMessage(QStringLiteral("First")));
        QCOMPARE(shown[1].text, addedMessage(QStringLiteral("Second")));
        const QModelIndex category = f->node(QStringLiteral("Category3"));
        QCOMPARE(f->model()->rowCount(category), 2);
        const char* names[] = {"First", "Second"};
        const char* codes[] = {"x = 1", "x = 2"};
        for (int i = 0; i < 2; ++i) {
            const QString key = QStringLiteral("Routine%1").arg(4 + i);
            QCOMPARE(f->node(key).parent(), category);
            QCOMPARE(f->text(key), QString::fromLatin1(names[i]));
            const StoredRoutine row = readRoutine(f->libraryPath(), 4 + i);
            QCOMPARE(row.category, std::string("Empty"));
            QCOMPARE(row.routine, std::string(names[i]));
            QCOMPARE(row.snippet, std::string(codes[i]));
        }
        QCOMPARE(countRows(f->libraryPath(), "Routine"), 5);
        // Each new node shows its routine when clicked, once the user is back in browse mode.
        f->button("Stop")->trigger();
        f->clickNode(QStringLiteral("Routine5"));
        QCOMPARE(f->pane(1)->storedText(), QByteArray("x = 2"));
    }

    // A changed routine is written back to its own row and no other; what was not changed keeps
    // its stored bytes, and a changed code text keeps its CR LF line breaks.
    void renameSavedInEditMode_data() {
        QTest::addColumn<QString>("codeTyped");
        QTest::addColumn<bool>("atStart");
        QTest::addColumn<QByteArray>("expectedCode");
        QTest::newRow("name only") << "" << false << kHelloCode;
        QTest::newRow("code typed at the end")
            << "' added\nEnd" << false << kHelloCode + "' added\r\nEnd";
        QTest::newRow("code typed at the start, final line break kept")
            << "' top\n"
            << true << "' top\r\n" + kHelloCode;
    }
    void renameSavedInEditMode() {
        QFETCH(QString, codeTyped);
        QFETCH(bool, atStart);
        QFETCH(QByteArray, expectedCode);
        auto f = makeFixture();
        frmMain* w = f->window();
        auto before = allRoutines(f->libraryPath());
        f->clickNode(QStringLiteral("Routine1"));
        f->button("Edit")->trigger();
        replaceAllByTyping(nameBox(w), QStringLiteral("Hello there"));
        if (!codeTyped.isEmpty()) {
            clickTab(w, 1);
            clickIntoAtEnd(f->pane(3));
            if (atStart)
                QTest::keyClick(f->pane(3), Qt::Key_Home, Qt::ControlModifier);
            typeText(f->pane(3), codeTyped);
        }
        f->button("Save")->trigger();

        const QList<MsgBoxRecord> shown = f->takeMessages();
        QCOMPARE(shown.size(), 1);
        QCOMPARE(shown[0].text, QStringLiteral("The Hello there code snippet has been saved."));
        QCOMPARE(shown[0].title, QStringLiteral("Code saved"));
        QCOMPARE(shown[0].flags, vbInformation);
        const StoredRoutine row = readRoutine(f->libraryPath(), 1);
        QCOMPARE(row.routine, std::string("Hello there"));
        QCOMPARE(row.category, std::string("Alpha"));
        QCOMPARE(QByteArray::fromStdString(row.description), kHelloDescription);
        QCOMPARE(QByteArray::fromStdString(row.snippet), expectedCode);
        auto after = allRoutines(f->libraryPath());
        QCOMPARE(after.size(), before.size());
        after.erase(1);
        before.erase(1);
        QVERIFY(after == before);

        const QModelIndex node = f->node(QStringLiteral("Routine1"));
        QCOMPARE(node.data().toString(), QStringLiteral("Hello there"));
        QCOMPARE(node.parent(), f->node(QStringLiteral("Category1")));
        QVERIFY(w->blnViewMode());
        QVERIFY(!w->blnEditMode());
        QVERIFY(!nameBox(w)->isVisible());
        QVERIFY(f->tree()->isVisible());
        QCOMPARE(f->tree()->currentIndex(), f->node(QStringLiteral("Category1")));
        QVERIFY(f->pane(0)->isEmptyText());
        QVERIFY(f->pane(1)->isEmptyText());
    }

    // A name left as the box showed it is written back as stored: bytes that are not UTF-8
    // stay as they were; a name changed by another program since the tree was filled gives way
    // to the name the user saw and saved.
    void untouchedNameOnSave_data() {
        QTest::addColumn<QByteArray>("storedName");
        QTest::addColumn<QByteArray>("renamedElsewhere");
        QTest::addColumn<QByteArray>("expectedName");
        QTest::newRow("not UTF-8")
            << QByteArray("caf\xE9") << QByteArray() << QByteArray("caf\xE9");
        QTest::newRow("renamed by another program")
            << QByteArray("Hello") << QByteArray("Renamed elsewhere") << QByteArray("Hello");
    }
    void untouchedNameOnSave() {
        QFETCH(QByteArray, storedName);
        QFETCH(QByteArray, renamedElsewhere);
        QFETCH(QByteArray, expectedName);
        MainWindowFixture f({"Alpha"}, {{"Alpha", storedName.toStdString(), "d", "c"}});
        f.clickNode(QStringLiteral("Routine1"));
        if (!renamedElsewhere.isEmpty()) {
            vantry::test::rawExec(f.libraryPath(), "UPDATE Routine SET Routine = '" +
                                                       renamedElsewhere.toStdString() + "'");
        }
        f.button("Edit")->trigger();
        QCOMPARE(nameBox(f.window())->text(), QString::fromUtf8(storedName));
        clickTab(f.window(), 0);
        clickIntoAtEnd(f.pane(2));
        typeText(f.pane(2), QStringLiteral("e"));
        f.button("Save")->trigger();
        QCOMPARE(f.takeMessages().size(), 1);
        const StoredRoutine row = readRoutine(f.libraryPath(), 1);
        QCOMPARE(QByteArray::fromStdString(row.routine), expectedName);
        QCOMPARE(row.description, std::string("de"));
        QCOMPARE(f.text(QStringLiteral("Routine1")), QString::fromUtf8(storedName));
    }

    // A category added in this run takes new routines under its own node.
    void newRoutineInACategoryAddedThisRun() {
        auto f = makeFixture();
        InputBoxHookScope inputs;
        InputBoxHook::queueAnswer(QStringLiteral("Fresh 'one'"));
        f->menuItem("mnuNewCategory")->trigger();
        const QModelIndex category = f->node(QStringLiteral("Category4"));
        QVERIFY(category.isValid());
        f->clickNode(QStringLiteral("Category4"));
        f->button("New")->trigger();
        QCOMPARE(label(f->window(), "lblCategory_0")->text(), QStringLiteral("Fresh 'one'"));
        typeRoutine(*f, QStringLiteral("Newcomer"), QStringLiteral("d"), QStringLiteral("c"));
        f->button("Save")->trigger();
        QCOMPARE(f->takeMessages().size(), 1);
        QCOMPARE(readRoutine(f->libraryPath(), 4).category, std::string("Fresh 'one'"));
        QCOMPARE(f->node(QStringLiteral("Routine4")).parent(), category);
        QCOMPARE(f->model()->rowCount(category), 1);
    }

    // Another program deleted the routine being edited: nothing is written anywhere.
    void editedRowDeletedMeanwhile() {
        auto f = makeFixture();
        frmMain* w = f->window();
        f->clickNode(QStringLiteral("Routine1"));
        f->button("Edit")->trigger();
        clickTab(w, 0);
        clickIntoAtEnd(f->pane(2));
        typeText(f->pane(2), QStringLiteral("!"));
        vantry::test::rawExec(f->libraryPath(), "DELETE FROM Routine WHERE Counter = 1");
        const auto before = allRoutines(f->libraryPath());
        // The save says plainly that the routine is gone and offers to save the edit as a new
        // routine; No goes on editing, with everything typed kept and nothing written.
        MsgBoxHook::queueAnswer(vbNo);
        f->button("Save")->trigger();
        const QList<MsgBoxRecord> shown = f->takeMessages();
        QCOMPARE(shown.size(), 1);
        QCOMPARE(shown[0].title, QStringLiteral("Routine deleted elsewhere"));
        QVERIFY(shown[0].text.startsWith(
            QStringLiteral("The routine Hello was deleted by another window or program")));
        QVERIFY(w->blnEditMode());
        QCOMPARE(nameBox(w)->text(), QStringLiteral("Hello"));
        QCOMPARE(f->pane(2)->storedText(), kHelloDescription + "!");
        QVERIFY(allRoutines(f->libraryPath()) == before);
        // Yes: the edit is saved as a new routine of the same category.
        MsgBoxHook::queueAnswer(vbYes);
        f->button("Save")->trigger();
        QCOMPARE(f->takeMessages().size(), 2);
        QCOMPARE(countRows(f->libraryPath(), "Routine"), 3);
        QCOMPARE(readRoutine(f->libraryPath(), 4).description,
                 (kHelloDescription + "!").toStdString());
        QCOMPARE(readRoutine(f->libraryPath(), 4).category, std::string("Alpha"));
    }

    // Any counter SQLite can store, a libraries from elsewhere may hold it: the routine shows,
    // and its edit saves into that row and renames its node.
    void editAtCounterExtremes_data() {
        QTest::addColumn<QString>("counter");
        QTest::newRow("smallest") << "-9223372036854775808";
        QTest::newRow("negative") << "-3";
        QTest::newRow("zero") << "0";
        QTest::newRow("18 digits") << "999999999999999999";
        QTest::newRow("19 digits") << "1000000000000000000";
        QTest::newRow("largest") << "9223372036854775807";
    }
    void editAtCounterExtremes() {
        QFETCH(QString, counter);
        auto f = makeFixture();
        vantry::test::rawExec(f->libraryPath(), "UPDATE Routine SET Counter = " +
                                                    counter.toStdString() + " WHERE Counter = 1");
        f->load();
        const QString key = QStringLiteral("Routine") + counter;
        QVERIFY(f->node(key).isValid());
        f->clickNode(key);
        QCOMPARE(f->pane(1)->storedText(), kHelloCode);
        f->button("Edit")->trigger();
        QCOMPARE(f->window()->state().editedRoutine(),
                 std::optional<long long>(counter.toLongLong()));
        replaceAllByTyping(nameBox(f->window()), QStringLiteral("Renamed"));
        f->button("Save")->trigger();
        const QList<MsgBoxRecord> shown = f->takeMessages();
        QCOMPARE(shown.size(), 1);
        QCOMPARE(shown[0].text, QStringLiteral("The Renamed code snippet has been saved."));
        QCOMPARE(readRoutine(f->libraryPath(), counter.toLongLong()).routine,
                 std::string("Renamed"));
        QCOMPARE(f->text(key), QStringLiteral("Renamed"));
        QVERIFY(f->window()->blnViewMode());
    }

    // With a routine at the largest counter there is, no new routine can be numbered: the save
    // fails with the message, which says so in plain words, and keeps the typed texts.
    void newRoutineAfterTheLargestCounter() {
        auto f = makeFixture();
        vantry::test::rawExec(f->libraryPath(),
                              "UPDATE Routine SET Counter = 9223372036854775807 WHERE Counter = 3");
        f->load();
        const auto before = allRoutines(f->libraryPath());
        f->clickNode(QStringLiteral("Category2"));
        f->button("New")->trigger();
        typeRoutine(*f, QStringLiteral("Late"), QStringLiteral("d"), QStringLiteral("c"));
        f->takeMessages();
        f->button("Save")->trigger();
        const QList<MsgBoxRecord> shown = MsgBoxHook::shown();
        QVERIFY(!shown.isEmpty());
        QVERIFY2(shown.last().text.endsWith(QStringLiteral(
                     "\r\nThe library file cannot be written: the disk is full, or the library "
                     "has no room left for another row.")),
                 qPrintable(shown.last().text));
        expectFailedSave(*f, false, QStringLiteral("Late"), "d", "c", before);
        if (QTest::currentTestFailed())
            return;
    }

    // A read-only library (file 0444, folder 0555, or both), for a user who cannot override
    // permissions: the caption says so at load; the save fails with the message, which says in
    // plain words why, and keeps every typed text.
    void readOnlyLibrary_data() {
        // runScenario takes these names apart at the hyphens, so they must keep the form
        // read-only-KIND-MODE.
        QTest::addColumn<QString>("scenario");
        QTest::newRow("file and folder, new") << "read-only-both-new";
        QTest::newRow("file and folder, edit") << "read-only-both-edit";
        QTest::newRow("file, new") << "read-only-file-new";
        QTest::newRow("folder, edit") << "read-only-folder-edit";
    }
    void readOnlyLibrary() {
        QFETCH(QString, scenario);
        QCOMPARE(runScenarioInChildProcess(scenario), 0);
    }

    // A full disk (a file-size limit just above the library's size): a large new routine fails
    // with the message, the file stays whole and unchanged, and the same save succeeds once
    // there is room again.
    void diskFullDuringSave() {
        // A child process keeps the lowered limit and the ignored signal away from the tests that
        // run in this one.
        QCOMPARE(runScenarioInChildProcess(QStringLiteral("disk-full")), 0);
    }
};

int main(int argc, char** argv) {
    // Decided before a QApplication exists, because the read-only scenarios fork first and create
    // theirs in the child. Other command lines go on to Qt Test with their arguments unchanged.
    if (argc == 3 && qstrcmp(argv[1], kScenarioOption) == 0) {
        return runScenario(argc, argv, QString::fromLocal8Bit(argv[2]));
    }
    QApplication app(argc, argv);
    app.setAttribute(Qt::AA_Use96Dpi, true);
    TestSave test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_save.moc"
