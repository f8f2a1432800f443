/*
 * Checks by measurement that text in the main window, the find window and the result list stands
 * out from its background under light and dark palettes. Data rows supply palettes or single
 * colours. A test installs the palette on the application, builds a fixture window, and reads back
 * the colours the widgets and the highlighter hold. checkReadable carries the pane checks, shared
 * by the test that sets the palette before the window exists and the one that changes it under an
 * open window. The application palette is shared state between tests, so it is put back after each
 * of them.
 */
#include <QApplication>
#include <QPalette>
#include <QSet>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>

#include "mainwindow/ResultDelegate.h"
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
    // Qt Test calls this after each test function and each data row, also after a failed one, so a
    // theme set by one row cannot leak into the next.
    void cleanup() { QApplication::setPalette(QPalette()); }
    void panesAreReadable_data();
    void panesAreReadable();
    void coloursFollowAPaletteChange();
    void schemeForBase_data();
    void schemeForBase();
    void findWindowFollowsThePalette_data();
    void findWindowFollowsThePalette();
    void resultCategoryIsReadable_data();
    void resultCategoryIsReadable();

  private:
    // The dark flag must match the palette in force, since it picks which exact colours are
    // expected. A failed check returns from this helper only: the test is marked as failed, but
    // its caller goes on.
    void checkReadable(MainWindowFixture& f, bool dark);
};

namespace {

// Starts from the shades QPalette derives from the window colour, then fixes the roles the tests
// compare. Active and Inactive get the same colours, so results do not depend on whether the
// offscreen or desktop window has the focus. The Disabled group keeps its derived colours.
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

// The dark theme shared by several tests. coloursFollowAPaletteChange compares against its base,
// 0x2D, literally, so the two must change together.
QPalette darkPalette() {
    return themePalette(QColor(0x35, 0x35, 0x35), QColor(0x2D, 0x2D, 0x2D),
                        QColor(0xEE, 0xEE, 0xEE));
}

// One line with each kind of coloured token.
const char* kCode =
    "Sub Hello() ' greets _\r\n"
    "  still comment\r\n"
    "    Dim n As Long: n = &HFF + 12 + #1/2/2024#\r\n"
    "    MsgBox \"Hi\" & _\r\n"
    "        \"there\"\r\n"
    "End Sub";

// A library of one category and one routine, which the tests then select as the node Routine1. The
// caller owns the result and must delete it; the tests put it in a unique_ptr.
MainWindowFixture* makeFixture() {
    return new MainWindowFixture({"Alpha"}, {{"Alpha", "Hello", "Says hello", kCode}});
}

}  // namespace

