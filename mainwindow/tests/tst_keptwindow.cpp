#include <sys/stat.h>

#include <QAction>
#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScreen>
#include <QTabBar>
#include <QTemporaryDir>
#include <QTest>
#include <iostream>

#include "mainwindow/TextPane.h"
#include "mainwindow/frmMain.h"
#include "mainwindow/tests/MainWindowFixture.h"
#include "platform/MsgBox.h"
#include "platform/WindowPlacement.h"
#include "tests/LibraryFixture.h"
#include "tests/TestSupport.h"

// The main window starts as the user left it: its size, its place while that is on a screen,
// maximised, the split, the zoom. Kept in the library when the window closes; a library the window
// cannot write, or that another program has open, starts the window at its designed size.
class TestKeptWindow : public QObject {
    Q_OBJECT

  private slots:
    void placeIsOnScreen_data();
    void placeIsOnScreen();
    void stateIsKeptForTheNextStart_data();
    void stateIsKeptForTheNextStart();
    void keptValuesAreFittedNotTrusted();
    void libraryOpenElsewhereStartsAtTheDesignedSize();
    void savedPlaceOnScreens_data();
    void savedPlaceOnScreens();
    void readOnlyLibraryStartsAtTheDesignedSize();
};

namespace {

QJsonArray toJson(const QRect& r) {
    return {r.x(), r.y(), r.width(), r.height()};
}
QRect rectFrom(const QJsonValue& value) {
    const QJsonArray a = value.toArray();
    return QRect(a[0].toInt(), a[1].toInt(), a[2].toInt(), a[3].toInt());
}

std::string rowsSql(const QRect& place) {
    return QStringLiteral(
               "CREATE TABLE IF NOT EXISTS VantryWindow(Name TEXT PRIMARY KEY, Value INTEGER) "
               "WITHOUT ROWID; INSERT OR REPLACE INTO VantryWindow VALUES('X', %1), ('Y', %2), "
               "('Width', %3), ('Height', %4), ('CodeZoom', 150)")
        .arg(place.x())
        .arg(place.y())
        .arg(place.width())
        .arg(place.height())
        .toStdString();
}

// Closes the window with its close box, answering Yes to the exit question.
void closeAsTheUser(MainWindowFixture& f) {
    MsgBoxHook::queueAnswer(vbYes);
    f.window()->close();
    QVERIFY(!f.window()->isVisible());
    f.takeMessages();
}

std::string fileBytes(const std::string& path) {
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll().toStdString();
}

// A child of this program: opens the window once on a fresh library for the designed size,
// then again on the library holding the place given (and read-only when asked), and prints
// where the window went.
int runChild(int argc, char** argv, const QRect& saved, bool readOnly) {
    QApplication app(argc, argv);
    MainWindowFixture f({"Alpha"}, {});
    const QRect designed = f.window()->geometry();
    f.window()->ExitProgram();
    vantry::test::rawExec(f.libraryPath(), "DROP TABLE VantryWindow");
    vantry::test::rawExec(f.libraryPath(), rowsSql(saved));
    if (readOnly)
        ::chmod(f.libraryPath().c_str(), 0444);
    const std::string before = fileBytes(f.libraryPath());
    f.load();
    QTest::qWait(50);  // the window settles once it is open
    const QRect opened = f.window()->geometry();
    const int zoom = f.pane(1)->zoom();
    const bool titled = f.window()->windowTitle().contains(QLatin1String("read-only"));
    f.pane(1)->setZoom(200);
    f.window()->ExitProgram();
    QJsonArray screens;
    for (const QScreen* screen : QGuiApplication::screens())
        screens << toJson(screen->availableGeometry());
    const QJsonObject out{{"designed", toJson(designed)},
                          {"opened", toJson(opened)},
                          {"zoom", zoom},
                          {"readOnlyTitle", titled},
                          {"unchanged", fileBytes(f.libraryPath()) == before},
                          {"screens", screens}};
    std::fputs(QJsonDocument(out).toJson(QJsonDocument::Compact).constData(), stdout);
    return 0;
}

// Runs the child on offscreen screens of these available areas.
QJsonObject runOnScreens(const QList<QRect>& screens, const QRect& saved, bool readOnly) {
    QTemporaryDir dir;
    const QString config = dir.filePath(QStringLiteral("screens.json"));
    QJsonArray list;
    int n = 0;
    for (const QRect& s : screens) {
        list << QJsonObject{{"name", QStringLiteral("screen%1").arg(n++)},
                            {"x", s.x()},
                            {"y", s.y()},
                            {"width", s.width()},
                            {"height", s.height()},
                            {"logicalDpi", 96},
                            {"logicalBaseDpi", 96},
                            {"dpr", 1.0}};
    }
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly))
        return {};
    file.write(QJsonDocument(QJsonObject{{"screens", list}}).toJson());
    file.close();
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen:configfile=") + config);
    env.remove(QStringLiteral("QT_SCALE_FACTOR"));
    env.remove(QStringLiteral("QT_SCREEN_SCALE_FACTORS"));
    child.setProcessEnvironment(env);
    QStringList args{QStringLiteral("--child"), QString::number(saved.x()),
                     QString::number(saved.y()), QString::number(saved.width()),
                     QString::number(saved.height())};
    if (readOnly)
        args << QStringLiteral("read-only");
    child.start(QCoreApplication::applicationFilePath(), args);
    if (!child.waitForFinished(120000))
        return {};
    const QJsonObject out = QJsonDocument::fromJson(child.readAllStandardOutput()).object();
    if (out.isEmpty() || child.exitCode() != 0)
        std::cerr << child.readAllStandardError().toStdString() << std::endl;
    return out;
}

}  // namespace

