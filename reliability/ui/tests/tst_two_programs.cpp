// Two programs on one library at once: two real main windows in two processes browse and save
// while the other does (a writer waits for the other instead of failing), a repair in one is
// refused while the other has the library open, and after a reload each sees every routine
// either saved.
//
// The test program runs itself twice more with "--peer FOLDER": each peer loads a main window
// on the library and follows commands read line by line from its standard input, answering
// each with one line.

#include <sqlite3.h>

#include <QApplication>
#include <QProcess>
#include <QTest>
#include <QTreeView>
#include <cstring>
#include <iostream>
#include <string>

#include "library/LibraryFile.h"
#include "maintenance/frmRepair.h"
#include "mainwindow/TextPane.h"
#include "mainwindow/frmMain.h"
#include "platform/MsgBox.h"
#include "reliability/support/Figures.h"
#include "reliability/support/LibraryRows.h"
#include "reliability/ui/tests/WindowDriver.h"
#include "startup/Startup.h"
#include "tests/LibraryFixture.h"
#include "tests/TestSupport.h"

using namespace vantry;
using namespace vantry::reliability;

namespace {

QString fnv(const QByteArray& bytes) {
    quint64 h = 1469598103934665603ULL;
    for (char c : bytes) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
    return QString::number(h, 16);
}

// One routine as a listing names it: key, name and digests of its two texts.
QString entry(const QString& key, const QString& name, const QByteArray& description,
              const QByteArray& code) {
    return key + QLatin1Char('=') + name + QLatin1Char('=') + fnv(description) + QLatin1Char('=') +
           fnv(code);
}

// ---- The peer: one program driven through its window.

class PeerProgram {
  public:
    explicit PeerProgram(QString folder) : folder_(std::move(folder)) {}

    QString load() {
        window_ = LoadMainWindow(QString::fromStdString(LibraryFile(folder_.toStdString())));
        const QList<MsgBoxRecord> shown = takeMessages();
        if (!window_)
            return QStringLiteral("fail\t") + describe(shown);
        showForUser(window_);
        return QStringLiteral("ok");
    }

    QString handle(const QStringList& command) {
        const QString& verb = command.value(0);
        if (verb == QLatin1String("reload")) {
            delete window_;
            window_ = nullptr;
            return load();
        }
        if (!window_)
            return QStringLiteral("fail\tno window");
        if (verb == QLatin1String("new"))
            return saveNew(command.value(1), command.value(2), command.value(3), command.value(4));
        if (verb == QLatin1String("edit"))
            return saveEdit(command.value(1), command.value(2), command.value(3));
        if (verb == QLatin1String("browse"))
            return browse();
        if (verb == QLatin1String("burst"))
            return burst(command.value(1).toInt(), command.value(2), command.value(3));
        if (verb == QLatin1String("repair"))
            return repair();
        return QStringLiteral("fail\tunknown command ") + verb;
    }

    void quit() {
        delete window_;
        window_ = nullptr;
    }

  private:
    QString saveNew(const QString& categoryKey, const QString& name, const QString& description,
                    const QString& code) {
        WindowDriver d(window_);
        if (!d.clickNode(categoryKey))
            return QStringLiteral("fail\tno node ") + categoryKey;
        d.button("New")->trigger();
        d.typeInto(d.nameBox(), name, true);
        d.clickTab(0);
        d.typeInto(d.pane(2), description, true);
        d.clickTab(1);
        d.typeInto(d.pane(3), code, true);
        d.button("Save")->trigger();
        const QList<MsgBoxRecord> shown = takeMessages();
        d.button("Stop")->trigger();
        const QString expected = QStringLiteral("The ") + name +
                                 QStringLiteral(" code snippet has been added to Vantry.");
        if (shown.size() != 1 || shown[0].text != expected)
            return QStringLiteral("fail\t") + describe(shown);
        return QStringLiteral("ok\t") + d.routineNamed(categoryKey, name);
    }

