#include <signal.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <memory>

#include "tests/LibraryFixture.h"
#include "tests/TestSupport.h"

using vantry::test::RoutineRow;

// The real program on a real X server (Xvfb, started here): vantry --pick, a word typed and
// Enter pressed inside it by a driver as a user would, and then a paste by another program
// after the window has closed gets the routine's exact text; once another program copies
// something, vantry ends. Shift+Enter with no main window running starts the program, which
// then takes the request.
class PickPaste : public QObject {
    Q_OBJECT

  private:
    QProcess xvfb_;
    QString display_;

    QProcessEnvironment displayEnvironment() const {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), display_);
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
        // Under the sanitizers: a driver loaded before the program's runtime is no fault of the
        // program's, and neither is the X keyboard library's strndup of a buffer with no NUL
        // at its end, which strict string checks take for an overflow.
        environment.insert(QStringLiteral("ASAN_OPTIONS"),
                           environment.value(QStringLiteral("ASAN_OPTIONS")) +
                               QStringLiteral(":verify_asan_link_order=0:strict_string_checks=0"));
        return environment;
    }

    QByteArray paste(const QStringList& arguments) {
        QProcess helper;
        helper.setProcessEnvironment(displayEnvironment());
        helper.start(QStringLiteral(VANTRY_TEST_BIN_DIR "/vantry-test-paste"), arguments);
        if (!helper.waitForFinished(15000) || helper.exitCode() != 0) {
            helper.kill();
            return QByteArrayLiteral("(the paste program failed)");
        }
        return helper.readAllStandardOutput();
    }

    // The process running the program on that library, if any: its id, found by its command line.
    static qint64 programOn(const QString& library) {
        const QDir proc(QStringLiteral("/proc"));
        for (const QString& entry : proc.entryList(QDir::Dirs)) {
            bool number = false;
            const qint64 pid = entry.toLongLong(&number);
            if (!number)
                continue;
            QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
            if (!cmdline.open(QIODevice::ReadOnly))
                continue;
            const QList<QByteArray> words = cmdline.readAll().split('\0');
            if (words.contains(library.toLocal8Bit()) && !words.contains("--pick"))
                return pid;
        }
        return 0;
    }

  private slots:
    void initTestCase() {
        const QString server = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        if (server.isEmpty()) {
            if (qEnvironmentVariableIsSet("CI"))
                QFAIL("Xvfb is not installed (scripts/deps.sh installs it)");
            QSKIP("Xvfb is not installed");
        }
        // The server picks a free display and writes its number to standard output.
        xvfb_.start(server,
                    {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                     QStringLiteral("0"), QStringLiteral("1280x1024x24"),
                     QStringLiteral("-nolisten"), QStringLiteral("tcp")});
        QVERIFY(xvfb_.waitForStarted(10000));
        QVERIFY(QTest::qWaitFor([this] { return xvfb_.canReadLine(); }, 20000));
        display_ = QLatin1Char(':') + QString::fromLatin1(xvfb_.readLine().trimmed());
    }

    void cleanupTestCase() {
        if (xvfb_.state() != QProcess::NotRunning) {
            xvfb_.terminate();
            if (!xvfb_.waitForFinished(5000))
                xvfb_.kill();
        }
    }

    void aPasteAfterTheWindowClosedGetsTheExactText() {
        vantry::test::TempDir dir;
        const std::string library = dir.file("vantry.mdb");
        const std::string code =
            "Sub Greet()\r\n\tMsgBox \"Gr\xC3\xBC\xC3\x9F Gott \xE2\x80\x94 caf\xC3\xA9 "
            "\xF0\x9F\x98\x80\"\r\n\t' it's done\r\nEnd Sub";
        vantry::test::makeLibrary(library, {"Text"},
                                  {{"Text", "Greet", "Greets the user", code},
                                   {"Text", "Other", "Something else", "Rem other"}});
        const QString marker = QString::fromStdString(dir.file("entered"));
        QProcess pick;
        QProcessEnvironment environment = displayEnvironment();
        environment.insert(QStringLiteral("LD_PRELOAD"),
                           QStringLiteral(VANTRY_TEST_BIN_DIR "/libvantry-test-pick-driver.so"));
        environment.insert(QStringLiteral("VANTRY_PICK_TYPE"), QStringLiteral("greets"));
        environment.insert(QStringLiteral("VANTRY_PICK_OUT"), marker);
        pick.setProcessEnvironment(environment);
        pick.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        pick.start(QStringLiteral(VANTRY_TEST_BIN_DIR "/vantry"),
                   {QStringLiteral("--library"), QString::fromStdString(library),
                    QStringLiteral("--pick")});
        QVERIFY(pick.waitForStarted(10000));
        QVERIFY2(QTest::qWaitFor([&] { return QFile::exists(marker); }, 30000),
                 "the pick window did not list the routine");
        // The window has gone, the program stays and serves the text.
        QTest::qWait(500);
        QCOMPARE(pick.state(), QProcess::Running);
        QCOMPARE(paste({QStringLiteral("read")}), QByteArray::fromStdString(code));
        // A second paste gets it too: nothing is used up.
        QCOMPARE(paste({QStringLiteral("read")}), QByteArray::fromStdString(code));
        QCOMPARE(pick.state(), QProcess::Running);
        // Another program copies: vantry has nothing left to do and ends.
        QCOMPARE(paste({QStringLiteral("take"), QStringLiteral("something else")}), QByteArray());
        QVERIFY2(pick.waitForFinished(10000),
                 "vantry --pick did not end after losing the clipboard");
        QCOMPARE(pick.exitStatus(), QProcess::NormalExit);
        QCOMPARE(pick.exitCode(), 0);
        // The library is closed: nothing beside it is held.
        QVERIFY(vantry::test::fileExists(library));
    }

    void shiftEnterStartsTheMainWindow() {
        vantry::test::TempDir dir;
        const QString library = QString::fromStdString(dir.file("vantry.mdb"));
        vantry::test::makeLibrary(library.toStdString(), {"Text"},
                                  {{"Text", "Greet", "Greets the user", "Rem greet"},
                                   {"Text", "Other", "Something else", "Rem other"}});
        const QString marker = QString::fromStdString(dir.file("entered"));
        QProcess pick;
        QProcessEnvironment environment = displayEnvironment();
        environment.insert(QStringLiteral("LD_PRELOAD"),
                           QStringLiteral(VANTRY_TEST_BIN_DIR "/libvantry-test-pick-driver.so"));
        environment.insert(QStringLiteral("VANTRY_PICK_TYPE"), QStringLiteral("greets"));
        environment.insert(QStringLiteral("VANTRY_PICK_SHIFT"), QStringLiteral("1"));
        environment.insert(QStringLiteral("VANTRY_PICK_OUT"), marker);
        pick.setProcessEnvironment(environment);
        pick.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        pick.start(QStringLiteral(VANTRY_TEST_BIN_DIR "/vantry"),
                   {QStringLiteral("--library"), library, QStringLiteral("--pick")});
        QVERIFY(pick.waitForStarted(10000));
        QVERIFY2(QTest::qWaitFor([&] { return QFile::exists(marker); }, 30000),
                 "the pick window did not list the routine");
        // The pick window ends once the main window it started has taken the request; the
        // main window loads behind its splash of two seconds.
        const bool ended = pick.waitForFinished(60000);
        const qint64 main = programOn(library);
        if (main > 0)
            ::kill(static_cast<pid_t>(main), SIGKILL);
        QVERIFY2(ended, "vantry --pick did not end after Shift+Enter");
        QCOMPARE(pick.exitCode(), 0);
        QVERIFY2(main > 0, "no main window was started on the library");
    }
};

QTEST_MAIN(PickPaste)
#include "tst_pick_paste.moc"
