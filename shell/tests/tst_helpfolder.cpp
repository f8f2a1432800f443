/*
 * Checks which folder the help file is taken from. One case lays out small program trees under a
 * temporary root and compares the folder chosen for each; the other works on path strings alone
 * and shows that a folder given to setHelpFolder outranks the one given to InitHelp. That folder
 * is shared by the whole process, so cleanup takes it back after each test.
 */
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include "shell/modHelp.h"

// Where the program finds its help file: beside it in the portable layout, with its shared data
// (bin/../share/vantry) when installed, and the library's folder plays no part.
class HelpFolderTest : public QObject {
    Q_OBJECT

  private slots:
    void cleanup() { modHelp::setHelpFolder(QString()); }
    void helpFolderFor_data();
    void helpFolderFor();
    void installedProgramOpensItsOwnHelp();
};

namespace {

// A QVERIFY in a helper returns only from the helper: the test is marked as failed, yet its caller
// carries on.
void touch(const QString& path) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("<html></html>");
}

}  // namespace

void HelpFolderTest::helpFolderFor_data() {
    QTest::addColumn<QStringList>("files");  // made under the root, relative to it
    QTest::addColumn<QString>("expected");   // relative to the root
    QTest::newRow("portable: beside the program") << QStringList{"bin/vantry.HLP"} << "bin";
    QTest::newRow("installed: shared data")
        << QStringList{"share/vantry/vantry.HLP"} << "share/vantry";
    QTest::newRow("beside the program wins")
        << QStringList{"bin/vantry.HLP", "share/vantry/vantry.HLP"} << "bin";
    // With no help file in either place the answer falls back to the program folder and is not
    // left empty.
    QTest::newRow("nowhere: the program folder") << QStringList{} << "bin";
    QTest::newRow("another program's data does not count")
        << QStringList{"share/other/vantry.HLP"} << "bin";
}

void HelpFolderTest::helpFolderFor() {
    QFETCH(QStringList, files);
    QFETCH(QString, expected);
    QTemporaryDir root;
    QVERIFY(root.isValid());
    // The program folder exists in each row, so rows differ only in where a help file lies.
    QDir().mkpath(root.filePath("bin"));
    for (const QString& file : files) touch(root.filePath(file));
    // The comparison is between strings, so the shared folder must come back as root/share/vantry
    // and not as root/bin/../share/vantry.
    QCOMPARE(modHelp::helpFolderFor(root.filePath("bin")), root.filePath(expected));
}

void HelpFolderTest::installedProgramOpensItsOwnHelp() {
    QWidget owner;
    modHelp::setHelpFolder(QStringLiteral("/usr/share/vantry"));
    modHelp::InitHelp(&owner, QStringLiteral("/home/ann/.local/share/vantry"));
    QCOMPARE(modHelp::HelpFilePath(), QStringLiteral("/usr/share/vantry/vantry.HLP"));
    // Once the set folder is taken back, the folder passed to InitHelp counts again.
    modHelp::setHelpFolder(QString());
    modHelp::InitHelp(&owner, QStringLiteral("/opt/vantry"));
    QCOMPARE(modHelp::HelpFilePath(), QStringLiteral("/opt/vantry/vantry.HLP"));
}

QTEST_MAIN(HelpFolderTest)
#include "tst_helpfolder.moc"
