/*
 * Drives the find window of a real main window by keyboard and mouse, on a small library written
 * for each test. The usual path is that openFind presses Ctrl+F, searchFor types a text and waits
 * for the status line to settle, and the results come back as node keys such as Routine3. The
 * search runs on after the key press returns, so the list may be read only after such a wait.
 * Further tests check what choosing a result does to the main window, and that the index stays
 * right through the program's own saves, writes by others, a restart and a repair.
 */
#include <sqlite3.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <cstdio>

#include "library/Database.h"
#include "library/Error.h"
#include "library/LibraryFile.h"
#include "library/RoutineLanguage.h"
#include "library/SearchIndex.h"
#include "library/Statement.h"
#include "maintenance/frmRepair.h"
#include "mainwindow/TextPane.h"
#include "mainwindow/frmFind.h"
#include "mainwindow/frmMain.h"
#include "mainwindow/tests/Contrast.h"
#include "mainwindow/tests/EditingSupport.h"
#include "mainwindow/tests/MainWindowFixture.h"
#include "platform/InputBox.h"

using vantry::test::rawExec;
using vantry::test::RoutineRow;

namespace {

// Category1 Alpha, Category2 Beta. Routine6 is filed under a category that does not exist, so
// it has no node. Routine4 and Routine5 share a name.
const std::vector<std::string> kCategories{"Alpha", "Beta"};
// A row's place is its number in the library: the first is Routine1. The expected keys rely on
// that, one test finds the stored row again by number minus one, and another expects the next new
// routine to be Routine7. Inserting, moving or adding rows changes those results.
const std::vector<RoutineRow> kRoutines{
    {"Alpha", "OpenFile", "Opens a file for reading", "Open strPath For Input As #1"},
    {"Alpha", "CloseFile", "Closes the caf\xC3\xA9 handle", "Close #1"},
    {"Beta", "Sorter", "Sorts an array quickly", "Dim zebraWord As Long"},
    {"Alpha", "Dup", "The first twin", "Rem one"},
    {"Beta", "Dup", "The second twin", "Rem two"},
    {"Nowhere", "Lost", "Filed quickly under no category", "Rem lost"},
};

// Null as long as the main window has no find window, so callers check the result before using it.
frmFind* findWindow(frmMain* window) {
    return window->findChild<frmFind*>(QStringLiteral("frmFind"));
}
QLineEdit* findBox(frmFind* find) {
    return find->findChild<QLineEdit*>(QStringLiteral("txtFind"));
}
QListWidget* results(frmFind* find) {
    return find->findChild<QListWidget*>(QStringLiteral("lstResults"));
}
// Besides showing the outcome to the user, this text is how the tests learn that a search is over,
// failed or found nothing.
QString status(frmFind* find) {
    return find->findChild<QLabel*>(QStringLiteral("lblStatus"))->text();
}
QComboBox* languageBox(frmFind* find) {
    return find->findChild<QComboBox*>(QStringLiteral("cboLanguage"));
}

// Gives routines their languages through the library's own write.
void setLanguages(const std::string& path,
                  const std::vector<std::pair<long long, const char*>>& languages) {
    // Writes through a connection of its own, in one transaction; other connections see the
    // languages once it is committed. Both tests that use it call it before opening the find
    // window.
    auto db = vantry::Database::open(path);
    vantry::Transaction write(db->handle());
    for (const auto& [counter, language] : languages)
        vantry::writeRoutineLanguage(db->handle(), counter, language);
    write.commit();
}

// Ctrl+F in the main window, as a user presses it. Offscreen there is no window manager to
// hand the activation between the windows, so the test does.
frmFind* openFind(frmMain* window) {
    QApplication::setActiveWindow(window);
    QTest::keyClick(window, Qt::Key_F, Qt::ControlModifier);
    frmFind* find = findWindow(window);
    // The key press may only start the opening, so visibility is waited for. Null means that no
    // window came, and callers verify the result before going on.
    if (!find || !QTest::qWaitFor([find] { return find->isVisible(); }))
        return nullptr;
    // QApplication::focusWidget() is null while no window is active, so the keyboard test depends
    // on this step.
    QApplication::setActiveWindow(find);
    return find;
}

// Waits up to 20 seconds for a status that is neither "Searching" nor "Preparing". The condition
// is tested at once, so it relies on the status changing as soon as a search is due; otherwise the
// previous results would be taken for the new ones. A failed search ends the wait as well, so true
// does not mean that the search succeeded.
bool waitForResults(frmFind* find) {
    return QTest::qWaitFor(
        [find] {
            const QString text = status(find);
            return !text.startsWith(QLatin1String("Searching")) &&
                   !text.startsWith(QLatin1String("Preparing"));
        },
        20000);
}

// Replaces the find text by typing it, and waits for its results: the routines' node keys.
QStringList searchFor(frmFind* find, const QString& text) {
    replaceAllByTyping(findBox(find), text);
    // A timeout is returned as if it were a key, so a comparison of keys fails and shows the
    // reason in its output.
    if (!waitForResults(find))
        return {QStringLiteral("timed out")};
    QStringList keys;
    // The keys keep the order of the list. The routine's number is stored in the item's UserRole,
    // and number 3 becomes "Routine3", the key of its node in the tree.
    for (int i = 0; i < results(find)->count(); ++i) {
        keys << QStringLiteral("Routine") +
                    QString::number(results(find)->item(i)->data(Qt::UserRole).toLongLong());
    }
    return keys;
}

// For comparing results whose ranking does not matter. The order is that of text, so Routine10
// would come before Routine2, which does no harm when both sides are sorted.
QStringList sortedKeys(QStringList keys) {
    keys.sort();
    return keys;
}

// Whether the library's record says its index is exact for the file as it is now.
bool indexRecordedExact(const std::string& path) {
    // Looks at the file through a separate read-only connection, so that the answer comes from
    // what was committed and not from what the program holds in memory.
    sqlite3* db = vantry::openConnection(path, SQLITE_OPEN_READONLY);
    vantry::ConnectionGuard guard(db);
    // In SQLite a plain BEGIN takes no lock yet; the first step() below starts the read, which
    // lasts until COMMIT. The record, the change counter and the schema version are thus compared
    // within one read.
    vantry::exec(db, "BEGIN");
    vantry::Statement state(db,
                            "SELECT Complete, ChangeCounter, SchemaVersion FROM VantrySearchState");
    // Without a record there is nothing that vouches for the index, which counts as not exact.
    if (!state.step())
        return false;
    const auto counter = vantry::fileChangeCounter(db);
    vantry::Statement cookie(db, "PRAGMA schema_version");
    cookie.step();
    // The record must say complete and carry both numbers the file has now. If it was written at
    // change counter 12 and another program then commits, the file says 13 and the index no longer
    // counts as exact. A change counter that could not be read also gives false.
    const bool exact = state.columnInt64(0) == 1 && counter &&
                       state.columnInt64(1) == static_cast<long long>(*counter) &&
                       state.columnInt64(2) == cookie.columnInt64(0);
    // A statement still standing on a row keeps its read open past COMMIT, so both are reset
    // first.
    state.reset();
    cookie.reset();
    vantry::exec(db, "COMMIT");
    return exact;
}

// The first main window that is on screen, or null. Visibility is what counts, because
// topLevelWidgets() lists hidden windows too.
frmMain* visibleMainWindow() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* m = qobject_cast<frmMain*>(w); m && m->isVisible())
            return m;
    }
    return nullptr;
}

