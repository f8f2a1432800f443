/*
 * Checks the colouring of VB code at two levels. VbHighlighter::spans() is called directly, line
 * by line, with a state that each call reads and updates so that a comment can run on into the
 * next line; the colouring is then read back from real documents as they are filled, edited and
 * undone. Both levels turn the result into one letter per character through markupOf(), so an
 * expected value lines up with its source line. The document tests depend on distinct colours,
 * since a colour is their only clue to the kind.
 */
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>
#include <QtTest>

#include "mainwindow/VbHighlighter.h"
#include "mainwindow/tests/Contrast.h"

using Kind = VbHighlighter::Kind;

namespace {

// One letter per character of a line: '.' plain, k keyword, s string, c comment, n number,
// _ continuation.
QString markupOf(const QList<VbHighlighter::Span>& spans, qsizetype length) {
    QString markup(length, u'.');
    for (const auto& span : spans) {
        QChar letter;
        switch (span.kind) {
            case Kind::Plain:
                // No expected markup contains '?', so a span of kind Plain fails the comparison
                // instead of passing for a character without a span.
                letter = u'?';
                break;
            case Kind::Keyword:
                letter = u'k';
                break;
            case Kind::String:
                letter = u's';
                break;
            case Kind::Comment:
                letter = u'c';
                break;
            case Kind::Number:
                letter = u'n';
                break;
            case Kind::Continuation:
                letter = u'_';
                break;
        }
        for (int k = span.start; k < span.start + span.length; ++k) {
            // A position outside the line or covered twice shows up as a wrong letter.
            if (k < 0 || k >= length) {
                // Adding a letter makes the result longer than the line: a span reaching one place
                // past the end of a 5-character line gives 6 letters, which cannot match.
                markup.append(u'!');
            } else {
                markup[k] = markup[k] == u'.' ? letter : u'!';
            }
        }
    }
    return markup;
}

// Reverses colorFor(), which works only while no two kinds share a colour;
// colorsAreReadableAndChangeNoFont checks that. A colour of no known kind gives Plain and so shows
// as '?' in the markup.
Kind kindOfColor(const QColor& color) {
    for (Kind kind :
         {Kind::Keyword, Kind::String, Kind::Comment, Kind::Number, Kind::Continuation}) {
        if (VbHighlighter::colorFor(kind) == color) {
            return kind;
        }
    }
    return Kind::Plain;
}

// The same letters, read back from the formats the highlighter left on a document block.
QString markupOf(const QTextBlock& block) {
    const QString text = block.text();
    QList<VbHighlighter::Span> spans;
    for (const QTextLayout::FormatRange& range : block.layout()->formats()) {
        spans.append({range.start, range.length, kindOfColor(range.format.foreground().color())});
    }
    return markupOf(spans, text.size());
}

QString longLine(qsizetype length) {
    QString line;
    while (line.size() < length) {
        line += QStringLiteral("Dim x As Long: x = 10 ' c ");
    }
    line.truncate(length);
    return line;
}

}  // namespace

class TestVbHighlighter : public QObject {
    Q_OBJECT
  private slots:
    void spans_data();
    void spans();
    void spanBoundaries();
    void longLines_data();
    void longLines();
    void colorsAreReadableAndChangeNoFont();
    void documentTextAndUndoUntouched();
    void documentFormatsFollowEdits();
};

