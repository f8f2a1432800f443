/*
 * Checks how code is coloured by language, first through the static calls of CodeHighlighter and
 * then through a live TextPane. The table-driven test asks spansOf for the spans of a short text,
 * finds a piece of it and looks up the kind of each of its characters. Two more tests go over the
 * language ids and the contrast of the colours. The last two read the formats left on the blocks
 * of the pane's document, after setLanguage and setStoredText have run. With a long text that work
 * goes on in the event loop, which the test has to run before it looks at the last line.
 */
#include <QApplication>
#include <QTextBlock>
#include <QTextLayout>
#include <QtTest>

#include "library/Languages.h"
#include "mainwindow/CodeHighlighter.h"
#include "mainwindow/TextPane.h"
#include "mainwindow/tests/Contrast.h"

using Kind = CodeHighlighter::Kind;
// Lets a Kind travel inside a QVariant, which addColumn and QFETCH need for the "kind" column. It
// has to stand outside the unnamed namespace and ahead of the test class.
Q_DECLARE_METATYPE(CodeHighlighter::Kind)

namespace {

// The kind that colours the character at column of line, Plain when none does.
Kind kindAt(const QList<CodeHighlighter::Span>& spans, int column) {
    // Spans are half-open: one with start 4 and length 3 covers columns 4, 5 and 6, not 7. If two
    // overlapped, the earlier in the list would win.
    for (const auto& span : spans) {
        if (column >= span.start && column < span.start + span.length)
            return span.kind;
    }
    return Kind::Plain;
}

// Gives failure messages a readable kind. There is no default case, so a compiler that warns about
// unhandled enumerators will point here when a Kind is added.
const char* nameOf(Kind kind) {
    switch (kind) {
        case Kind::Plain:
            return "plain";
        case Kind::Keyword:
            return "keyword";
        case Kind::Type:
            return "type";
        case Kind::String:
            return "string";
        case Kind::Comment:
            return "comment";
        case Kind::Number:
            return "number";
        case Kind::Preprocessor:
            return "preprocessor";
    }
    // Reached only by a value that matches none of the enumerators above, such as an int cast to
    // Kind.
    return "?";
}

}  // namespace

class TestCodeHighlighter : public QObject {
    Q_OBJECT

