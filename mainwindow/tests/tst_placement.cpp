/*
 * Checks where the main window and its dialogs open, first through the placement function alone,
 * then with real windows on simulated screens. For each screen and scale, the parent test writes a
 * screen description, starts its own executable with --child and waits for it. The child opens the
 * windows, measures them and prints one JSON object on standard output. The child judges nothing;
 * the parent parses the object and makes the comparisons. The JSON keys and the order of numbers
 * in a rectangle are therefore a contract between the two halves.
 */
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMenuBar>
#include <QProcess>
#include <QScreen>
#include <QTabBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "maintenance/frmRepair.h"
#include "mainwindow/frmMain.h"
#include "mainwindow/tests/MainWindowFixture.h"
#include "platform/InputBox.h"
#include "platform/Twips.h"
#include "platform/WindowPlacement.h"

// The main window opens where its title bar and menu bar can be reached, on any screen at any
// scale. The screen size and the scale factor are fixed when the application starts, so each
// case runs the window in a child process of this test on an offscreen screen of its own.
class TestPlacement : public QObject {
    Q_OBJECT

  private slots:
    void placeOnScreen_data();
    void placeOnScreen();
    void windowOpensReachable_data();
    void windowOpensReachable();
};

namespace {

// Reads x, y, width, height, the order toJson writes. A missing key gives an empty array, whose
// elements read as 0, so the result is then an empty rectangle at the origin.
QRect rectFrom(const QJsonValue& value) {
    const QJsonArray a = value.toArray();
    return QRect(a[0].toInt(), a[1].toInt(), a[2].toInt(), a[3].toInt());
}

QJsonArray toJson(const QRect& r) {
    return {r.x(), r.y(), r.width(), r.height()};
}

// The widget's own area in screen coordinates. For a window this leaves out the title bar and
// borders, which frameGeometry includes.
QRect globalRect(const QWidget* widget) {
    return QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size());
}

QString describe(const QWidget* widget) {
    const QRect r = globalRect(widget);
    QString name = widget->objectName();
    // A widget without a name is described by its class and its nearest named ancestor, such as
    // "QLineEdit in frmFind". The loop ends as soon as the name is filled; with no named ancestor
    // it stays empty.
    for (const QWidget* up = widget->parentWidget(); name.isEmpty() && up; up = up->parentWidget())
        if (!up->objectName().isEmpty())
            name = QLatin1String(widget->metaObject()->className()) + QStringLiteral(" in ") +
                   up->objectName();
    return QStringLiteral("%1 at %2,%3 %4x%5")
        .arg(name)
        .arg(r.x())
        .arg(r.y())
        .arg(r.width())
        .arg(r.height());
}

// Every control the user can see in the window that lies partly off the screen's available
// area or outside the window.
QJsonArray controlsCutOff(const QWidget* window) {
    const QRect available = window->screen()->availableGeometry();
    const QRect inside = globalRect(window);
    QJsonArray cut;
    for (const QWidget* widget : window->findChildren<QWidget*>()) {
        // Child windows have places of their own and are measured separately. A widget of zero
        // size shows nothing, and since contains is false for a null rectangle it would otherwise
        // be reported as cut off.
        if (!widget->isVisible() || widget->isWindow() || widget->size().isEmpty())
            continue;
        const QRect r = globalRect(widget);
        // Both tests are needed: a control can be on the screen yet clipped by the window's edge,
        // or inside a window that itself reaches off the screen.
        if (!available.contains(r) || !inside.contains(r))
            cut.append(describe(widget));
    }
    return cut;
}

