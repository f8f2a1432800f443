#include <QAccessible>
#include <QAction>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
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

QImage image16(const QIcon& icon) {
    return icon.pixmap(16, 16).toImage();
}

// The child of the client area that a user sees at this point of it.
QWidget* visibleAt(QWidget* client, const QPoint& point) {
    QWidget* widget = client->childAt(point);
    while (widget && widget->parentWidget() != client) widget = widget->parentWidget();
    return widget;
}

}  // namespace

class MainWindowLayout : public QObject {
    Q_OBJECT
  private slots:
    void imageList();
    void toolbarItems();
    void placesAndSizes_data();
    void placesAndSizes();
    void windowAndFonts();
    void frontPane();
};

void MainWindowLayout::imageList() {
    const QStringList keys{"closed", "open", "code",   "codered", "note", "vb",   "delete", "copy",
                           "exit",   "redo", "repair", "help",    "edit", "save", "abort"};
    QCOMPARE(ilsMain::count(), 15);
    QList<QImage> seen;
    for (int i = 1; i <= 15; ++i) {
        QCOMPARE(ilsMain::key(i), keys.at(i - 1));
        const QImage picture = image16(ilsMain::image(i));
        QVERIFY2(!picture.isNull(), qPrintable(keys.at(i - 1)));
        QCOMPARE(picture.size(), QSize(16, 16));
        QCOMPARE(image16(ilsMain::image(keys.at(i - 1))), picture);
        QVERIFY2(!seen.contains(picture), qPrintable(keys.at(i - 1) + " looks like another image"));
        seen << picture;
    }
    QVERIFY(ilsMain::key(0).isEmpty() && ilsMain::key(16).isEmpty());
}

void MainWindowLayout::toolbarItems() {
    MainWindowFixture f({"Cat"}, {});
    auto* toolbar = f.window()->findChild<QToolBar*>(QStringLiteral("Toolbar1"));
    QVERIFY(toolbar);
    QCOMPARE(toolbar->toolButtonStyle(), Qt::ToolButtonIconOnly);
    QCOMPARE(toolbar->iconSize(), QSize(16, 16));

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
    const QList<QAction*> items = toolbar->actions();
    QCOMPARE(items.size(), 14);
    for (int i = 0; i < 14; ++i) {
        QAction* item = items.at(i);
        const auto& want = expected[i];
        const QByteArray where = "position " + QByteArray::number(i + 1);
        QVERIFY2(item->isSeparator() == !want.key, where);
        QVERIFY2(item->isVisible() == want.visible, where);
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
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(button);
        QVERIFY2(accessible, where);
        QCOMPARE(accessible->text(QAccessible::Name), QString::fromLatin1(want.tooltip));
    }
    // Along the top edge, the full width of the window, 420 twips high.
    const QRect bar = toolbar->geometry();
    QCOMPARE(bar.left(), 0);
    QCOMPARE(bar.width(), twipsX(9480));
    QCOMPARE(bar.bottom() + 1, twipsY(420));
}

void MainWindowLayout::placesAndSizes_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("twips");
    QTest::newRow("Picture1") << "Picture1" << QRect(60, 540, 3135, 6135);
    QTest::newRow("tvwMain, inside Picture1") << "tvwMain" << QRect(0, 0, 3120, 6015);
    QTest::newRow("lblCategory (0)") << "lblCategory_0" << QRect(480, 840, 2175, 195);
    QTest::newRow("txtRoute") << "txtRoute" << QRect(480, 1440, 2295, 285);
    for (int i = 0; i < 4; ++i) {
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
    QCOMPARE(widget->geometry(), twipsRect(twips.x(), twips.y(), twips.width(), twips.height()));
}

void MainWindowLayout::windowAndFonts() {
    MainWindowFixture f({"Cat"}, {});
    frmMain* window = f.window();
    QCOMPARE(window->windowTitle(), QStringLiteral("Vantry"));
    QVERIFY(!window->windowIcon().isNull());
    QCOMPARE(window->centralWidget()->size(), QSize(twipsX(9480), twipsY(6600)));

    for (int i = 0; i < 2; ++i) {
        auto* caption = window->findChild<QLabel*>(QStringLiteral("lblLabel_%1").arg(i));
        QCOMPARE(caption->text(), QString::fromLatin1(i == 0 ? "Category" : "Routine"));
        QCOMPARE(caption->pos(), QPoint(twipsX(240), twipsY(i == 0 ? 600 : 1200)));
        QCOMPARE(caption->size(), caption->sizeHint());  // sized to its text
    }
    QVERIFY(window->findChild<QLineEdit*>(QStringLiteral("txtRoute"))->isHidden());

    auto* tabs = window->findChild<QTabBar*>(QStringLiteral("tabCode"));
    QCOMPARE(tabs->count(), 2);
    QCOMPARE(tabs->tabText(0), QStringLiteral("Description"));
    QCOMPARE(tabs->tabToolTip(0), QStringLiteral("Functional description"));
    QCOMPARE(tabs->tabText(1), QStringLiteral("Code snippet"));
    QCOMPARE(tabs->tabToolTip(1), QStringLiteral("VB source code"));
    QCOMPARE(tabs->currentIndex(), 0);
    QCOMPARE(tabs->pos(), QPoint(twipsX(3360), twipsY(480)));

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
    QVERIFY(f.pane(0)->isReadOnly() && f.pane(1)->isReadOnly());
    QVERIFY(!f.pane(2)->isReadOnly() && !f.pane(3)->isReadOnly());
}

void MainWindowLayout::frontPane() {
    MainWindowFixture f({"Cat"}, {{"Cat", "Hello", "Says hello", "Sub Hello()"}});
    QWidget* client = f.window()->centralWidget();
    const QPoint inPanes = twipsRect(3480, 1080, 5895, 5295).center();
    const QPoint onCaption =
        f.window()->findChild<QLabel*>(QStringLiteral("lblLabel_0"))->geometry().center();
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
    f.menuItem("mnuNewRoutine")->trigger();
    QCOMPARE(visibleAt(client, onCaption),
             f.window()->findChild<QWidget*>(QStringLiteral("lblLabel_0")));
    QCOMPARE(visibleAt(client, inPanes), f.pane(2));
}

QTEST_MAIN(MainWindowLayout)
#include "tst_mainwindow_layout.moc"
