#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryFile>
#include <QTest>
#include <QTimer>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "library/Database.h"
#include "library/Error.h"
#include "library/LibraryFile.h"
#include "mainwindow/TreeModel.h"
#include "mainwindow/frmMain.h"
#include "platform/MsgBox.h"
#include "platform/Twips.h"
#include "startup/LibraryLoad.h"
#include "startup/Startup.h"
#include "startup/frmSplash.h"
#include "tests/LibraryFixture.h"
#include "tests/TestSupport.h"

using vantry::Error;
using vantry::test::TempDir;

namespace {

// Everything written to standard error while it lives.
class StderrCapture {
  public:
    StderrCapture() {
        file_.open();
        std::fflush(stderr);
        saved_ = ::dup(STDERR_FILENO);
        ::dup2(file_.handle(), STDERR_FILENO);
    }
    ~StderrCapture() { stop(); }
    QString stop() {
        if (saved_ >= 0) {
            std::fflush(stderr);
            ::dup2(saved_, STDERR_FILENO);
            ::close(saved_);
            saved_ = -1;
            QFile read(file_.fileName());
            read.open(QIODevice::ReadOnly);
            text_ = QString::fromLocal8Bit(read.readAll());
        }
        return text_;
    }

  private:
    QTemporaryFile file_;
    int saved_ = -1;
    QString text_;
};

QList<frmMain*> mainWindows() {
    QList<frmMain*> found;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* window = qobject_cast<frmMain*>(widget))
            found << window;
    }
    return found;
}

// Notes every main window that gets shown.
class ShowWatcher : public QObject {
  public:
    ShowWatcher() { qApp->installEventFilter(this); }
    ~ShowWatcher() override { qApp->removeEventFilter(this); }
    int mainWindowsShown = 0;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show && qobject_cast<frmMain*>(watched))
            ++mainWindowsShown;
        return false;
    }
};

// Watches the main window's load (its first child being added, which happens in its
// constructor) and its showing, and whether the splash was visible at each.
class LoadWatcher : public QObject {
  public:
    explicit LoadWatcher(QPointer<frmSplash> splash) : splash_(std::move(splash)) {
        qApp->installEventFilter(this);
    }
    ~LoadWatcher() override { qApp->removeEventFilter(this); }
    bool loadSeen = false;
    bool splashUpDuringLoad = false;
    bool splashGoneAtShow = false;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (!qobject_cast<frmMain*>(watched))
            return false;
        if (event->type() == QEvent::ChildAdded && !loadSeen) {
            loadSeen = true;
            splashUpDuringLoad = splash_ && splash_->isVisible();
        } else if (event->type() == QEvent::Show) {
            splashGoneAtShow = !splash_ || !splash_->isVisible();
        }
        return false;
    }

  private:
    QPointer<frmSplash> splash_;
};

// Runs the application's event loop as main() does, ended by the program or, if it hangs,
// after a while with 99.
int runEventLoop() {
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    watchdog.start(10000);
    return QCoreApplication::exec();
}

// Runs what is still queued from an earlier failure, so it cannot end a later event loop.
void settle() {
    QTest::qWait(20);
}

void writeBytes(const std::string& path, const std::string& bytes) {
    vantry::test::writeFile(path, bytes);
}

// A library whose table pages are overwritten: the header and the schema are fine, the
// category and routine data are not.
void damageLibrary(const std::string& path) {
    std::vector<vantry::test::RoutineRow> rows;
    for (int i = 0; i < 200; ++i) {
        rows.push_back(
            {"Cat", "Routine " + std::to_string(i), std::string(300, 'd'), std::string(300, 'c')});
    }
    vantry::test::makeLibrary(path, {"Cat", "Other"}, rows);
    std::string bytes = vantry::test::readFile(path);
    for (size_t i = 4096; i < bytes.size(); ++i) bytes[i] = static_cast<char>(0x5A ^ (i * 31));
    writeBytes(path, bytes);
}

}  // namespace

