// Drafts of unsaved edits kept in the library: what is kept comes back byte for byte, the newest
// first, and rows of kinds no draft of ours has (a library that arrives with them) are never
// offered, and go with the next drop.

#include <QTest>

#include "library/Database.h"
#include "library/Draft.h"
#include "library/EditCheck.h"
#include "library/LibraryFile.h"
#include "library/Statement.h"
#include "tests/LibraryFixture.h"
#include "tests/TestSupport.h"

using namespace vantry;
using namespace vantry::test;

namespace {

// One category and one routine, so that a draft can be based on a stored routine as well as on
// none. drafts() counts the table's rows directly and so also sees those that newestDraft passes
// over; -1 sets a count that gave no row apart from an empty table.
struct Library : OpenLibrary {
    Library() : OpenLibrary({"Alpha"}, {{"Alpha", "Hello", "Says hello", "MsgBox 1"}}) {}
    long long drafts() const {
        Statement count(db->handle(), "SELECT count(*) FROM main.VantryDraft");
        return count.step() ? count.columnInt64(0) : -1;
    }
};

// The base holds routine 0, which the first test reads back from the older draft; a draft of a
// stored routine has its base replaced by editBaseOf.
Draft draftOf(const std::string& name, const std::string& code) {
    Draft draft;
    draft.base = EditBase{0, 1, 0};
    draft.categoryName = Value("Alpha");
    draft.name = Value(name);
    draft.description = Value("typed");
    draft.code = Value(code);
    draft.language = "vb";
    return draft;
}

}  // namespace

// Both tests take a fresh library through keepDraft, newestDraft and dropDraft, the id of the
// draft offered being what the drop is given. The first follows two drafts down to none, the
// second puts a crafted row beside a kept draft.
class DraftTest : public QObject {
    Q_OBJECT

  private slots:
    void aKeptDraftComesBackAsItWas_data();
    void aKeptDraftComesBackAsItWas();
    void rowsOfOtherKindsAreNeverOffered_data();
    void rowsOfOtherKindsAreNeverOffered();
};

void DraftTest::aKeptDraftComesBackAsItWas_data() {
    QTest::addColumn<QByteArray>("code");
    QTest::newRow("apostrophes and quotes") << QByteArray("MsgBox \"it's\" ' said");
    QTest::newRow("tabs and CR/LF") << QByteArray("If a Then\r\n\tb\r\nEnd If\n");
    // 0xff and 0xfe occur nowhere in valid UTF-8, so a conversion to text and back on the way
    // through the table would change them.
    QTest::newRow("bytes that are not UTF-8") << QByteArray("x = \"\xff\xfe\"");
    QTest::newRow("Unicode, bidi control")
        << QByteArray("' \xe2\x80\xae caf\xc3\xa9 \xf0\x9f\x98\x80");
    // A null QByteArray turns into an empty std::string, and QByteArray compares null and empty as
    // equal, so this row checks for empty code without telling it from a missing one.
    QTest::newRow("empty") << QByteArray();
}

void DraftTest::aKeptDraftComesBackAsItWas() {
    QFETCH(QByteArray, code);
    Library library;
    QVERIFY(!newestDraft(library.db->handle()));
    Draft edit = draftOf("Hello", code.toStdString());
    edit.base = editBaseOf(library.db->handle(), 1, 1);
    // The order of these two calls decides which draft is the newest; the checks and both drops
    // below rely on "Older" being kept first.
    keepDraft(*library.db, draftOf("Older", "Rem older"));
    keepDraft(*library.db, edit);
    const std::optional<Draft> newest = newestDraft(library.db->handle());
    QVERIFY(newest);
    QCOMPARE(newest->name.textOrEmpty(), std::string("Hello"));
    QCOMPARE(QByteArray::fromStdString(newest->code.textOrEmpty()), code);
    QCOMPARE(newest->base.routine, 1LL);
    QCOMPARE(newest->base.category, std::optional<long long>(1));
    QCOMPARE(newest->base.digest, edit.base.digest);
    QCOMPARE(newest->language, std::optional<std::string>("vb"));
    QCOMPARE(newest->categoryName.textOrEmpty(), std::string("Alpha"));
    // Dropped, the older one is next; dropped again, none is left.
    dropDraft(*library.db, newest->id);
    const std::optional<Draft> older = newestDraft(library.db->handle());
    QVERIFY(older);
    QCOMPARE(older->name.textOrEmpty(), std::string("Older"));
    QCOMPARE(older->base.routine, 0LL);
    dropDraft(*library.db, older->id);
    QVERIFY(!newestDraft(library.db->handle()));
    // An empty answer from newestDraft could also mean rows that are merely skipped, so the table
    // itself is counted.
    QCOMPARE(library.drafts(), 0LL);
}

void DraftTest::rowsOfOtherKindsAreNeverOffered_data() {
    // Each value is SQL text pasted into the INSERT, so the row picks the kind of every column
    // itself: 'abc' is text, 7 a number, x'00ff' a blob. Bound parameters of one C++ type could
    // not vary like that.
    QTest::addColumn<QString>("values");  // Routine, Category, Digest, Language of the crafted row
    QTest::newRow("text where the routine's number must be") << "'abc', 1, 5, 'vb'";
    QTest::newRow("text where the category's number must be") << "1, 'Alpha', 5, 'vb'";
    QTest::newRow("a digest that is no number") << "1, 1, 'x', 'vb'";
    QTest::newRow("a digest that is missing") << "1, 1, NULL, 'vb'";
    QTest::newRow("a language that is a number") << "1, 1, 5, 7";
    QTest::newRow("a language that is bytes") << "1, 1, 5, x'00ff'";
}

void DraftTest::rowsOfOtherKindsAreNeverOffered() {
    QFETCH(QString, values);
    Library library;
    keepDraft(*library.db, draftOf("Ours", "Rem ours"));
    exec(library.db->handle(),
         "INSERT INTO main.VantryDraft(Routine, Category, Digest, Language, Name) VALUES(" +
             values.toStdString() + ", 'Crafted')");
    // The crafted row is newer, and never offered: ours is.
    const std::optional<Draft> offered = newestDraft(library.db->handle());
    QVERIFY(offered);
    QCOMPARE(offered->name.textOrEmpty(), std::string("Ours"));
    // Only the id of our own draft is given, yet the table goes from two rows to none.
    dropDraft(*library.db, offered->id);
    QVERIFY(!newestDraft(library.db->handle()));
    // The drop took the crafted row with it.
    QCOMPARE(library.drafts(), 0LL);
}

QTEST_GUILESS_MAIN(DraftTest)
#include "tst_draft.moc"