void TestKeptWindow::placeIsOnScreen_data() {
    QTest::addColumn<QRect>("place");
    QTest::addColumn<bool>("onScreen");
    QTest::newRow("inside the first") << QRect(100, 100, 800, 600) << true;
    QTest::newRow("inside the second") << QRect(1700, 50, 800, 600) << true;
    QTest::newRow("across both") << QRect(1200, 100, 800, 600) << true;
    QTest::newRow("a third off the bottom") << QRect(100, 600, 800, 600) << true;
    QTest::newRow("top edge's middle above every screen") << QRect(100, -10, 800, 600) << false;
    QTest::newRow("mostly below the second") << QRect(1700, 800, 800, 600) << false;
    QTest::newRow("where no screen is") << QRect(-3000, -3000, 800, 600) << false;
    QTest::newRow("top edge on, most of it off") << QRect(-1000, 0, 2400, 4000) << false;
    QTest::newRow("no size") << QRect(100, 100, 0, 0) << false;
}

// Two screens side by side, of different heights.
void TestKeptWindow::placeIsOnScreen() {
    QFETCH(QRect, place);
    QFETCH(bool, onScreen);
    const QList<QRect> areas{QRect(0, 0, 1600, 1000), QRect(1600, 0, 1280, 1024)};
    QCOMPARE(::placeIsOnScreen(place, areas), onScreen);
}

void TestKeptWindow::stateIsKeptForTheNextStart_data() {
    QTest::addColumn<bool>("maximised");
    QTest::addColumn<int>("codeSteps");
    QTest::addColumn<int>("descriptionSteps");
    QTest::newRow("place and size") << false << 0 << 0;
    QTest::newRow("maximised") << true << 0 << 0;
    QTest::newRow("zoomed code and description") << false << 3 << -1;
}