// A dialog's frame as it is shown: opened, looked at once it is up, closed.
QJsonArray dialogPlaces(frmMain* window) {
    QJsonArray places;
    // Waits for the dialog to become visible, then notes its name, frame and cut-off controls. It
    // must run while the dialog is still open, because controlsCutOff counts visible widgets only.
    auto record = [&places](QWidget* dialog) {
        QTRY_VERIFY(dialog && dialog->isVisible());
        places.append(QJsonObject{{"name", dialog->objectName()},
                                  {"frame", toJson(dialog->frameGeometry())},
                                  {"cutOff", controlsCutOff(dialog)}});
    };
    auto* about = window->findChild<QAction*>(QStringLiteral("mnuHelpAbout"));
    // The About box is modal and holds up trigger() until it is closed. The timer is therefore
    // armed first and fires in the box's own event loop, where it measures the box and rejects it
    // so that the function can go on.
    QTimer::singleShot(0, [&] {
        QWidget* box = QApplication::activeModalWidget();
        record(box);
        if (auto* dialog = qobject_cast<QDialog*>(box))
            dialog->reject();
    });
    about->trigger();
    QTimer::singleShot(0, [&] {
        QWidget* box = QApplication::activeModalWidget();
        // Gives the box a fixed name, which the parent prints when one of its checks fails.
        if (box)
            box->setObjectName(QStringLiteral("InputBox"));
        record(box);
        if (auto* dialog = qobject_cast<QDialog*>(box))
            dialog->reject();
    });
    InputBox(QStringLiteral("Enter the name of the new category"), QStringLiteral("New category"),
             window);
    // Opening the find window returns at once, unlike the modal boxes above, so it is recorded
    // directly without a timer.
    window->findChild<QAction*>(QStringLiteral("mnuFind"))->trigger();
    auto* find = window->findChild<QWidget*>(QStringLiteral("frmFind"));
    record(find);
    find->close();
    // The repair window has no owner (the main window is gone while it runs): it is centred on
    // the screen's available area. It is looked at before it is shown, which would start it.
    frmRepair repair(window->libraryPath());
    // No controls are examined here, since they are not visible before the window is shown. The
    // centredOnScreen key tells the parent to compare with the screen; the other dialogs lack it,
    // which reads as false.
    places.append(QJsonObject{{"name", repair.objectName()},
                              {"frame", toJson(repair.frameGeometry())},
                              {"cutOff", QJsonArray()},
                              {"centredOnScreen", true}});
    return places;
}

// The child: opens the main window on a fresh library and prints where everything went.
int runChild(int argc, char** argv) {
    QApplication app(argc, argv);
    // The 400-character line is there to show that long code does not stretch a pane, and with it
    // the window, past the screen.
    MainWindowFixture f({"Alpha"}, {{"Alpha", "Wide", "A wide routine",
                                     std::string(400, 'x') + "\r\n" + std::string(80, 'y')}});
    frmMain* window = f.window();
    QScreen* screen = QGuiApplication::primaryScreen();
    const QRect menu(window->menuBar()->mapToGlobal(QPoint(0, 0)), window->menuBar()->size());
    f.clickNode(QStringLiteral("Routine1"));
    // Hidden widgets are not measured, so the tab in front decides what the browsing check covers.
    window->findChild<QTabBar*>(QStringLiteral("tabCode"))->setCurrentIndex(1);
    const QJsonArray browsing = controlsCutOff(window);
    QJsonObject sizes;
    for (const char* name :
         {"tvwMain", "txtCodeWindow_1", "txtCodeWindow_3", "txtRoute", "cboLanguage"})
        sizes[QLatin1String(name)] =
            toJson(globalRect(window->findChild<QWidget*>(QLatin1String(name))));
    // Runs while the window is still in browse mode. New mode comes last because it changes the
    // controls on view, and the browsing figures and pane sizes are already taken by then.
    const QJsonArray dialogs = dialogPlaces(window);
    f.menuItem("mnuNewRoutine")->trigger();
    const QJsonArray newMode = controlsCutOff(window);
    const QJsonObject out{
        {"screen", toJson(screen->geometry())},
        {"available", toJson(screen->availableGeometry())},
        {"frame", toJson(window->frameGeometry())},
        {"menuBar", toJson(menu)},
        {"client", toJson(window->centralWidget()->rect())},
        {"designed", toJson(QRect(0, 0, twipsX(9480), twipsY(6600)))},
        {"cutOffBrowsing", browsing},
        {"cutOffNewMode", newMode},
        {"sizes", sizes},
        {"dialogs", dialogs},
    };
    // The parent parses the whole of standard output as one document, so nothing else may be
    // printed there. Diagnostics belong on standard error.
    std::fputs(QJsonDocument(out).toJson(QJsonDocument::Compact).constData(), stdout);
    return 0;
}

}  // namespace

void TestPlacement::placeOnScreen_data() {
    QTest::addColumn<QSize>("frame");
    QTest::addColumn<QRect>("screen");
    QTest::addColumn<QRect>("available");
    QTest::addColumn<QPoint>("expected");
    const QRect screen(0, 0, 1920, 1080);
    const QRect available(0, 32, 1920, 1048);  // a panel along the top
    // Centred on the whole screen, not on the available area: (1920 - 640) / 2 = 640 and (1080 -
    // 480) / 2 = 300.
    QTest::newRow("fits: centred on the screen")
        << QSize(640, 480) << screen << available << QPoint(640, 300);
    // A frame equal to the available size still counts as fitting and is centred on the screen:
    // (1080 - 1048) / 2 = 16.
    QTest::newRow("exactly fits") << QSize(1920, 1048) << screen << available << QPoint(0, 16);
    // One pixel more than the 1048 available, and the frame goes to the top left of the available
    // area. Centring is given up in both directions: x is 0, not 640.
    QTest::newRow("too tall") << QSize(640, 1049) << screen << available << QPoint(0, 32);
    QTest::newRow("too wide") << QSize(1921, 480) << screen << available << QPoint(0, 32);
    // Coordinates are global, so the fallback corner is that of the second screen, x = 1920, and
    // not the origin.
    QTest::newRow("second screen, too tall") << QSize(640, 900) << QRect(1920, 0, 1280, 800)
                                             << QRect(1920, 0, 1280, 760) << QPoint(1920, 0);
}

