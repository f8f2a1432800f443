#include <QTest>

#include "mainwindow/TextPane.h"
#include "mainwindow/frmMain.h"
#include "mainwindow/tests/MainWindowFixture.h"

// The fixture itself: a window on a small library, a routine clicked and shown.
class FixtureSmoke : public QObject {
    Q_OBJECT
  private slots:
    void clickShowsRoutine() {
        MainWindowFixture f({"Cat"}, {{"Cat", "Hello", "Says hello", "MsgBox \"Hi\""}});
        QCOMPARE(f.model()->rowCount(), 1);
        f.clickNode(QStringLiteral("Routine1"));
        QCOMPARE(f.window()->nodCurrent(), QStringLiteral("Routine1"));
        QCOMPARE(f.pane(1)->storedText(), QByteArray("MsgBox \"Hi\""));
    }
};

QTEST_MAIN(FixtureSmoke)
#include "tst_fixture_smoke.moc"
