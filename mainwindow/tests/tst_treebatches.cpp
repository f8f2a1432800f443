/*
 * Fills one category with just over ten batches of routines, then checks that reading them bit by
 * bit stays hidden from the user: opening reads a little, while keys, scrolling, type-ahead and
 * saving a new routine act as on a full tree. makeFixture() builds a fresh library for each case,
 * big() finds the large category and openBig() expands it with a mouse click. A routine's place in
 * name order fixes its name, id and code, so one number tells where a key has led.
 */
#include <QApplication>
#include <QLineEdit>
#include <QScrollBar>
#include <QTest>

#include "mainwindow/TextPane.h"
#include "mainwindow/frmMain.h"
#include "mainwindow/tests/EditingSupport.h"
#include "mainwindow/tests/MainWindowFixture.h"
#include "platform/MsgBox.h"

using vantry::LibraryTree;
using vantry::test::RoutineRow;

// A category of more routines than one batch: the tree reads them as the user goes there,
// and every key, the scroll bar and the commands reach them as if all were read.

namespace {

// The extra 7 leave the last batch partly filled, so the end of the category does not fall on a
// batch boundary. The type-ahead test looks for "Item 04900", so the total has to stay above 4900.
constexpr int kRoutines = 10 * static_cast<int>(LibraryTree::kBatch) + 7;

// Leading zeros make name order equal number order: without them "Item 10" would sort before "Item
// 2".
QString itemName(int i) {
    return QStringLiteral("Item %1").arg(i, 5, 10, QLatin1Char('0'));
}

// Category1 Big: routines "Item 00000" to "Item NNNNN" (counters 1 to kRoutines, in name
// order); Category2 Aardvark, first in the tree, with routine kRoutines + 1; and, unless Big
// is to come last, Category3 Zebra after it with routine kRoutines + 2.
std::unique_ptr<MainWindowFixture> makeFixture(bool bigLast = false) {
    std::vector<RoutineRow> rows;
    for (int i = 0; i < kRoutines; ++i)
        rows.push_back(
            {"Big", itemName(i).toStdString(), "d" + std::to_string(i), "c" + std::to_string(i)});
    rows.push_back({"Aardvark", "Lonely", "d", "c"});
    rows.push_back({"Zebra", "Stripes", "d", "c"});
    std::vector<std::string> categories{"Big", "Aardvark"};
    if (!bigLast)
        categories.push_back("Zebra");
    return std::make_unique<MainWindowFixture>(categories, rows);
}

// Row 1, because the tree sorts categories by name and Aardvark takes row 0, although Big was
// added first.
QModelIndex big(const MainWindowFixture& f) {
    return f.model()->index(1, 0);
}

QString currentText(const MainWindowFixture& f) {
    return f.tree()->currentIndex().data().toString();
}

// The row's rectangle begins after the indentation, so half an indentation to its left lies on the
// expander. Clicking there opens the category without choosing it, which openingReadsOneBatch
// relies on.
void openBig(MainWindowFixture& f) {
    const QRect rect = f.tree()->visualRect(big(f));
    QTest::mouseClick(f.tree()->viewport(), Qt::LeftButton, {},
                      QPoint(rect.left() - f.tree()->indentation() / 2, rect.center().y()));
    QVERIFY(f.tree()->isExpanded(big(f)));
}

}  // namespace

class TreeBatches : public QObject {
    Q_OBJECT
  private slots:
    void openingReadsOneBatch() {
        auto f = makeFixture();
        // At open the categories only: whether each has routines gives its expander.
        QCOMPARE(f->model()->rowCount(big(*f)), 0);
        QVERIFY(f->model()->hasChildren(big(*f)));
        QVERIFY(f->model()->canFetchMore(big(*f)));
        openBig(*f);
        // A few batches at most: what the view lays out, not the whole category.
        QVERIFY(f->model()->rowCount(big(*f)) >= static_cast<int>(LibraryTree::kBatch));
        // Half of the routines is 5 * kBatch + 3, which leaves the view room to fetch ahead but
        // fails if opening reads the lot.
        QVERIFY2(f->model()->rowCount(big(*f)) <= kRoutines / 2,
                 qPrintable(QString::number(f->model()->rowCount(big(*f)))));
        QCOMPARE(f->model()->index(0, 0, big(*f)).data().toString(), itemName(0));
        QVERIFY(f->window()->nodCurrent().isEmpty());  // the arrow chose nothing
    }