class Startup : public QObject {
    Q_OBJECT
  private slots:
    void loadFailure_data();
    void loadFailure();
    void splashEndsProgramOnFailure();
    void realProgramReportsOnStderr();
    void splashHandsOver();
    void splashPaintsWhileTheLibraryLoads_data();
    void splashPaintsWhileTheLibraryLoads();
    void categoriesTheSplashDidNotCheckAreCheckedOnceTheWindowShows();
    void splashShowsTheNoticeOverTheMainWindow();
    void realProgramTellsAtStart_data();
    void realProgramTellsAtStart();
    void versionAndUsage_data();
    void versionAndUsage();
};

void Startup::loadFailure_data() {
    QTest::addColumn<QString>("library");  // what stands where the library should be
    QTest::addColumn<int>("number");       // the error number, or its primary SQLite code
    QTest::addColumn<QString>("phrase");   // a part of the error's text
    QTest::addColumn<QString>("command");  // the vantry-library command offered, if any

    QTest::newRow("missing") << "missing" << int(Error::FileNotFound) << "Could not find"
                             << "create --sample";
    QTest::newRow("no database") << "junk" << SQLITE_NOTADB << "is not a Vantry library"
                                 << "repair";
    QTest::newRow("database of another program")
        << "foreign" << int(Error::NotALibrary) << "is not a Vantry library"
        << "";
    QTest::newRow("locked") << "locked" << int(Error::InUse) << "in use by another program"
                            << "";
    QTest::newRow("damaged") << "damaged" << SQLITE_CORRUPT << "malformed"
                             << "repair";
}

void Startup::loadFailure() {
    QFETCH(QString, library);
    QFETCH(int, number);
    QFETCH(QString, phrase);
    QFETCH(QString, command);

    settle();
    TempDir dir;
    const std::string path = vantry::LibraryFile(dir.path());
    std::unique_ptr<vantry::test::OtherProgram> holder;
    if (library == QLatin1String("junk")) {
        writeBytes(path, std::string("Routine list, not a database\n") + std::string(5000, 'x'));
    } else if (library == QLatin1String("foreign")) {
        writeBytes(path, "");
        vantry::test::rawExec(path,
                              "CREATE TABLE Notes(Body TEXT); INSERT INTO Notes VALUES ('x');");
    } else if (library == QLatin1String("locked")) {
        vantry::test::makeLibrary(path, {"Cat"}, {{"Cat", "Hello", "d", "c"}});
        holder =
            std::make_unique<vantry::test::OtherProgram>(path, vantry::Database::Mode::Exclusive);
        QVERIFY(holder->held());
    } else if (library == QLatin1String("damaged")) {
        damageLibrary(path);
    }

    MsgBoxHookScope hook;
    ShowWatcher watcher;
    StderrCapture capture;
    frmMain* window = LoadMainWindow(QString::fromStdString(path));
    const QString errors = capture.stop();

    QVERIFY(!window);
    QVERIFY(mainWindows().isEmpty());
    QCOMPARE(watcher.mainWindowsShown, 0);

    const QList<MsgBoxRecord> shown = MsgBoxHook::shown();
    QCOMPARE(shown.size(), 1);
    QCOMPARE(shown.at(0).flags, vbCritical);
    const QRegularExpressionMatch match =
        QRegularExpression(QStringLiteral("^Run-time error '(\\d+)':\r\n\r\n(.+)$"),
                           QRegularExpression::DotMatchesEverythingOption)
            .match(shown.at(0).text);
    QVERIFY2(match.hasMatch(), qPrintable(shown.at(0).text));
    const long reported = match.captured(1).toLong();
    const QString text = match.captured(2);
    QCOMPARE(number < 256 ? int(reported & 0xff) : int(reported), number);
    QVERIFY2(text.contains(phrase), qPrintable(text));
    QVERIFY2(text.contains(QString::fromStdString(path)), qPrintable(text));
    // The way forward, where there is one: the message's last line, a command for this
    // library's path.
    const QString offered = text.section(QStringLiteral("\r\n"), -1);
    if (command.isEmpty()) {
        QVERIFY2(!text.contains(QStringLiteral("vantry-library")), qPrintable(text));
    } else {
        QVERIFY2(offered.contains(QStringLiteral("vantry-library")) &&
                     offered.endsWith(QLatin1Char(' ') + command + QStringLiteral(" \"") +
                                      QString::fromStdString(path) + QStringLiteral("\"")),
                 qPrintable(offered));
    }

    // The same report, on one line, for a user who started the program from a terminal.
    QVERIFY2(errors.startsWith(QStringLiteral("vantry: error %1: ").arg(reported)),
             qPrintable(errors));
    QVERIFY2(errors.endsWith(QLatin1Char('\n')) && errors.count(QLatin1Char('\n')) == 1,
             qPrintable(errors));
    QVERIFY2(!errors.contains(QLatin1Char('\r')) && !errors.contains(QStringLiteral("  ")),
             qPrintable(errors));
    for (const QString& line : text.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts)) {
        QVERIFY2(errors.contains(line), qPrintable(line));
    }

    // The program then ends with a failure status: the event loop returns at once with 1.
    QCOMPARE(runEventLoop(), 1);

    // The command works as written (the companion tool beside these tests, when it is not on
    // the search path, is named by its full path), and the library then loads.
    if (!command.isEmpty()) {
        QProcess shell;
        shell.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), offered});
        QVERIFY(shell.waitForFinished(30000));
        QVERIFY2(shell.exitStatus() == QProcess::NormalExit && shell.exitCode() == 0,
                 shell.readAllStandardError().constData());
        MsgBoxHookScope again;
        frmMain* loaded = LoadMainWindow(QString::fromStdString(path), false);
        QVERIFY2(loaded, qPrintable(MsgBoxHook::shown().value(0).text));
        delete loaded;
    }
}

