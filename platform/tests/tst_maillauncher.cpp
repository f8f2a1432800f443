/*
 * Checks that openMailLink passes a mailto link to the installed launcher, returns that launcher's
 * result, and turns down other URLs without calling it. The launcher set by
 * setMailLauncherForTesting outlives a test function, so cleanup() resets it between tests. The
 * last test leaves the replacement out and follows the link through QDesktopServices to a handler
 * object.
 */
#include <QDesktopServices>
#include <QtTest>

#include "platform/MailLauncher.h"

// Stands in for the desktop's mail handler, so the real path through
// QDesktopServices runs without starting a mail program.
class MailHandler : public QObject {
    Q_OBJECT

  public:
    QList<QUrl> urls;

  public slots:
    // QDesktopServices finds this by the name "handle" at run time, so it has to stay a slot with
    // that name.
    void handle(const QUrl& url) { urls.append(url); }
};

class TestMailLauncher : public QObject {
    Q_OBJECT

  private slots:
    void cleanup();
    void recorderSeesLink_data();
    void recorderSeesLink();
    void refusesOtherLinks_data();
    void refusesOtherLinks();
    void realLauncherUsesDesktopServices();
};

void TestMailLauncher::cleanup() {
    // The launchers capture test locals by reference, so none may stay installed once its test has
    // returned, even after a failed check.
    setMailLauncherForTesting(nullptr);
}

void TestMailLauncher::recorderSeesLink_data() {
    QTest::addColumn<bool>("launcherResult");
    QTest::newRow("launched") << true;
    QTest::newRow("failed") << false;
}

void TestMailLauncher::recorderSeesLink() {
    QFETCH(bool, launcherResult);
    QList<QUrl> seen;
    setMailLauncherForTesting([&](const QUrl& url) {
        seen.append(url);
        return launcherResult;
    });

    const QUrl url("mailto:vantry@example.org");
    QCOMPARE(openMailLink(url), launcherResult);
    QCOMPARE(seen, QList<QUrl>{url});
    QCOMPARE(seen.front().toString(), QString("mailto:vantry@example.org"));
}

void TestMailLauncher::refusesOtherLinks_data() {
    QTest::addColumn<QUrl>("url");
    QTest::newRow("web page") << QUrl("https://example.org/");
    QTest::newRow("local file") << QUrl::fromLocalFile("/bin/sh");
    QTest::newRow("no scheme") << QUrl("vantry@example.org");
    QTest::newRow("empty") << QUrl();
}

void TestMailLauncher::refusesOtherLinks() {
    QFETCH(QUrl, url);
    int calls = 0;
    setMailLauncherForTesting([&](const QUrl&) {
        ++calls;
        return true;
    });
    QVERIFY(!openMailLink(url));
    QCOMPARE(calls, 0);
}

void TestMailLauncher::realLauncherUsesDesktopServices() {
    // Installing a launcher that fails and then removing it shows that nullptr brings the real
    // path back: were this one still in place, opened would be false.
    setMailLauncherForTesting([](const QUrl&) { return false; });
    setMailLauncherForTesting(nullptr);

    MailHandler handler;
    QDesktopServices::setUrlHandler("mailto", &handler, "handle");
    const QUrl url("mailto:vantry@example.org");
    const bool opened = openMailLink(url);
    // Unregistered before the checks, because a failing QVERIFY returns at once and handler is a
    // local.
    QDesktopServices::unsetUrlHandler("mailto");

    QVERIFY(opened);
    QCOMPARE(handler.urls, QList<QUrl>{url});
}

QTEST_MAIN(TestMailLauncher)
#include "tst_maillauncher.moc"