// The contrast of every colour a pane draws its text in, against the base it draws it on. The
// description view is light grey in a light theme, and the theme's own button face, darker
// than its text, in a dark one.
void TestPalette::checkReadable(MainWindowFixture& f, bool dark) {
    TextPane* description = f.pane(0);
    QVERIFY(!description->toPlainText().isEmpty());
    const QColor grey = description->palette().color(QPalette::Base);
    if (dark) {
        QCOMPARE(grey, QApplication::palette().color(QPalette::Active, QPalette::Button));
        const QColor text = description->palette().color(QPalette::Text);
        // Contrast with black grows with lightness, so this line says that the background is
        // darker than its text.
        QVERIFY2(contrast(grey, Qt::black) < contrast(text, Qt::black), qPrintable(grey.name()));
    } else {
        QCOMPARE(grey, QColor(0xC0, 0xC0, 0xC0));
        QCOMPARE(description->palette().color(QPalette::Text), QColor(Qt::black));
    }
    // The etched lines under the toolbar: white over grey as designed, no white line in a dark
    // window.
    const QColor light = f.window()
                             ->findChild<QWidget*>(QStringLiteral("Line1_0"))
                             ->palette()
                             .color(QPalette::Window);
    const QColor shadow = f.window()
                              ->findChild<QWidget*>(QStringLiteral("Line1_1"))
                              ->palette()
                              .color(QPalette::Window);
    // themePalette sets neither Light nor Dark, so in a dark theme these are the shades QPalette
    // derived from the window colour.
    if (dark) {
        QCOMPARE(light, QApplication::palette().color(QPalette::Light));
        QCOMPARE(shadow, QApplication::palette().color(QPalette::Dark));
    } else {
        QCOMPARE(light, QColor(Qt::white));
        QCOMPARE(shadow, QColor(0x80, 0x80, 0x80));
    }
    // The view must stay readable when its window loses the focus too, so the text is taken from
    // both groups rather than from the current one.
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        const QColor text = description->palette().color(group, QPalette::Text);
        QVERIFY2(contrast(text, grey) >= 4.5, qPrintable(text.name()));
    }

    // Panes 1 and 3 hold code; pane 0 is the description checked above.
    for (int index : {1, 3}) {
        TextPane* code = f.pane(index);
        QVERIFY(!code->toPlainText().isEmpty());
        const QColor base = code->palette().color(QPalette::Base);
        const QColor text = code->palette().color(QPalette::Text);
        QVERIFY2(contrast(text, base) >= 4.5, qPrintable(text.name() + " on " + base.name()));
        // Distinct colours only: a colour used by many tokens counts once, so the size at the end
        // tells how many kinds were told apart.
        QSet<QRgb> colours;
        for (QTextBlock block = code->document()->begin(); block.isValid(); block = block.next()) {
            // A syntax highlighter leaves its colours in the block's layout, not in the document's
            // own character formats, so they have to be read here.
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

// The flag says which set of expectations checkReadable applies to the palette of the row.
void TestPalette::panesAreReadable_data() {
    QTest::addColumn<QPalette>("palette");
    QTest::addColumn<bool>("dark");
    QTest::newRow("standard") << QPalette() << false;
    QTest::newRow("light") << themePalette(QColor(0xF0, 0xF0, 0xF0), Qt::white, Qt::black) << false;
    QTest::newRow("dark grey") << darkPalette() << true;
    QTest::newRow("near black") << themePalette(QColor(0x20, 0x20, 0x20), QColor(0x12, 0x12, 0x12),
                                                QColor(0xDD, 0xDD, 0xDD))
                                << true;
    QTest::newRow("dark blue-grey")
        << themePalette(QColor(0x31, 0x36, 0x3B), QColor(0x23, 0x26, 0x29),
                        QColor(0xFC, 0xFC, 0xFC))
        << true;
    // A dark theme whose button text hardly reads on its button face: the view picks a text
    // that does.
    QPalette dim =
        themePalette(QColor(0x50, 0x50, 0x50), QColor(0x2D, 0x2D, 0x2D), QColor(0xEE, 0xEE, 0xEE));
    // Replaces the button text that themePalette set to 0xEE. By the WCAG formula 0x90 on 0x50 has
    // a contrast of about 2.5, under the 4.5 that checkReadable asks for, while 0xEE would reach
    // about 7.
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive})
        dim.setColor(group, QPalette::ButtonText, QColor(0x90, 0x90, 0x90));
    QTest::newRow("dark, dim button text") << dim << true;
}

void TestPalette::panesAreReadable() {
    QFETCH(QPalette, palette);
    QFETCH(bool, dark);
    // Set before the window is built, so this covers the colours chosen at start;
    // coloursFollowAPaletteChange covers a later change.
    QApplication::setPalette(palette);
    std::unique_ptr<MainWindowFixture> f(makeFixture());
    f->clickNode(QStringLiteral("Routine1"));
    f->window()->EditRoutine();  // the editors take the views' texts
    checkReadable(*f, dark);
}

void TestPalette::coloursFollowAPaletteChange() {
    std::unique_ptr<MainWindowFixture> f(makeFixture());
    f->clickNode(QStringLiteral("Routine1"));
    f->window()->EditRoutine();
    checkReadable(*f, false);
    QApplication::setPalette(darkPalette());
    // Lets pending events run, so that the panes can react to the new palette before they are
    // measured.
    QCoreApplication::processEvents();
    // checkReadable measures code colours against whatever base the pane reports, so a pane left
    // with its light base and light scheme would pass there. This line pins the base to the new
    // theme.
    QCOMPARE(f->pane(1)->palette().color(QPalette::Base), QColor(0x2D, 0x2D, 0x2D));
    checkReadable(*f, true);
    // The way back matters as well: the fixed grey and black of the light theme must return after
    // a dark one.
    QApplication::setPalette(QPalette());
    QCoreApplication::processEvents();
    checkReadable(*f, false);
}

// Rows stand at the extremes and at the inner ends, 0x3C for dark and 0xC0 for light. Bases
// between those two have no row, so the exact point of the switch is not pinned down.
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
    // The kinds are listed by hand; a new kind is checked only once it is added here.
    for (Kind kind :
         {Kind::Keyword, Kind::String, Kind::Comment, Kind::Number, Kind::Continuation}) {
        const QColor colour = VbHighlighter::colorFor(kind, scheme);
        QVERIFY2(contrast(colour, base) >= 4.5, qPrintable(colour.name() + " on " + base.name()));
    }
}