    QString saveEdit(const QString& routineKey, const QString& name, const QString& code) {
        WindowDriver d(window_);
        if (!d.clickNode(routineKey))
            return QStringLiteral("fail\tno node ") + routineKey;
        d.button("Edit")->trigger();
        d.typeInto(d.nameBox(), name, true);
        d.clickTab(1);
        d.typeInto(d.pane(3), code, true);
        d.button("Save")->trigger();
        const QList<MsgBoxRecord> shown = takeMessages();
        const QString expected =
            QStringLiteral("The ") + name + QStringLiteral(" code snippet has been saved.");
        if (shown.size() != 1 || shown[0].text != expected)
            return QStringLiteral("fail\t") + describe(shown);
        return QStringLiteral("ok\t") + routineKey;
    }

    // Clicks every routine and lists what its panes show.
    QString browse() {
        WindowDriver d(window_);
        QStringList entries;
        for (const QString& key : d.routineKeys()) {
            d.clickNode(key);
            entries.append(entry(key, d.node(key).data().toString(), d.pane(0)->storedText(),
                                 d.pane(1)->storedText()));
        }
        const QList<MsgBoxRecord> shown = takeMessages();
        if (!shown.isEmpty())
            return QStringLiteral("fail\t") + describe(shown);
        entries.sort();
        return QStringLiteral("ok\t") + entries.join(QLatin1Char(';'));
    }

    // count saves as fast as the window takes them: new routines, each next one an edit of the
    // one before it. Lists the routines made, with their final names.
    QString burst(int count, const QString& prefix, const QString& categoryKey) {
        QStringList made;
        QString key;
        for (int i = 0; i < count; ++i) {
            const QString name = prefix + QStringLiteral(" routine ") + QString::number(i);
            const QString answer = i % 2 == 0
                                       ? saveNew(categoryKey, name, QStringLiteral("About ") + name,
                                                 QStringLiteral("Sub ") + prefix +
                                                     QString::number(i) + QStringLiteral("()"))
                                       : saveEdit(key, name,
                                                  QStringLiteral("Sub Edited") +
                                                      QString::number(i) + QStringLiteral("()"));
            if (!answer.startsWith(QLatin1String("ok")))
                return answer;
            key = answer.section(QLatin1Char('\t'), 1);
            if (i % 2 == 1 || i == count - 1)
                made.append(key + QLatin1Char('=') + name);
        }
        return QStringLiteral("ok\t") + made.join(QLatin1Char(';'));
    }

    // The Repair command, then the wait until the main window is back.
    QString repair() {
        WindowDriver d(window_);
        frmMain* old = window_;
        d.menuItem("mnuRepairdb")->trigger();
        frmMain* back = nullptr;
        for (int waited = 0; waited < 30000 && !back; waited += 10) {
            QTest::qWait(10);
            frmMain* visible = visibleMainWindow();
            if (visible != old)
                back = visible;
        }
        delete old;
        window_ = back;
        if (!back)
            return QStringLiteral("fail\tno main window after the repair\t") +
                   describe(takeMessages());
        showForUser(back);
        return QStringLiteral("ok\t") + describe(takeMessages());
    }

    QString folder_;
    frmMain* window_ = nullptr;
};

int runPeer(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    connectWindows();
    MsgBoxHookScope hook;
    frmRepair::setPauseForTesting(0.01f);
    PeerProgram peer(QString::fromLocal8Bit(argv[2]));
    std::cout << peer.load().toStdString() << std::endl;
    for (std::string line; std::getline(std::cin, line);) {
        if (line == "quit")
            break;
        const QString answer = peer.handle(QString::fromStdString(line).split(QLatin1Char('\t')));
        std::cout << answer.toStdString() << std::endl;
    }
    peer.quit();
    return 0;
}

// ---- The test: talks to two peers.

class Peer {
  public:
    explicit Peer(const QString& folder) {
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        process_.setProcessEnvironment(env);
        process_.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--peer"), folder});
    }
    ~Peer() {
        if (process_.state() != QProcess::NotRunning) {
            process_.write("quit\n");
            if (!process_.waitForFinished(10000))
                process_.kill();
        }
    }
    void send(const QString& line) { process_.write((line + QLatin1Char('\n')).toUtf8()); }
    // The next answer, or an empty text when none came in timeoutMs.
    QString answer(int timeoutMs = 60000) {
        while (!process_.canReadLine()) {
            if (!process_.waitForReadyRead(timeoutMs))
                return QString();
        }
        return QString::fromUtf8(process_.readLine()).chopped(1);
    }
    bool answerWaiting(int ms) { return process_.canReadLine() || process_.waitForReadyRead(ms); }
    QString ask(const QString& line) {
        send(line);
        return answer();
    }
    int finish() {
        send(QStringLiteral("quit"));
        process_.waitForFinished(30000);
        return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
    }