void TestVbHighlighter::spans_data() {
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QStringList>("markup");
    QTest::addColumn<int>("finalState");

    auto row = [](const char* name, QStringList lines, QStringList markup, int finalState = 0) {
        QTest::newRow(name) << lines << markup << finalState;
    };
    row("declaration", {"Dim s As String"}, {"kkk...kk.kkkkkk"});
    row("any letter case", {"dIM x aS LONG: eND iF"}, {"kkk...kk.kkkk..kkk.kk"});
    row("procedure header", {"Private Function F(ByVal a As Variant) As Boolean"},
        {"kkkkkkk.kkkkkkkk...kkkkk...kk.kkkkkkk..kk.kkkkkkk"});
    row("control flow", {"If a Then Else ElseIf Exit Sub Loop Until Wend"},
        {"kk...kkkk.kkkk.kkkkkk.kkkk.kkk.kkkk.kkkkk.kkkk"});
    row("keyword inside a name", {"Ending = Ifx + Dimension + End_Sub + x1 + Iff2"},
        {".............................................."});
    // A word after '.' or '!' names a member, so Print and End stay plain here although they are
    // keywords elsewhere in this table. Me stands alone and is coloured.
    row("member names are not keywords", {"Debug.Print rs!Name, Me.Text, .End"},
        {".....................kk..........."});
    // With the $ String and Date are function names and stay plain, while Error without it is a
    // keyword.
    row("string functions are not keywords", {"s = String$(2, \"-\") & Date$ & Error"},
        {"............n..sss............kkkkk"});
    row("conditional compilation", {"#If Win64 Then"}, {".kk.......kkkk"});
    row("non-ASCII name", {QStringLiteral(u"Dim Größe As Long")}, {"kkk.......kk.kkkk"});

    row("string with doubled quotes", {"s = \"say \"\"hi\"\" now\" & t"},
        {"....ssssssssssssssss...."});
    row("apostrophe inside a string", {"MsgBox \"don't\" & Dim"}, {".......sssssss...kkk"});
    row("unterminated string", {"s = \"abc ' Dim"}, {"....ssssssssss"});
    row("empty string", {"s = \"\" 'x"}, {"....ss.cc"});

    row("apostrophe comment", {"x = 1 ' a \"quoted\" Dim"}, {"....n.cccccccccccccccc"});
    row("comment only", {"'Dim"}, {"cccc"});
    // Rem opens a comment only where a statement can begin: at the line start, after a colon, or
    // after a label or line number. The colon of ":=" in a later row does not count.
    row("Rem at line start", {"  REM note Dim"}, {"..cccccccccccc"});
    row("Rem after a colon", {"x = 1: rem done"}, {"....n..cccccccc"});
    row("Rem after a label", {"Retry: Rem again"}, {".......ccccccccc"});
    row("Rem after a line number", {"10 Rem old"}, {"nn.ccccccc"});
    row("Remove is not Rem", {"Remove x: Remark = 1: Rem"}, {"...................n..ccc"});
    row("Rem later in a statement", {"Debug.Print Rem"}, {"..............."});
    row("Rem after a named argument", {"Foo A:=Rem"}, {".........."});

    row("integer and decimals", {"x = 10 + 1.5 - .25 * 3.E2"}, {"....nn...nnn...nnn...nnnn"});
    row("exponents", {"x = 1.5E+3 + 2e-7 + 1D2 + 4E"}, {"....nnnnnn...nnnn...nnn...n."});
    row("type suffixes", {"x = 10& + 3% + 1.5! + 2# + 7@ + 8^"},
        {"....nnn...nn...nnnn...nn...nn...nn"});
    row("hex and octal", {"x = &HFF + &hff& + &O17 + &o7%"}, {"....nnnn...nnnnn...nnnn...nnnn"});
    // At least one digit valid for the base has to follow the prefix. G is not hexadecimal and 8
    // is not octal, so nothing is coloured, not even the 8.
    row("not hex or octal", {"x = &HG & &O8 & a&"}, {".................."});
    // Two '#' enclose a date and are coloured with it; the single one before a file number stays
    // plain and only the 1 is coloured.
    row("date literals", {"d = #1/31/2024# + #12:30 PM#"}, {"....nnnnnnnnnnn...nnnnnnnnnn"});
    row("file number", {"Print #1, x#"}, {"kkkkk..n...."});

    // An underscore continues a line only with a blank before it and nothing but blanks after it,
    // and not inside a string.
    row("continuation", {"x = a + _"}, {"........_"});
    row("continuation before trailing blanks", {"Dim a As _  "}, {"kkk...kk._.."});
    row("underscore ending a name", {"x = a_"}, {"......"});
    row("underscore inside a line", {"x = a _ b"}, {"........."});
    row("underscore in a string", {"s = \"a _\""}, {"....sssss"});
    row("statement continued", {"x = 1 + _", "  2"}, {"....n..._", "..n"});
    // Each line ending in " _" hands the comment on to the next, so "third" is still comment and
    // the Dim after it is code again. The underscore keeps its own colour even there.
    row("comment continued", {"' first _", "second Dim _", "third", "Dim"},
        {"cccccccc_", "ccccccccccc_", "ccccc", "kkk"});
    row("Rem continued", {"Rem a _", " _", "b", "Dim"}, {"cccccc_", "c_", "c", "kkk"});
    row("comment continued at the end", {"x = 1 ' a _"}, {"....n.cccc_"},
        VbHighlighter::CommentContinuesState);
    row("comment with underscore but no blank", {"' a_", "Dim"}, {"cccc", "kkk"});
}

