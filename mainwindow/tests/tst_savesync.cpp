#include <QApplication>
#include <QCloseEvent>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <thread>

#include "mainwindow/TextPane.h"
#include "mainwindow/frmMain.h"
#include "mainwindow/tests/EditingSupport.h"
#include "mainwindow/tests/MainWindowFixture.h"
#include "platform/MsgBox.h"

// A write's sync to the disk can take a good part of a second (the first write after the file
// was copied, say). The window keeps painting meanwhile, "Code saved" comes only once the
// write is done, and a close box used meanwhile asks its question after it.

namespace {

constexpr int kSyncMs = 600;

struct SlowDisk {
    std::atomic<bool> done{false};
    SlowDisk() {
        frmMain::setBeforeWriteForTesting([this] {
            const qsizetype before = MsgBoxHook::shown().size();
            std::this_thread::sleep_for(std::chrono::milliseconds(kSyncMs));
            // Nothing of the command is told before its write is on the disk.
            if (MsgBoxHook::shown().size() != before)
                early = true;
            done = true;
        });
    }
    ~SlowDisk() { frmMain::setBeforeWriteForTesting({}); }
    std::atomic<bool> early{false};
};

}  // namespace

class SaveSync : public QObject {
    Q_OBJECT
  private slots:
    void theWindowPaintsWhileAWriteIsMadeDurable_data() {
        QTest::addColumn<QString>("command");
        QTest::newRow("save of a new routine") << "new";
        QTest::newRow("save of an edit") << "edit";
        QTest::newRow("delete") << "delete";
    }
    void theWindowPaintsWhileAWriteIsMadeDurable() {
        QFETCH(QString, command);
        MainWindowFixture f({"Cat"}, {{"Cat", "Hello", "Says hello", "MsgBox \"Hi\""}});
        frmMain* w = f.window();
        if (command == QLatin1String("new")) {
            f.clickNode(QStringLiteral("Category1"));
            f.button("New")->trigger();
            typeText(nameBox(w), QStringLiteral("Fresh"));
            clickTab(w, 0);
            clickIntoAtEnd(f.pane(2));
            typeText(f.pane(2), QStringLiteral("about it"));
            clickTab(w, 1);
            clickIntoAtEnd(f.pane(3));
            typeText(f.pane(3), QStringLiteral("Rem fresh"));
        } else {
            f.clickNode(QStringLiteral("Routine1"));
            if (command == QLatin1String("edit")) {
                f.button("Edit")->trigger();
                replaceAllByTyping(nameBox(w), QStringLiteral("Renamed"));
            } else {
                MsgBoxHook::queueAnswer(vbYes);
            }
        }
        f.takeMessages();
        MsgBoxHook::queueAnswer(vbOK);

        SlowDisk disk;
        // The event loop's ticks and the window's paints while the write is under way.
        QElapsedTimer clock;
        qint64 last = 0, longest = 0;
        int ticks = 0, paints = 0;
        QTimer tick;
        connect(&tick, &QTimer::timeout, [&] {
            if (disk.done)
                return;
            ++ticks;
            longest = qMax(longest, clock.elapsed() - last);
            last = clock.elapsed();
            f.pane(0)->viewport()->update();
            f.pane(2)->viewport()->update();
        });
        struct PaintCounter : QObject {
            int* paints;
            std::atomic<bool>* done;
            bool eventFilter(QObject*, QEvent* event) override {
                if (event->type() == QEvent::Paint && !*done)
                    ++*paints;
                return false;
            }
        } counter;
        counter.paints = &paints;
        counter.done = &disk.done;
        f.pane(0)->viewport()->installEventFilter(&counter);
        f.pane(2)->viewport()->installEventFilter(&counter);
        // The close box, used while the write runs.
        QTimer::singleShot(kSyncMs / 3, w,
                           [w] { QCoreApplication::postEvent(w, new QCloseEvent); });
        clock.start();
        tick.start(10);
        if (command == QLatin1String("delete"))
            f.button("Delete")->trigger();
        else
            f.button("Save")->trigger();
        QVERIFY(disk.done);
        QVERIFY(!disk.early);
        QVERIFY2(clock.elapsed() >= kSyncMs, qPrintable(QString::number(clock.elapsed())));
        QVERIFY2(ticks >= kSyncMs / 10 / 3, qPrintable(QString::number(ticks)));
        QVERIFY2(longest < kSyncMs / 2, qPrintable(QString::number(longest)));
        QVERIFY2(paints >= 3, qPrintable(QString::number(paints)));

        // The command's own messages came after the write; the exit question only after them.
        QTRY_VERIFY(MsgBoxHook::shown().size() >= 2);
        const QList<MsgBoxRecord> shown = f.takeMessages();
        const QString expected =
            command == QLatin1String("delete")
                ? QStringLiteral("Do you really want to delete the Hello routine?")
            : command == QLatin1String("new")
                ? QStringLiteral("The Fresh code snippet has been added to Vantry.")
                : QStringLiteral("The Renamed code snippet has been saved.");
        QCOMPARE(shown.first().text, expected);
        QCOMPARE(shown.last().text, QStringLiteral("Do you really want to exit Vantry?"));
        // The default answer, No, kept the window.
        QVERIFY(w->isVisible());
    }
};

QTEST_MAIN(SaveSync)
#include "tst_savesync.moc"
