// The one case fold of names agrees with SQLite's NOCASE, which orders the library's names.

#include <sqlite3.h>

#include <QTest>

#include "library/AsciiCase.h"
#include "library/Statement.h"

using namespace vantry;

// Runs compareNoCase and SQLite over the same pairs of texts and compares their signs, then checks
// the two folding functions over all 256 byte values and equalsNoCase on fixed pairs. The pairs
// travel as QByteArray and pass through bytes(), so both sides of the comparison get the same
// bytes.
class AsciiCaseTest : public QObject {
    Q_OBJECT

  private slots:
    void compareAsNoCase_data();
    void compareAsNoCase();
    void foldsOnlyAsciiLetters();

  private:
    // The size is passed along, so a NUL inside the text and what follows it survive; built from
    // data() alone, the string would end at the first NUL.
    static std::string bytes(const QByteArray& text) {
        return std::string(text.data(), text.size());
    }
};

void AsciiCaseTest::compareAsNoCase_data() {
    QTest::addColumn<QByteArray>("a");
    QTest::addColumn<QByteArray>("b");
    QTest::newRow("letters folded") << QByteArray("Open File") << QByteArray("oPEN fILE");
    // '_' is 0x5f, between 'Z' (0x5a) and 'a' (0x61). Folded to lower case 'A' becomes 0x61 and
    // sorts after it; folded to upper case it would stay 0x41 and sort before it.
    QTest::newRow("underscore between the cases") << QByteArray("_") << QByteArray("A");
    QTest::newRow("brackets between the cases") << QByteArray("[x") << QByteArray("ax");
    QTest::newRow("a prefix first") << QByteArray("Abc") << QByteArray("abcd");
    QTest::newRow("accented letters not folded")
        << QByteArray("\xc3\xa9") << QByteArray("\xc3\x89");
    QTest::newRow("bytes above 0x7f unsigned") << QByteArray("\xff") << QByteArray("z");
    QTest::newRow("empty") << QByteArray("") << QByteArray("a");
    QTest::newRow("a NUL ends the comparison") << QByteArray("a\0x", 3) << QByteArray("A\0y", 3);
    QTest::newRow("a NUL against a letter") << QByteArray("a\0", 2) << QByteArray("ab");
    QTest::newRow("the longer after a NUL") << QByteArray("a\0", 2) << QByteArray("a");
}

// The sign of compareNoCase is SQLite's own answer for the same two texts, bound as they are.
void AsciiCaseTest::compareAsNoCase() {
    QFETCH(QByteArray, a);
    QFETCH(QByteArray, b);
    sqlite3* db = nullptr;
    QCOMPARE(sqlite3_open(":memory:", &db), SQLITE_OK);
    ConnectionGuard guard(db);
    Statement order(db, "SELECT (?1 COLLATE NOCASE > ?2) - (?1 COLLATE NOCASE < ?2)");
    for (const auto& [x, y] : {std::pair(a, b), std::pair(b, a), std::pair(a, a)}) {
        // SQLite refuses to bind to a statement that has been stepped and not reset, so this comes
        // before the two binds.
        order.reset();
        order.bind(1, bytes(x));
        order.bind(2, bytes(y));
        QVERIFY(order.step());
        const int mine = compareNoCase(bytes(x), bytes(y));
        QCOMPARE((mine > 0) - (mine < 0), order.columnInt64(0));
    }
}

void AsciiCaseTest::foldsOnlyAsciiLetters() {
    const std::string all = [] {
        std::string text;
        for (int c = 0; c < 256; ++c) text += static_cast<char>(c);
        return text;
    }();
    const std::string lower = toLowerAscii(all);
    const std::string upper = toUpperAscii(all);
    for (int c = 0; c < 256; ++c) {
        const bool capital = c >= 'A' && c <= 'Z', small = c >= 'a' && c <= 'z';
        // Plain char may be signed, and then byte 0xe9 would read as -23 and not as 233, hence the
        // cast before comparing with c.
        QCOMPARE(static_cast<unsigned char>(lower[c]), capital ? c + 32 : c);
        QCOMPARE(static_cast<unsigned char>(upper[c]), small ? c - 32 : c);
    }
    QVERIFY(equalsNoCase("Category.MD", "category.md"));
    QVERIFY(!equalsNoCase("\xc3\xa9", "\xc3\x89"));
    QVERIFY(!equalsNoCase("a", "a "));
    // Equality counts the bytes after a NUL, unlike the order above, where "a\0x" and "A\0y"
    // compare as the same.
    QVERIFY(!equalsNoCase(std::string("a\0x", 3), std::string("a\0y", 3)));
}

QTEST_APPLESS_MAIN(AsciiCaseTest)
#include "tst_asciicase.moc"