    void keysReachRoutinesNotReadYet_data() {
        QTest::addColumn<bool>("bigLast");
        QTest::addColumn<QString>("from");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("presses");
        QTest::addColumn<int>("expected");  // the routine's place in Big
        QTest::newRow("End") << true << "Category1" << int(Qt::Key_End) << 1 << kRoutines - 1;
        // The first Down moves from the category to routine 0, so n presses end on place n - 1.
        QTest::newRow("Down past what is read")
            << false << "Category1" << int(Qt::Key_Down) << kRoutines / 2 << kRoutines / 2 - 1;
        QTest::newRow("Page Down to the end")
            << true << "Category1" << int(Qt::Key_PageDown) << 1000 << kRoutines - 1;
        // The row above Category3 is Big's last routine, so a single Up has to get the rest of Big
        // read, not stop at the last row read so far.
        QTest::newRow("Up from the category below")
            << false << "Category3" << int(Qt::Key_Up) << 1 << kRoutines - 1;
    }
    void keysReachRoutinesNotReadYet() {
        QFETCH(bool, bigLast);
        QFETCH(QString, from);
        QFETCH(int, key);
        QFETCH(int, presses);
        QFETCH(int, expected);
        auto f = makeFixture(bigLast);
        openBig(*f);
        f->tree()->setFocus();
        QVERIFY(f->model()->canFetchMore(big(*f)));
        const QModelIndex start =
            f->model()->indexOf(vantry::NodeId::category(from.mid(8).toLongLong()));
        f->tree()->scrollTo(start);
        QTest::mouseClick(f->tree()->viewport(), Qt::LeftButton, {},
                          f->tree()->visualRect(start).center());
        QCOMPARE(f->window()->nodCurrent(), from);
        for (int i = 0; i < presses; ++i) QTest::keyClick(f->tree(), static_cast<Qt::Key>(key));
        QCOMPARE(currentText(*f), itemName(expected));
        // The key's release shows the routine it went to, and it is the chosen one.
        QCOMPARE(f->window()->nodCurrent(), QStringLiteral("Routine%1").arg(expected + 1));
        // Places count from 0 and ids from 1: place 5 is Routine6, whose code is "c5".
        QCOMPARE(f->pane(1)->storedText(), QByteArray("c") + QByteArray::number(expected));
    }

    void scrollingReadsOn_data() {
        QTest::addColumn<bool>("bigLast");
        QTest::newRow("the last category") << true;
        QTest::newRow("a category with another below") << false;
    }
    void scrollingReadsOn() {
        QFETCH(bool, bigLast);
        auto f = makeFixture(bigLast);
        openBig(*f);
        QScrollBar* bar = f->tree()->verticalScrollBar();
        // A jump to the bottom may read only part of the rest and lengthen the bar, so maximum()
        // is asked for again each time. The limit of 100 rounds keeps a model that stops fetching
        // from hanging the test.
        for (int round = 0; round < 100 && f->model()->canFetchMore(big(*f)); ++round) {
            bar->setValue(bar->maximum());
            QCoreApplication::processEvents();
        }
        QVERIFY(!f->model()->canFetchMore(big(*f)));
        QCOMPARE(f->model()->rowCount(big(*f)), kRoutines);
        // Samples rows 0, 97, 194 and so on. A batch skipped or read twice would shift the names
        // after it, so they would no longer fit their rows.
        for (int row = 0; row < kRoutines; row += 97) {
            QCOMPARE(f->model()->index(row, 0, big(*f)).data().toString(),
                     QStringLiteral("Item %1").arg(row, 5, 10, QLatin1Char('0')));
        }
    }

    void typeAheadFindsARoutineNotReadYet() {
        auto f = makeFixture();
        openBig(*f);
        f->tree()->setFocus();
        f->tree()->setCurrentIndex(big(*f));
        QTest::keyClicks(f->tree(), QStringLiteral("Item 049"));
        QCOMPARE(currentText(*f), QStringLiteral("Item 04900"));
    }

    void aNewRoutineTakesItsPlaceOrComesWithItsBatch_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("shownAtOnce");
        // "Item 00000a" sorts between 00000 and 00001, among rows already read, so it gets row 1
        // at once. "Item 99999" sorts after the last routine, which is not read yet, so it has no
        // row until then.
        QTest::newRow("among the routines read") << "Item 00000a" << true;
        QTest::newRow("beyond them") << "Item 99999" << false;
    }
    void aNewRoutineTakesItsPlaceOrComesWithItsBatch() {
        QFETCH(QString, name);
        QFETCH(bool, shownAtOnce);
        auto f = makeFixture();
        openBig(*f);
        QTest::mouseClick(f->tree()->viewport(), Qt::LeftButton, {},
                          f->tree()->visualRect(big(*f)).center());
        f->button("New")->trigger();
        typeText(nameBox(f->window()), name);
        clickTab(f->window(), 0);
        clickIntoAtEnd(f->pane(2));
        typeText(f->pane(2), QStringLiteral("d"));
        clickTab(f->window(), 1);
        clickIntoAtEnd(f->pane(3));
        typeText(f->pane(3), QStringLiteral("c"));
        MsgBoxHook::queueAnswer(vbOK);
        f->button("Save")->trigger();
        f->button("Stop")->trigger();
        const QString key = QStringLiteral("Routine%1").arg(kRoutines + 3);
        QCOMPARE(f->model()->indexOf(vantry::NodeId::routine(kRoutines + 3)).isValid(),
                 shownAtOnce);
        // Once all is read, it is there once, in name order.
        f->readAll();
        QCOMPARE(f->model()->rowCount(big(*f)), kRoutines + 1);
        const QModelIndex node = f->node(key);
        QCOMPARE(node.data().toString(), name);
        QCOMPARE(node.row(), shownAtOnce ? 1 : kRoutines);
    }
};

QTEST_MAIN(TreeBatches)
#include "tst_treebatches.moc"