// No dark flag is needed here, because the expected colours are those of the palette itself.
void TestPalette::findWindowFollowsThePalette_data() {
    QTest::addColumn<QPalette>("palette");
    QTest::newRow("dark grey") << darkPalette();
    QTest::newRow("dark blue-grey") << themePalette(
        QColor(0x31, 0x36, 0x3B), QColor(0x23, 0x26, 0x29), QColor(0xFC, 0xFC, 0xFC));
    QTest::newRow("light") << themePalette(QColor(0xF0, 0xF0, 0xF0), Qt::white, Qt::black);
}

// The find window's box and list, and every other window it opens, draw with the palette in
// force: no bright box in a dark window.
void TestPalette::findWindowFollowsThePalette() {
    QFETCH(QPalette, palette);
    QApplication::setPalette(palette);
    std::unique_ptr<MainWindowFixture> f(makeFixture());
    f->menuItem("mnuFind")->trigger();
    QWidget* find = f->window()->findChild<QWidget*>(QStringLiteral("frmFind"));
    QVERIFY(find && find->isVisible());
    QList<QWidget*> dialogs{find};
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        // topLevelWidgets also returns hidden windows, so only visible ones join the list. The
        // main window is left out, as its panes choose colours of their own.
        if (widget != f->window() && widget != find && widget->isVisible())
            dialogs << widget;
    }
    for (QWidget* dialog : dialogs) {
        QList<QWidget*> parts = dialog->findChildren<QWidget*>();
        parts << dialog;
        for (QWidget* part : parts) {
            if (!part->isVisible())
                continue;
            const QString name = dialog->objectName() + QLatin1Char('/') + part->objectName();
            // Compares the colours of the part's current group with the Active ones of the row.
            // That works for an inactive window too, because themePalette fills both groups alike.
            for (QPalette::ColorRole role :
                 {QPalette::Base, QPalette::Text, QPalette::Window, QPalette::WindowText})
                QVERIFY2(
                    part->palette().color(role) == palette.color(role),
                    qPrintable(name + QStringLiteral(": ") + part->palette().color(role).name()));
        }
    }
    // The loop above skips hidden parts and would not notice a missing one, so these two are
    // looked up by name and must exist.
    for (const char* name : {"txtFind", "lstResults"}) {
        auto* part = find->findChild<QWidget*>(QString::fromLatin1(name));
        QVERIFY(part);
        QVERIFY(contrast(part->palette().color(QPalette::Text),
                         part->palette().color(QPalette::Base)) >= 4.5);
    }
    find->close();
}

void TestPalette::resultCategoryIsReadable_data() {
    QTest::addColumn<QColor>("text");
    QTest::addColumn<QColor>("base");
    QTest::newRow("black on white") << QColor(Qt::black) << QColor(Qt::white);
    QTest::newRow("light on dark grey") << QColor(0xEE, 0xEE, 0xEE) << QColor(0x2D, 0x2D, 0x2D);
    QTest::newRow("white on black") << QColor(Qt::white) << QColor(Qt::black);
    QTest::newRow("light on blue-grey") << QColor(0xFC, 0xFC, 0xFC) << QColor(0x23, 0x26, 0x29);
    // By the WCAG formula this pair has a contrast of only about 1.7, so the category has to stand
    // out more than the text it is derived from.
    QTest::newRow("text that hardly reads") << QColor(0x77, 0x77, 0x77) << QColor(0x55, 0x55, 0x55);
}

// A result's category, dimmer than the name beside it, reads on the list in every theme.
void TestPalette::resultCategoryIsReadable() {
    QFETCH(QColor, text);
    QFETCH(QColor, base);
    QPalette palette;
    // Without a group, setColor fills Active, Inactive and Disabled, so it does not matter which
    // one categoryColour reads.
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::Base, base);
    const QColor category = ResultDelegate::categoryColour(palette, false);
    QVERIFY2(contrast(category, base) >= 4.5, qPrintable(category.name() + " on " + base.name()));
    // The category can be dimmer than the name only where the name itself reaches 4.5. For 0x77 on
    // 0x55 both demands could not hold together, so only the minimum above applies.
    if (contrast(text, base) >= 4.5) {
        QVERIFY2(contrast(category, base) < contrast(text, base), qPrintable(category.name()));
    }
    // With the second argument true the category is not dimmed: it takes the palette's highlighted
    // text colour as it is.
    QCOMPARE(ResultDelegate::categoryColour(palette, true),
             palette.color(QPalette::HighlightedText));
}

// Supplies a main that creates the QApplication the widgets and palettes need. The moc output is
// included below because the Q_OBJECT class is declared in this source file.
QTEST_MAIN(TestPalette)
#include "tst_palette.moc"