void TestVbHighlighter::spans() {
    QFETCH(QStringList, lines);
    QFETCH(QStringList, markup);
    QFETCH(int, finalState);
    QCOMPARE(lines.size(), markup.size());

    // QSyntaxHighlighter gives -1 as the previous state of a document's first block. The same
    // variable goes through the whole loop, so each line starts in the state the one before it
    // left.
    int state = -1;
    for (qsizetype k = 0; k < lines.size(); ++k) {
        QCOMPARE(markup[k].size(), lines[k].size());
        const QString got = markupOf(VbHighlighter::spans(lines[k], state), lines[k].size());
        if (got != markup[k]) {
            qWarning("line %lld: %s", static_cast<long long>(k), qPrintable(lines[k]));
        }
        QCOMPARE(got, markup[k]);
    }
    QCOMPARE(state, finalState);
}

void TestVbHighlighter::spanBoundaries() {
    // One span per literal: doubled quotes stay inside the string they belong to.
    using Span = VbHighlighter::Span;
    // Positions are compared because the letters cannot tell one span from two adjacent ones. The
    // first string takes places 4 to 9, six characters; the second starts at 13 and is four long,
    // a string that holds a single quote.
    int state = -1;
    QCOMPARE(VbHighlighter::spans(u"s = \"a\"\"b\" & \"\"\"\"", state),
             (QList<Span>{{4, 6, Kind::String}, {13, 4, Kind::String}}));
    QCOMPARE(state, int(VbHighlighter::NormalState));

    // The comment covers places 10 to 13, the underscore at 14 has its own span and the blank
    // after it has none. The state left open makes the next call take "b" for comment, after which
    // it is normal again.
    QCOMPARE(VbHighlighter::spans(u"If x Then ' a _ ", state),
             (QList<Span>{{0, 2, Kind::Keyword},
                          {5, 4, Kind::Keyword},
                          {10, 4, Kind::Comment},
                          {14, 1, Kind::Continuation}}));
    QCOMPARE(state, int(VbHighlighter::CommentContinuesState));
    QCOMPARE(VbHighlighter::spans(u"b", state), (QList<Span>{{0, 1, Kind::Comment}}));
    QCOMPARE(state, int(VbHighlighter::NormalState));
}

void TestVbHighlighter::longLines_data() {
    QTest::addColumn<QString>("line");
    QTest::addColumn<int>("inState");
    QTest::addColumn<bool>("highlighted");

    QTest::newRow("at the limit") << longLine(VbHighlighter::kMaxLineLength) << 0 << true;
    QTest::newRow("one over") << longLine(VbHighlighter::kMaxLineLength + 1) << 0 << false;
    QTest::newRow("5,000 characters") << longLine(5000) << 0 << false;
    QTest::newRow("5,000 in a continued comment")
        << longLine(5000) << int(VbHighlighter::CommentContinuesState) << false;
    QTest::newRow("5,000 ending in a continuation") << longLine(4998) + " _" << 0 << false;
}