// The repair window is looked for among the top-level windows, as the test holds no pointer to it.
// Null when none is shown.
frmRepair* visibleRepairWindow() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* r = qobject_cast<frmRepair*>(w); r && r->isVisible())
            return r;
    }
    return nullptr;
}

}  // namespace

// The tests share no fields: each makes its own library and window, so they can run alone or in
// any order.
class FindWindow : public QObject {
    Q_OBJECT

  private slots:
    void ctrlFOpensTheWindowOnlyWhileBrowsing() {
        MainWindowFixture f(kCategories, kRoutines);
        f.clickNode(QStringLiteral("Routine1"));
        // While a routine is being edited Ctrl+F must do nothing. The find window may not exist
        // yet or may exist hidden, and either is accepted. After Stop the same keys must open it.
        f.menuItem("mnuEditRoutine")->trigger();
        QTest::keyClick(f.window(), Qt::Key_F, Qt::ControlModifier);
        QVERIFY(!findWindow(f.window()) || !findWindow(f.window())->isVisible());
        f.button("Stop")->trigger();
        frmFind* find = openFind(f.window());
        QVERIFY(find);
        QVERIFY(find->isModal() || find->windowModality() != Qt::NonModal);
        // Asks the find window itself which of its widgets has the focus, so that the user can
        // type without a click.
        QCOMPARE(find->focusWidget(), findBox(find));
    }

