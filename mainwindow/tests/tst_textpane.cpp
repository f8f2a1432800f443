#include <QClipboard>
#include <QGuiApplication>
#include <QPlainTextEdit>
#include <QPointer>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QWheelEvent>

#include "mainwindow/TextPane.h"
#include "mainwindow/VbHighlighter.h"

// The panes keep the stored bytes of a text, and put large texts in slices.
class TestTextPane : public QObject {
    Q_OBJECT

  private slots:
    void zoomLevels_data() {
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("steps");
        QTest::addColumn<int>("expected");
        QTest::newRow("one up") << 100 << 1 << 110;
        QTest::newRow("one down") << 100 << -1 << 90;
        QTest::newRow("to the top") << 300 << 5 << 400;
        QTest::newRow("past the bottom") << 90 << -7 << 80;
        QTest::newRow("between levels counts from the one below") << 130 << 1 << 150;
        QTest::newRow("below every level") << 5 << 1 << 90;
        QTest::newRow("above every level") << 9000 << -1 << 300;
    }
    void zoomLevels() {
        QFETCH(int, from);
        QFETCH(int, steps);
        QFETCH(int, expected);
        QCOMPARE(TextPane::zoomLevelAfter(from, steps), expected);
        QVERIFY(TextPane::isZoomLevel(expected));
    }

    // The zoom scales the pane's own font, keeps it through a font set later, and refuses a
    // size that is no level.
    void zoomScalesTheFont_data() {
        QTest::addColumn<bool>("pixelSized");
        QTest::newRow("point size") << false;
        QTest::newRow("pixel size") << true;
    }
    void zoomScalesTheFont() {
        QFETCH(bool, pixelSized);
        TextPane pane;
        QFont own(QStringLiteral("Courier New"));
        auto sizeOf = [pixelSized](const QFont& font) {
            return pixelSized ? double(font.pixelSize()) : font.pointSizeF();
        };
        if (pixelSized)
            own.setPixelSize(20);
        else
            own.setPointSizeF(10);
        pane.setFont(own);
        pane.setPlainText(QStringLiteral("Sub A()\nEnd Sub"));
        pane.setZoom(150);
        QCOMPARE(pane.zoom(), 150);
        QCOMPARE(sizeOf(pane.font()), sizeOf(own) * 1.5);
        QCOMPARE(sizeOf(pane.document()->defaultFont()), sizeOf(own) * 1.5);
        pane.setZoom(137);
        QCOMPARE(pane.zoom(), 150);
        QFont larger = own;
        if (pixelSized)
            larger.setPixelSize(24);
        else
            larger.setPointSizeF(12);
        pane.setFont(larger);
        QCOMPARE(pane.zoom(), 150);
        QCOMPARE(sizeOf(pane.font()), sizeOf(larger) * 1.5);
        pane.setZoom(100);
        QCOMPARE(sizeOf(pane.font()), sizeOf(larger));
        QCOMPARE(pane.toPlainText(), QStringLiteral("Sub A()\nEnd Sub"));
    }

    // Ctrl and the wheel ask for whole steps, gathering a touchpad's small turns; the wheel
    // alone asks for none.
    void ctrlWheelAsksForZoomSteps_data() {
        QTest::addColumn<QList<int>>("angles");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<QList<int>>("steps");
        const int ctrl = Qt::ControlModifier;
        QTest::newRow("a notch up") << QList<int>{120} << ctrl << QList<int>{1};
        QTest::newRow("a notch down") << QList<int>{-120} << ctrl << QList<int>{-1};
        QTest::newRow("two notches at once") << QList<int>{240} << ctrl << QList<int>{2};
        QTest::newRow("touchpad pieces") << QList<int>{40, 40, 40, 60} << ctrl << QList<int>{1};
        QTest::newRow("no Ctrl") << QList<int>{120, 120} << int(Qt::NoModifier) << QList<int>{};
    }
    void ctrlWheelAsksForZoomSteps() {
        QFETCH(QList<int>, angles);
        QFETCH(int, modifiers);
        QFETCH(QList<int>, steps);
        TextPane pane;
        pane.resize(200, 100);
        pane.setPlainText(QString(QStringLiteral("line\n")).repeated(200));
        QSignalSpy asked(&pane, &TextPane::zoomRequested);
        for (int angle : angles) {
            const QPointF at(50, 50);
            QWheelEvent wheel(at, pane.viewport()->mapToGlobal(at), QPoint(), QPoint(0, angle),
                              Qt::NoButton, Qt::KeyboardModifiers(modifiers), Qt::NoScrollPhase,
                              false);
            QCoreApplication::sendEvent(pane.viewport(), &wheel);
        }
        QList<int> got;
        for (const QList<QVariant>& call : asked) got << call.at(0).toInt();
        QCOMPARE(got, steps);
        QCOMPARE(pane.zoom(), 100);  // the pane asks; the window zooms
    }

