// A routine too large for the memory the program can use: showing or editing it gives a plain
// message, leaves the panes blank (or the window browsing) and the library as it was, and the
// window goes on working. Run in a child with its memory bounded, the way a user's session
// under ulimit -v or a nearly full machine has it.

#include <sys/resource.h>

#include <QAction>
#include <QApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>
#include <cstdio>

#include "library/LibraryFile.h"
#include "mainwindow/TextPane.h"
#include "mainwindow/frmMain.h"
#include "mainwindow/tests/EditingSupport.h"
#include "mainwindow/tests/MainWindowFixture.h"
#include "platform/MemoryRoom.h"
#include "platform/MsgBox.h"
#include "reliability/support/Figures.h"
#include "tests/TestSupport.h"

namespace {

const char kChildOption[] = "--large-routine";
const char kPaneChildOption[] = "--pane-out-of-memory";
constexpr qint64 kMegabyte = 1024 * 1024;

// Bounds what the child can still take to room bytes: its address space under AddressSanitizer
// cannot be bounded (its shadow memory needs terabytes of it), so there the program's own
// measure is bounded instead.
void limitRoom(uint64_t room) {
#if defined(__SANITIZE_ADDRESS__)
    testing::limitMemoryRoom(room);
#else
    std::FILE* statm = std::fopen("/proc/self/statm", "r");
    unsigned long long pages = 0;
    if (!statm || std::fscanf(statm, "%llu", &pages) != 1)
        std::abort();
    std::fclose(statm);
    const rlim_t limit = pages * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + room;
    const rlimit memory{limit, limit};
    ::setrlimit(RLIMIT_AS, &memory);
#endif
}

// The child: a window on the library, its memory bounded, routine 1 chosen (and edited, for
// "edit"); then what the boxes said, the mode, what the panes hold and whether routine 2 then
// shows, one line each on standard output.
int runChild(int argc, char** argv, const std::string& library, uint64_t room,
             const QString& what) {
    QApplication app(argc, argv);
    MainWindowFixture f(MainWindowFixture::ExistingLibrary{library});
    limitRoom(room);
    f.clickNode(QStringLiteral("Routine1"));
    if (!QTest::qWaitFor([&] { return !f.pane(1)->isLoading(); }, 60000))
        return 3;
    if (what == QLatin1String("edit")) {
        f.button("Edit")->trigger();
        if (!QTest::qWaitFor([&] { return !f.pane(3)->isLoading(); }, 60000))
            return 3;
    }
    for (const MsgBoxRecord& message : f.takeMessages())
        std::printf("message: %s | %s\n", qPrintable(message.title), qPrintable(message.text));
    std::printf("mode: %s\n", f.window()->blnViewMode() ? "browse" : "edit");
    std::printf("shown: %lld\n", static_cast<long long>(f.pane(1)->storedText().size()));
    std::printf("edited: %lld\n", static_cast<long long>(f.pane(3)->storedText().size()));
    if (what == QLatin1String("edit") && !f.window()->blnViewMode())
        f.button("Stop")->trigger();
    f.clickNode(QStringLiteral("Routine2"));
    if (!QTest::qWaitFor([&] { return !f.pane(1)->isLoading(); }, 60000))
        return 3;
    std::printf("then: %s\n", f.pane(1)->storedText().constData());
    std::fflush(stdout);
    return 0;
}

// The child for a text that passes every check of the window but finds no memory: an editor
// holding a small text given a 48 MB line with 64 MB left; whether it refused, and what it held
// after, one line each.
int runPaneChild(int argc, char** argv) {
    QApplication app(argc, argv);
    TextPane editor;
    editor.setStoredText("Rem before");
    const QByteArray line(48 * kMegabyte, 'x');
    limitRoom(64 * kMegabyte);
    try {
        editor.setStoredText(line);
        std::printf("refused: 0\n");
    } catch (const std::bad_alloc&) {
        std::printf("refused: 1\n");
    }
    if (!QTest::qWaitFor([&] { return !editor.isLoading(); }, 60000))
        return 3;
    std::printf("stored: %s\n", editor.storedText().left(20).constData());
    std::printf("shows: %s\n", qPrintable(editor.toPlainText().left(20)));
    std::printf("read-only: %d\n", editor.isReadOnly() ? 1 : 0);
    editor.setStoredText("Rem small");
    std::printf("then: %s\n", qPrintable(editor.toPlainText()));
    std::fflush(stdout);
    return 0;
}

}  // namespace

class LargeRoutinesTest : public QObject {
    Q_OBJECT

  private slots:
    void aRoutineTooLargeForMemoryGetsAPlainMessage_data();
    void aRoutineTooLargeForMemoryGetsAPlainMessage();
    void aTextWithoutMemoryLeavesTheBoxAsItWas();
    void cleanupTestCase();

  private:
    // For the table of faults in docs/reliability.md: the tries, those that held, the routines
    // lost or changed and the libraries changed.
    vantry::reliability::OutsideFault fault_;
};