void TestVbHighlighter::longLines() {
    QFETCH(QString, line);
    QFETCH(int, inState);
    QFETCH(bool, highlighted);

    int state = inState;
    const auto spans = VbHighlighter::spans(line, state);
    QCOMPARE(!spans.isEmpty(), highlighted);
    // Holds over the limit too: a line that arrives in a continued comment, or ends in " _", still
    // leaves the normal state, so the next line is coloured as code.
    QCOMPARE(state, int(VbHighlighter::NormalState));
}

void TestVbHighlighter::colorsAreReadableAndChangeNoFont() {
    const QList<Kind> kinds = {Kind::Keyword, Kind::String, Kind::Comment, Kind::Number,
                               Kind::Continuation};
    QSet<QRgb> seen;
    for (Kind kind : kinds) {
        const QColor color = VbHighlighter::colorFor(kind);
        QVERIFY(color.isValid());
        seen.insert(color.rgb());
        // Each colour has to pass on both backgrounds: one chosen on white alone can fail on the
        // grey, where dark text stands out less.
        QVERIFY2(contrast(color, Qt::white) >= 4.5, qPrintable(color.name()));
        QVERIFY2(contrast(color, QColor(0xC0, 0xC0, 0xC0)) >= 4.5, qPrintable(color.name()));

        // Only the colour: any font property would change the monospaced metrics.
        const QTextCharFormat format = VbHighlighter::formatFor(kind);
        QCOMPARE(format.properties().keys(), QList<int>{QTextFormat::ForegroundBrush});
        QCOMPARE(format.foreground().color(), color);
    }
    QCOMPARE(seen.size(), kinds.size());
    QVERIFY(!VbHighlighter::colorFor(Kind::Plain).isValid());
    QVERIFY(VbHighlighter::formatFor(Kind::Plain).properties().isEmpty());
}

void TestVbHighlighter::documentTextAndUndoUntouched() {
    // Tabs, a no-break space, a line separator and a NUL are what a box may easily alter.
    const QString code = QStringLiteral(
                             u"Option Explicit\n"
                             u"Private Sub Form_Load()\n"
                             u"\tDim s As String: s = \"a\u00A0b \"\"q\"\" ' \u2028x\" ' note _\n"
                             u"  still a comment\n"
                             u"   x = &HFF + 1.5E+3 _\n"
                             u"     + 2\n"
                             u"End Sub") +
                         QChar(0) + QStringLiteral(u"\n\n");

    QPlainTextEdit plain;
    QPlainTextEdit coloured;
    new VbHighlighter(coloured.document());
    plain.setPlainText(code);
    coloured.setPlainText(code);
    QCoreApplication::processEvents();

    QTextDocument* doc = coloured.document();
    // toRawText() keeps the special characters that toPlainText() turns into ordinary blanks and
    // line breaks, so a change to one of them shows up here.
    QCOMPARE(doc->toRawText(), plain.document()->toRawText());
    QCOMPARE(doc->toPlainText(), plain.toPlainText());
    QCOMPARE(doc->blockCount(), plain.document()->blockCount());
    QVERIFY(!doc->isModified());
    QVERIFY(!doc->isUndoAvailable());
    QCOMPARE(doc->revision(), plain.document()->revision());

    // The formats are really there, and only as colours.
    QCOMPARE(markupOf(doc->findBlockByNumber(0)), QStringLiteral("kkkkkk.kkkkkkkk"));
    QCOMPARE(markupOf(doc->findBlockByNumber(3)), QStringLiteral("ccccccccccccccccc"));
    QCOMPARE(markupOf(doc->findBlockByNumber(4)), QStringLiteral(".......nnnn...nnnnnn._"));
    for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
        for (const auto& range : block.layout()->formats()) {
            QCOMPARE(range.format.properties().keys(), QList<int>{QTextFormat::ForegroundBrush});
        }
    }

    // A highlighter attached to a document that already holds text, and the user typing into
    // both boxes: neither the text nor the undo history differ from the plain box.
    QPlainTextEdit late;
    late.setPlainText(code);
    new VbHighlighter(late.document());
    // On a document that already has text, QSyntaxHighlighter puts the first colouring off to the
    // event loop, so the formats exist only once events have run.
    QCoreApplication::processEvents();
    QCOMPARE(markupOf(late.document()->findBlockByNumber(1)),
             QStringLiteral("kkkkkkk.kkk............"));
    QVERIFY(!late.document()->isModified());
    QVERIFY(!late.document()->isUndoAvailable());

    for (QPlainTextEdit* box : {&plain, &coloured}) {
        box->moveCursor(QTextCursor::End);
        // The text ends in an empty block, so Rem stands at a line start. Its " _" then makes the
        // typed Dim line a comment: five c's.
        QTest::keyClicks(box, "Rem x _");
        QTest::keyClick(box, Qt::Key_Return);
        QTest::keyClicks(box, "Dim y");
        QCoreApplication::processEvents();
    }
    QCOMPARE(doc->toRawText(), plain.document()->toRawText());
    QCOMPARE(doc->isModified(), plain.document()->isModified());
    QCOMPARE(doc->availableUndoSteps(), plain.document()->availableUndoSteps());
    QCOMPARE(markupOf(doc->lastBlock()), QStringLiteral("ccccc"));
    doc->undo();
    plain.document()->undo();
    QCOMPARE(doc->toRawText(), plain.document()->toRawText());
}

