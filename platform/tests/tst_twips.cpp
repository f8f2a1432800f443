/*
 * Checks the conversion of twips, 1440 to the inch, into pixels: first with a given resolution,
 * then through the functions that use the primary screen's. The data rows fix the rounding, to the
 * nearest pixel with halves away from zero.
 */
#include <QGuiApplication>
#include <QScreen>
#include <QtTest>
#include <cmath>

#include "platform/Twips.h"

class TestTwips : public QObject {
    Q_OBJECT

  private slots:
    void conversion_data();
    void conversion();
    void screenConversion();
};

void TestTwips::conversion_data() {
    QTest::addColumn<int>("twips");
    QTest::addColumn<qreal>("dpi");
    QTest::addColumn<int>("pixels");

    QTest::newRow("one inch at 96") << 1440 << 96.0 << 96;
    QTest::newRow("one inch at 120") << 1440 << 120.0 << 120;
    QTest::newRow("zero") << 0 << 120.0 << 0;
    QTest::newRow("one pixel at 96") << 15 << 96.0 << 1;
    // 7 * 96 / 1440 is 0.47 and gives 0, while 8 gives 0.53 and so 1.
    QTest::newRow("below half rounds down") << 7 << 96.0 << 0;
    QTest::newRow("above half rounds up") << 8 << 96.0 << 1;
    // 2370 * 120 / 1440 is exactly 197.5.
    QTest::newRow("exact half rounds up") << 2370 << 120.0 << 198;
    QTest::newRow("3705 at 96") << 3705 << 96.0 << 247;
    QTest::newRow("3705 at 120") << 3705 << 120.0 << 309;
    QTest::newRow("2655 at 96") << 2655 << 96.0 << 177;
    QTest::newRow("255 at 120") << 255 << 120.0 << 21;
    // -0.53 becomes -1; cutting off the fraction would give 0.
    QTest::newRow("negative rounds symmetrically") << -8 << 96.0 << -1;
    QTest::newRow("large length does not overflow") << 1440000 << 144.0 << 144000;
}

void TestTwips::conversion() {
    QFETCH(int, twips);
    QFETCH(qreal, dpi);
    QFETCH(int, pixels);
    QCOMPARE(twipsToPixels(twips, dpi), pixels);
}

void TestTwips::screenConversion() {
    QScreen* screen = QGuiApplication::primaryScreen();
    QVERIFY(screen);
    const qreal dpiX = screen->logicalDotsPerInchX();
    const qreal dpiY = screen->logicalDotsPerInchY();
    // Works out the expected value from the screen's own resolution, so the test holds on whatever
    // display it runs.
    auto px = [](int twips, qreal dpi) { return int(std::lround(twips * dpi / 1440.0)); };

    QCOMPARE(twipsX(3705), px(3705, dpiX));
    QCOMPARE(twipsY(2370), px(2370, dpiY));
    // Width and height are converted by themselves, not as a difference of edges; at 96 dpi this
    // is 40, 104, 169, 17.
    QCOMPARE(twipsRect(600, 1560, 2535, 255),
             QRect(px(600, dpiX), px(1560, dpiY), px(2535, dpiX), px(255, dpiY)));
}

QTEST_MAIN(TestTwips)
#include "tst_twips.moc"
