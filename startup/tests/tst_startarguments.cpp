/*
 * Checks parseStartArguments against a table of command lines. A row with an empty error is an
 * accepted line, whose folder must match exactly; otherwise only the start of the message is
 * compared. The parser works on the text of the path, so none of the files named here need to
 * exist.
 */
#include <QDir>
#include <QTest>

#include "NativePath.h"
#include "Startup.h"

// The command line: no argument keeps the library in the program folder; --library names
// another one; anything else is refused with a message.
class StartArgumentsTest : public QObject {
    Q_OBJECT

private slots:
    void parse_data();
    void parse();
};

void StartArgumentsTest::parse_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("folder");  // the library's folder when accepted
    QTest::addColumn<QString>("error");   // the start of the message when refused
    const QString program = QStringLiteral("/opt/vantry/bin");
    // A relative path is resolved against the current folder, so the expected value is taken at
    // run time.
    const QString cwd = QDir::currentPath();
    QTest::newRow("no argument") << QStringList{} << program << QString();
    QTest::newRow("--library PATH")
        << QStringList{"--library", "/home/ann/.local/share/vantry/vantry.mdb"}
        << QStringLiteral("/home/ann/.local/share/vantry") << QString();
    QTest::newRow("--library=PATH") << QStringList{"--library=/data/vantry.mdb"}
                                    << QStringLiteral("/data") << QString();
    QTest::newRow("relative path") << QStringList{"--library", "libs/vantry.mdb"}
                                   << cwd + QStringLiteral("/libs") << QString();
    QTest::newRow("folder with spaces") << QStringList{"--library", "/my docs/vantry.mdb"}
                                        << QStringLiteral("/my docs") << QString();
    // The lone byte E9 is not valid UTF-8. Both sides go through fromNativePath, so the row shows
    // that parsing leaves the converted name intact.
    QTest::newRow("folder name not UTF-8")
        << QStringList{"--library", fromNativePath("/data/caf\xE9/vantry.mdb")}
        << fromNativePath("/data/caf\xE9") << QString();
    // Each accepted option overwrites the folder of the one before, here "/a" with "/b".
    QTest::newRow("last one counts")
        << QStringList{"--library", "/a/vantry.mdb", "--library", "/b/vantry.mdb"}
        << QStringLiteral("/b") << QString();
    QTest::newRow("no path") << QStringList{"--library"} << QString()
                             << QStringLiteral("vantry: --library needs the path of a library file");
    QTest::newRow("empty path") << QStringList{"--library="} << QString()
                                << QStringLiteral("vantry: the library given with --library must be a file named vantry.mdb");
    QTest::newRow("other file name") << QStringList{"--library", "/data/routines.db"} << QString()
                                     << QStringLiteral("vantry: the library given with --library must be a file named vantry.mdb: /data/routines.db");
    // After a trailing slash the file name is empty, so the path is refused by name without a look
    // at the disk.
    QTest::newRow("a folder") << QStringList{"--library", "/data/"} << QString()
                              << QStringLiteral("vantry: the library given with --library must be a file named vantry.mdb");
    QTest::newRow("unknown argument") << QStringList{"--libary", "/data/vantry.mdb"} << QString()
                                      << QStringLiteral("vantry: unknown argument: --libary");
    QTest::newRow("a bare path") << QStringList{"/data/vantry.mdb"} << QString()
                                 << QStringLiteral("vantry: unknown argument: /data/vantry.mdb");
}

void StartArgumentsTest::parse() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, folder);
    QFETCH(QString, error);
    // The parser skips element 0 as the program's own name. Without this line "--library" would be
    // skipped instead, and the path after it refused as an unknown argument.
    arguments.prepend(QStringLiteral("/opt/vantry/bin/vantry"));
    const StartArguments result = parseStartArguments(arguments, QStringLiteral("/opt/vantry/bin"));
    if (error.isEmpty()) {
        QCOMPARE(result.error, QString());
        QCOMPARE(result.libraryFolder, folder);
    } else {
        // Only the start is compared, because the usage text or the path given can follow it.
        QVERIFY2(result.error.startsWith(error), qPrintable(result.error));
    }
}

QTEST_MAIN(StartArgumentsTest)
#include "tst_startarguments.moc"
