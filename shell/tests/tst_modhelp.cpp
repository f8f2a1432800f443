/*
 * Tests the help module without the main window: how the file's path is put together, what the
 * viewer shows for a good or an unreadable file, and how long the viewer lives. The usual course
 * is to write a help file to a temporary folder, name that folder with InitHelp, call
 * ShowHelpContents and then look up the one viewer with findHelpViewer. That viewer is reused from
 * request to request and belongs to no window, so cleanup deletes it between tests.
 */
#include <QDir>
#include <QFile>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QTextDocument>
#include <QtTest>

#include "platform/MsgBox.h"
#include "shell/HelpViewer.h"
#include "shell/modHelp.h"
#include "shell/tests/ShellTestSupport.h"
#include "tests/TestSupport.h"

// Any warning fails the test, but the offscreen platform's own notes about what it cannot do.
void failOnWarnings() {
    // The pattern matches a message unless it begins with the excepted words: the look-ahead is
    // tried only at the start, so "This plugin does not support raise()" is let through.
    QTest::failOnWarning(QRegularExpression("^(?!This plugin does not support).*"));
}

class TestModHelp : public QObject {
    Q_OBJECT

  private slots:
    void cleanup();
    void helpPathRule_data();
    void helpPathRule();
    void initHelpSetsTheApplicationsFile();
    void contentsOfARealHelpFile();
    void unreadableHelpFile_data();
    void unreadableHelpFile();
    void helpFileWithoutReadPermission();
    void viewerOutlivesTheOwner();
};

void TestModHelp::cleanup() {
    // The viewer has no parent that would delete it, so without this the next test would find the
    // old window.
    deleteHelpViewer();
}

// A separator is added unless the folder already ends in one, and trailing spaces are passed over
// when looking for it. The folder's own text is kept as it is, spaces included: "/opt/vantry/  "
// gets no second separator, while "/opt/vantry " does get one after its space.
void TestModHelp::helpPathRule_data() {
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("path");
    QTest::newRow("no separator") << "/opt/vantry"
                                  << "/opt/vantry/vantry.HLP";
    QTest::newRow("trailing separator") << "/opt/vantry/"
                                        << "/opt/vantry/vantry.HLP";
    QTest::newRow("root") << "/"
                          << "/vantry.HLP";
    QTest::newRow("separator, then spaces") << "/opt/vantry/  "
                                            << "/opt/vantry/  vantry.HLP";
    QTest::newRow("spaces around, no separator") << "  /opt/vantry "
                                                 << "  /opt/vantry /vantry.HLP";
    QTest::newRow("spaces inside") << "/opt/my tools"
                                   << "/opt/my tools/vantry.HLP";
    // Only spaces are passed over. The tab counts as the last character, so a separator follows
    // it.
    QTest::newRow("tab is not a space") << "/opt/vantry/\t"
                                        << "/opt/vantry/\t/vantry.HLP";
    QTest::newRow("empty") << ""
                           << "/vantry.HLP";
}

void TestModHelp::helpPathRule() {
    QFETCH(QString, folder);
    QFETCH(QString, path);
    QCOMPARE(modHelp::helpFilePathFor(folder), path);
}

void TestModHelp::initHelpSetsTheApplicationsFile() {
    QWidget owner;
    modHelp::InitHelp(&owner, "/srv/one");
    QCOMPARE(modHelp::HelpFilePath(), QString("/srv/one/vantry.HLP"));
    // A second call replaces the first folder, and its trailing separator is not doubled.
    modHelp::InitHelp(&owner, "/srv/two/");
    QCOMPARE(modHelp::HelpFilePath(), QString("/srv/two/vantry.HLP"));
}

