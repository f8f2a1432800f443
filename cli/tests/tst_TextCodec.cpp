// Base64 as the JSON format keeps bytes that are not UTF-8: every byte string round-trips, and
// only the one padded spelling of each is read back.

#include <QTest>

#include "formats/TextCodec.h"

using namespace vantry::formats;

class TextCodecTest : public QObject {
    Q_OBJECT

  private slots:
    void base64RoundTrips();
    void base64Refuses_data();
    void base64Refuses();
};

void TextCodecTest::base64RoundTrips() {
    std::string all;
    for (int c = 0; c < 256; ++c) all += static_cast<char>(c);
    for (size_t length = 0; length <= 7; ++length) {
        for (size_t start = 0; start + length <= all.size(); start += 61) {
            const std::string bytes = all.substr(start, length);
            const std::string encoded = toBase64(bytes);
            QCOMPARE(encoded.size(), (length + 2) / 3 * 4);
            QCOMPARE(fromBase64(encoded), std::optional<std::string>(bytes));
        }
    }
    QCOMPARE(toBase64("\xc0\x80 overlong"), std::string("wIAgb3Zlcmxvbmc="));
}

void TextCodecTest::base64Refuses_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("not the alphabet") << QByteArray("@@@@");
    QTest::newRow("no padding") << QByteArray("QQ");
    QTest::newRow("short padding") << QByteArray("QQ=");
    QTest::newRow("too much padding") << QByteArray("Q===");
    QTest::newRow("stray bits before one pad") << QByteArray("QUJ=");
    QTest::newRow("stray bits before two pads") << QByteArray("QR==");
    QTest::newRow("padding inside") << QByteArray("QQ==QUJD");
    QTest::newRow("a space") << QByteArray("QUJD QUJD");
    QTest::newRow("a line break") << QByteArray("QUJD\nQUJD");
    QTest::newRow("URL alphabet") << QByteArray("-_-_");
}

void TextCodecTest::base64Refuses() {
    QFETCH(QByteArray, text);
    QCOMPARE(fromBase64(text.toStdString()), std::nullopt);
}

QTEST_APPLESS_MAIN(TextCodecTest)
#include "tst_TextCodec.moc"
