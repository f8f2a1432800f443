/*
 * Checks that activeCaptionColor follows the application palette's active highlight and that a
 * test override takes precedence until it is reset. Both the override and the palette are global,
 * so each is put back before the next test.
 */
#include <QApplication>
#include <QPalette>
#include <QtTest>

#include "platform/SystemColors.h"

class TestSystemColors : public QObject {
    Q_OBJECT

  private slots:
    void cleanup();
    void overrideWinsAndResets();
    void followsActiveHighlight();
};

void TestSystemColors::cleanup() {
    setActiveCaptionColorForTesting(std::nullopt);
}

void TestSystemColors::overrideWinsAndResets() {
    const QColor real = activeCaptionColor();
    // The override must differ from the real colour or the test would prove nothing; if the real
    // one is (12, 34, 56), it takes (200, 10, 10).
    const QColor chosen = real == QColor(12, 34, 56) ? QColor(200, 10, 10) : QColor(12, 34, 56);

    setActiveCaptionColorForTesting(chosen);
    QCOMPARE(activeCaptionColor(), chosen);
    setActiveCaptionColorForTesting(std::nullopt);
    QCOMPARE(activeCaptionColor(), real);
}

void TestSystemColors::followsActiveHighlight() {
    const QPalette saved = QApplication::palette();
    QPalette palette = saved;
    // Three distinct colours, so that reading the wrong group or role gives a different result.
    palette.setColor(QPalette::Active, QPalette::Highlight, QColor(1, 2, 3));
    palette.setColor(QPalette::Inactive, QPalette::Highlight, QColor(4, 5, 6));
    palette.setColor(QPalette::Active, QPalette::Window, QColor(7, 8, 9));
    QApplication::setPalette(palette);
    const QColor seen = activeCaptionColor();
    // Restored before the check, which returns early when it fails.
    QApplication::setPalette(saved);
    QCOMPARE(seen, QColor(1, 2, 3));
}

QTEST_MAIN(TestSystemColors)
#include "tst_systemcolors.moc"