void TestPlacement::placeOnScreen() {
    QFETCH(QSize, frame);
    QFETCH(QRect, screen);
    QFETCH(QRect, available);
    QFETCH(QPoint, expected);
    // The leading colons reach the function under test; without them the name would mean this test
    // method.
    QCOMPARE(::placeOnScreen(frame, screen, available), expected);
}

// At 96 dpi the designed 9480 x 6600 twips are 632 x 440 pixels. The rows give logical screens of
// about 512 x 410, 640 x 400 twice and 1920 x 1080 twice. On 640 x 400 the width would fit but the
// height does not, so fits is false.
void TestPlacement::windowOpensReachable_data() {
    QTest::addColumn<QSize>("screenPixels");
    QTest::addColumn<QString>("scale");
    QTest::addColumn<bool>("fits");
    QTest::newRow("1280 x 1024 at 250 %") << QSize(1280, 1024) << QStringLiteral("2.5") << false;
    QTest::newRow("laptop at 250 %") << QSize(1600, 1000) << QStringLiteral("2.5") << false;
    QTest::newRow("laptop at 200 %") << QSize(1280, 800) << QStringLiteral("2") << false;
    QTest::newRow("desktop at 100 %") << QSize(1920, 1080) << QStringLiteral("1") << true;
    QTest::newRow("4K at 200 %") << QSize(3840, 2160) << QStringLiteral("2") << true;
}