  private slots:
    // Each row: a language, its code, and a piece of the code (its first occurrence, on the
    // line it is on) every character of which must be coloured as the kind given.
    void spansAreColouredAsTheirLanguageHasThem_data() {
        // The column names and types must match the QFETCH lines of the test below, and each row
        // must stream its four values in this order.
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("piece");
        QTest::addColumn<Kind>("kind");
        // A row's piece is searched for from the top, so it must not turn up earlier than
        // intended. Here "f:" matches only at the end of the first line, since the f in 'utf-8' is
        // followed by a hyphen.
        const QString python =
            QStringLiteral("with open('r', encoding='utf-8') as f:\n    return f");
        QTest::newRow("python apostrophes are strings")
            << "python" << python << "'utf-8'" << Kind::String;
        // Guards the state after a closing quote: were the quotes paired wrongly, the rest of the
        // line would come out as a string.
        QTest::newRow("python code after them is no comment")
            << "python" << python << "f:" << Kind::Plain;
        QTest::newRow("python with") << "python" << python << "with" << Kind::Keyword;
        QTest::newRow("python return") << "python" << python << "return" << Kind::Keyword;
        QTest::newRow("python open is a name") << "python" << python << "open" << Kind::Plain;
        // The apostrophe lies inside the comment and must not open a string there.
        QTest::newRow("python comment") << "python"
                                        << "x = 1  # it's"
                                        << "# it's" << Kind::Comment;
        // The piece is on the second line, so the open string has to be carried over the line
        // break. Its # must not start a comment, and the three closing quotes still count as
        // string.
        QTest::newRow("python triple quotes span lines") << "python"
                                                         << "s = '''a\nb # no'''"
                                                         << "b # no'''" << Kind::String;
        // The // in the address comes before the real comment, so a search for the first // on the
        // line would colour the wrong part. The two rows on this line check both sides of that.
        const QString c =
            QStringLiteral("#include <stdio.h>\nputs(\"http://x\"); // note\nint n = 42;");
        QTest::newRow("c // inside a string") << "c" << c << "\"http://x\"" << Kind::String;
        QTest::newRow("c // comment after it") << "c" << c << "// note" << Kind::Comment;
        QTest::newRow("c preprocessor") << "c" << c << "#include" << Kind::Preprocessor;
        QTest::newRow("c type") << "c" << c << "int" << Kind::Type;
        QTest::newRow("c number") << "c" << c << "42" << Kind::Number;
        QTest::newRow("c block comment spans lines") << "c"
                                                     << "/* a\nb */ x"
                                                     << "b */" << Kind::Comment;
        // The body of the heredoc holds an apostrophe, a variable and a #, none of which may have
        // its usual meaning. The line after the closing EOF then shows that normal colouring has
        // resumed.
        const QString shell =
            QStringLiteral("cat <<EOF\nit's $x # no\nEOF\necho \"a\" # note\nx=a#b");
        QTest::newRow("shell heredoc is text")
            << "shellscript" << shell << "it's $x # no" << Kind::String;
        QTest::newRow("shell after the heredoc")
            << "shellscript" << shell << "# note" << Kind::Comment;
        // In a shell a # starts a comment only at the beginning of a word, so the one in the
        // middle of a#b is ordinary text.
        QTest::newRow("shell # in a word") << "shellscript" << shell << "a#b" << Kind::Plain;
        const QString sql = QStringLiteral("SELECT 'a--b' FROM t -- note");
        QTest::newRow("sql -- inside a string") << "sql" << sql << "'a--b'" << Kind::String;
        QTest::newRow("sql -- comment") << "sql" << sql << "-- note" << Kind::Comment;
        QTest::newRow("sql keyword") << "sql" << sql << "SELECT" << Kind::Keyword;
        // One text with three languages in it: the style and script elements must be coloured by
        // the rules of CSS and JavaScript, and the markup around them by those of HTML.
        const QString html = QStringLiteral(
            "<p class=\"x\">hi</p><!-- c -->\n<style>p { color: red; } /* css */</style>\n"
            "<script>var s = \"js\"; // js note\n</script>");
        // Both the angle bracket and the tag name have to be of the keyword kind, as each
        // character of the piece is checked.
        QTest::newRow("html tag") << "html" << html << "<p" << Kind::Keyword;
        QTest::newRow("html comment") << "html" << html << "<!-- c -->" << Kind::Comment;
        QTest::newRow("html text") << "html" << html << "hi" << Kind::Plain;
        QTest::newRow("css in html") << "html" << html << "/* css */" << Kind::Comment;
        QTest::newRow("js string in html") << "html" << html << "\"js\"" << Kind::String;
        QTest::newRow("js comment in html") << "html" << html << "// js note" << Kind::Comment;
        QTest::newRow("csharp") << "csharp"
                                << "var s = \"a\"; // c"
                                << "// c" << Kind::Comment;
        QTest::newRow("cpp") << "cpp"
                             << "std::string s; // c"
                             << "// c" << Kind::Comment;
        QTest::newRow("java") << "java"
                              << "public class A {}"
                              << "public" << Kind::Keyword;
        QTest::newRow("javascript") << "javascript"
                                    << "const s = 'a'; // c"
                                    << "'a'" << Kind::String;
        QTest::newRow("typescript") << "typescript"
                                    << "let n: number = 1; // c"
                                    << "number" << Kind::Type;
        // A template literal may run over a line break, so the second line starts inside the
        // string and its backtick closes it.
        QTest::newRow("typescript template") << "typescript"
                                             << "let s = `a\nb`;"
                                             << "b`" << Kind::String;
        QTest::newRow("ruby") << "ruby"
                              << "def f # c"
                              << "# c" << Kind::Comment;
        QTest::newRow("go") << "go"
                            << "func main() { // c"
                            << "func" << Kind::Keyword;
        QTest::newRow("rust") << "rust"
                              << "fn main() { let s = \"a\"; }"
                              << "\"a\"" << Kind::String;
        QTest::newRow("php") << "php"
                             << "<?php echo 'a'; // c"
                             << "'a'" << Kind::String;
        QTest::newRow("perl") << "perl"
                              << "my $x = 1; # c"
                              << "# c" << Kind::Comment;
        QTest::newRow("lua") << "lua"
                             << "local x = 1 -- c"
                             << "-- c" << Kind::Comment;
        QTest::newRow("powershell") << "powershell"
                                    << "$x = 'a' # c"
                                    << "# c" << Kind::Comment;
        // Variables have no kind of their own here; they share the one used for preprocessor
        // lines, and the dollar sign is part of the coloured span.
        QTest::newRow("powershell variable") << "powershell"
                                             << "$x = 'a' # c"
                                             << "$x" << Kind::Preprocessor;
        QTest::newRow("css") << "css"
                             << "a { color: red; } /* c */"
                             << "/* c */" << Kind::Comment;
        QTest::newRow("xml") << "xml"
                             << "<a b=\"c\"/><!-- d -->"
                             << "<!-- d -->" << Kind::Comment;
        QTest::newRow("json") << "json"
                              << "{\"a\": 1}"
                              << "1" << Kind::Number;
        QTest::newRow("yaml comment") << "yaml"
                                      << "key: 'v' # c"
                                      << "# c" << Kind::Comment;
        QTest::newRow("yaml key") << "yaml"
                                  << "key: 'v' # c"
                                  << "key" << Kind::Keyword;
        QTest::newRow("markdown heading") << "markdown"
                                          << "# Title\ntext"
                                          << "# Title" << Kind::Keyword;
        QTest::newRow("markdown code") << "markdown"
                                       << "a `b` c"
                                       << "`b`" << Kind::String;
        QTest::newRow("kotlin") << "kotlin"
                                << "fun f() = 1 // c"
                                << "fun" << Kind::Keyword;
        QTest::newRow("swift") << "swift"
                               << "func f() {} // c"
                               << "// c" << Kind::Comment;
        QTest::newRow("r") << "r"
                           << "x <- 1 # c"
                           << "# c" << Kind::Comment;
        QTest::newRow("haskell") << "haskell"
                                 << "main = x -- c"
                                 << "-- c" << Kind::Comment;
        QTest::newRow("pascal") << "pascal"
                                << "begin { c } end;"
                                << "{ c }" << Kind::Comment;
        QTest::newRow("asm") << "asm"
                             << "mov eax, 1 ; c"
                             << "; c" << Kind::Comment;
        // Columns count UTF-16 units, as QString does. The accented letter takes column 5 and the
        // emoji columns 6 and 7, the closing quote is 8 and the # is 10. Counted in UTF-8 bytes
        // the # would be at 13, so offsets that were not converted would fail here.
        QTest::newRow("unicode before a string")
            << "python" << QStringLiteral("x = \"\u00e9\U0001F600\" # c") << "# c" << Kind::Comment;
    }
    void spansAreColouredAsTheirLanguageHasThem() {
        QFETCH(QString, language);
        QFETCH(QString, code);
        QFETCH(QString, piece);
        QFETCH(Kind, kind);
        // Split keeps empty parts, so a text that ended in a line feed would give one more, empty,
        // line. The result of spansOf is expected to count lines in the same way.
        const QStringList lines = code.split(u'\n');
        const auto spans = CodeHighlighter::spansOf(language, code);
        // Must come before the loop, which uses the same index for the lines and for their lists
        // of spans.
        QCOMPARE(spans.size(), lines.size());
        for (qsizetype l = 0; l < lines.size(); ++l) {
            // The search goes line by line, so a piece may not contain a line break. The column
            // found is counted from the start of its line, as span starts are.
            const qsizetype at = lines[l].indexOf(piece);
            if (at < 0)
                continue;
            // Goes through the piece character by character, so a span that begins late or ends
            // early fails even when the rest of the piece is right. The message names the first
            // wrong column.
            for (qsizetype k = at; k < at + piece.size(); ++k) {
                if (kindAt(spans[l], int(k)) != kind)
                    QFAIL(qPrintable(QStringLiteral("column %1 of \"%2\" is %3, not %4")
                                         .arg(k)
                                         .arg(lines[l])
                                         .arg(QLatin1String(nameOf(kindAt(spans[l], int(k)))),
                                              QLatin1String(nameOf(kind)))));
            }
            // Only the first line that has the piece is checked; later occurrences do not count.
            return;
        }
        // Without this, a row with a mistyped piece would check nothing and still pass.
        QFAIL("the piece is not in the code");
    }