  private:
    QProcess process_;
};

// What browsing should show, read from the file itself.
QString expectedListing(const std::string& path) {
    QStringList entries;
    for (const auto& [counter, row] : readRoutines(path)) {
        entries.append(entry(
            QStringLiteral("Routine%1").arg(counter), QString::fromStdString(row.routine),
            QByteArray::fromStdString(row.description), QByteArray::fromStdString(row.snippet)));
    }
    entries.sort();
    return QStringLiteral("ok\t") + entries.join(QLatin1Char(';'));
}

// Holds the library's write lock, as another program in the middle of a save would.
class WriteLock {
  public:
    explicit WriteLock(const std::string& path) {
        sqlite3_open(path.c_str(), &db_);
        ok_ = sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    ~WriteLock() { release(); }
    bool held() const { return ok_; }
    void release() {
        if (!db_)
            return;
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(db_);
        db_ = nullptr;
    }

  private:
    sqlite3* db_ = nullptr;
    bool ok_ = false;
};

}  // namespace

class TwoPrograms : public QObject {
    Q_OBJECT

  private slots:
    void bothBrowseSaveAndSeeEverything() {
        vantry::test::TempDir dir;
        const std::string path = LibraryFile(dir.path());
        vantry::test::makeLibrary(path, {"Strings", "Files"},
                                  {{"Strings", "Trim", "Trims spaces", "Trim$(s)"},
                                   {"Strings", "Upper", "Capitals", "UCase$(s)"},
                                   {"Files", "Exists", "Is it there", "Dir$(f) <> \"\""}});
        const QString folder = QString::fromStdString(dir.path());
        Figures figures("Two programs at once");
        Peer a(folder), b(folder);
        QCOMPARE(a.answer(), QStringLiteral("ok"));
        QCOMPARE(b.answer(), QStringLiteral("ok"));

        // Both browse the same library.
        const QString initial = expectedListing(path);
        QCOMPARE(a.ask(QStringLiteral("browse")), initial);
        QCOMPARE(b.ask(QStringLiteral("browse")), initial);

        // Both save at once, as fast as their windows go.
        const int burst = 24;
        a.send(QStringLiteral("burst\t%1\tAlpha\tCategory1").arg(burst));
        b.send(QStringLiteral("burst\t%1\tBeta\tCategory2").arg(burst));
        const QString madeByA = a.answer(), madeByB = b.answer();
        QVERIFY2(madeByA.startsWith(QLatin1String("ok\t")), qPrintable(madeByA));
        QVERIFY2(madeByB.startsWith(QLatin1String("ok\t")), qPrintable(madeByB));
        figures.set("saves at once by each program", burst);

        // Another program holds the write lock: both saves wait for it, then succeed.
        QStringList waited;
        {
            WriteLock lock(path);
            QVERIFY(lock.held());
            a.send(QStringLiteral("new\tCategory1\tAlpha waited\tWaited for a writer\tSub A()"));
            b.send(QStringLiteral("new\tCategory2\tBeta waited\tWaited for a writer\tSub B()"));
            // Neither can finish a save while the lock is held; an answer now would be a failure.
            QVERIFY(!a.answerWaiting(1500));
            QVERIFY(!b.answerWaiting(10));
            lock.release();
            for (Peer* peer : {&a, &b}) {
                const QString answer = peer->answer();
                QVERIFY2(answer.startsWith(QLatin1String("ok\tRoutine")), qPrintable(answer));
                waited.append(answer.section(QLatin1Char('\t'), 1));
            }
        }
        figures.set("saves that waited for another writer", waited.size());

        // A repair in one program is refused while the other has the library open, and
        // changes nothing.
        const std::string before = vantry::test::readFile(path);
        const QString repaired = a.ask(QStringLiteral("repair"));
        QCOMPARE(repaired,
                 QStringLiteral("ok\t[Unable to repair database, 16] Unable to open database for "
                                "exclusive use. / All other users must be logged off!"));
        QVERIFY(vantry::test::readFile(path) == before);
        QVERIFY(!vantry::test::fileExists(ProgramFile(dir.path(), kBackupName)));
        figures.set("repairs refused while the other program was open", 1);

        // Each edits a routine the other made: the one just reloaded by the repair window,
        // the other by a reload.
        QCOMPARE(b.ask(QStringLiteral("reload")), QStringLiteral("ok"));
        const QString fromB = madeByB.section(QLatin1Char('\t'), 1)
                                  .section(QLatin1Char(';'), 0, 0)
                                  .section(QLatin1Char('='), 0, 0);
        const QString fromA = madeByA.section(QLatin1Char('\t'), 1)
                                  .section(QLatin1Char(';'), 0, 0)
                                  .section(QLatin1Char('='), 0, 0);
        QCOMPARE(a.ask(QStringLiteral("edit\t%1\tEdited by A\tSub ByA()").arg(fromB)),
                 QStringLiteral("ok\t") + fromB);
        QCOMPARE(b.ask(QStringLiteral("edit\t%1\tEdited by B\tSub ByB()").arg(fromA)),
                 QStringLiteral("ok\t") + fromA);

        // After a reload both show every routine, as the file holds it.
        QCOMPARE(a.ask(QStringLiteral("reload")), QStringLiteral("ok"));
        QCOMPARE(b.ask(QStringLiteral("reload")), QStringLiteral("ok"));
        const QString listing = expectedListing(path);
        QCOMPARE(a.ask(QStringLiteral("browse")), listing);
        QCOMPARE(b.ask(QStringLiteral("browse")), listing);
        QStringList expected;
        for (const QString& made : {madeByA, madeByB}) {
            expected += made.section(QLatin1Char('\t'), 1).split(QLatin1Char(';'));
        }
        long long lost = 0;
        for (QString made : expected) {
            if (made.startsWith(fromA + QLatin1Char('=')))
                made = fromA + QStringLiteral("=Edited by B");
            if (made.startsWith(fromB + QLatin1Char('=')))
                made = fromB + QStringLiteral("=Edited by A");
            if (!listing.contains(made + QLatin1Char('='))) {
                ++lost;
                qWarning("missing after reload: %s", qPrintable(made));
            }
        }
        for (const QString& key : waited) lost += !listing.contains(key + QLatin1Char('='));
        QCOMPARE(lost, 0LL);
        // Each burst makes a new routine with every other save.
        QCOMPARE(static_cast<int>(readRoutines(path).size()), 3 + burst / 2 * 2 + 2);
        QCOMPARE(a.finish(), 0);
        QCOMPARE(b.finish(), 0);
        QCOMPARE(integrityCheck(path), std::string("ok"));
        figures.set("libraries damaged", 0);
        figures.set("programs that crashed", 0);
        figures.set("saves by the two programs", 2 * burst + 2 + 2);
        figures.set("routines lost", lost);
        figures.write();
    }
};

int main(int argc, char** argv) {
    if (argc >= 3 && std::strcmp(argv[1], "--peer") == 0)
        return runPeer(argc, argv);
    QApplication app(argc, argv);
    connectWindows();
    TwoPrograms test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_two_programs.moc"