void TestKeptWindow::stateIsKeptForTheNextStart() {
    QFETCH(bool, maximised);
    QFETCH(int, codeSteps);
    QFETCH(int, descriptionSteps);
    MainWindowFixture f({"Alpha"}, {{"Alpha", "Sort", "Sorts", "Sub Sort()\r\nEnd Sub"}});
    const QRect designed = f.window()->geometry();
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // Larger than designed, off its centred place, inside the screen.
    const QRect place(screen.x() + 7, screen.y() + 11,
                      std::min(designed.width() + 60, screen.width() - 10),
                      std::min(designed.height() + 40, screen.height() - 12));
    QVERIFY(place != designed);
    f.window()->setGeometry(place);
    QTRY_COMPARE(f.window()->geometry(), place);
    if (maximised) {
        f.window()->showMaximized();
        QTRY_VERIFY(f.window()->isMaximized());
    }
    f.clickNode(QStringLiteral("Routine1"));
    auto zoom = [&](int tab, int steps) {
        f.window()->findChild<QTabBar*>(QStringLiteral("tabCode"))->setCurrentIndex(tab);
        for (int i = 0; i < std::abs(steps); ++i)
            f.window()->findChild<QAction*>(steps > 0 ? "actZoomIn" : "actZoomOut")->trigger();
    };
    zoom(1, codeSteps);
    zoom(0, descriptionSteps);
    QTest::qWait(20);  // the split settles once the window is open
    const int split = f.window()->splitPosition() + 37;
    f.window()->setSplitPosition(split);
    QCOMPARE(f.window()->splitPosition(), split);
    const int codeZoom = f.pane(1)->zoom();
    const int descriptionZoom = f.pane(0)->zoom();
    QCOMPARE(codeZoom, TextPane::zoomLevelAfter(100, codeSteps));
    QCOMPARE(descriptionZoom, TextPane::zoomLevelAfter(100, descriptionSteps));
    closeAsTheUser(f);

    f.load();  // the next start
    frmMain* window = f.window();
    QTest::qWait(20);
    QCOMPARE(window->isMaximized(), maximised);
    QCOMPARE(window->splitPosition(), split);
    QCOMPARE(maximised ? window->normalGeometry() : window->geometry(), place);
    for (int i : {1, 3}) QCOMPARE(f.pane(i)->zoom(), codeZoom);
    for (int i : {0, 2}) QCOMPARE(f.pane(i)->zoom(), descriptionZoom);
    // Left as it started, the window writes nothing at its end.
    const std::string kept = fileBytes(f.libraryPath());
    closeAsTheUser(f);
    QVERIFY(fileBytes(f.libraryPath()) == kept);
}

// Values written by hand into the library: a size larger than every screen is fitted to the
// screen, a maximised state that is no 0 or 1 is left out, a zoom that is no level is left out, and
// what is sound is used.
void TestKeptWindow::keptValuesAreFittedNotTrusted() {
    MainWindowFixture f({"Alpha"}, {});
    vantry::test::rawExec(
        f.libraryPath(),
        "CREATE TABLE VantryWindow(Name TEXT PRIMARY KEY, Value INTEGER) WITHOUT ROWID; "
        "INSERT INTO VantryWindow VALUES('X', 0), ('Y', 0), ('Width', 90000), "
        "('Height', 90000), ('CodeZoom', 137), ('DescriptionZoom', 125), "
        "('Maximised', 'yes'), ('Split', 99999)");
    f.load();
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // The client area at most the screen's, the title bar on it (the frame's few pixels are
    // the desktop's to fit).
    QVERIFY(f.window()->width() <= screen.width() && f.window()->height() <= screen.height());
    QVERIFY(screen.contains(f.window()->frameGeometry().topLeft()));
    QVERIFY(!f.window()->isMaximized());
    QCOMPARE(f.pane(1)->zoom(), 100);
    QCOMPARE(f.pane(3)->zoom(), 100);
    QCOMPARE(f.pane(0)->zoom(), 125);
    // A split beyond the window leaves the panes' side its minimum width.
    QTest::qWait(20);
    QWidget* panes = f.window()->findChild<QWidget*>(QStringLiteral("splMain"));
    QVERIFY(panes);
    QVERIFY(f.window()->splitPosition() < panes->width());
    QVERIFY(f.pane(1)->isVisible() && f.pane(1)->width() > 0);
}