    void unchangedTextIsStoredBytes_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("CR LF") << QByteArray("a\r\nb\r\n");
        QTest::newRow("lone CR") << QByteArray("a\rb");
        QTest::newRow("no-break space, U+2028") << QByteArray(
            "a\xC2\xA0"
            "b\xE2\x80\xA8"
            "c");
        QTest::newRow("NUL and tab") << QByteArray("a\0\tb", 4);
        QTest::newRow("not UTF-8") << QByteArray("caf\xE9");
        QTest::newRow("empty") << QByteArray();
    }
    void unchangedTextIsStoredBytes() {
        QFETCH(QByteArray, bytes);
        TextPane pane;
        pane.setStoredText(bytes);
        QCOMPARE(pane.storedText(), bytes);
        QCOMPARE(pane.isEmptyText(), bytes.isEmpty());
    }

    void changedTextKeepsItsLineBreaks_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("CR LF") << QByteArray("a\r\nb") << QByteArray("a\r\nbX");
        QTest::newRow("lone CR") << QByteArray("a\rb") << QByteArray("a\rbX");
        QTest::newRow("LF") << QByteArray("a\nb") << QByteArray("a\nbX");
        QTest::newRow("new text") << QByteArray() << QByteArray("X");
        QTest::newRow("no-break space kept")
            << QByteArray("a\xC2\xA0\r\nb") << QByteArray("a\xC2\xA0\r\nbX");
    }
    void changedTextKeepsItsLineBreaks() {
        QFETCH(QByteArray, bytes);
        QFETCH(QByteArray, expected);
        TextPane pane;
        pane.setStoredText(bytes);
        pane.moveCursor(QTextCursor::End);
        QTest::keyClicks(&pane, QStringLiteral("X"));
        QCOMPARE(pane.storedText(), expected);
    }

    void largeTextArrivesInSlicesAndEqualsWholeLoad_data() {
        QTest::addColumn<QByteArray>("bytes");
        QByteArray lines;
        for (int i = 0; i < 20000; ++i)
            lines += "    Dim x" + QByteArray::number(i) + " As Long ' \xE2\x82\xAC\r\n";
        QTest::newRow("many CR LF lines") << lines;
        QTest::newRow("one 1 MB line") << QByteArray(1024 * 1024, 'q');
        QByteArray crAtCut(TextPane::kSlice - 1, 'a');
        crAtCut += "\r\n" + QByteArray(TextPane::kSlice * 2, 'b');
        QTest::newRow("CR LF across a slice boundary") << crAtCut;
        QByteArray crLines;
        for (int i = 0; i < 20000; ++i) crLines += "Line " + QByteArray::number(i) + "\r";
        QTest::newRow("lone CR lines") << crLines;
    }
    void largeTextArrivesInSlicesAndEqualsWholeLoad() {
        QFETCH(QByteArray, bytes);
        TextPane editor;  // an editable box
        QSignalSpy loaded(&editor, &TextPane::loaded);
        editor.setStoredText(bytes);
        QVERIFY(editor.isLoading());
        QVERIFY(editor.isReadOnly());  // no typing into a half-loaded text
        QCOMPARE(editor.storedText(), bytes);
        QVERIFY(loaded.wait(20000));
        QVERIFY(!editor.isLoading());
        QVERIFY(!editor.isReadOnly());
        QPlainTextEdit whole;
        whole.setPlainText(QString::fromUtf8(bytes));
        // The same lines, a long one in pieces.
        int lines = 0;
        QString text;
        for (QTextBlock b = editor.document()->begin(); b.isValid(); b = b.next()) {
            if (!TextPane::continuesLine(b)) {
                text += lines > 0 ? QStringLiteral("\n") : QString();
                ++lines;
            }
            text += b.text();
        }
        QCOMPARE(lines, whole.document()->blockCount());
        QCOMPARE(text, whole.toPlainText());
        QCOMPARE(editor.storedText(), bytes);
        QVERIFY(!editor.document()->isUndoAvailable());
    }

    void largeTextMakesWayForTheNextInAFreshDocument() {
        TextPane pane;
        pane.setHighlighting(true);
        QSignalSpy loaded(&pane, &TextPane::loaded);
        QByteArray big;
        for (int i = 0; i < 30000; ++i)
            big += "    If x Then y = " + QByteArray::number(i) + " ' note\r\n";
        pane.setStoredText(big);
        QVERIFY(loaded.wait(20000));
        QTextDocument* first = pane.document();
        pane.setStoredText("Dim a As Long");
        QVERIFY(pane.document() != first);
        QCOMPARE(pane.toPlainText(), QStringLiteral("Dim a As Long"));
        QCOMPARE(pane.storedText(), QByteArray("Dim a As Long"));
        QVERIFY(pane.document()->findChild<VbHighlighter*>());  // still coloured
        // The old document is taken apart in slices and then gone.
        QPointer<QTextDocument> old(first);
        QTRY_VERIFY(old.isNull());
        QCOMPARE(pane.findChildren<QTextDocument*>(Qt::FindDirectChildrenOnly).size(), 1);
        // A further large text and a typed change behave as in any box.
        pane.setReadOnly(false);
        pane.setStoredText(big);
        QVERIFY(loaded.wait(20000));
        QCOMPARE(pane.storedText(), big);
    }

    // A line far longer than the pane shows at once is shown in pieces, in a read-only pane and
    // in an editor (so no layout of the whole line freezes the window), yet kept, and copied,
    // whole.
    void longLineIsShownInPiecesAndCopiedWhole_data() {
        QTest::addColumn<QString>("line");
        QTest::addColumn<bool>("readOnly");
        const QString ascii(3 * TextPane::kDisplayLine + 17, QLatin1Char('x'));
        // Every piece boundary falls inside a surrogate pair unless the split avoids it.
        QString pairs;
        for (int i = 0; i < 2 * TextPane::kDisplayLine; ++i)
            pairs += QString::fromUtf8("\xF0\x9F\x98\x80");
        QTest::newRow("ASCII, view") << ascii << true;
        QTest::newRow("ASCII, editor") << ascii << false;
        QTest::newRow("surrogate pairs, view") << QStringLiteral("a") + pairs << true;
        QTest::newRow("surrogate pairs, editor") << QStringLiteral("a") + pairs << false;
        // More than a slice: put in over several event-loop turns.
        QTest::newRow("a line of several slices, editor")
            << QString(5 * TextPane::kSlice + 3, QLatin1Char('y')) << false;
    }
    void longLineIsShownInPiecesAndCopiedWhole() {
        QFETCH(QString, line);
        QFETCH(bool, readOnly);
        const QByteArray bytes = ("Rem before\r\n" + line + "\r\nRem after").toUtf8();
        TextPane view;
        view.setReadOnly(readOnly);
        view.setStoredText(bytes);
        QTRY_VERIFY(!view.isLoading());
        QCOMPARE(view.isReadOnly(), readOnly);
        QVERIFY(view.document()->blockCount() > 3);
        int pieces = 0;
        for (QTextBlock b = view.document()->begin(); b.isValid(); b = b.next()) {
            // A piece may take one character more, never to part a surrogate pair.
            QVERIFY(b.text().size() <= TextPane::kDisplayLine + 1);
            QVERIFY(b.text().isEmpty() || !b.text().at(0).isLowSurrogate());
            pieces += TextPane::continuesLine(b);
        }
        // The line's pieces after its first; the lines before and after are lines of their own.
        QCOMPARE(pieces, view.document()->blockCount() - 3);
        QVERIFY(!TextPane::continuesLine(view.document()->lastBlock()));
        QCOMPARE(view.storedText(), bytes);
        view.selectAll();
        view.copy();
        QCOMPARE(QGuiApplication::clipboard()->text(),
                 QStringLiteral("Rem before\n") + line + QStringLiteral("\nRem after"));
        // A part of the line, across a piece boundary.
        QTextCursor part(view.document()->findBlockByNumber(1));
        part.movePosition(QTextCursor::Right, QTextCursor::MoveAnchor, 10);
        part.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor);
        part.movePosition(QTextCursor::Right, QTextCursor::KeepAnchor, 5);
        view.setTextCursor(part);
        view.copy();
        const QString copied = QGuiApplication::clipboard()->text();
        QVERIFY(!copied.contains(QLatin1Char('\n')));
        QVERIFY(line.contains(copied));
    }

    // Edits in an editor that shows a long line in pieces: what is saved is the text as the user
    // changed it, a piece's end being no line break, a typed or pasted line break being one.
    void editsOfALongLineInPieces_data() {
        QTest::addColumn<QString>("edit");
        QTest::addColumn<QString>("expected");  // the long line after the edit; 'x' * n as {n}
        const int n = 3 * TextPane::kDisplayLine + 17;
        const int p = TextPane::kDisplayLine;  // the second piece starts here
        QTest::newRow("a key typed in the second piece")
            << "type" << QStringLiteral("%1!%2").arg(p + 5).arg(n - p - 5);
        QTest::newRow("Enter in the second piece")
            << "enter" << QStringLiteral("%1\n%2").arg(p + 5).arg(n - p - 5);
        QTest::newRow("Enter at the start of the second piece")
            << "enter at start" << QStringLiteral("%1\n%2").arg(p).arg(n - p);
        QTest::newRow("Enter in the first piece")
            << "enter first" << QStringLiteral("%1\n%2").arg(5).arg(n - 5);
        QTest::newRow("two lines pasted in the second piece")
            << "paste" << QStringLiteral("%1a\nb%2").arg(p + 5).arg(n - p - 5);
        QTest::newRow("Backspace at the start of the second piece")
            << "backspace" << QStringLiteral("%1").arg(n);
        QTest::newRow("Enter in the second piece, then undone")
            << "enter, undo" << QStringLiteral("%1").arg(n);
        QTest::newRow("the boundary deleted, then undone")
            << "backspace, undo" << QStringLiteral("%1").arg(n);
    }
    void editsOfALongLineInPieces() {
        QFETCH(QString, edit);
        QFETCH(QString, expected);
        const int n = 3 * TextPane::kDisplayLine + 17;
        const QByteArray bytes = "Rem before\r\n" + QByteArray(n, 'x') + "\r\nRem after";
        TextPane editor;
        editor.setStoredText(bytes);
        QTRY_VERIFY(!editor.isLoading());
        QTextCursor at(editor.document()->findBlockByNumber(2));  // the second piece
        QVERIFY(TextPane::continuesLine(at.block()));
        if (edit == QLatin1String("enter first"))
            at = QTextCursor(editor.document()->findBlockByNumber(1));
        if (!edit.contains(QLatin1String("start")) && !edit.startsWith(QLatin1String("backspace")))
            at.movePosition(QTextCursor::Right, QTextCursor::MoveAnchor, 5);
        editor.setTextCursor(at);
        if (edit == QLatin1String("type")) {
            QTest::keyClick(&editor, '!');
        } else if (edit.startsWith(QLatin1String("enter"))) {
            QTest::keyClick(&editor, Qt::Key_Return);
        } else if (edit == QLatin1String("paste")) {
            QGuiApplication::clipboard()->setText(QStringLiteral("a\nb"));
            editor.paste();
        } else if (edit.startsWith(QLatin1String("backspace"))) {
            QTest::keyClick(&editor, Qt::Key_Backspace);
        }
        if (edit.endsWith(QLatin1String("undo")))
            editor.undo();
        // {n} stands for n x's.
        QString line;
        for (const QString& part :
             expected.split(QRegularExpression(QStringLiteral("(?=\\D)|(?<=\\D)")))) {
            bool number = false;
            const int count = part.toInt(&number);
            line += number ? QString(count, QLatin1Char('x')) : part;
        }
        // A typed or pasted break takes the text's own line break (CR LF here).
        const QByteArray want =
            "Rem before\r\n" + line.toUtf8().replace("\n", "\r\n") + "\r\nRem after";
        QCOMPARE(editor.storedText(), want);
    }

    // A text put in while the last is still arriving in slices, or still being made on its
    // thread, replaces it for good: the old one's slices or finished text never show.
    void newTextStopsLoadingOfTheOld_data() {
        QTest::addColumn<QByteArray>("old");
        QTest::addColumn<bool>("readOnly");
        const QByteArray sliced(TextPane::kSlice * 4, 'o');
        QByteArray aside;
        for (int i = 0; aside.size() < 4 * TextPane::kPreparedAside; ++i)
            aside += "Rem line " + QByteArray::number(i) + "\n";
        QTest::newRow("in slices, view") << sliced << true;
        QTest::newRow("in slices, editor") << sliced << false;
        QTest::newRow("made on a thread, view") << aside << true;
        QTest::newRow("made on a thread, editor") << aside << false;
    }
    void newTextStopsLoadingOfTheOld() {
        QFETCH(QByteArray, old);
        QFETCH(bool, readOnly);
        TextPane pane;
        pane.setReadOnly(readOnly);
        QSignalSpy loaded(&pane, &TextPane::loaded);
        pane.setStoredText(old);
        QVERIFY(pane.isLoading());
        pane.setStoredText("small");
        QVERIFY(!pane.isLoading());
        QCOMPARE(pane.isReadOnly(), readOnly);
        QTest::qWait(500);  // far longer than the old text takes to be made or put in
        QCOMPARE(pane.toPlainText(), QStringLiteral("small"));
        QCOMPARE(pane.storedText(), QByteArray("small"));
        QCOMPARE(pane.isReadOnly(), readOnly);
        QVERIFY(loaded.isEmpty());
    }

    // A change of width lays the text out again only where that can change it: a wrapped text,
    // or a small one; a large text that does not wrap keeps its layout, and its scroll bars
    // still follow the new width.
    void widthChangeKeepsTheLayoutOfLargeUnwrappedText_data() {
        QTest::addColumn<int>("lines");
        QTest::addColumn<bool>("wrapped");
        QTest::addColumn<bool>("kept");
        QTest::newRow("large, not wrapped") << TextPane::kLargeBlockCount + 10 << false << true;
        QTest::newRow("small, not wrapped") << 200 << false << false;
        QTest::newRow("large, wrapped") << TextPane::kLargeBlockCount + 10 << true << false;
    }
    void widthChangeKeepsTheLayoutOfLargeUnwrappedText() {
        QFETCH(int, lines);
        QFETCH(bool, wrapped);
        QFETCH(bool, kept);
        TextPane pane;
        pane.setLineWrapMode(wrapped ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap);
        pane.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        pane.resize(400, 300);
        pane.show();
        QVERIFY(QTest::qWaitForWindowExposed(&pane));
        QByteArray text = QByteArray(600, 'x') + "\n";
        for (int i = 1; i < lines; ++i) text += "Dim i As Long\n";
        pane.setStoredText(text);
        QTRY_VERIFY(!pane.isLoading());
        pane.repaint();
        const QTextBlock first = pane.document()->firstBlock();
        QVERIFY(first.layout()->lineCount() > 0);
        const int rangeBefore = pane.horizontalScrollBar()->maximum();

        pane.resize(600, 300);  // sent at once: the widget is shown
        QCOMPARE(first.layout()->lineCount() > 0, kept);
        pane.repaint();
        QVERIFY(first.layout()->lineCount() > 0);
        if (kept) {
            QVERIFY(rangeBefore > 200);
            QVERIFY2(std::abs(pane.horizontalScrollBar()->maximum() - (rangeBefore - 200)) <= 2,
                     qPrintable(QStringLiteral("%1 then %2")
                                    .arg(rangeBefore)
                                    .arg(pane.horizontalScrollBar()->maximum())));
        }
        QCOMPARE(pane.storedText(), text);
    }
};

QTEST_MAIN(TestTextPane)
#include "tst_textpane.moc"
