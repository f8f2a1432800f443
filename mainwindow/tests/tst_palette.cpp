#include <QApplication>
#include <QPalette>
#include <QSet>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>

#include "mainwindow/TextPane.h"
#include "mainwindow/VbHighlighter.h"
#include "mainwindow/frmMain.h"
#include "mainwindow/tests/Contrast.h"
#include "mainwindow/tests/MainWindowFixture.h"

// Every pane stays readable whatever the theme: the fixed grey description view, and the code
// colours on the base the palette gives.
class TestPalette : public QObject {
    Q_OBJECT

private slots:
    void cleanup() { QApplication::setPalette(QPalette()); }
    void panesAreReadable_data();
    void panesAreReadable();
    void coloursFollowAPaletteChange();
    void schemeForBase_data();
    void schemeForBase();

private:
    void checkReadable(MainWindowFixture& f);
};

namespace {

QPalette themePalette(const QColor& window, const QColor& base, const QColor& text) {
    QPalette palette(window);
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, QPalette::Window, window);
        palette.setColor(group, QPalette::WindowText, text);
        palette.setColor(group, QPalette::Base, base);
        palette.setColor(group, QPalette::Text, text);
        palette.setColor(group, QPalette::Button, window);
        palette.setColor(group, QPalette::ButtonText, text);
    }
    return palette;
}

QPalette darkPalette() {
    return themePalette(QColor(0x35, 0x35, 0x35), QColor(0x2D, 0x2D, 0x2D), QColor(0xEE, 0xEE, 0xEE));
}

// One line with each kind of coloured token.
const char* kCode = "Sub Hello() ' greets _\r\n"
                    "  still comment\r\n"
                    "    Dim n As Long: n = &HFF + 12 + #1/2/2024#\r\n"
                    "    MsgBox \"Hi\" & _\r\n"
                    "        \"there\"\r\n"
                    "End Sub";

MainWindowFixture* makeFixture() {
    return new MainWindowFixture({"Alpha"}, {{"Alpha", "Hello", "Says hello", kCode}});
}

}  // namespace

// The contrast of every colour a pane draws its text in, against the base it draws it on.
void TestPalette::checkReadable(MainWindowFixture& f) {
    TextPane* description = f.pane(0);
    QVERIFY(!description->toPlainText().isEmpty());
    const QColor grey = description->palette().color(QPalette::Base);
    QCOMPARE(grey, QColor(0xC0, 0xC0, 0xC0));
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        const QColor text = description->palette().color(group, QPalette::Text);
        QVERIFY2(contrast(text, grey) >= 4.5, qPrintable(text.name()));
    }

    for (int index : {1, 3}) {
        TextPane* code = f.pane(index);
        QVERIFY(!code->toPlainText().isEmpty());
        const QColor base = code->palette().color(QPalette::Base);
        const QColor text = code->palette().color(QPalette::Text);
        QVERIFY2(contrast(text, base) >= 4.5, qPrintable(text.name() + " on " + base.name()));
        QSet<QRgb> colours;
        for (QTextBlock block = code->document()->begin(); block.isValid(); block = block.next()) {
            for (const QTextLayout::FormatRange& range : block.layout()->formats()) {
                const QColor colour = range.format.foreground().color();
                colours.insert(colour.rgb());
                QVERIFY2(contrast(colour, base) >= 4.5,
                         qPrintable(QStringLiteral("pane %1: %2 on %3")
                                        .arg(index)
                                        .arg(colour.name(), base.name())));
            }
        }
        // Keyword, string, comment, number and continuation were all drawn.
        QCOMPARE(colours.size(), 5);
    }
}

void TestPalette::panesAreReadable_data() {
    QTest::addColumn<QPalette>("palette");
    QTest::newRow("standard") << QPalette();
    QTest::newRow("light") << themePalette(QColor(0xF0, 0xF0, 0xF0), Qt::white, Qt::black);
    QTest::newRow("dark grey") << darkPalette();
    QTest::newRow("near black") << themePalette(QColor(0x20, 0x20, 0x20), QColor(0x12, 0x12, 0x12),
                                                QColor(0xDD, 0xDD, 0xDD));
    QTest::newRow("dark blue-grey") << themePalette(QColor(0x31, 0x36, 0x3B), QColor(0x23, 0x26, 0x29),
                                                    QColor(0xFC, 0xFC, 0xFC));
}

void TestPalette::panesAreReadable() {
    QFETCH(QPalette, palette);
    QApplication::setPalette(palette);
    std::unique_ptr<MainWindowFixture> f(makeFixture());
    f->clickNode(QStringLiteral("Routine1"));
    f->window()->EditRoutine();  // the editors take the views' texts
    checkReadable(*f);
}

void TestPalette::coloursFollowAPaletteChange() {
    std::unique_ptr<MainWindowFixture> f(makeFixture());
    f->clickNode(QStringLiteral("Routine1"));
    f->window()->EditRoutine();
    checkReadable(*f);
    QApplication::setPalette(darkPalette());
    QCoreApplication::processEvents();
    QCOMPARE(f->pane(1)->palette().color(QPalette::Base), QColor(0x2D, 0x2D, 0x2D));
    checkReadable(*f);
    QApplication::setPalette(QPalette());
    QCoreApplication::processEvents();
    checkReadable(*f);
}

void TestPalette::schemeForBase_data() {
    QTest::addColumn<QColor>("base");
    QTest::addColumn<bool>("dark");
    QTest::newRow("white") << QColor(Qt::white) << false;
    QTest::newRow("light grey") << QColor(0xC0, 0xC0, 0xC0) << false;
    QTest::newRow("dark grey") << QColor(0x3C, 0x3C, 0x3C) << true;
    QTest::newRow("black") << QColor(Qt::black) << true;
}

// Each set of colours is readable on the bases it is chosen for, at both ends of its range.
void TestPalette::schemeForBase() {
    QFETCH(QColor, base);
    QFETCH(bool, dark);
    const VbHighlighter::Scheme scheme = VbHighlighter::schemeFor(base);
    QCOMPARE(scheme == VbHighlighter::Scheme::Dark, dark);
    using Kind = VbHighlighter::Kind;
    for (Kind kind : {Kind::Keyword, Kind::String, Kind::Comment, Kind::Number, Kind::Continuation}) {
        const QColor colour = VbHighlighter::colorFor(kind, scheme);
        QVERIFY2(contrast(colour, base) >= 4.5, qPrintable(colour.name() + " on " + base.name()));
    }
}

QTEST_MAIN(TestPalette)
#include "tst_palette.moc"