    void everyCommonLanguageIsColoured() {
        // The languages a library of snippets is likely to hold: each has its own colouring,
        // the Visual Basic family the program's own.
        for (const char* id :
             {"c",           "cpp",        "csharp", "java", "javascript", "typescript", "python",
              "ruby",        "go",         "rust",   "php",  "perl",       "lua",        "sql",
              "shellscript", "powershell", "html",   "css",  "xml",        "json",       "yaml",
              "markdown",    "kotlin",     "swift",  "r",    "haskell",    "pascal",     "asm"}) {
            const QString language = QString::fromLatin1(id);
            // The id doubles as the failure message, so the report tells which language of the
            // loop was at fault.
            QVERIFY2(CodeHighlighter::canHighlight(language), id);
            // The outer list has an entry for each line of the text, so this asks for a result for
            // the single line, not for a colour on the x.
            QVERIFY2(!CodeHighlighter::spansOf(language, QStringLiteral("x")).isEmpty(), id);
        }
        // These two ids must be turned down: a pane given "vb" uses VbHighlighter instead, and one
        // given "plaintext" uses neither, as the pane test below checks.
        QVERIFY(!CodeHighlighter::canHighlight(QStringLiteral("vb")));
        QVERIFY(!CodeHighlighter::canHighlight(QStringLiteral("plaintext")));
    }