// A second program on the library starts at the designed size and keeps nothing at its end;
// the first one's state is there for the next start once it is alone.
void TestKeptWindow::libraryOpenElsewhereStartsAtTheDesignedSize() {
    MainWindowFixture f({"Alpha"}, {});
    const QRect designed = f.window()->geometry();
    const QRect saved(5, 6, designed.width() + 30, designed.height() + 20);
    f.window()->ExitProgram();
    vantry::test::rawExec(f.libraryPath(), rowsSql(saved));
    const std::string before = fileBytes(f.libraryPath());
    {
        vantry::test::OtherProgram other(f.libraryPath());
        QVERIFY(other.held());
        f.load();
        QCOMPARE(f.window()->geometry(), designed);
        QCOMPARE(f.pane(1)->zoom(), 100);
        f.window()->setGeometry(QRect(40, 40, designed.width() + 5, designed.height() + 5));
        closeAsTheUser(f);
        QCOMPARE(fileBytes(f.libraryPath()), before);
        other.release();
    }
    f.load();
    QCOMPARE(f.window()->geometry(), saved);
    QCOMPARE(f.pane(1)->zoom(), 150);
}

void TestKeptWindow::savedPlaceOnScreens_data() {
    QTest::addColumn<QList<QRect>>("screens");
    QTest::addColumn<QRect>("saved");
    QTest::addColumn<bool>("placed");  // at the saved place; else centred on the first screen
    const QRect first(0, 0, 1600, 1000);
    const QRect second(1600, 0, 1280, 1024);
    QTest::newRow("on the second screen")
        << QList<QRect>{first, second} << QRect(1700, 100, 900, 700) << true;
    QTest::newRow("the second screen gone")
        << QList<QRect>{first} << QRect(1700, 100, 900, 700) << false;
    QTest::newRow("where no screen is")
        << QList<QRect>{first, second} << QRect(-5000, -4000, 900, 700) << false;
    QTest::newRow("mostly off the right edge")
        << QList<QRect>{first} << QRect(1300, 100, 900, 700) << false;
    QTest::newRow("off the centre of the first")
        << QList<QRect>{first} << QRect(100, 150, 900, 700) << true;
}

// Each case in a child of its own: the screens are fixed when the application starts.
void TestKeptWindow::savedPlaceOnScreens() {
    QFETCH(QList<QRect>, screens);
    QFETCH(QRect, saved);
    QFETCH(bool, placed);
    const QJsonObject out = runOnScreens(screens, saved, false);
    QVERIFY(!out.isEmpty());
    QCOMPARE(out["screens"].toArray().size(), screens.size());
    const QRect opened = rectFrom(out["opened"]);
    QCOMPARE(opened.size(), saved.size());
    if (placed) {
        QCOMPARE(opened.topLeft(), saved.topLeft());
    } else {
        QVERIFY(screens.first().contains(opened));
        QVERIFY(std::abs(opened.center().x() - screens.first().center().x()) <= 16);
        QVERIFY(std::abs(opened.center().y() - screens.first().center().y()) <= 16);
    }
    QCOMPARE(out["zoom"].toInt(), 150);
}

// For a user who cannot write the library (root's override dropped in the child): the designed
// size, and not a byte written at the end.
void TestKeptWindow::readOnlyLibraryStartsAtTheDesignedSize() {
    const QRect saved(30, 40, 900, 700);
    const QJsonObject out = runOnScreens({QRect(0, 0, 1600, 1000)}, saved, true);
    QVERIFY(!out.isEmpty());
    QVERIFY(out["readOnlyTitle"].toBool());
    QCOMPARE(rectFrom(out["opened"]), rectFrom(out["designed"]));
    QCOMPARE(out["zoom"].toInt(), 100);
    QVERIFY(out["unchanged"].toBool());
}

int main(int argc, char** argv) {
    if (argc >= 6 && qstrcmp(argv[1], "--child") == 0) {
        const QRect saved(std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]),
                          std::atoi(argv[5]));
        const bool readOnly = argc >= 7 && qstrcmp(argv[6], "read-only") == 0;
        int childArgc = 1;
        if (readOnly)
            return vantry::test::runWithoutFileOverride(
                [&] { return runChild(childArgc, argv, saved, true); });
        return runChild(childArgc, argv, saved, false);
    }
    QApplication app(argc, argv);
    TestKeptWindow test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_keptwindow.moc"
