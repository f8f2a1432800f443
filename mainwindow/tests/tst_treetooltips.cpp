/*
 * Sends a tooltip event to the middle of a tree row and checks what pops up: the whole name where
 * the row is too narrow for it, nothing where the name fits. Each data row gives a node key and
 * the expected text, and is run on a window of its own.
 */
#include <QHelpEvent>
#include <QTest>
#include <QToolTip>

#include "mainwindow/frmMain.h"
#include "mainwindow/tests/MainWindowFixture.h"

// A name the narrow tree cuts off can still be read whole, as the node's tooltip.
class TreeTooltips : public QObject {
    Q_OBJECT

  private slots:
    void cutOffNamesShowWhole_data();
    void cutOffNamesShowWhole();
};

namespace {

const std::string kLongCategory =
    "Strings, dates and numbers: formatting helpers for reports and invoices";
const std::string kLongRoutine =
    "ConvertDateToIsoWeekNumberWithLocaleAwareFirstDayOfWeekAndFiscalYearOffset";

}  // namespace

void TreeTooltips::cutOffNamesShowWhole_data() {
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("tooltip");  // empty: none
    QTest::newRow("long routine name")
        << QStringLiteral("Routine1") << QString::fromStdString(kLongRoutine);
    QTest::newRow("long category name")
        << QStringLiteral("Category1") << QString::fromStdString(kLongCategory);
    QTest::newRow("short routine name") << QStringLiteral("Routine2") << QString();
    QTest::newRow("short category name") << QStringLiteral("Category2") << QString();
}

void TreeTooltips::cutOffNamesShowWhole() {
    QFETCH(QString, key);
    QFETCH(QString, tooltip);
    MainWindowFixture f({kLongCategory, "Misc"},
                        {{kLongCategory, kLongRoutine, "d", "c"}, {"Misc", "Hi", "d", "c"}});
    TreeView* tree = f.tree();
    // A routine under a closed category has an empty visualRect, so a point taken from it would
    // miss the row.
    for (int i = 0; i < f.model()->rowCount(); ++i) tree->expand(f.model()->index(i, 0));
    const QModelIndex item = f.node(key);
    QVERIFY(item.isValid());
    // The tooltip belongs to the whole application and hides with a delay, so one left from the
    // previous data row could decide the checks below.
    QToolTip::hideText();
    QTest::qWait(1);
    QTRY_VERIFY(!QToolTip::isVisible());

    const QPoint at = tree->visualRect(item).center();
    QHelpEvent event(QEvent::ToolTip, at, tree->viewport()->mapToGlobal(at));
    QCoreApplication::sendEvent(tree->viewport(), &event);
    if (tooltip.isEmpty()) {
        QVERIFY(!QToolTip::isVisible());
    } else {
        QVERIFY(QToolTip::isVisible());
        QCOMPARE(QToolTip::text(), tooltip);
    }
}

QTEST_MAIN(TreeTooltips)
#include "tst_treetooltips.moc"
