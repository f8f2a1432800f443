#include <QDir>
#include <QTest>

#include "NativePath.h"
#include "Startup.h"

// The command line: no argument leaves the choice of library to the start-up rules; --library
// names a library file of any name, made absolute; anything else is refused with a message.
class StartArgumentsTest : public QObject {
    Q_OBJECT

private slots:
    void parse_data();
    void parse();
};

void StartArgumentsTest::parse_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("library");  // the library's path when accepted
    QTest::addColumn<QString>("error");    // the start of the message when refused
    const QString cwd = QDir::currentPath();
    QTest::newRow("no argument") << QStringList{} << QString() << QString();
    QTest::newRow("--library PATH")
        << QStringList{"--library", "/home/ann/.local/share/vantry/vantry.mdb"}
        << QStringLiteral("/home/ann/.local/share/vantry/vantry.mdb") << QString();
    QTest::newRow("--library=PATH") << QStringList{"--library=/data/vantry.mdb"}
                                    << QStringLiteral("/data/vantry.mdb") << QString();
    QTest::newRow("relative path") << QStringList{"--library", "libs/vantry.mdb"}
                                   << cwd + QStringLiteral("/libs/vantry.mdb") << QString();
    QTest::newRow("spaces") << QStringList{"--library", "/my docs/my routines.mdb"}
                            << QStringLiteral("/my docs/my routines.mdb") << QString();
    QTest::newRow("name not UTF-8")
        << QStringList{"--library", fromNativePath("/data/caf\xE9/r\xE9sum\xE9.db")}
        << fromNativePath("/data/caf\xE9/r\xE9sum\xE9.db") << QString();
    QTest::newRow("another name") << QStringList{"--library", "/data/routines.db"}
                                  << QStringLiteral("/data/routines.db") << QString();
    QTest::newRow("no extension") << QStringList{"--library", "/data/routines"}
                                  << QStringLiteral("/data/routines") << QString();
    QTest::newRow("a name like an option") << QStringList{"--library", "--version"}
                                           << cwd + QStringLiteral("/--version") << QString();
    QTest::newRow("last one counts")
        << QStringList{"--library", "/a/vantry.mdb", "--library", "/b/other.db"}
        << QStringLiteral("/b/other.db") << QString();
    QTest::newRow("no path") << QStringList{"--library"} << QString()
                             << QStringLiteral("vantry: --library needs the path of a library file\nusage: vantry");
    QTest::newRow("empty path") << QStringList{"--library="} << QString()
                                << QStringLiteral("vantry: --library needs the path of a library file\nusage: vantry");
    QTest::newRow("unknown argument") << QStringList{"--libary", "/data/vantry.mdb"} << QString()
                                      << QStringLiteral("vantry: unknown argument: --libary\nusage: vantry");
    QTest::newRow("a bare path") << QStringList{"/data/vantry.mdb"} << QString()
                                 << QStringLiteral("vantry: unknown argument: /data/vantry.mdb");
}

void StartArgumentsTest::parse() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, library);
    QFETCH(QString, error);
    arguments.prepend(QStringLiteral("/opt/vantry/bin/vantry"));
    const StartArguments result = parseStartArguments(arguments);
    if (error.isEmpty()) {
        QCOMPARE(result.error, QString());
        QCOMPARE(result.libraryPath, library);
    } else {
        QVERIFY2(result.error.startsWith(error), qPrintable(result.error));
        QCOMPARE(result.libraryPath, QString());
    }
}

QTEST_MAIN(StartArgumentsTest)
#include "tst_startarguments.moc"