void Startup::splashEndsProgramOnFailure() {
    // The whole start, with the real message box: the splash's timer loads the main window,
    // which fails on a missing library; the user answers the box and the program ends with
    // status 1, no main window ever shown.
    settle();
    TempDir dir;
    ShowWatcher watcher;
    QPointer<frmSplash> splash =
        new frmSplash(QString::fromStdString(vantry::LibraryFile(dir.path())));
    splash->show();
    QVERIFY(QTest::qWaitForWindowExposed(splash));
    // The two-second wait has its own test below; here the timer is made to tick at once.
    auto* timer = splash->findChild<QTimer*>(QStringLiteral("Timer1"));
    QVERIFY(timer && timer->isActive());
    QCOMPARE(timer->interval(), 2000);
    timer->start(1);

    QStringList boxes;
    bool splashBehindBox = false;
    QTimer answer;
    connect(&answer, &QTimer::timeout, [&boxes, &splash, &splashBehindBox] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        boxes << box->text();
        // The message has the splash behind it, not an empty screen.
        splashBehindBox = splash && splash->isVisible();
        QTest::keyClick(box, Qt::Key_Return);
    });
    answer.start(50);

    StderrCapture capture;
    const int status = runEventLoop();
    const QString errors = capture.stop();
    answer.stop();
    QCOMPARE(status, 1);
    QCOMPARE(boxes.size(), 1);
    QVERIFY(splashBehindBox);
    QVERIFY2(
        boxes.at(0).startsWith(QStringLiteral("Run-time error '%1':").arg(Error::FileNotFound)),
        qPrintable(boxes.at(0)));
    QVERIFY2(errors.startsWith(QStringLiteral("vantry: error %1: ").arg(Error::FileNotFound)),
             qPrintable(errors));
    QCOMPARE(watcher.mainWindowsShown, 0);
    QVERIFY(mainWindows().isEmpty());
    QTRY_VERIFY(splash.isNull());
}

void Startup::versionAndUsage_data() {
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("option");
    QTest::addColumn<QString>("output");  // a pattern for the whole of standard output
    QTest::newRow("vantry --version") << "vantry"
                                      << "--version"
                                      << "^Vantry \\d+\\.\\d+\\.\\d+\n$";
    QTest::newRow("vantry --help")
        << "vantry"
        << "--help"
        << "^Usage: vantry \\[--library PATH\\] \\[--pick\\]\n.*--pick .*--help .*--version .*vantry-library help";
    QTest::newRow("vantry-bench --help") << "vantry-bench"
                                         << "--help"
                                         << "^usage: vantry-bench .*--sizes";
}