void LargeRoutinesTest::aRoutineTooLargeForMemoryGetsAPlainMessage_data() {
    QTest::addColumn<qint64>("size");  // of routine 1's code, one line
    QTest::addColumn<qint64>("room");  // what the child can still take once its window is up
    QTest::addColumn<QString>("what");
    QTest::addColumn<QString>("refused");  // the title of the message, or empty: none
    QTest::newRow("shown, with room") << 2 * kMegabyte << 200 * kMegabyte << "show"
                                      << "";
    QTest::newRow("shown, too large") << 32 * kMegabyte << 150 * kMegabyte << "show"
                                      << "Routine too large";
    QTest::newRow("edited, with room") << 2 * kMegabyte << 200 * kMegabyte << "edit"
                                       << "";
    QTest::newRow("edited, room to show it only") << 16 * kMegabyte << 240 * kMegabyte << "edit"
                                                  << "Routine too large";
}

void LargeRoutinesTest::aRoutineTooLargeForMemoryGetsAPlainMessage() {
    QFETCH(qint64, size);
    QFETCH(qint64, room);
    QFETCH(QString, what);
    QFETCH(QString, refused);
    ++fault_.tried;
    vantry::test::TempDir dir;
    const std::string library = vantry::LibraryFile(dir.path());
    vantry::test::makeLibrary(
        library, {"Big"},
        {{"Big", "Huge", "One long line", std::string(static_cast<size_t>(size), 'x')},
         {"Big", "Small", "A small one", "Rem small"}});
    const std::string before = vantry::test::readFile(library);
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(),
                {QString::fromLatin1(kChildOption), QString::fromStdString(library),
                 QString::number(room), what});
    QVERIFY(child.waitForFinished(240000));
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 0);
    const QString out = QString::fromUtf8(child.readAllStandardOutput());
    const QStringList lines = out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    const QStringList messages = lines.filter(QRegularExpression(QStringLiteral("^message: ")));
    if (refused.isEmpty()) {
        QVERIFY2(messages.isEmpty(), qPrintable(out));
        QVERIFY2(lines.contains(QStringLiteral("shown: %1").arg(size)), qPrintable(out));
        QVERIFY2(
            lines.contains(what == QLatin1String("edit") ? QStringLiteral("edited: %1").arg(size)
                                                         : QStringLiteral("edited: 0")),
            qPrintable(out));
    } else {
        // One plain message naming the routine and its size, the way forward, and no raw error.
        QCOMPARE(messages.size(), 1);
        QVERIFY2(messages[0].startsWith(QStringLiteral("message: ") + refused +
                                        QStringLiteral(" | The routine Huge (") +
                                        QString::number(size / kMegabyte) +
                                        QStringLiteral(" MB) is too large to ")),
                 qPrintable(out));
        QVERIFY2(!messages[0].contains(QLatin1String("error")), qPrintable(out));
        QVERIFY2(lines.contains(QStringLiteral("mode: browse")), qPrintable(out));
        QVERIFY2(lines.contains(QStringLiteral("edited: 0")), qPrintable(out));
        if (what == QLatin1String("show"))
            QVERIFY2(lines.contains(QStringLiteral("shown: 0")), qPrintable(out));
    }
    // The window goes on, and the library is as it was.
    QVERIFY2(lines.contains(QStringLiteral("then: Rem small")), qPrintable(out));
    fault_.rowsLost += readRoutine(library, 1).snippet.size() != static_cast<size_t>(size);
    fault_.rowsLost += readRoutine(library, 2).snippet != "Rem small";
    fault_.filesChanged += vantry::test::readFile(library) != before;
    QVERIFY(vantry::test::readFile(library) == before);
    ++fault_.held;
}

// A box takes all the memory a large text needs before it changes (the text is then made on a
// thread of its own): when there is not enough, it refuses with std::bad_alloc, which the window
// turns into its message, and is left as it was, editable, for the next text.
void LargeRoutinesTest::aTextWithoutMemoryLeavesTheBoxAsItWas() {
#if defined(__SANITIZE_ADDRESS__)
    QSKIP("the address space cannot be bounded under AddressSanitizer");
#endif
    ++fault_.tried;
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(kPaneChildOption)});
    QVERIFY(child.waitForFinished(120000));
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 0);
    const QStringList lines = QString::fromUtf8(child.readAllStandardOutput())
                                  .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(lines, QStringList({"refused: 1", "stored: Rem before", "shows: Rem before",
                                 "read-only: 0", "then: Rem small"}));
    ++fault_.held;
}

void LargeRoutinesTest::cleanupTestCase() {
    fault_.name = "routines too large for the memory";
    fault_.what =
        "a routine of one line of 2 to 32 MB shown and edited by the real window under an "
        "address-space limit, with room and without (then a small routine shown); a text "
        "of 48 MB that passed every check put into an editor that then finds no memory for "
        "it: each must show or edit, or say plainly that the routine is too large and "
        "go on, the library unchanged";
    fault_.write();
}

int main(int argc, char** argv) {
    if (argc == 2 && qstrcmp(argv[1], kPaneChildOption) == 0)
        return runPaneChild(argc, argv);
    if (argc == 5 && qstrcmp(argv[1], kChildOption) == 0)
        return runChild(argc, argv, argv[2], QByteArray(argv[3]).toULongLong(),
                        QString::fromLatin1(argv[4]));
    QApplication app(argc, argv);
    LargeRoutinesTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_large_routines.moc"
