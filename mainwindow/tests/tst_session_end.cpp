#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include "library/Database.h"
#include "library/Draft.h"
#include "mainwindow/TextPane.h"
#include "mainwindow/frmMain.h"
#include "mainwindow/tests/EditingSupport.h"
#include "mainwindow/tests/MainWindowFixture.h"

namespace {

void typeRoutine(MainWindowFixture& f, const QString& name) {
    typeText(nameBox(f.window()), name);
    clickTab(f.window(), 0);
    clickIntoAtEnd(f.pane(2));
    typeText(f.pane(2), QStringLiteral("typed description"));
    clickTab(f.window(), 1);
    clickIntoAtEnd(f.pane(3));
    typeText(f.pane(3), QStringLiteral("Rem typed"));
}

}  // namespace

// The desktop session ends while the program runs: it asks nothing, ends cleanly once the
// command under way has returned, keeps what was saved and saves nothing that was being typed,
// which is kept as a draft for the next start to offer.
class SessionEnd : public QObject {
    Q_OBJECT
  private slots:
    void endsAfterTheOpenBox_data() {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("box");  // the text of the real box open at the session's end
        QTest::newRow("browse: delete question")
            << "browse"
            << "Do you really want to delete the Hello routine?";
        QTest::newRow("new: routine added") << "new"
                                            << "The Fresh code snippet has been added to Vantry.";
        QTest::newRow("edit: routine saved") << "edit"
                                             << "The Renamed code snippet has been saved.";
        QTest::newRow("new: typing, no box") << "typing"
                                             << "";
    }
    void endsAfterTheOpenBox() {
        QFETCH(QString, mode);
        QFETCH(QString, box);
        MainWindowFixture f({"Cat"}, {{"Cat", "Hello", "Says hello", "Rem hello"}});
        frmMain* w = f.window();
        f.clickNode(QStringLiteral("Routine1"));
        if (mode == QLatin1String("new") || mode == QLatin1String("typing")) {
            f.button("New")->trigger();
            typeRoutine(f, QStringLiteral("Fresh"));
        } else if (mode == QLatin1String("edit")) {
            f.button("Edit")->trigger();
            replaceAllByTyping(nameBox(w), QStringLiteral("Renamed"));
        }

        // The real boxes, with their own event loops, as the user has them.
        MsgBoxHook::disarm();
        QStringList seen;
        QTimer sessionManager;
        connect(&sessionManager, &QTimer::timeout, [&] {
            auto* open = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!open || !open->isVisible() || !seen.isEmpty())
                return;
            seen << open->text();
            w->endSession();
        });
        if (box.isEmpty()) {
            w->endSession();
        } else {
            sessionManager.start(20);
            if (mode == QLatin1String("browse"))
                f.button("Delete")->trigger();
            else
                f.button("Save")->trigger();
            sessionManager.stop();
            QCOMPARE(seen, QStringList{box});
        }
        QTRY_VERIFY(!w->isVisible());
        QVERIFY(!QApplication::activeModalWidget());
        QVERIFY2(libraryIsFree(f.libraryPath()), "the library is still open");

        // What was saved before the session ended stays; nothing else was written.
        const auto first = readRoutine(f.libraryPath(), 1);
        QCOMPARE(first.exists, true);
        QCOMPARE(first.routine, std::string(mode == QLatin1String("edit") ? "Renamed" : "Hello"));
        QCOMPARE(countRows(f.libraryPath(), "Routine"), mode == QLatin1String("new") ? 2LL : 1LL);
        if (mode == QLatin1String("new"))
            QCOMPARE(readRoutine(f.libraryPath(), 2).routine, std::string("Fresh"));
        auto library = vantry::Database::open(f.libraryPath(), vantry::Database::Mode::ReadOnly);
        const std::optional<vantry::Draft> draft = vantry::newestDraft(library->handle());
        QCOMPARE(draft.has_value(), mode == QLatin1String("typing"));
        if (draft)
            QCOMPARE(draft->code.textOrEmpty(), std::string("Rem typed"));
    }
};

QTEST_MAIN(SessionEnd)
#include "tst_session_end.moc"
