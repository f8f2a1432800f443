/*
 * Checks the main window's pictures, fonts and geometry on a live window, which each test that
 * needs one builds through MainWindowFixture. Expected places are given in twips, turned into
 * pixels by twipsX, twipsY and twipsRect, and compared with widget rectangles mapped into the
 * central widget, the client area here. The text panes lie on top of each other, so visibleAt is
 * used to tell which one is in front. The later tests resize the window and move the split by
 * mouse and keyboard; what the event loop finishes later is awaited with the QTRY macros.
 */
#include <QAccessible>
#include <QAction>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenuBar>
#include <QScreen>
#include <QSplitter>
#include <QTabBar>
#include <QTest>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>

#include "mainwindow/ImageList.h"
#include "mainwindow/TextPane.h"
#include "mainwindow/frmMain.h"
#include "mainwindow/tests/MainWindowFixture.h"
#include "platform/Twips.h"

namespace {

// QIcon has no equality operator, so icons are compared as pictures rendered at the toolbar's size
// of 16 by 16.
QImage image16(const QIcon& icon) {
    return icon.pixmap(16, 16).toImage();
}

// The control a user sees at this point of the client area: the child of one of the split's
// two sides (or of the client area itself) that is drawn there.
QWidget* visibleAt(QWidget* client, const QPoint& point) {
    // childAt gives the deepest visible child, which for a text pane is its viewport or a scroll
    // bar and not the pane itself; the loop below climbs back to the control.
    QWidget* widget = client->childAt(point);
    auto isSide = [client](const QWidget* w) {
        return w == client || w->objectName() == QLatin1String("treeSide") ||
               w->objectName() == QLatin1String("paneSide");
    };
    // The climb ends at the widget whose parent is a side or the client area. A point with no
    // child there yields nullptr, which is returned as it is.
    while (widget && widget->parentWidget() && !isSide(widget->parentWidget()))
        widget = widget->parentWidget();
    return widget;
}

// A widget's rectangle in the client area's coordinates.
QRect inClient(const QWidget* widget, const QWidget* client) {
    // mapTo needs the client area to be an ancestor of the widget. It works on geometry alone, so
    // covered or hidden widgets can be measured too.
    return QRect(widget->mapTo(client, QPoint(0, 0)), widget->size());
}

}  // namespace

// Qt Test runs each private slot as a test, and a slot whose name ends in _data supplies the rows
// for the slot of the same name. No fixture is kept between tests or rows, so a moved split or a
// changed mode can't leak into the next one.
class MainWindowLayout : public QObject {
    Q_OBJECT
  private slots:
    void imageList();
    void toolbarItems();
    void placesAndSizes_data();
    void placesAndSizes();
    void windowAndFonts();
    void frontPane();
    void growsWithTheWindow_data();
    void growsWithTheWindow();
    void splitByMouse_data();
    void splitByMouse();
    void splitByKeyboard_data();
    void splitByKeyboard();
    void splitKeysKeepTheMode();
};

// The image list counts from 1 while the key list here counts from 0, hence the i - 1: image 9 is
// keys.at(8), "exit".
void MainWindowLayout::imageList() {
    const QStringList keys{"closed", "open", "code",   "codered", "note", "vb",   "delete", "copy",
                           "exit",   "redo", "repair", "help",    "edit", "save", "abort"};
    QCOMPARE(ilsMain::count(), 15);
    // Holds the pictures met so far, so that two keys showing the same picture are caught.
    QList<QImage> seen;
    for (int i = 1; i <= 15; ++i) {
        QCOMPARE(ilsMain::key(i), keys.at(i - 1));
        const QImage picture = image16(ilsMain::image(i));
        QVERIFY2(!picture.isNull(), qPrintable(keys.at(i - 1)));
        QCOMPARE(picture.size(), QSize(16, 16));
        // Looking an image up by its key and by its number must lead to the same picture.
        QCOMPARE(image16(ilsMain::image(keys.at(i - 1))), picture);
        QVERIFY2(!seen.contains(picture), qPrintable(keys.at(i - 1) + " looks like another image"));
        seen << picture;
    }
    // Numbers just outside 1 to 15 must give an empty key.
    QVERIFY(ilsMain::key(0).isEmpty() && ilsMain::key(16).isEmpty());
}