    void resultsFollowTheText_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("expected");  // node keys, in any order
        const QStringList sorter{QStringLiteral("Routine3")};
        QTest::newRow("name") << "sorter" << sorter;
        // The word stands in Routine3 and in Routine6. The latter belongs to "Nowhere", has no
        // node to show, and must be left out.
        QTest::newRow("description; a routine without node is not listed") << "quickly" << sorter;
        QTest::newRow("code") << "zebraword" << sorter;
        QTest::newRow("prefix") << "zeb" << sorter;
        // "sorts" stands before "array" in the description, and still both are found. In quotation
        // marks, two rows below, the same order must find nothing.
        QTest::newRow("two words, any order") << "array sorts" << sorter;
        QTest::newRow("phrase") << "\"sorts an array\"" << sorter;
        QTest::newRow("phrase out of order") << "\"array sorts\"" << QStringList();
        QTest::newRow("letter case") << "CLOSES" << QStringList{QStringLiteral("Routine2")};
        QTest::newRow("accent ignored") << "cafe" << QStringList{QStringLiteral("Routine2")};
        QTest::newRow("shared name")
            << "dup" << QStringList{QStringLiteral("Routine4"), QStringLiteral("Routine5")};
        // This row and the two after it use operators, NEAR with an unclosed bracket and quotation
        // mark, and a column filter, which mean something in SQLite's full-text queries. Taken as
        // plain words they find nothing: "Routine:sorter", for one, asks for "routine" and
        // "sorter" together, and no routine holds both.
        QTest::newRow("operators are words") << "OR AND NOT" << QStringList();
        QTest::newRow("query syntax is text") << "NEAR(zebra* \"" << QStringList();
        QTest::newRow("column filter is text") << "Routine:sorter" << QStringList();
    }

    void resultsFollowTheText() {
        QFETCH(QString, text);
        QFETCH(QStringList, expected);
        MainWindowFixture f(kCategories, kRoutines);
        frmFind* find = openFind(f.window());
        QVERIFY(find);
        QCOMPARE(sortedKeys(searchFor(find, text)), sortedKeys(expected));
        // A failed search leaves the list empty too, so without this check the rows that expect no
        // result would pass on an error.
        QVERIFY2(!status(find).startsWith(QLatin1String("The search failed")),
                 qPrintable(status(find)));
        if (expected.isEmpty())
            QCOMPARE(status(find), QStringLiteral("No routine found."));
    }

    // "lang:" among the words, or the language box, keeps to one language; with no words the
    // language's routines are listed by name. A language in the words counts over the box.
    void aSearchKeepsToOneLanguage_data() {
        // The test marks Routine1 as Python and Routine3 as C#; the others have no language and
        // count as Visual Basic. The results are compared in order here, unlike in the test above.
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("box");           // the language chosen in the box; empty for all
        QTest::addColumn<QStringList>("expected");  // node keys, in order
        QTest::addColumn<QString>("said");          // the status when nothing is found
        const QStringList python{QStringLiteral("Routine1")};
        QTest::newRow("lang: alone lists the language") << "lang:python"
                                                        << "" << python << "";
        QTest::newRow("lang: by a short name, with words") << "lang:PY open"
                                                           << "" << python << "";
        QTest::newRow("words before lang:") << "file lang:Python"
                                            << "" << python << "";
        // CloseFile comes before the two routines named Dup. Routine6 has no language either, but
        // it has no node and stays out.
        QTest::newRow("Visual Basic: the routines with no language, by name")
            << "lang:\"visual basic\""
            << ""
            << QStringList{QStringLiteral("Routine2"), QStringLiteral("Routine4"),
                           QStringLiteral("Routine5")}
            << "";
        QTest::newRow("the box alone lists the language")
            << ""
            << "C#" << QStringList{QStringLiteral("Routine3")} << "";
        QTest::newRow("the box with words") << "open"
                                            << "Python" << python << "";
        QTest::newRow("lang: counts over the box") << "lang:python"
                                                   << "C#" << python << "";
        QTest::newRow("no routine of the language holds the words")
            << "sorter"
            << "Python" << QStringList() << "No Python routine found.";
        QTest::newRow("a language no routine has")
            << "lang:rust"
            << "" << QStringList() << "No Rust routine found.";
        // An unknown name is not treated as an ordinary word: the status repeats it, which tells a
        // slip of the pen from a language that has no routines.
        QTest::newRow("no language of that name")
            << "lang:pyton"
            << "" << QStringList()
            << "No routine of the language \"pyton\" found: Vantry knows no language of that "
               "name.";
    }
    void aSearchKeepsToOneLanguage() {
        QFETCH(QString, text);
        QFETCH(QString, box);
        QFETCH(QStringList, expected);
        QFETCH(QString, said);
        MainWindowFixture f(kCategories, kRoutines);
        setLanguages(f.libraryPath(), {{1, "python"}, {3, "csharp"}});
        frmFind* find = openFind(f.window());
        QVERIFY(find);
        if (!box.isEmpty()) {
            // findText gives -1 for a name the box does not hold, which would leave nothing
            // chosen. The comparison that follows catches that before the search is blamed.
            languageBox(find)->setCurrentIndex(languageBox(find)->findText(box));
            QCOMPARE(languageBox(find)->currentText(), box);
        }
        QStringList found = text.isEmpty() ? QStringList() : searchFor(find, text);
        // Nothing is typed for an empty text, since the box starts out empty; choosing the
        // language must start the search by itself. The keys are then read from the list as
        // searchFor would read them.
        if (text.isEmpty()) {
            QVERIFY(waitForResults(find));
            for (int i = 0; i < results(find)->count(); ++i) {
                found << QStringLiteral("Routine") +
                             QString::number(
                                 results(find)->item(i)->data(Qt::UserRole).toLongLong());
            }
        }
        QCOMPARE(found, expected);
        if (!said.isEmpty())
            QCOMPARE(status(find), said);
        // A result reads name, category and language in brackets, then an excerpt. For this
        // routine the line is the same whether words, the box or "lang:" found it.
        if (expected == QStringList{QStringLiteral("Routine1")}) {
            QCOMPARE(results(find)->item(0)->text(),
                     QStringLiteral("OpenFile (Alpha, Python): Opens a file for reading"));
        }
    }

    // The language box is reached with Tab and Alt+L and chosen by typing its first letters;
    // a choice searches again at once, and Enter there chooses the best routine.
    void theLanguageBoxByKeyboard() {
        MainWindowFixture f(kCategories, kRoutines);
        setLanguages(f.libraryPath(), {{1, "python"}, {3, "csharp"}});
        frmFind* find = openFind(f.window());
        QVERIFY(find);
        QComboBox* box = languageBox(find);
        // The box needs a name of its own for screen readers, which cannot tell its purpose from
        // the chosen value.
        QVERIFY(!box->accessibleName().isEmpty());
        QCOMPARE(box->currentText(), QStringLiteral("All languages"));
        QCOMPARE(searchFor(find, QStringLiteral("sorts")), QStringList{QStringLiteral("Routine3")});
        QTest::keyClick(findBox(find), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), box);
        QTest::keyClick(box, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), results(find));
        // The focus is moved away first, so that Alt+L has something to do.
        findBox(find)->setFocus();
        QTest::keyClick(find, Qt::Key_L, Qt::AltModifier);
        QCOMPARE(QApplication::focusWidget(), box);
        // "Py" chooses Python without Enter. The text "sorts" is still there, but its only match,
        // Routine3, is C#, so the new search ends with nothing found.
        QTest::keyClicks(box, QStringLiteral("Py"));
        QCOMPARE(box->currentText(), QStringLiteral("Python"));
        QVERIFY(waitForResults(find));
        QCOMPARE(results(find)->count(), 0);
        QCOMPARE(status(find), QStringLiteral("No Python routine found."));
        replaceAllByTyping(findBox(find), QStringLiteral("open"));
        QVERIFY(waitForResults(find));
        QCOMPARE(results(find)->count(), 1);
        box->setFocus();
        // The spy has to exist before the key press, since it records only signals sent after it
        // was made.
        QSignalSpy chosen(find, &frmFind::routineChosen);
        QTest::keyClick(box, Qt::Key_Return);
        QTRY_COMPARE(chosen.count(), 1);
        QCOMPARE(chosen.at(0).at(0).toLongLong(), 1LL);
    }

    // The count says how many routines match, in plain words; beyond the list's limit it says
    // that more match than are shown.
    void countOfRoutinesFound_data() {
        // The list holds 200 results at most, so the rows stand on both sides of that limit: 200
        // is still an exact count, while 201 must give the wording for more.
        QTest::addColumn<int>("matching");
        QTest::addColumn<QString>("expected");
        QTest::newRow("one") << 1 << "1 routine found.";
        QTest::newRow("as many as are listed") << 200 << "200 routines found.";
        QTest::newRow("more than are listed")
            << 201 << "More than 200 routines found; the 200 best are shown.";
    }
    void countOfRoutinesFound() {
        QFETCH(int, matching);
        QFETCH(QString, expected);
        std::vector<RoutineRow> routines;
        for (int i = 1; i <= matching; ++i) {
            routines.push_back({"Alpha", "Needle" + std::to_string(i), "Finds a needle", "Rem n"});
        }
        MainWindowFixture f(kCategories, routines);
        frmFind* find = openFind(f.window());
        QVERIFY(find);
        // For 201 matching routines the list has qMin(201, 200) = 200 entries. The status has to
        // tell of the rest.
        QCOMPARE(searchFor(find, QStringLiteral("needle")).size(), qMin(matching, 200));
        QCOMPARE(status(find), expected);
    }

    // F1 in the find window opens the help contents, as in every other window.
    void f1OpensHelp() {
        MainWindowFixture f(kCategories, kRoutines);
        frmFind* find = openFind(f.window());
        QVERIFY(find);
        QTest::keyClick(findBox(find), Qt::Key_F1);
        QWidget* viewer = nullptr;
        // The help viewer is searched for among all top-level windows, by its object name, as it
        // need not belong to the find window.
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w->objectName() == QLatin1String("HelpViewer"))
                viewer = w;
        }
        QVERIFY(viewer);
        QTRY_VERIFY(viewer->isVisible());
    }

    // The other way round from the "accent ignored" row: here the typed text has the accent and
    // the stored name, Sorter, has none.
    void accentedTextFindsPlainWords() {
        MainWindowFixture f(kCategories, kRoutines);
        frmFind* find = openFind(f.window());
        QVERIFY(find);
        QCOMPARE(searchFor(find, QString::fromUtf8("S\xC3\x96RTER")),
                 QStringList{QStringLiteral("Routine3")});
    }

    void aResultShowsNameCategoryAndMarkedExcerpt() {
        MainWindowFixture f(kCategories, kRoutines);
        frmFind* find = openFind(f.window());
        QVERIFY(find);
        // Only the code of Routine3 holds the word, so the excerpt is taken from the code and not
        // from the description.
        QCOMPARE(searchFor(find, QStringLiteral("zebra")), QStringList{QStringLiteral("Routine3")});
        QListWidgetItem* item = results(find)->item(0);
        QCOMPARE(item->text(),
                 QStringLiteral("Sorter (Beta, Visual Basic): Dim zebraWord As Long"));
        // The item carries its marked-up form in the role after the routine's number. The whole
        // word zebraWord is in bold although only its beginning was typed.
        const QString html = item->data(Qt::UserRole + 1).toString();
        QVERIFY2(html.contains(QStringLiteral("<b>zebraWord</b>")), qPrintable(html));
        QVERIFY2(html.contains(QStringLiteral("Beta &middot; Visual Basic")), qPrintable(html));
        QCOMPARE(status(find), QStringLiteral("1 routine found."));

        // Text in a result is escaped, never taken for markup.
        rawExec(f.libraryPath(),
                "UPDATE Routine SET Description = '<i>zebra</i> & co' WHERE Counter = 3");
        // Both words now stand in the description, so the excerpt comes from there. The stored <i>
        // and & must arrive as entities, and the only real tags are the <b> around the words
        // found. The search also has to notice the write made just before it.
        QCOMPARE(searchFor(find, QStringLiteral("zebra co")),
                 QStringList{QStringLiteral("Routine3")});
        const QString escaped = results(find)->item(0)->data(Qt::UserRole + 1).toString();
        QVERIFY2(
            escaped.contains(QStringLiteral("&lt;i&gt;<b>zebra</b>&lt;/i&gt; &amp; <b>co</b>")),
            qPrintable(escaped));
    }

    // On the selected result the category beside the name is drawn in the highlight's text
    // colour, so it reads as well as the name on the highlight.
    void categoryReadsOnTheSelectedResult() {
        // A long row of wide letters gives many pixels to measure, and the two-letter name leaves
        // room for it on the first line.
        const std::string category = "Wwwwwwwwwwwwwwww";
        MainWindowFixture f({category}, {{category, "Io", "", "Rem zebra"}});
        frmFind* find = openFind(f.window());
        QVERIFY(find);
        QCOMPARE(searchFor(find, QStringLiteral("zebra")), QStringList{QStringLiteral("Routine1")});
        QListWidget* list = results(find);
        // The first result is selected without any key press, and the colours measured below are
        // those of a selected row.
        QVERIFY(list->item(0)->isSelected());
        const QRect row = list->visualItemRect(list->item(0));
        const QImage image = list->viewport()->grab().toImage();
        // The grabbed image is in device pixels, the row's rectangle in logical ones. At a ratio
        // of 2 the point (10, 5) is pixel (20, 10).
        const qreal ratio = image.devicePixelRatio();
        // Taken from the top right corner of the row, clear of the text, so it is the plain
        // highlight colour.
        const QColor highlight = image.pixelColor(QPoint(row.right() - 2, row.top() + 2) * ratio);
        const QFontMetrics metrics(list->font());
        // The strongest contrast against the highlight of any pixel in a stretch of the first
        // line: the core of the letters drawn there.
        auto strongest = [&](int from, int to) {
            // 1 is the contrast of a colour with itself, so a stretch with nothing drawn in it
            // gives 1 and fails the check below.
            double best = 1;
            for (int x = from; x < to; ++x) {
                for (int y = row.top() + 3; y < row.top() + 3 + metrics.height(); ++y) {
                    const QColor pixel = image.pixelColor(QPoint(x, y) * ratio);
                    best = std::max(best, contrast(pixel, highlight));
                }
            }
            return best;
        };
        // The places are worked out with the list's font and an inset of 3 pixels. If the row is
        // ever drawn with another inset, font or separator, these lines must follow, or the wrong
        // letters are measured.
        const int left = row.left() + 3;
        const int nameEnd = left + metrics.horizontalAdvance(QStringLiteral("Io"));
        const int categoryStart = left + metrics.horizontalAdvance(QStringLiteral("Io \u2014 "));
        const int categoryEnd =
            categoryStart + metrics.horizontalAdvance(QString::fromStdString(category));
        const double name = strongest(left, nameEnd);
        const double shown = strongest(categoryStart + 2, categoryEnd);
        // Two limits hold at once. With a name at contrast 10 the category needs 8; with a name at
        // 3.5, eight tenths would be 2.8, so the fixed 3.0 decides.
        QVERIFY2(shown >= 3.0 && shown >= name * 0.8,
                 qPrintable(QStringLiteral("category %1, name %2").arg(shown).arg(name)));
    }

    void choosingShowsTheRoutineAsAClickWould_data() {
        QTest::addColumn<int>("row");
        QTest::addColumn<QString>("how");
        QTest::newRow("Enter on the best") << 0 << "enter";
        QTest::newRow("Down, then Enter") << 1 << "enter";
        QTest::newRow("double-click on the second") << 1 << "double-click";
        QTest::newRow("double-click on the first") << 0 << "double-click";
    }

    void choosingShowsTheRoutineAsAClickWould() {
        QFETCH(int, row);
        QFETCH(QString, how);
        MainWindowFixture f(kCategories, kRoutines);
        frmFind* find = openFind(f.window());
        QVERIFY(find);
        // Two routines of one name, in two categories: each result shows its own.
        QCOMPARE(sortedKeys(searchFor(find, QStringLiteral("dup"))),
                 (QStringList{QStringLiteral("Routine4"), QStringLiteral("Routine5")}));
        QListWidget* list = results(find);
        // Which of the two comes first is left open, so the expected key is read from the row
        // about to be chosen.
        const QString key = QStringLiteral("Routine") +
                            QString::number(list->item(row)->data(Qt::UserRole).toLongLong());
        // No category is open, nor read: choosing the result reads the routine's category.
        for (int category = 0; category < f.model()->rowCount(); ++category) {
            // Shows that the tree starts closed and without routine nodes. Choosing a result
            // therefore cannot rely on a node that is already there.
            QVERIFY(!f.tree()->isExpanded(f.model()->index(category, 0)));
            QCOMPARE(f.model()->rowCount(f.model()->index(category, 0)), 0);
        }
        if (how == QLatin1String("enter")) {
            // The first row is selected after a search, so row 1 takes one Down and row 0 none.
            // The keys go to the find box: the user need not leave it to move through the list.
            for (int i = 0; i < row; ++i) QTest::keyClick(findBox(find), Qt::Key_Down);
            QTest::keyClick(findBox(find), Qt::Key_Return);
        } else {
            // A double-click as the mouse gives it: a click, then the second press.
            const QRect rect = list->visualItemRect(list->item(row));
            QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rect.center());
            QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, rect.center());
        }
        QTRY_VERIFY(!find->isVisible());
        QCOMPARE(f.window()->nodCurrent(), key);
        // The node can be looked up only now, as it comes into being when its category is read.
        // The category must also have been opened, as it would be for a user who clicked his way
        // there.
        const QModelIndex node = f.node(key);
        QCOMPARE(f.tree()->currentIndex(), node);
        QVERIFY(f.tree()->isExpanded(node.parent()));
        // "Routine4".mid(7) is "4", and the fourth routine stands at index 3.
        const vantry::test::RoutineRow& stored =
            kRoutines[static_cast<size_t>(key.mid(7).toInt() - 1)];
        QCOMPARE(f.pane(0)->storedText(), QByteArray::fromStdString(stored.description));
        QCOMPARE(f.pane(1)->storedText(), QByteArray::fromStdString(stored.snippet));
        for (const char* button : {"New", "Delete", "Edit", "Copy"}) {
            QVERIFY2(f.button(button)->isEnabled(), button);
        }
        for (const char* item : {"mnuEditRoutine", "mnuDeleteRoutine", "mnuCopy", "mnuFind"}) {
            QVERIFY2(f.menuItem(item)->isEnabled(), item);
        }
        QVERIFY(f.takeMessages().isEmpty());
        // The routine chosen is the one the commands act on.
        MsgBoxHook::queueAnswer(vbYes);
        // The delete question is answered by the queued Yes. That the chosen routine loses both
        // its node and its row shows that it was truly the current one, not merely the one on
        // display.
        f.button("Delete")->trigger();
        QVERIFY(!f.node(key).isValid());
        QVERIFY(!readRoutine(f.libraryPath(), key.mid(7).toLongLong()).exists);
    }

    void enterWaitsForTheResultsOfTheTextTyped() {
        MainWindowFixture f(kCategories, kRoutines);
        frmFind* find = openFind(f.window());
        QVERIFY(find);
        QCOMPARE(searchFor(find, QStringLiteral("closes")),
                 QStringList{QStringLiteral("Routine2")});
        // Enter straight after typing, before the pause that starts the search.
        replaceAllByTyping(findBox(find), QStringLiteral("sorter"));
        // At this moment the list may still show Routine2 from the search before. Enter must wait
        // for the new text's results and choose Routine3 from them.
        QTest::keyClick(findBox(find), Qt::Key_Return);
        QTRY_VERIFY(!find->isVisible());
        QCOMPARE(f.window()->nodCurrent(), QStringLiteral("Routine3"));
    }

    void escapeClosesWithoutChoosing() {
        MainWindowFixture f(kCategories, kRoutines);
        f.clickNode(QStringLiteral("Routine1"));
        frmFind* find = openFind(f.window());
        QVERIFY(find);
        QCOMPARE(searchFor(find, QStringLiteral("sorter")),
                 QStringList{QStringLiteral("Routine3")});
        QTest::keyClick(findBox(find), Qt::Key_Escape);
        QTRY_VERIFY(!find->isVisible());
        // Closing with Esc leaves the main window on the routine it showed before, with its
        // description still in the pane.
        QCOMPARE(f.window()->nodCurrent(), QStringLiteral("Routine1"));
        QCOMPARE(f.pane(0)->storedText(), QByteArray("Opens a file for reading"));
        // Opened again, the last text is there and searched afresh.
        find = openFind(f.window());
        QVERIFY(find);
        QVERIFY(waitForResults(find));
        // The old text is selected as a whole, so typing replaces it.
        QCOMPARE(findBox(find)->selectedText(), QStringLiteral("sorter"));
        QCOMPARE(results(find)->count(), 1);
    }

    void aWorkerThatCannotOpenTheLibrarySaysSoAndTriesAgain() {
        MainWindowFixture f(kCategories, kRoutines);
        // The library's name is gone for a moment (the window's own connection stays open).
        const std::string moved = f.libraryPath() + ".away";
        // An open connection keeps working on a renamed file, but opening it by its name fails.
        // This is how the search can fail while the main window goes on.
        QCOMPARE(std::rename(f.libraryPath().c_str(), moved.c_str()), 0);
        frmFind* find = openFind(f.window());
        QVERIFY(find);
        replaceAllByTyping(findBox(find), QStringLiteral("sorter"));
        QTRY_VERIFY(status(find).startsWith(QLatin1String("The search failed: Could not find")));
        QCOMPARE(results(find)->count(), 0);
        QTest::keyClick(findBox(find), Qt::Key_Escape);
        QTRY_VERIFY(!find->isVisible());
        // The file gets its name back while the find window is closed. Nothing is typed
        // afterwards: opening the window again must search the kept text and try the library anew.
        QCOMPARE(std::rename(moved.c_str(), f.libraryPath().c_str()), 0);
        find = openFind(f.window());
        QVERIFY(find);
        QVERIFY(waitForResults(find));
        QCOMPARE(results(find)->count(), 1);
    }

    void theProgramsOwnSavesKeepTheIndexExact() {
        MainWindowFixture f(kCategories, kRoutines);
        frmFind* find = openFind(f.window());
        QVERIFY(find);
        // The first search makes the index. Without it there would be nothing for the saves below
        // to keep exact.
        QCOMPARE(searchFor(find, QStringLiteral("sorter")),
                 QStringList{QStringLiteral("Routine3")});
        QTest::keyClick(findBox(find), Qt::Key_Escape);
        QTRY_VERIFY(!find->isVisible());
        QVERIFY(indexRecordedExact(f.libraryPath()));

        // Edit: the description of Sorter is rewritten.
        f.clickNode(QStringLiteral("Routine3"));
        f.menuItem("mnuEditRoutine")->trigger();
        clickTab(f.window(), 0);
        replaceAllByTyping(f.pane(2), QStringLiteral("Arranges numbers"));
        MsgBoxHook::queueAnswer(vbOK);
        f.button("Save")->trigger();
        // Checked before the next search, here and after the new routine and the delete. A search
        // could bring the index up to date itself and hide a save that had left it behind.
        QVERIFY(indexRecordedExact(f.libraryPath()));
        // New: a routine in Alpha.
        f.clickNode(QStringLiteral("Category1"));
        f.menuItem("mnuNewRoutine")->trigger();
        typeText(nameBox(f.window()), QStringLiteral("Fresh"));
        clickTab(f.window(), 0);
        clickIntoAtEnd(f.pane(2));
        typeText(f.pane(2), QStringLiteral("Newly typed words"));
        clickTab(f.window(), 1);
        clickIntoAtEnd(f.pane(3));
        typeText(f.pane(3), QStringLiteral("Rem fresh"));
        // Answers the message that follows a save; it must be queued before Save is triggered.
        MsgBoxHook::queueAnswer(vbOK);
        f.button("Save")->trigger();
        f.button("Stop")->trigger();
        QVERIFY(indexRecordedExact(f.libraryPath()));
        // Delete: OpenFile goes.
        f.clickNode(QStringLiteral("Routine1"));
        MsgBoxHook::queueAnswer(vbYes);
        f.button("Delete")->trigger();
        QVERIFY(!f.node(QStringLiteral("Routine1")).isValid());
        QVERIFY(indexRecordedExact(f.libraryPath()));
        f.takeMessages();

        find = openFind(f.window());
        QVERIFY(find);
        // Routine3 no longer holds the word since its description was rewritten. Routine6 still
        // does, but has no node.
        QCOMPARE(searchFor(find, QStringLiteral("quickly")), QStringList());
        QCOMPARE(searchFor(find, QStringLiteral("arranges")),
                 QStringList{QStringLiteral("Routine3")});
        // The library started with six routines, so the new one is number 7.
        QCOMPARE(searchFor(find, QStringLiteral("newly typed")),
                 QStringList{QStringLiteral("Routine7")});
        QCOMPARE(searchFor(find, QStringLiteral("reading")), QStringList());
        // A category added now holds no node of the orphaned routine until the tree is loaded
        // again, so that routine is still not listed.
        InputBoxHookScope inputs;
        // The answer is the name the orphaned Routine6 is filed under, queued before the command
        // that asks for it.
        InputBoxHook::queueAnswer(QStringLiteral("Nowhere"));
        QTest::keyClick(findBox(find), Qt::Key_Escape);
        QTRY_VERIFY(!find->isVisible());
        f.menuItem("mnuNewCategory")->trigger();
        find = openFind(f.window());
        QCOMPARE(searchFor(find, QStringLiteral("filed")), QStringList());
    }

    void changesByAnotherProgramAreFound() {
        MainWindowFixture f(kCategories, kRoutines);
        frmFind* find = openFind(f.window());
        QVERIFY(find);
        QCOMPARE(searchFor(find, QStringLiteral("quickly")),
                 QStringList{QStringLiteral("Routine3")});
        // While the program runs.
        rawExec(f.libraryPath(),
                "UPDATE Routine SET Description = 'Also quickly' WHERE Counter = 4");
        QCOMPARE(sortedKeys(searchFor(find, QStringLiteral("quickly"))),
                 (QStringList{QStringLiteral("Routine3"), QStringLiteral("Routine4")}));
    }

    void changesBetweenTwoRunsAreFound() {
        vantry::test::TempDir dir;
        const std::string library = vantry::LibraryFile(dir.path());
        vantry::test::makeLibrary(library, kCategories, kRoutines);
        // These windows are made without the fixture, so the test sets up the recording of
        // messages itself and can check at the end that there were none.
        MsgBoxHookScope messages;
        // One run of the program: a window on the same file, one search, and the window deleted.
        // Deleting it before returning means that the write between the runs meets no open window.
        // If the find window does not open, the list stays empty and the comparison fails.
        auto run = [&](const QString& text) {
            auto* window = new frmMain(QString::fromStdString(library));
            window->show();
            QStringList found;
            if (frmFind* find = openFind(window))
                found = searchFor(find, text);
            delete window;
            return found;
        };
        QCOMPARE(run(QStringLiteral("quickly")), QStringList{QStringLiteral("Routine3")});
        rawExec(library, "UPDATE Routine SET Description = 'Slowly' WHERE Counter = 3");
        QCOMPARE(run(QStringLiteral("slowly")), QStringList{QStringLiteral("Routine3")});
        QVERIFY(MsgBoxHook::shown().isEmpty());
    }

    // A text of thousands of one-letter words, pasted, then Esc, an edit and Save at once:
    // the search is bounded and stopped, and the save neither waits for it nor fails.
    void saveAfterAPastedRunawayTextGoesThrough() {
        std::vector<RoutineRow> routines;
        for (int i = 1; i <= 300; ++i) {
            // Each description holds the letter typed below, so each of the 300 routines matches
            // and the search has as much work as this library can give.
            routines.push_back({"Alpha", "Routine" + std::to_string(i),
                                "a b c d e f g h i j k l m n o p q r s t u v w x y z",
                                "Rem a b c"});
        }
        MainWindowFixture f({"Alpha"}, routines);
        frmFind* find = openFind(f.window());
        QVERIFY(find);
        QString pasted;
        for (int i = 0; i < 5000; ++i) pasted += QStringLiteral("a ");
        // 5000 times "a " makes 10,000 characters, set in one step as a paste would, rather than
        // by as many key presses.
        findBox(find)->setText(pasted);
        QTest::qWait(150);  // the typing pause passes: the search runs
        // Esc comes without waiting for results, so the edit and the save that follow may meet a
        // search still under way.
        QTest::keyClick(findBox(find), Qt::Key_Escape);
        QTRY_VERIFY(!find->isVisible());

        f.clickNode(QStringLiteral("Routine3"));
        f.menuItem("mnuEditRoutine")->trigger();
        clickTab(f.window(), 0);
        replaceAllByTyping(f.pane(2), QStringLiteral("Saved after the search"));
        MsgBoxHook::queueAnswer(vbOK);
        f.button("Save")->trigger();
        // Other messages, such as the one that confirms the save, are allowed. Only an error from
        // the database while saving fails the test.
        for (const MsgBoxRecord& shown : f.takeMessages()) {
            QString why;
            QVERIFY2(!isSaveDatabaseError(shown, &why), qPrintable(shown.text));
        }
        QCOMPARE(readRoutine(f.libraryPath(), 3).description,
                 std::string("Saved after the search"));
    }

    void repairRunsWithTheIndexOpenAndTheIndexIsMadeAgain() {
        MainWindowFixture f(kCategories, kRoutines);
        // Shortens the pauses of the repair window. The setting belongs to the class and not to
        // one window, so it stays for whatever runs later in this program.
        frmRepair::setPauseForTesting(0.01f);
        frmFind* find = openFind(f.window());
        QVERIFY(find);
        // Searching first makes sure that the search has opened the library before the repair
        // starts; otherwise the check for an in-use message would prove nothing.
        QCOMPARE(searchFor(find, QStringLiteral("sorter")),
                 QStringList{QStringLiteral("Routine3")});
        QTest::keyClick(findBox(find), Qt::Key_Escape);
        QTRY_VERIFY(!find->isVisible());

        f.menuItem("mnuRepairdb")->trigger();
        // Becomes null when the window is deleted, so the waits below do not hold on to a dead
        // pointer unnoticed.
        QPointer<frmRepair> repair = visibleRepairWindow();
        QVERIFY(repair);
        QTRY_VERIFY_WITH_TIMEOUT(repair->sequenceFinished(), 20000);
        // No in-use message: the worker's connection was closed with the window's tables.
        QVERIFY(f.takeMessages().isEmpty());
        QTest::mouseClick(repair->findChild<QPushButton*>(QStringLiteral("cmdOkay")),
                          Qt::LeftButton);
        // After OK a new main window takes the place of the fixture's. The wait ends only when the
        // visible one is a different window from f.window().
        QTRY_VERIFY(visibleMainWindow() && visibleMainWindow() != f.window());
        QPointer<frmMain> reloaded = visibleMainWindow();
        // The compacted library's counters start again: the index is checked and made again.
        QVERIFY(!indexRecordedExact(f.libraryPath()));
        find = openFind(reloaded);
        QVERIFY(find);
        // The search must find the routine and leave the record exact again, which shows that the
        // index was brought up to date and not merely read as it was.
        QCOMPARE(searchFor(find, QStringLiteral("sorter")),
                 QStringList{QStringLiteral("Routine3")});
        QVERIFY(indexRecordedExact(f.libraryPath()));
        // The fixture does not own the new window, so it is deleted here, before the fixture goes
        // at the end of the test.
        delete reloaded.data();
        // Objects released with deleteLater wait for an event loop. This deletes them now, while
        // the fixture is still there.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
};

QTEST_MAIN(FindWindow)
#include "tst_find.moc"