    void everyColourIsReadableOnItsPane() {
        // Each scheme is tried on two backgrounds, a plain white or black and a grey. A colour has
        // to reach the limit on both, so one that suits only white fails on the grey.
        const struct {
            CodeHighlighter::Scheme scheme;
            QColor bases[2];
        } themes[] = {
            {CodeHighlighter::Scheme::Light, {QColor(Qt::white), QColor(0xC0, 0xC0, 0xC0)}},
            {CodeHighlighter::Scheme::Dark, {QColor(Qt::black), QColor(0x3C, 0x3C, 0x3C)}},
        };
        for (const auto& theme : themes) {
            // Runs over the numeric values of Kind from 1 up to kKinds, so a kind added within
            // that range is checked without a change here.
            for (int k = 1; k < CodeHighlighter::kKinds; ++k) {
                const QColor color = CodeHighlighter::colorFor(Kind(k), theme.scheme);
                // Checked first because an invalid QColor reads as black, which could pass the
                // contrast check on the light backgrounds.
                QVERIFY(color.isValid());
                for (const QColor& base : theme.bases)
                    QVERIFY2(contrast(color, base) >= 4.5,
                             qPrintable(QStringLiteral("%1 on %2: %3")
                                            .arg(QLatin1String(nameOf(Kind(k))), base.name())
                                            .arg(contrast(color, base))));
            }
        }
    }

