#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QTreeWidget>

#include "LibraryFile.h"
#include "LibraryFixture.h"
#include "MsgBox.h"
#include "NativePath.h"
#include "Startup.h"
#include "TestSupport.h"
#include "frmMain.h"

// A program folder whose name is not valid UTF-8: paths are kept as the system's bytes, so the
// program finds its library there rather than at a lossy rewriting of the name.
class NativeFolderTest : public QObject {
    Q_OBJECT

  private slots:
    void roundTrip_data();
    void roundTrip();
    void windowOpensTheLibraryInTheFolder();
    void realProgramLooksInItsOwnFolder();
};

namespace {

// "café" in Latin-1 and a stray byte: not UTF-8.
const std::string kFolderName = "caf\xe9-\xff-folder";

}  // namespace

void NativeFolderTest::roundTrip_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");  // as shown
    QTest::newRow("ascii") << QByteArray("/home/ann/vantry") << QStringLiteral("/home/ann/vantry");
    QTest::newRow("utf-8") << QByteArray("/home/ann/caf\xc3\xa9/\xe2\x82\xac") << QStringLiteral("/home/ann/café/€");
    QTest::newRow("four-byte utf-8") << QByteArray("/x/\xf0\x9f\x98\x80") << QString::fromUtf8("/x/\xf0\x9f\x98\x80");
    QTest::newRow("latin-1 byte") << QByteArray("/home/caf\xe9") << QString(QStringLiteral("/home/caf") + QChar(0xDCE9));
    QTest::newRow("stray and truncated bytes")
        << QByteArray("\xff/a\xc3") << QString(QChar(0xDCFF) + QStringLiteral("/a") + QChar(0xDCC3));
    QTest::newRow("overlong slash is no slash")
        << QByteArray("a\xc0\xaf") << QStringLiteral("a") + QChar(0xDCC0) + QChar(0xDCAF);
    QTest::newRow("encoded surrogate")
        << QByteArray("\xed\xb3\xa9") << QString(QChar(0xDCED)) + QChar(0xDCB3) + QChar(0xDCA9);
}

void NativeFolderTest::roundTrip() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    const std::string native = bytes.toStdString();
    QCOMPARE(fromNativePath(native), text);
    QCOMPARE(QByteArray::fromStdString(nativePath(fromNativePath(native))), bytes);
}

void NativeFolderTest::windowOpensTheLibraryInTheFolder() {
    vantry::test::TempDir dir;
    const std::string folder = dir.file(kFolderName);
    QVERIFY(::mkdir(folder.c_str(), 0700) == 0);
    vantry::test::makeLibrary(vantry::LibraryFile(folder), {"Cat"}, {{"Cat", "Hello", "d", "c"}});
    MsgBoxHookScope hook;
    frmMain* window = LoadMainWindow(fromNativePath(folder));
    QVERIFY2(window, MsgBoxHook::shown().isEmpty() ? "" : qPrintable(MsgBoxHook::shown().first().text));
    auto* tree = window->findChild<QTreeWidget*>(QStringLiteral("tvwMain"));
    QVERIFY(tree);
    QCOMPARE(tree->topLevelItemCount(), 1);
    QCOMPARE(tree->topLevelItem(0)->text(0), QStringLiteral("Cat"));
    window->close();
    QTest::qWait(20);
}

// The program itself, run from such a folder that holds a file that is no library: its error
// names that file (before, it looked for /vantry.mdb).
void NativeFolderTest::realProgramLooksInItsOwnFolder() {
    vantry::test::TempDir dir;
    const std::string folder = dir.file(kFolderName);
    QVERIFY(::mkdir(folder.c_str(), 0700) == 0);
    const std::string program = folder + "/vantry";
    vantry::test::writeFile(program, vantry::test::readFile(VANTRY_TEST_BIN_DIR "/vantry"));
    QVERIFY(::chmod(program.c_str(), 0755) == 0);
    vantry::test::writeFile(vantry::LibraryFile(folder), std::string(8192, '\x7f'));

    int err[2];
    QVERIFY(::pipe2(err, O_CLOEXEC) == 0);
    const pid_t pid = fork();
    if (pid == 0) {
        ::dup2(err[1], 2);
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    ::close(err[1]);
    ::fcntl(err[0], F_SETFL, O_NONBLOCK);
    std::string errors;
    QElapsedTimer clock;
    clock.start();
    auto reported = [&] {
        const size_t at = errors.find("vantry: error");
        return at != std::string::npos && errors.find('\n', at) != std::string::npos;
    };
    while (!reported() && clock.elapsed() < 15000) {
        char buffer[4096];
        const ssize_t got = ::read(err[0], buffer, sizeof buffer);
        if (got > 0) errors.append(buffer, static_cast<size_t>(got));
        else if (got == 0) break;
        else QTest::qWait(50);
    }
    ::kill(pid, SIGKILL);
    int status;
    ::waitpid(pid, &status, 0);
    ::close(err[0]);
    QVERIFY2(errors.find("is not a Vantry library") != std::string::npos, errors.c_str());
    QVERIFY2(errors.find("Could not find") == std::string::npos, errors.c_str());
}

QTEST_MAIN(NativeFolderTest)
#include "tst_nativefolder.moc"