void TestPlacement::windowOpensReachable() {
    QFETCH(QSize, screenPixels);
    QFETCH(QString, scale);
    QFETCH(bool, fits);

    // The directory and the screen file in it are deleted when this goes out of scope, so it has
    // to outlive the child.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString config = dir.filePath(QStringLiteral("screen.json"));
    // Logical and base dpi are equal and the pixel ratio is 1, so the screen adds no scaling of
    // its own and QT_SCALE_FACTOR alone sets the scale.
    const QJsonObject screen{{"name", "laptop"},
                             {"x", 0},
                             {"y", 0},
                             {"width", screenPixels.width()},
                             {"height", screenPixels.height()},
                             {"logicalDpi", 96},
                             {"logicalBaseDpi", 96},
                             {"dpr", 1.0}};
    QFile file(config);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QJsonDocument(QJsonObject{{"screens", QJsonArray{screen}}}).toJson());
    // Closing writes out the buffered data before the child opens the file.
    file.close();

    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen:configfile=") + config);
    env.insert(QStringLiteral("QT_SCALE_FACTOR"), scale);
    // The child inherits this process's environment. These two variables could change the scale on
    // a developer's machine, so they are taken out.
    env.remove(QStringLiteral("QT_SCREEN_SCALE_FACTORS"));
    env.remove(QStringLiteral("QT_ENABLE_HIGHDPI_SCALING"));
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--child")});
    QVERIFY(child.waitForFinished(60000));
    // The child returns 0 whatever it measured, so this only shows that it ran to its end.
    QCOMPARE(child.exitCode(), 0);
    const QJsonObject out = QJsonDocument::fromJson(child.readAllStandardOutput()).object();
    // Output that is not valid JSON also gives an empty object; the child's error output is then
    // the message.
    QVERIFY2(!out.isEmpty(), child.readAllStandardError().constData());

    const QRect screenArea = rectFrom(out["screen"]);
    const QRect available = rectFrom(out["available"]);
    const QRect frame = rectFrom(out["frame"]);
    const QRect menuBar = rectFrom(out["menuBar"]);
    // The scale is in force: the screen is that many times smaller in the window's pixels.
    QCOMPARE(screenArea.size(), (QSizeF(screenPixels) / scale.toDouble()).toSize());
    // The window opens at its designed size where that fits, else at the available area's.
    const QSize client = rectFrom(out["client"]).size();
    // Worked out in the child, where the screen and scale of this row are in force, and not in the
    // parent.
    const QSize designed = rectFrom(out["designed"]).size();
    QVERIFY2(available.contains(frame), qPrintable(QStringLiteral("frame %1,%2 %3x%4")
                                                       .arg(frame.x())
                                                       .arg(frame.y())
                                                       .arg(frame.width())
                                                       .arg(frame.height())));
    // Holds in both directions: a large screen must give the designed size exactly, and a small
    // one must not.
    QCOMPARE(client == designed, fits);
    if (!fits) {
        QVERIFY(client.width() <= designed.width() && client.height() <= designed.height());
        // A window that had to shrink fills the available area in at least one direction, so it is
        // no smaller than the screen demands.
        QVERIFY(frame.width() == available.width() || frame.height() == available.height());
    }
    // Every control lies whole inside the window and the screen, in browse and in new mode,
    // and so do the About box, an input box and the find window, each over the main window.
    for (const char* mode : {"cutOffBrowsing", "cutOffNewMode"}) {
        const QJsonArray cut = out[QLatin1String(mode)].toArray();
        QVERIFY2(cut.isEmpty(), qPrintable(QLatin1String(mode) + QStringLiteral(": ") +
                                           QJsonDocument(cut).toJson(QJsonDocument::Compact)));
    }
    const QJsonArray dialogs = out["dialogs"].toArray();
    // About box, input box, find window and repair window. A dialog added to dialogPlaces changes
    // this count.
    QCOMPARE(dialogs.size(), 4);
    for (const QJsonValue& value : dialogs) {
        const QJsonObject dialog = value.toObject();
        const QRect place = rectFrom(dialog["frame"]);
        const QString name = dialog["name"].toString();
        QVERIFY2(available.contains(place), qPrintable(name));
        QVERIFY2(dialog["cutOff"].toArray().isEmpty(),
                 qPrintable(name + QJsonDocument(dialog["cutOff"].toArray()).toJson()));
        if (dialog["centredOnScreen"].toBool()) {
            // One pixel of slack, because QRect::center rounds to whole pixels and odd and even
            // sizes differ by one.
            QVERIFY2(std::abs(place.center().x() - available.center().x()) <= 1, qPrintable(name));
            QVERIFY2(std::abs(place.center().y() - available.center().y()) <= 1, qPrintable(name));
        } else if (place.width() < frame.width() && place.height() < frame.height()) {
            // Only a dialog smaller than the main window in both directions must be centred over
            // it. A larger one may have been moved to stay on the screen, so for it the checks
            // above are enough.
            QVERIFY2(std::abs(place.center().x() - frame.center().x()) <= 1, qPrintable(name));
            QVERIFY2(std::abs(place.center().y() - frame.center().y()) <= 1, qPrintable(name));
        }
    }
    // Scaled down, but still usable: the tree shows a name, the code pane a few lines.
    const QJsonObject sizes = out["sizes"].toObject();
    // With 1440 twips to the inch these limits are 96 pixels for the tree's width, and 144 by 96
    // pixels for the code pane.
    QVERIFY(rectFrom(sizes["tvwMain"]).width() >= twipsToPixels(1440, 96));
    QVERIFY(rectFrom(sizes["txtCodeWindow_1"]).width() >= twipsToPixels(2160, 96));
    QVERIFY(rectFrom(sizes["txtCodeWindow_1"]).height() >= twipsToPixels(1440, 96));

    if (fits) {
        QVERIFY2(available.contains(frame), qPrintable(QStringLiteral("frame %1,%2 %3x%4")
                                                           .arg(frame.x())
                                                           .arg(frame.y())
                                                           .arg(frame.width())
                                                           .arg(frame.height())));
        // Centred, give or take the frame's margins, which are unknown before the first show.
        QVERIFY(std::abs(frame.center().x() - screenArea.center().x()) <= 16);
        QVERIFY(std::abs(frame.center().y() - screenArea.center().y()) <= 16);
    } else {
        // On a small screen the start of the menu bar must lie in the available area, so the menus
        // can be reached even where the window had to shrink.
        QVERIFY(available.contains(menuBar.topLeft()));
        QVERIFY(menuBar.top() < available.bottom());
    }
}

int main(int argc, char** argv) {
    // Decided before any QApplication exists: runChild creates its own, and a process may have
    // only one. It also keeps --child away from Qt Test, which does not know that option.
    if (argc > 1 && qstrcmp(argv[1], "--child") == 0)
        return runChild(argc, argv);
    QApplication app(argc, argv);
    TestPlacement test;
    // qExec returns the number of failed tests, which becomes the exit code, so 0 means success.
    return QTest::qExec(&test, argc, argv);
}

#include "tst_placement.moc"