void MainWindowLayout::toolbarItems() {
    MainWindowFixture f({"Cat"}, {});
    auto* toolbar = f.window()->findChild<QToolBar*>(QStringLiteral("Toolbar1"));
    QVERIFY(toolbar);
    QCOMPARE(toolbar->toolButtonStyle(), Qt::ToolButtonIconOnly);
    QCOMPARE(toolbar->iconSize(), QSize(16, 16));

    // One entry for each toolbar position, in order. The image is the number in ilsMain, counted
    // from 1, so Exit's 9 is the picture with the key "exit".
    const struct {
        const char* key;  // nullptr for a separator
        const char* tooltip;
        int image;
        bool visible;
        bool enabledAtLoad;
    } expected[] = {
        {"Exit", "Exit Vantry", 9, true, true},
        {nullptr, nullptr, 0, true, true},
        {"Repair", "Repair database", 11, true, true},
        {nullptr, nullptr, 0, true, true},
        {"Delete", "Delete routine", 7, true, false},
        {"Edit", "Edit routine", 13, true, false},
        {"New", "New routine", 6, true, false},
        {nullptr, nullptr, 0, true, true},
        {"Copy", "Copy to clipboard", 8, true, false},
        {nullptr, nullptr, 0, true, true},
        {"Help", "Help", 12, true, true},
        {nullptr, nullptr, 0, true, true},
        {"Save", "Save", 14, false, false},
        {"Stop", "Abort edit or new", 15, false, false},
    };
    // actions() also returns separators and hidden items, so Save and Stop count among the 14
    // although they can't be seen at load.
    const QList<QAction*> items = toolbar->actions();
    QCOMPARE(items.size(), 14);
    for (int i = 0; i < 14; ++i) {
        QAction* item = items.at(i);
        const auto& want = expected[i];
        // Failure text for the checks that can't name the item themselves; positions are reported
        // from 1.
        const QByteArray where = "position " + QByteArray::number(i + 1);
        QVERIFY2(item->isSeparator() == !want.key, where);
        QVERIFY2(item->isVisible() == want.visible, where);
        // A separator has no name, tooltip, picture or button to check.
        if (!want.key)
            continue;
        QCOMPARE(item->objectName(), QString::fromLatin1(want.key));
        QCOMPARE(item->toolTip(), QString::fromLatin1(want.tooltip));
        // (Qt reports a hidden action as disabled; Save and Stop are looked at when shown.)
        if (want.visible)
            QVERIFY2(item->isEnabled() == want.enabledAtLoad, where);
        QVERIFY2(image16(item->icon()) == image16(ilsMain::image(want.image)), where);
        auto* button = qobject_cast<QToolButton*>(toolbar->widgetForAction(item));
        QVERIFY2(button, where);
        QCOMPARE(button->isVisible(), want.visible);
        // The buttons show only icons, so a screen reader depends on the accessible name; it has
        // to be the same text as the tooltip.
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(button);
        QVERIFY2(accessible, where);
        QCOMPARE(accessible->text(QAccessible::Name), QString::fromLatin1(want.tooltip));
    }
    // Along the top edge, the full width of the window, 420 twips high.
    const QRect bar = toolbar->geometry();
    // QRect::bottom() is the last row inside the rectangle, so one is added to get the edge
    // itself.
    QCOMPARE(bar.left(), 0);
    QCOMPARE(bar.width(), twipsX(9480));
    QCOMPARE(bar.bottom() + 1, twipsY(420));
}

