#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QTest>
#include <QTreeView>

#include "library/LibraryFile.h"
#include "mainwindow/frmMain.h"
#include "platform/MsgBox.h"
#include "platform/NativePath.h"
#include "startup/Startup.h"
#include "tests/LibraryFixture.h"
#include "tests/TestSupport.h"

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
    QTest::newRow("utf-8") << QByteArray("/home/ann/caf\xc3\xa9/\xe2\x82\xac")
                           << QStringLiteral("/home/ann/café/€");
    QTest::newRow("four-byte utf-8")
        << QByteArray("/x/\xf0\x9f\x98\x80") << QString::fromUtf8("/x/\xf0\x9f\x98\x80");
    QTest::newRow("latin-1 byte") << QByteArray("/home/caf\xe9")
                                  << QString(QStringLiteral("/home/caf") + QChar(0xDCE9));
    QTest::newRow("stray and truncated bytes")
        << QByteArray("\xff/a\xc3")
        << QString(QChar(0xDCFF) + QStringLiteral("/a") + QChar(0xDCC3));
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
    frmMain* window = LoadMainWindow(fromNativePath(vantry::LibraryFile(folder)));
    QVERIFY2(window,
             MsgBoxHook::shown().isEmpty() ? "" : qPrintable(MsgBoxHook::shown().first().text));
    auto* tree = window->findChild<QTreeView*>(QStringLiteral("tvwMain"));
    QVERIFY(tree && tree->model());
    QCOMPARE(tree->model()->rowCount(), 1);
    QCOMPARE(tree->model()->index(0, 0).data().toString(), QStringLiteral("Cat"));
    window->close();
    QTest::qWait(20);
}

// The program itself, run from such a folder that holds a file that is no library: its error
// names that file (before, it looked for /vantry.mdb).
void NativeFolderTest::realProgramLooksInItsOwnFolder() {
    vantry::test::TempDir dir;
    const std::string folder = dir.file(kFolderName);
    QVERIFY(::mkdir(folder.c_str(), 0700) == 0);
    vantry::test::writeFile(vantry::LibraryFile(folder), std::string(8192, '\x7f'));
    const std::string errors =
        vantry::test::startupErrorOfCopyIn(VANTRY_TEST_BIN_DIR "/vantry", folder, 15);
    QVERIFY2(errors.find("is not a Vantry library") != std::string::npos, errors.c_str());
    QVERIFY2(errors.find("Could not find") == std::string::npos, errors.c_str());
}

QTEST_MAIN(NativeFolderTest)
#include "tst_nativefolder.moc"
