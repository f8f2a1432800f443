/*
 * Table-driven Qt tests that feed word lists to parseStartArguments and asksForUsage and compare
 * what comes back. Each test slot runs once for every row its _data slot adds, fetching the
 * columns by name, so a column's name and type must agree in both. The rows hold only the words
 * after the program name; each test puts a program path in front before the call. No library file
 * is opened or created, so the paths in the rows need not exist.
 */
#include <QDir>
#include <QTest>
#include <vector>

#include "platform/NativePath.h"
#include "startup/Startup.h"

// The command line: no argument leaves the choice of library to the start-up rules; --library
// names a library file of any name, made absolute; anything else is refused with a message.
class StartArgumentsTest : public QObject {
    Q_OBJECT

  private slots:
    void parse_data();
    void parse();
    void usage_data();
    void usage();
    void pick_data();
    void pick();
};

void StartArgumentsTest::parse_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("library");  // the library's path when accepted
    QTest::addColumn<QString>("error");    // the start of the message when refused
    // Relative names are expected to be resolved against the directory the test runs in, so the
    // expected values are built from it: libs/vantry.mdb becomes cwd + /libs/vantry.mdb.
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
    // The byte E9 followed by a slash, an s or a dot is not valid UTF-8, so the path goes through
    // fromNativePath on both sides. A hex escape takes in every hex digit after it, so a letter
    // from a to f placed right behind E9 would change the byte.
    QTest::newRow("name not UTF-8")
        << QStringList{"--library", fromNativePath("/data/caf\xE9/r\xE9sum\xE9.db")}
        << fromNativePath("/data/caf\xE9/r\xE9sum\xE9.db") << QString();
    QTest::newRow("another name") << QStringList{"--library", "/data/routines.db"}
                                  << QStringLiteral("/data/routines.db") << QString();
    QTest::newRow("no extension") << QStringList{"--library", "/data/routines"}
                                  << QStringLiteral("/data/routines") << QString();
    // The word after --library is taken as its path even when it starts with dashes; being
    // relative, it gets the current directory in front.
    QTest::newRow("a name like an option")
        << QStringList{"--library", "--version"} << cwd + QStringLiteral("/--version") << QString();
    QTest::newRow("last one counts")
        << QStringList{"--library", "/a/vantry.mdb", "--library", "/b/other.db"}
        << QStringLiteral("/b/other.db") << QString();
    QTest::newRow("no path")
        << QStringList{"--library"} << QString()
        << QStringLiteral("vantry: --library needs the path of a library file\nusage: vantry");
    // An equals sign with nothing after it is refused with the same message as a missing word, not
    // taken as the current directory.
    QTest::newRow("empty path")
        << QStringList{"--library="} << QString()
        << QStringLiteral("vantry: --library needs the path of a library file\nusage: vantry");
    QTest::newRow("unknown argument")
        << QStringList{"--libary", "/data/vantry.mdb"} << QString()
        << QStringLiteral("vantry: unknown argument: --libary\nusage: vantry");
    QTest::newRow("a bare path") << QStringList{"/data/vantry.mdb"} << QString()
                                 << QStringLiteral("vantry: unknown argument: /data/vantry.mdb");
}

void StartArgumentsTest::parse() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, library);
    QFETCH(QString, error);
    // The first entry stands for the program's own path, as in argv[0]; without it the row's first
    // word would sit in that place.
    arguments.prepend(QStringLiteral("/opt/vantry/bin/vantry"));
    const StartArguments result = parseStartArguments(arguments);
    // An empty error column marks a row that must be accepted. A refused row must also leave
    // libraryPath empty.
    if (error.isEmpty()) {
        QCOMPARE(result.error, QString());
        QCOMPARE(result.libraryPath, library);
    } else {
        // Only the start is compared, so rows may stop before the full usage text.
        QVERIFY2(result.error.startsWith(error), qPrintable(result.error));
        QCOMPARE(result.libraryPath, QString());
    }
}

void StartArgumentsTest::usage_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("asked");
    QTest::newRow("--help") << QStringList{"--help"} << true;
    QTest::newRow("after a library") << QStringList{"--library=/a/vantry.mdb", "--help"} << true;
    QTest::newRow("before a library") << QStringList{"--help", "--library", "/a/x.db"} << true;
    QTest::newRow("a library named --help") << QStringList{"--library", "--help"} << false;
    QTest::newRow("no argument") << QStringList{} << false;
    // The option must match as a whole word: --helpful does not ask for usage.
    QTest::newRow("a longer word") << QStringList{"--helpful"} << false;
}

// "--help" is looked for before the window system starts, by the rule the parse follows: the
// word after --library is its path.
void StartArgumentsTest::usage() {
    QFETCH(QStringList, arguments);
    QFETCH(bool, asked);
    arguments.prepend(QStringLiteral("/opt/vantry/bin/vantry"));
    // argv holds bare pointers into these byte arrays, so bytes has to stay alive and unchanged
    // until asksForUsage returns.
    std::vector<QByteArray> bytes;
    for (const QString& argument : arguments) bytes.push_back(argument.toUtf8());
    std::vector<const char*> argv;
    for (const QByteArray& b : bytes) argv.push_back(b.constData());
    // Unlike the argv given to main, this one has no null pointer at its end; the count alone
    // bounds it.
    QCOMPARE(asksForUsage(static_cast<int>(argv.size()), argv.data()), asked);
}

void StartArgumentsTest::pick_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("pick");
    QTest::addColumn<QString>("library");
    QTest::newRow("--pick") << QStringList{"--pick"} << true << QString();
    QTest::newRow("with a library")
        << QStringList{"--library", "/a/x.db", "--pick"} << true << QStringLiteral("/a/x.db");
    QTest::newRow("before a library")
        << QStringList{"--pick", "--library=/a/x.db"} << true << QStringLiteral("/a/x.db");
    QTest::newRow("without") << QStringList{"--library", "/a/x.db"} << false
                             << QStringLiteral("/a/x.db");
}

// --pick asks for the pick window, beside a library or without one.
void StartArgumentsTest::pick() {
    QFETCH(QStringList, arguments);
    QFETCH(bool, pick);
    QFETCH(QString, library);
    arguments.prepend(QStringLiteral("/opt/vantry/bin/vantry"));
    const StartArguments result = parseStartArguments(arguments);
    QCOMPARE(result.error, QString());
    QCOMPARE(result.pick, pick);
    QCOMPARE(result.libraryPath, library);
}

// The class is declared in a .cpp file, so its moc output is included below, after the full
// declaration.
QTEST_MAIN(StartArgumentsTest)
#include "tst_startarguments.moc"