// Rectangles are x, y, width, height in twips, 1440 to the inch. They refer to the client area,
// except the tree's, which refers to its parent.
void MainWindowLayout::placesAndSizes_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("twips");
    // The tree's panel is as tall as the tree: the designed one reached past the window's
    // bottom edge.
    QTest::newRow("Picture1") << "Picture1" << QRect(60, 540, 3135, 6015);
    // The tree is 15 twips narrower than its panel, one pixel at 96 dpi. splitByMouse relies on
    // the same one-pixel gap.
    QTest::newRow("tvwMain, inside Picture1") << "tvwMain" << QRect(0, 0, 3120, 6015);
    QTest::newRow("lblCategory (0)") << "lblCategory_0" << QRect(480, 840, 2175, 195);
    QTest::newRow("txtRoute") << "txtRoute" << QRect(480, 1440, 2295, 285);
    for (int i = 0; i < 4; ++i) {
        // All four panes get the same rectangle, since they are stacked and only one is in front
        // at a time.
        QTest::addRow("txtCodeWindow (%d)", i)
            << QStringLiteral("txtCodeWindow_%1").arg(i) << QRect(3480, 1080, 5895, 5295);
    }
}

void MainWindowLayout::placesAndSizes() {
    QFETCH(QString, name);
    QFETCH(QRect, twips);
    MainWindowFixture f({"Cat"}, {});
    auto* widget = f.window()->findChild<QWidget*>(name);
    QVERIFY(widget);
    // Must agree with how the rows were written: a tree measured against the client area would be
    // off by the panel's own 60 and 540 twips.
    const QWidget* relativeTo =
        name == QLatin1String("tvwMain") ? widget->parentWidget() : f.window()->centralWidget();
    QCOMPARE(inClient(widget, relativeTo),
             twipsRect(twips.x(), twips.y(), twips.width(), twips.height()));
}