    void aPaneColoursItsRoutinesLanguage() {
        TextPane pane;
        pane.setReadOnly(true);
        pane.setHighlighting(true);
        pane.setLanguage(QStringLiteral("sql"));
        pane.setStoredText("SELECT 1 -- note");
        // The highlighter is looked up as a child of the document, which is how a
        // QSyntaxHighlighter made for a document is owned.
        auto* highlighter = pane.document()->findChild<CodeHighlighter*>();
        QVERIFY(highlighter);
        // Highlighting leaves its colours in the layout of each block and not in the character
        // formats of the document, so this is where they have to be read.
        const QList<QTextLayout::FormatRange> formats =
            pane.document()->firstBlock().layout()->formats();
        bool comment = false;
        // In "SELECT 1 -- note" the word takes columns 0 to 5, the digit is at 7 and the comment
        // starts at 9. The colour is asked for in the highlighter's own scheme, so the test does
        // not depend on whether that is light or dark.
        for (const auto& range : formats)
            comment |= range.start == 9 &&
                       range.format.foreground().color() ==
                           CodeHighlighter::colorFor(Kind::Comment, highlighter->scheme());
        QVERIFY(comment);
        // Back to Visual Basic: the program's own colouring, and the apostrophe is a comment.
        pane.setLanguage(QStringLiteral("vb"));
        // The old highlighter must be gone when setLanguage returns, as no event loop runs in
        // between. Two highlighters on one document would both write to the same layouts.
        QVERIFY(!pane.document()->findChild<CodeHighlighter*>());
        QVERIFY(pane.document()->findChild<VbHighlighter*>());
        pane.setLanguage(QStringLiteral("plaintext"));
        QVERIFY(!pane.document()->findChild<CodeHighlighter*>());
        QVERIFY(!pane.document()->findChild<VbHighlighter*>());
    }

    void aLongTextIsColouredAFewLinesAtATime() {
        // Colouring 30,000 lines would stall the window; it is done in turns of the event loop,
        // and every line ends up coloured as if it were done at once.
        QString text;
        // The doubled quote is an escaped one in SQL, so the string runs from column 4 to 10 and
        // the comment starts at 12. The number makes each line different.
        for (int i = 0; i < 30000; ++i) text += QStringLiteral("x = 'it''s' -- %1\n").arg(i);
        TextPane pane;
        pane.setHighlighting(true);
        pane.setLanguage(QStringLiteral("sql"));
        pane.setStoredText(text.toUtf8());
        auto* highlighter = pane.document()->findChild<CodeHighlighter*>();
        QVERIFY(highlighter);
        const QColor comment = CodeHighlighter::colorFor(Kind::Comment, highlighter->scheme());
        // Line numbers start at 0, and the format must begin exactly at the given column. One that
        // has the comment colour but starts elsewhere does not count.
        auto commentAt = [&](int line, int start) {
            bool coloured = false;
            for (const auto& range : pane.document()->findBlockByNumber(line).layout()->formats())
                coloured |= range.format.foreground().color() == comment && range.start == start;
            return coloured;
        };
        // What shows first is coloured at once, while the rest is still being put in.
        QVERIFY(pane.isLoading());
        // Nothing has run the event loop since setStoredText, so this colour must have been put on
        // within that call.
        QVERIFY(commentAt(0, 12));
        // The QTRY macros keep the event loop running while they wait, and the slices of loading
        // and colouring need it to move on.
        QTRY_VERIFY_WITH_TIMEOUT(!pane.isLoading(), 20000);
        // Colouring must still be unfinished when loading ends; otherwise the wait below would
        // prove nothing about work done in turns.
        QVERIFY(highlighter->isPending());
        QTRY_VERIFY_WITH_TIMEOUT(!highlighter->isPending(), 60000);
        // The 30,000 lines are numbered from 0, so this is the last one with text. The final line
        // feed leaves an empty block after it.
        QVERIFY(commentAt(29999, 12));

        // Another text given while one is being put in is coloured to its end as well.
        pane.setStoredText(text.toUtf8());
        // Makes sure that the next call really interrupts a load. If this one had already
        // finished, the case would not be tested.
        QVERIFY(pane.isLoading());
        pane.setStoredText((QStringLiteral("y = 1\n") + text).toUtf8());
        // Looked up anew, so the test does not lean on the earlier pointer outliving the change of
        // text.
        highlighter = pane.document()->findChild<CodeHighlighter*>();
        QVERIFY(highlighter);
        QTRY_VERIFY_WITH_TIMEOUT(!pane.isLoading(), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(!highlighter->isPending(), 60000);
        QVERIFY(commentAt(30000, 12));
    }
};

// The test needs widgets, so the main function made here sets up a QApplication. The moc include
// that follows is required because the Q_OBJECT class is defined in a source file.
QTEST_MAIN(TestCodeHighlighter)
#include "tst_codehighlighter.moc"