// Asked from a terminal, with no display: the program prints its version or its usage, and the
// benchmark program its usage, and each ends at once with success.
void Startup::versionAndUsage() {
    QFETCH(QString, program);
    QFETCH(QString, option);
    QFETCH(QString, output);
    const QString built = QStringLiteral(VANTRY_TEST_BIN_DIR "/") + program;
    QVERIFY2(QFile::exists(built),
             qPrintable(QStringLiteral("build the %1 target first").arg(program)));
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    process.setProcessEnvironment(environment);
    process.start(built, {option});
    QVERIFY(process.waitForFinished(15000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
    const QString printed = QString::fromLocal8Bit(process.readAllStandardOutput());
    QVERIFY2(QRegularExpression(output, QRegularExpression::DotMatchesEverythingOption)
                 .match(printed)
                 .hasMatch(),
             qPrintable(printed));
}

void Startup::realProgramReportsOnStderr() {
    // The program itself, from a folder of its own holding a file that is no library. It
    // prints the error line, then shows the message box and waits for the user to answer it;
    // nobody can answer it here, so the test ends it once the line is there.
    const QString built = QStringLiteral(VANTRY_TEST_BIN_DIR "/vantry");
    QVERIFY2(QFile::exists(built), "build the vantry target first");
    TempDir dir;
    const QString program = QString::fromStdString(dir.file("vantry"));
    QVERIFY(QFile::copy(built, program));
    const std::string path = vantry::LibraryFile(dir.path());
    writeBytes(path, std::string(8192, '\x7f'));

    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(QString::fromStdString(dir.path()));
    process.start(program, {});
    QVERIFY(process.waitForStarted());

    QElapsedTimer clock;
    clock.start();
    QString errors;
    const QString expected = QStringLiteral("vantry: error %1: The file %2 is not a Vantry library")
                                 .arg(SQLITE_NOTADB)
                                 .arg(QString::fromStdString(path));
    while (!errors.contains(expected) && clock.elapsed() < 15000 &&
           process.state() == QProcess::Running) {
        process.waitForReadyRead(200);
        errors += QString::fromLocal8Bit(process.readAllStandardError());
    }
    QVERIFY2(errors.contains(expected), qPrintable(errors));
    QVERIFY2(clock.elapsed() >= 1900, "the error came before the splash's two seconds");
    QVERIFY2(errors.contains(QStringLiteral("vantry-library repair")), qPrintable(errors));
    // The message box is up, waiting: the program neither crashed nor went on.
    QTest::qWait(300);
    QCOMPARE(process.state(), QProcess::Running);
    ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
    QVERIFY(process.waitForFinished(5000));
    QCOMPARE(process.exitStatus(), QProcess::CrashExit);
    errors += QString::fromLocal8Bit(process.readAllStandardError());
    QCOMPARE(errors.count(QStringLiteral("vantry: error")), 1);
    QVERIFY(process.readAllStandardOutput().isEmpty());
}

void Startup::splashHandsOver() {
    settle();
    TempDir dir;
    vantry::test::makeLibrary(vantry::LibraryFile(dir.path()), {"Cat"},
                              {{"Cat", "Hello", "d", "c"}});
    MsgBoxHookScope hook;
    QElapsedTimer clock;
    QPointer<frmSplash> splash =
        new frmSplash(QString::fromStdString(vantry::LibraryFile(dir.path())));
    clock.start();
    // Looked at by a timer due well before the splash's own, so a busy machine cannot make
    // the look come late: due timers run in the order of their due times.
    bool splashAt1500 = false, mainAt1500 = true;
    // The main window loads while the splash is still up, and shows once it is gone.
    LoadWatcher load(splash);
    QTimer::singleShot(1500, [&] {
        splashAt1500 = splash && splash->isVisible();
        mainAt1500 = !mainWindows().isEmpty();
    });
    splash->show();
    QVERIFY(QTest::qWaitForWindowExposed(splash));
    QCOMPARE(splash->size(), QSize(twipsX(5985), twipsY(2985)));
    QCOMPARE(splash->minimumSize(), splash->maximumSize());
    QVERIFY(splash->windowFlags().testFlag(Qt::FramelessWindowHint));

    QTRY_VERIFY(clock.elapsed() >= 1600);
    QVERIFY(splashAt1500);
    QVERIFY(!mainAt1500);

    QTRY_VERIFY_WITH_TIMEOUT(mainWindows().size() == 1 && mainWindows().at(0)->isVisible(), 5000);
    // Never before two full seconds of splash.
    QVERIFY2(clock.elapsed() >= 2000, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(load.loadSeen);
    QVERIFY(load.splashUpDuringLoad);
    QVERIFY(load.splashGoneAtShow);
    QTRY_VERIFY(splash.isNull());
    QVERIFY(MsgBoxHook::shown().isEmpty());
    QTest::qWait(100);
    QCOMPARE(mainWindows().size(), 1);  // once
    delete mainWindows().at(0);
}

void Startup::splashPaintsWhileTheLibraryLoads_data() {
    QTest::addColumn<bool>("fails");
    QTest::newRow("a library that opens") << false;
    QTest::newRow("one that cannot be opened") << true;
}

void Startup::splashPaintsWhileTheLibraryLoads() {
    // The library takes longer to open than the splash shows (a slow disk): the splash stays up
    // and keeps painting until the main window is ready, or until the error is told.
    QFETCH(bool, fails);
    settle();
    TempDir dir;
    const std::string path = vantry::LibraryFile(dir.path());
    if (!fails)
        vantry::test::makeLibrary(path, {"Cat"}, {{"Cat", "Hello", "d", "c"}});
    static constexpr int kLoadMs = 2800;
    LibraryLoad::setBeforeLoadForTesting(
        [] { std::this_thread::sleep_for(std::chrono::milliseconds(kLoadMs)); });
    MsgBoxHookScope hook;
    QElapsedTimer clock;
    QPointer<frmSplash> splash = new frmSplash(QString::fromStdString(path));
    // A timer of 10 ms asks the splash to paint again; the gaps between its ticks and the
    // splash's paints after its own timer are counted while it is up.
    qint64 last = 0, longest = 0;
    int paintsAfterItsTime = 0;
    QTimer tick;
    connect(&tick, &QTimer::timeout, [&] {
        if (!splash || !splash->isVisible())
            return;
        longest = qMax(longest, clock.elapsed() - last);
        last = clock.elapsed();
        splash->findChild<QWidget*>(QStringLiteral("Picture1"))->update();
    });
    struct PaintCounter : QObject {
        std::function<void()> painted;
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::Paint)
                painted();
            return false;
        }
    } counter;
    counter.painted = [&] {
        if (clock.elapsed() > 2100)
            ++paintsAfterItsTime;
    };
    // The splash picture covers the whole window: it is what paints.
    splash->findChild<QWidget*>(QStringLiteral("Picture1"))->installEventFilter(&counter);
    splash->show();
    clock.start();
    tick.start(10);
    if (fails) {
        QTRY_VERIFY_WITH_TIMEOUT(!MsgBoxHook::shown().isEmpty(), 8000);
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(mainWindows().size() == 1 && mainWindows().at(0)->isVisible(),
                                 8000);
    }
    const qint64 ready = clock.elapsed();
    LibraryLoad::setBeforeLoadForTesting({});
    QVERIFY2(ready >= kLoadMs, qPrintable(QString::number(ready)));
    // The window's thread never waited on the load: it ticked and painted all along.
    QVERIFY2(longest < 500, qPrintable(QString::number(longest)));
    QVERIFY2(paintsAfterItsTime >= 5, qPrintable(QString::number(paintsAfterItsTime)));
    if (fails) {
        QVERIFY(mainWindows().isEmpty());
        QVERIFY(MsgBoxHook::shown().first().text.contains(QStringLiteral("Could not find")));
        QCOMPARE(runEventLoop(), 1);
        if (splash)
            delete splash.data();
    } else {
        QVERIFY(MsgBoxHook::shown().isEmpty());
        QTRY_VERIFY(splash.isNull());
        delete mainWindows().at(0);
    }
}

void Startup::categoriesTheSplashDidNotCheckAreCheckedOnceTheWindowShows() {
    // The window asks for the library at once (the splash of a slow disk is over): only the
    // first screen's categories are known to have routines or not, and the rest are checked
    // once the window shows. Categories C0000 to C0999 in name order; those of the first 300
    // and C0700 have a routine each.
    settle();
    TempDir dir;
    const std::string path = vantry::LibraryFile(dir.path());
    std::vector<std::string> categories;
    std::vector<vantry::test::RoutineRow> routines;
    for (int i = 0; i < 1000; ++i) {
        char name[8];
        std::snprintf(name, sizeof name, "C%04d", i);
        categories.emplace_back(name);
        if (i < 300 || i == 700)
            routines.push_back({name, "R", "d", "c"});
    }
    vantry::test::makeLibrary(path, categories, routines);
    LibraryLoad::setBeforeLoadForTesting(
        [] { std::this_thread::sleep_for(std::chrono::milliseconds(200)); });
    std::unique_ptr<vantry::MainWindowState> state;
    {
        LibraryLoad load(QString::fromStdString(path));
        state = load.take();
    }
    LibraryLoad::setBeforeLoadForTesting({});
    QVERIFY(state && !state->tree().allChecked());
    frmMain window(QString::fromStdString(path), std::move(state));
    const TreeModel& model = *window.treeModel();
    QCOMPARE(model.rowCount(), 1000);
    const auto hasRoutines = [&](int row) { return model.hasChildren(model.index(row, 0)); };
    // Not known yet: an expander, as a category that may have routines.
    QVERIFY(hasRoutines(500) && hasRoutines(999));
    window.show();
    QTRY_VERIFY_WITH_TIMEOUT(!hasRoutines(500) && !hasRoutines(999), 20000);
    QVERIFY(hasRoutines(0) && hasRoutines(299) && hasRoutines(700));
    QVERIFY(!hasRoutines(300) && !hasRoutines(701));
}

void Startup::splashShowsTheNoticeOverTheMainWindow() {
    settle();
    TempDir dir;
    const std::string path = dir.file("made.mdb");
    vantry::test::makeLibrary(path, {"Cat"}, {{"Cat", "Hello", "d", "c"}});
    MsgBoxHookScope hook;
    QPointer<frmSplash> splash =
        new frmSplash(QString::fromStdString(path), QStringLiteral("A library was made."));
    bool mainUpAtNotice = false;
    QTimer look;
    connect(&look, &QTimer::timeout, [&] {
        if (MsgBoxHook::shown().isEmpty())
            return;
        look.stop();
        mainUpAtNotice = mainWindows().size() == 1 && mainWindows().at(0)->isVisible() && !splash;
    });
    look.start(1);
    splash->show();
    splash->findChild<QTimer*>(QStringLiteral("Timer1"))->start(1);
    QTRY_VERIFY(!MsgBoxHook::shown().isEmpty());
    const QList<MsgBoxRecord> shown = MsgBoxHook::shown();
    QCOMPARE(shown.size(), 1);
    QCOMPARE(shown.at(0).text, QStringLiteral("A library was made."));
    QCOMPARE(shown.at(0).flags, vbInformation);
    QCOMPARE(shown.at(0).title, QStringLiteral("Vantry"));
    QVERIFY(mainUpAtNotice);
    QCOMPARE(mainWindows().at(0)->libraryPath(), QString::fromStdString(path));
    delete mainWindows().at(0);
}

void Startup::realProgramTellsAtStart_data() {
    QTest::addColumn<QString>("layout");  // "portable" or "installed" (bin/ and share/vantry)
    QTest::addColumn<QStringList>("arguments");  // '@' stands for the temporary folder
    QTest::addColumn<QString>("said");           // the line on standard error, '@' as above
    QTest::addColumn<QString>("dataHome");       // XDG_DATA_HOME, '@' as above; empty: unset

    QTest::newRow("unknown argument") << "portable" << QStringList{"--libary", "x"}
                                      << "vantry: unknown argument: --libary\nusage: vantry"
                                      << "";
    QTest::newRow("--library without a path")
        << "portable" << QStringList{"--library"}
        << "vantry: --library needs the path of a library file\n"
        << "";
    QTest::newRow("missing library of another name")
        << "portable" << QStringList{"--library", "@/my snips.db"}
        << "vantry: error 3024: Could not find the library file @/my snips.db. "
        << "";
    QTest::newRow("a folder given as the library")
        << "portable" << QStringList{"--library", "@/bin"}
        << "vantry: error 3343: The library @/bin is not a file."
        << "";
    QTest::newRow("installed, first start")
        << "installed" << QStringList{}
        << "vantry: made a library of your own, with sample routines: "
           "@/home/.local/share/vantry/vantry.mdb\n"
        << "";
    // A file where the data folder should be: not even root can make a folder in it.
    QTest::newRow("installed, the user's library cannot be made")
        << "installed" << QStringList{}
        << "vantry: error 3043: A library of your own could not be made in your data folder: "
           "Cannot make the folder @/data/vantry: Not a directory."
        << "@/data";
}

// The program itself: what it says on standard error, and that it then waits (on its message
// box, or with its window open) rather than ending unseen, as a start from the desktop would.
void Startup::realProgramTellsAtStart() {
    QFETCH(QString, layout);
    QFETCH(QStringList, arguments);
    QFETCH(QString, said);
    QFETCH(QString, dataHome);
    const QString built = QStringLiteral(VANTRY_TEST_BIN_DIR "/vantry");
    QVERIFY2(QFile::exists(built), "build the vantry target first");
    TempDir dir;
    const QString root = QString::fromStdString(dir.path());
    const QString bin = root + QStringLiteral("/bin");
    QVERIFY(QDir().mkpath(bin) && QDir().mkpath(root + QStringLiteral("/home")));
    QVERIFY(QFile::copy(built, bin + QStringLiteral("/vantry")));
    const QString help = layout == QLatin1String("installed")
                             ? root + QStringLiteral("/share/vantry/vantry.HLP")
                             : bin + QStringLiteral("/vantry.HLP");
    QVERIFY(QDir().mkpath(QFileInfo(help).path()));
    vantry::test::writeFile(help.toStdString(), "help");
    for (QString& argument : arguments) argument.replace(QLatin1Char('@'), root);
    said.replace(QLatin1Char('@'), root);
    vantry::test::writeFile(dir.file("data"), "a file, not a folder");

    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("HOME"), root + QStringLiteral("/home"));
    environment.remove(QStringLiteral("XDG_DATA_HOME"));
    if (!dataHome.isEmpty())
        environment.insert(QStringLiteral("XDG_DATA_HOME"),
                           dataHome.replace(QLatin1Char('@'), root));
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(root);
    process.start(bin + QStringLiteral("/vantry"), arguments);
    QVERIFY(process.waitForStarted());
    QElapsedTimer clock;
    clock.start();
    QString errors;
    while (!errors.contains(said) && clock.elapsed() < 15000 &&
           process.state() == QProcess::Running) {
        process.waitForReadyRead(200);
        errors += QString::fromLocal8Bit(process.readAllStandardError());
    }
    QVERIFY2(errors.contains(said), qPrintable(errors));
    QTest::qWait(300);
    QCOMPARE(process.state(), QProcess::Running);
    ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
    QVERIFY(process.waitForFinished(5000));
    errors += QString::fromLocal8Bit(process.readAllStandardError());
    QCOMPARE(errors.count(QRegularExpression(QStringLiteral("^vantry: "),
                                             QRegularExpression::MultilineOption)),
             1);
    QVERIFY(process.readAllStandardOutput().isEmpty());
}

QTEST_MAIN(Startup)
#include "tst_startup.moc"