void TestVbHighlighter::documentFormatsFollowEdits() {
    QPlainTextEdit editor;
    new VbHighlighter(editor.document());
    editor.setPlainText(QStringLiteral("' note\nDim x\nIf x Then"));
    QTextDocument* doc = editor.document();
    QCOMPARE(markupOf(doc->findBlockByNumber(1)), QStringLiteral("kkk.."));

    // A continuation added to the comment turns the following lines into comment, and removing
    // it brings their colours back.
    QTextCursor cursor(doc->findBlockByNumber(0));
    cursor.movePosition(QTextCursor::EndOfBlock);
    // The changed state of block 0 makes the highlighter go on to block 1. That block has no " _"
    // of its own, so block 2 keeps its colours.
    cursor.insertText(QStringLiteral(" _"));
    QCOMPARE(markupOf(doc->findBlockByNumber(0)), QStringLiteral("ccccccc_"));
    QCOMPARE(markupOf(doc->findBlockByNumber(1)), QStringLiteral("ccccc"));
    QCOMPARE(markupOf(doc->findBlockByNumber(2)), QStringLiteral("kk...kkkk"));

    // The continued comment goes on as long as each of its lines ends in " _".
    cursor.movePosition(QTextCursor::NextBlock);
    cursor.movePosition(QTextCursor::EndOfBlock);
    cursor.insertText(QStringLiteral(" _"));
    QCOMPARE(markupOf(doc->findBlockByNumber(1)), QStringLiteral("cccccc_"));
    QCOMPARE(markupOf(doc->findBlockByNumber(2)), QStringLiteral("ccccccccc"));

    // The selection stops before the line break, so the insertion replaces the text of block 0 and
    // the blocks below keep their numbers. The " _" of block 1 now continues a statement, which
    // leaves block 2 coloured as code.
    cursor = QTextCursor(doc->findBlockByNumber(0));
    cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    cursor.insertText(QStringLiteral("x = 1"));
    QCOMPARE(markupOf(doc->findBlockByNumber(0)), QStringLiteral("....n"));
    QCOMPARE(markupOf(doc->findBlockByNumber(1)), QStringLiteral("kkk..._"));
    QCOMPARE(markupOf(doc->findBlockByNumber(2)), QStringLiteral("kk...kkkk"));

    // Undo changes the text of block 0 alone, yet both blocks below it have to turn back into
    // comment.
    doc->undo();
    QCOMPARE(markupOf(doc->findBlockByNumber(1)), QStringLiteral("cccccc_"));
    QCOMPARE(markupOf(doc->findBlockByNumber(2)), QStringLiteral("ccccccccc"));
    QVERIFY(!doc->toPlainText().contains(QStringLiteral("x = 1")));
}

QTEST_MAIN(TestVbHighlighter)
#include "tst_vbhighlighter.moc"