void MainWindowLayout::windowAndFonts() {
    MainWindowFixture f({"Cat"}, {});
    frmMain* window = f.window();
    QCOMPARE(window->windowTitle(), QStringLiteral("Vantry"));
    QVERIFY(!window->windowIcon().isNull());
    // The designed size is that of the client area; the menu bar comes on top of it, as
    // growsWithTheWindow allows for when it resizes.
    QCOMPARE(window->centralWidget()->size(), QSize(twipsX(9480), twipsY(6600)));

    for (int i = 0; i < 2; ++i) {
        auto* caption = window->findChild<QLabel*>(QStringLiteral("lblLabel_%1").arg(i));
        QCOMPARE(caption->text(), QString::fromLatin1(i == 0 ? "Category" : "Routine"));
        QCOMPARE(caption->mapTo(window->centralWidget(), QPoint(0, 0)),
                 QPoint(twipsX(240), twipsY(i == 0 ? 600 : 1200)));
        QCOMPARE(caption->size(), caption->sizeHint());  // sized to its text
    }
    // isHidden() asks about the widget's own state and not whether its parents are shown. The name
    // box has to be hidden itself while browsing.
    QVERIFY(window->findChild<QLineEdit*>(QStringLiteral("txtRoute"))->isHidden());

    auto* tabs = window->findChild<QTabBar*>(QStringLiteral("tabCode"));
    QCOMPARE(tabs->count(), 2);
    QCOMPARE(tabs->tabText(0), QStringLiteral("Description"));
    QCOMPARE(tabs->tabToolTip(0), QStringLiteral("Functional description"));
    QCOMPARE(tabs->tabText(1), QStringLiteral("Code snippet"));
    QCOMPARE(tabs->tabToolTip(1), QStringLiteral("VB source code"));
    QCOMPARE(tabs->currentIndex(), 0);
    QCOMPARE(tabs->mapTo(window->centralWidget(), QPoint(0, 0)), QPoint(twipsX(3360), twipsY(480)));

    // The code view and editor: Courier New 8.25 pt (or a fixed-pitch stand-in), both scroll bars.
    for (int i : {1, 3}) {
        TextPane* pane = f.pane(i);
        QCOMPARE(pane->font().family(), QStringLiteral("Courier New"));
        QCOMPARE(pane->font().pointSizeF(), 8.25);
        QVERIFY(QFontInfo(pane->font()).fixedPitch());
        QCOMPARE(pane->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
        QCOMPARE(pane->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    }
    QVERIFY(!QFontInfo(f.pane(0)->font()).fixedPitch());
    QCOMPARE(f.pane(0)->frameShape(), QFrame::NoFrame);
    QCOMPARE(f.pane(0)->palette().color(QPalette::Base), QColor(0xC0, 0xC0, 0xC0));
    // Panes 0 and 1 are the views for description and code, panes 2 and 3 the editors for the same
    // two.
    QVERIFY(f.pane(0)->isReadOnly() && f.pane(1)->isReadOnly());
    QVERIFY(!f.pane(2)->isReadOnly() && !f.pane(3)->isReadOnly());
}

void MainWindowLayout::frontPane() {
    MainWindowFixture f({"Cat"}, {{"Cat", "Hello", "Says hello", "Sub Hello()"}});
    QWidget* client = f.window()->centralWidget();
    const QPoint inPanes = twipsRect(3480, 1080, 5895, 5295).center();
    // Worked out once and used in both modes, so the same point shows first the panel and then the
    // caption.
    const QPoint onCaption =
        inClient(f.window()->findChild<QLabel*>(QStringLiteral("lblLabel_0")), client).center();
    // While browsing the tree's panel covers the captions, and tab 1 shows the description.
    QCOMPARE(visibleAt(client, onCaption),
             f.window()->findChild<QWidget*>(QStringLiteral("Picture1")));
    QCOMPARE(visibleAt(client, inPanes), f.pane(0));
    f.window()->findChild<QTabBar*>(QStringLiteral("tabCode"))->setCurrentIndex(1);
    QCOMPARE(visibleAt(client, inPanes), f.pane(1));
    f.window()->findChild<QTabBar*>(QStringLiteral("tabCode"))->setCurrentIndex(0);
    QCOMPARE(visibleAt(client, inPanes), f.pane(0));
    // In new mode the panel is gone and the captions show.
    f.clickNode(QStringLiteral("Category1"));
    // The first tab is in front again at this point, so new mode must bring up the description
    // editor, pane 2, and not the code editor.
    f.menuItem("mnuNewRoutine")->trigger();
    QCOMPARE(visibleAt(client, onCaption),
             f.window()->findChild<QWidget*>(QStringLiteral("lblLabel_0")));
    QCOMPARE(visibleAt(client, inPanes), f.pane(2));
}

void MainWindowLayout::growsWithTheWindow_data() {
    QTest::addColumn<QSize>("clientSize");  // invalid: maximised
    // Leaves nothing extra, so this row checks the rules for growing against the plain design.
    QTest::newRow("designed size") << QSize(twipsX(9480), twipsY(6600));
    QTest::newRow("wider") << QSize(1200, twipsY(6600));
    QTest::newRow("taller") << QSize(twipsX(9480), 900);
    QTest::newRow("1024 x 700") << QSize(1024, 700);
    QTest::newRow("1900 x 1000") << QSize(1900, 1000);
    // A default QSize is -1 by -1 and so not valid, which sends the test into its maximising
    // branch.
    QTest::newRow("maximised") << QSize();
}

// The toolbar and the lines span the width, the tree's panel grows in height, the tab strip
// and its panes in both directions, inside the window; the captions and boxes of new and edit
// mode keep their places; the four panes still lie on top of each other.
void MainWindowLayout::growsWithTheWindow() {
    QFETCH(QSize, clientSize);
    MainWindowFixture f({"Cat"}, {{"Cat", "Hello", "Says hello", "Sub Hello()"}});
    frmMain* window = f.window();
    QWidget* client = window->centralWidget();
    if (clientSize.isValid()) {
        // resize() sets the size of the whole main window without its frame. The menu bar's height
        // is added so that the client area gets exactly the size of the row.
        window->resize(clientSize + QSize(0, window->menuBar()->height()));
        QTRY_COMPARE(client->size(), clientSize);
    } else {
        window->showMaximized();
        // The frame is counted in here, because a maximised window fills the available screen area
        // with its frame.
        const QRect available = window->screen()->availableGeometry();
        QTRY_COMPARE(window->frameGeometry().size(), available.size());
        // Only now is the size known. It must exceed the design both ways, or the row would not
        // test growth.
        clientSize = client->size();
        QVERIFY(clientSize.width() > twipsX(9480) && clientSize.height() > twipsY(6600));
    }
    // What the window gained over its design. With 15 twips to the pixel the design is 632 x 440,
    // so the row "1024 x 700" has 392 x 260 extra.
    const QSize extra = clientSize - QSize(twipsX(9480), twipsY(6600));

    QCOMPARE(inClient(window->findChild<QToolBar*>(QStringLiteral("Toolbar1")), client).width(),
             clientSize.width());
    for (const char* line : {"Line1_0", "Line1_1"})
        QCOMPARE(window->findChild<QWidget*>(QLatin1String(line))->width(), clientSize.width());

    const QRect tree = inClient(f.tree(), client);
    // Only the bottom edge moves. Extra width goes to the panes' side, so the tree stays 3120
    // twips wide.
    QCOMPARE(tree, twipsRect(60, 540, 3120, 6015).adjusted(0, 0, 0, extra.height()));
    QVERIFY(client->rect().contains(tree));

    auto* tabs = window->findChild<QTabBar*>(QStringLiteral("tabCode"));
    auto* strip = window->findChild<QWidget*>(QStringLiteral("tabCodeFrame"));
    QVERIFY(tabs && strip);
    const QRect tabRow = inClient(tabs, client);
    const QRect stripArea = inClient(strip, client);
    QCOMPARE(tabRow.topLeft(), QPoint(twipsX(3360), twipsY(480)));
    QCOMPARE(stripArea.left(), tabRow.left());
    QCOMPARE(stripArea.right(), tabRow.right());
    // bottom() is the tab bar's last row, so the frame below starts on that row and overlaps it by
    // one pixel.
    QCOMPARE(stripArea.top(), tabRow.bottom());
    // Fully inside the window: its right border too.
    QVERIFY(client->rect().contains(tabRow.united(stripArea)));
    // The free pixels to the right of the frame must stay the designed margin: 9480 - 9420 = 60
    // twips, or 4 pixels at 15 twips each.
    QCOMPARE(clientSize.width() - 1 - stripArea.right(), twipsX(9480) - twipsX(9420));

    const QRect panes =
        twipsRect(3480, 1080, 5895, 5295).adjusted(0, 0, extra.width(), extra.height());
    // Panes behind the front one are measured too. One that missed the resize would show at the
    // wrong size once its tab or mode brings it forward.
    for (int i = 0; i < 4; ++i) QCOMPARE(inClient(f.pane(i), client), panes);
    QVERIFY(stripArea.contains(panes));
    auto* shownLanguage = window->findChild<QWidget*>(QStringLiteral("lblShownLanguage"));
    QVERIFY(tabRow.contains(inClient(shownLanguage, client)));

    // These are compared with their designed rectangles, without the extra size.
    const struct {
        const char* name;
        QRect twips;
    } kept[] = {
        {"lblCategory_0", {480, 840, 2175, 195}},
        {"txtRoute", {480, 1440, 2295, 285}},
    };
    for (const auto& control : kept)
        QCOMPARE(inClient(window->findChild<QWidget*>(QLatin1String(control.name)), client),
                 twipsRect(control.twips.x(), control.twips.y(), control.twips.width(),
                           control.twips.height()));
    QCOMPARE(
        window->findChild<QWidget*>(QStringLiteral("cboLanguage"))->mapTo(client, QPoint(0, 0)),
        QPoint(twipsX(480), twipsY(2160)));

    // The pane in front follows the tab, in browse and in new mode.
    QCOMPARE(visibleAt(client, panes.center()), f.pane(0));
    // The tab stays at the code through the change to new mode, so the front goes from pane 1 to
    // pane 3, its editor, and not to pane 2.
    tabs->setCurrentIndex(1);
    QCOMPARE(visibleAt(client, panes.center()), f.pane(1));
    f.clickNode(QStringLiteral("Category1"));
    f.menuItem("mnuNewRoutine")->trigger();
    QCOMPARE(visibleAt(client, panes.center()), f.pane(3));
    auto* name = window->findChild<QWidget*>(QStringLiteral("txtRoute"));
    // The name box must be the control in front at its own centre, so neither the tree's panel nor
    // anything else covers it.
    QCOMPARE(visibleAt(client, inClient(name, client).center()), name);
}

namespace {

QSplitter* split(frmMain* window) {
    return window->findChild<QSplitter*>(QStringLiteral("splMain"));
}

// Where the split's handle can go: the tree's side between its minimum width and the width
// that leaves the panes' side its own.
int narrowestTree(QSplitter* splitter) {
    return splitter->widget(0)->minimumWidth();
}
int widestTree(QSplitter* splitter) {
    // For example, a splitter 632 wide with a handle of 4 and a minimum of 144 on the right leaves
    // at most 484 for the tree's side.
    return splitter->width() - splitter->handleWidth() - splitter->widget(1)->minimumWidth();
}

}  // namespace

void MainWindowLayout::splitByMouse_data() {
    QTest::addColumn<int>("move");  // pixels to the right; 9999: as far as it goes
    QTest::newRow("a little left") << -40;
    QTest::newRow("to the right") << 150;
    // Far more than any room there is, so the clamp in the test turns it into the narrowest tree;
    // 9999 likewise gives the widest.
    QTest::newRow("all the way left") << -9999;
    QTest::newRow("all the way right") << 9999;
}

// Dragging the handle shares the width anew, but neither side shrinks below its minimum (both
// can still be used); the tree then keeps its width when the window grows.
void MainWindowLayout::splitByMouse() {
    QFETCH(int, move);
    MainWindowFixture f({"Cat"}, {});
    QSplitter* splitter = split(f.window());
    QVERIFY(splitter);
    // With collapsible children Qt would let a drag past the minimum fold a side away to nothing,
    // and the limits below would not hold.
    QVERIFY(!splitter->childrenCollapsible());
    QVERIFY(narrowestTree(splitter) >= twipsX(1440));
    QVERIFY(splitter->widget(1)->minimumWidth() >= twipsX(2160));
    // Qt counts a handle before each widget and keeps handle 0 hidden; number 1 is the one between
    // the two sides.
    QWidget* handle = splitter->handle(1);
    const int before = splitter->sizes().at(0);
    // The pointer's places on the screen: the handle follows it as it is dragged.
    const QPoint grip = handle->mapToGlobal(handle->rect().center());
    QTest::mousePress(handle, Qt::LeftButton, {}, handle->mapFromGlobal(grip));
    // Goes there in two moves, for -40 first to -20 and then to -40. The local position is worked
    // out again each time, because the handle has moved in between.
    for (const int along : {move / 2, move})
        QTest::mouseMove(handle, handle->mapFromGlobal(grip + QPoint(along, 0)));
    QTest::mouseRelease(handle, Qt::LeftButton, {}, handle->mapFromGlobal(grip + QPoint(move, 0)));
    // Stays inside the limits: before - 40 is expected as it is unless it is below the minimum,
    // while before + 9999 becomes the widest tree.
    const int expected = std::clamp(before + move, narrowestTree(splitter), widestTree(splitter));
    QTRY_COMPARE(splitter->sizes().at(0), expected);
    QCOMPARE(f.tree()->width() + 1, splitter->widget(0)->width());

    // The 300 extra pixels must all go to the panes' side, leaving the tree's share as the drag
    // set it.
    f.window()->resize(f.window()->size() + QSize(300, 100));
    QTRY_COMPARE(f.window()->centralWidget()->width(), twipsX(9480) + 300);
    QCOMPARE(splitter->sizes().at(0), expected);
}

// Steps is the net result of the keys, right counted as 1 and left as -1, so Right, Left, Right
// comes to 1. It is ignored when extreme isn't 0.
void MainWindowLayout::splitByKeyboard_data() {
    QTest::addColumn<QList<int>>("keys");
    QTest::addColumn<int>("steps");    // expected moves of one step
    QTest::addColumn<int>("extreme");  // -1: as narrow as it goes, 1: as wide, 0: by steps
    const int left = Qt::Key_Left, right = Qt::Key_Right;
    QTest::newRow("Right") << QList<int>{right} << 1 << 0;
    QTest::newRow("Left twice") << QList<int>{left, left} << -2 << 0;
    QTest::newRow("Right, Left, Right") << QList<int>{right, left, right} << 1 << 0;
    QTest::newRow("Home") << QList<int>{int(Qt::Key_Home)} << 0 << -1;
    QTest::newRow("End") << QList<int>{int(Qt::Key_End)} << 0 << 1;
    // Forty steps of 240 twips are more than the tree's whole width, so the split has to stop at
    // the minimum and stay there.
    QTest::newRow("Left past the end") << QList<int>(40, left) << 0 << -1;
}

// View > Move the split gives the handle the focus; Left and Right move it a step, Home and End
// to the ends; Enter gives the focus back to where it was.
void MainWindowLayout::splitByKeyboard() {
    QFETCH(QList<int>, keys);
    QFETCH(int, steps);
    QFETCH(int, extreme);
    MainWindowFixture f({"Cat"}, {});
    QSplitter* splitter = split(f.window());
    QAction* item = f.menuItem("mnuMoveSplit");
    QVERIFY(item);
    QCOMPARE(item->parent(), f.window()->findChild<QMenu*>(QStringLiteral("mnuView")));
    QVERIFY(!item->text().isEmpty());
    // Gives the focus a known home, so that its return after Enter can be checked.
    f.tree()->setFocus();
    QTRY_VERIFY(f.tree()->hasFocus());
    const int before = splitter->sizes().at(0);
    item->trigger();
    QWidget* handle = splitter->handle(1);
    QTRY_VERIFY(handle->hasFocus());
    QVERIFY(!handle->accessibleName().isEmpty());
    for (int key : keys) QTest::keyClick(handle, static_cast<Qt::Key>(key));
    const int step = twipsX(240);
    // Left twice, for example, expects before - 2 * twipsX(240), which is 32 pixels less at 15
    // twips each.
    const int expected = extreme < 0   ? narrowestTree(splitter)
                         : extreme > 0 ? widestTree(splitter)
                                       : before + steps * step;
    QCOMPARE(splitter->sizes().at(0), expected);
    QTest::keyClick(handle, Qt::Key_Return);
    QTRY_VERIFY(f.tree()->hasFocus());
    // Enter ends the move and keeps the split where the keys put it.
    QCOMPARE(splitter->sizes().at(0), expected);
}

// While the handle has the focus, Esc ends the move, not the edit.
void MainWindowLayout::splitKeysKeepTheMode() {
    MainWindowFixture f({"Cat"}, {});
    f.clickNode(QStringLiteral("Category1"));
    f.menuItem("mnuNewRoutine")->trigger();
    // New mode has to be on before the keys are sent; otherwise the same check at the end would
    // prove nothing.
    QVERIFY(!f.window()->blnViewMode());
    auto* name = f.window()->findChild<QLineEdit*>(QStringLiteral("txtRoute"));
    name->setFocus();
    QTRY_VERIFY(name->hasFocus());
    f.menuItem("mnuMoveSplit")->trigger();
    QWidget* handle = split(f.window())->handle(1);
    QTRY_VERIFY(handle->hasFocus());
    const int before = split(f.window())->sizes().at(0);
    QTest::keyClick(handle, Qt::Key_Right);
    // One step shows that the handle really takes the keys, so the Esc that follows is handled
    // there too.
    QCOMPARE(split(f.window())->sizes().at(0), before + twipsX(240));
    QTest::keyClick(handle, Qt::Key_Escape);
    QTRY_VERIFY(name->hasFocus());
    QVERIFY(!f.window()->blnViewMode());
    // Nor may Esc have brought up a question or a notice on the way.
    QVERIFY(f.takeMessages().isEmpty());
}

// Supplies main() with a QApplication. The class is declared in a .cpp file, so the moc output has
// to be included after it for its meta-object to be built.
QTEST_MAIN(MainWindowLayout)
#include "tst_mainwindow_layout.moc"