// The shipped help file, from a program folder elsewhere: the viewer opens at the top of the
// contents page, its links lead to their sections, and asking again goes back to the top of
// the same window.
void TestModHelp::contentsOfARealHelpFile() {
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QByteArray help = shippedHelpFile();
    // Fails early if the shipped file has lost this link, before the viewer could be blamed for
    // it.
    QVERIFY(help.contains("href=\"#saving\""));
    QFile file(folder.filePath("vantry.HLP"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(help);
    file.close();

    QWidget owner;
    owner.show();
    MsgBoxHookScope hook;
    // In force before the viewer is made, so a warning during loading or layout fails the test
    // too.
    failOnWarnings();
    modHelp::InitHelp(&owner, folder.path());
    modHelp::ShowHelpContents();

    HelpViewer* viewer = findHelpViewer();
    QVERIFY(viewer);
    QVERIFY(QTest::qWaitForWindowExposed(viewer));
    QCOMPARE(viewer->objectName(), QString("HelpViewer"));
    QCOMPARE(viewer->windowTitle(), QString("Vantry Help"));
    QVERIFY(viewer->isWindow());
    // The owner given to InitHelp must not become the parent, or the viewer would be destroyed
    // together with it.
    QVERIFY(!viewer->parent());
    QCOMPARE(viewer->browser()->document()->metaInformation(QTextDocument::DocumentTitle),
             QString("Vantry Help"));
    QCOMPARE(topLineText(viewer), QString("Vantry Help"));
    // A page that fitted the window whole would have nothing to scroll, and the position checks
    // below would prove nothing.
    QVERIFY(viewer->browser()->verticalScrollBar()->maximum() > 0);

    QVERIFY(clickLink(viewer, "#saving"));
    QTRY_VERIFY(scrolledToAnchor(viewer, "saving"));
    QVERIFY(viewer->browser()->verticalScrollBar()->value() > 0);
    QVERIFY(clickLink(viewer, "#contents"));
    QTRY_VERIFY(scrolledToAnchor(viewer, "contents"));
    // Leaves the page away from its top, so that the check for position 0 after reopening shows a
    // real reset.
    QVERIFY(clickLink(viewer, "#repair"));
    QTRY_VERIFY(scrolledToAnchor(viewer, "repair"));

    // Closing has to hide the viewer and not delete it; the next request must bring back the same
    // object.
    viewer->close();
    modHelp::ShowHelpContents();
    QCOMPARE(findHelpViewer(), viewer);
    QTRY_VERIFY(viewer->isVisible());
    QCOMPARE(viewer->browser()->verticalScrollBar()->value(), 0);
    QCOMPARE(topLineText(viewer), QString("Vantry Help"));
    QVERIFY(MsgBoxHook::shown().isEmpty());
}

void TestModHelp::unreadableHelpFile_data() {
    QTest::addColumn<QString>("subfolder");
    QTest::addColumn<bool>("helpIsFolder");
    QTest::newRow("missing") << "" << false;
    QTest::newRow("a folder in its place") << "" << true;
    // If the path were inserted as markup, its tags would vanish from the plain text and the
    // comparison would fail. The slash in the closing tag also makes this two nested folders,
    // "<b>a & b<" and "b>", hence mkpath in the test.
    QTest::newRow("markup in the path") << "<b>a & b</b>" << false;
}

// The viewer says so in its own page, as text; no one else reports anything.
void TestModHelp::unreadableHelpFile() {
    QFETCH(QString, subfolder);
    QFETCH(bool, helpIsFolder);
    QTemporaryDir temp;
    QVERIFY(temp.isValid());
    const QString folder = subfolder.isEmpty() ? temp.path() : temp.filePath(subfolder);
    QVERIFY(QDir().mkpath(folder));
    const QString helpFile = folder + "/vantry.HLP";
    if (helpIsFolder)
        QVERIFY(QDir().mkdir(helpFile));

    QWidget owner;
    MsgBoxHookScope hook;
    failOnWarnings();
    modHelp::InitHelp(&owner, folder);
    modHelp::ShowHelpContents();

    HelpViewer* viewer = findHelpViewer();
    QVERIFY(viewer);
    QVERIFY(viewer->isVisible());
    const QString shown = viewer->browser()->toPlainText();
    QVERIFY2(shown.startsWith("The help file " + helpFile + " could not be opened: "),
             qPrintable(shown));
    QVERIFY2(shown.endsWith("."), qPrintable(shown));
    // The text must be longer than the same sentence with an empty reason, so some reason has to
    // be given, whatever its wording.
    QVERIFY(shown.size() > QString("The help file " + helpFile + " could not be opened: .").size());
    QVERIFY(MsgBoxHook::shown().isEmpty());

    // A file that turns up later is shown on the next request.
    if (helpIsFolder)
        QVERIFY(QDir().rmdir(helpFile));
    QFile file(helpFile);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("<html><head><title>T</title></head><body><h1>Found it</h1></body></html>");
    file.close();
    // InitHelp is not called again, so the file has to be read anew on each request and the
    // earlier failure must not be remembered.
    modHelp::ShowHelpContents();
    QCOMPARE(findHelpViewer(), viewer);
    QCOMPARE(viewer->browser()->toPlainText(), QString("Found it"));
}

// Root reads any file, so the case runs in a child without that capability.
void TestModHelp::helpFileWithoutReadPermission() {
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString helpFile = folder.filePath("vantry.HLP");
    QFile file(helpFile);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(shippedHelpFile());
    file.close();
    // Leaves the owner the right to write but none to read, so opening the file is refused
    // although it exists.
    QVERIFY(file.setPermissions(QFileDevice::WriteOwner));

    QWidget owner;
    modHelp::InitHelp(&owner, folder.path());
    // Spells out the reason in full, so the case depends on the system's English message for a
    // refused read.
    const QString expected =
        "The help file " + helpFile + " could not be opened: Permission denied.";
    // A QVERIFY in the child would record its failure there and be lost. The callback therefore
    // folds its checks into an exit status, 0 for success, which is checked out here.
    const int status = vantry::test::runWithoutFileOverride([&] {
        modHelp::ShowHelpContents();
        HelpViewer* viewer = findHelpViewer();
        return viewer && viewer->isVisible() && viewer->browser()->toPlainText() == expected ? 0
                                                                                             : 1;
    });
    QCOMPARE(status, 0);
}

// The main window is deleted during a repair; help already open stays open and works.
void TestModHelp::viewerOutlivesTheOwner() {
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    QFile file(folder.filePath("vantry.HLP"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(shippedHelpFile());
    file.close();

    // On the heap, so that it can be deleted in the middle of the test.
    auto* owner = new QWidget;
    owner->show();
    modHelp::InitHelp(owner, folder.path());
    modHelp::ShowHelpContents();
    // Becomes null by itself if the viewer is destroyed along with the owner, where a plain
    // pointer would be left dangling.
    QPointer<HelpViewer> viewer = findHelpViewer();
    QVERIFY(viewer);
    delete owner;
    QVERIFY(viewer);
    QVERIFY(viewer->isVisible());
    // The owner named in InitHelp is gone by now, so this request has to work without touching it.
    modHelp::ShowHelpContents();
    QCOMPARE(findHelpViewer(), viewer.data());
    QCOMPARE(topLineText(viewer), QString("Vantry Help"));
}

QTEST_MAIN(TestModHelp)
#include "tst_modhelp.moc"
