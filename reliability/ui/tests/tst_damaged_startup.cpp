// Damaged library files through the program's start-up path: LoadMainWindow either shows the
// window on them, and then every routine can be browsed, or reports one error with a number and
// a text and changes nothing. The same files as the library-level damage test.

#include <QApplication>
#include <QLabel>
#include <QTest>
#include <QTreeView>
#include <filesystem>

#include "library/LibraryFile.h"
#include "mainwindow/TextPane.h"
#include "mainwindow/frmMain.h"
#include "reliability/support/Figures.h"
#include "reliability/support/LibraryRows.h"
#include "reliability/support/MutatedLibrary.h"
#include "reliability/ui/tests/WindowDriver.h"
#include "startup/Startup.h"
#include "tests/TestSupport.h"

using namespace vantry;
using namespace vantry::reliability;
using vantry::test::readFile;
using vantry::test::TempDir;

namespace {

// Walks the whole tree with the Down key, each category open, as a user reading every routine
// would. Returns how many routines showed a text.
int browseAll(WindowDriver& driver) {
    QTreeView* tree = driver.tree();
    tree->expandAll();
    if (tree->model()->rowCount() == 0)
        return 0;
    const QString first = driver.key(tree->model()->index(0, 0));
    driver.clickNode(first);
    int shown = 0;
    for (QPersistentModelIndex before; tree->currentIndex() != before;) {
        before = tree->currentIndex();
        QTest::keyClick(tree, Qt::Key_Down);
        shown += driver.window()->state().shownRoutine().has_value();
    }
    return shown;
}

}  // namespace

class DamagedStartup : public QObject {
    Q_OBJECT

  private slots:
    void eachLoadsOrFailsWithANumberAndAText() {
        const int count = countFromEnvironment("VANTRY_MUTATED_FILES", 525);
        MsgBoxHookScope hook;
        TempDir scratch;
        const MutationBase base = makeMutationBase(scratch.path());
        Figures figures("Damaged files: start-up");
        for (const char* name :
             {"files", "loaded", "routines browsed", "refused with a number and a text",
              "refusals without a number or a text", "refused files changed",
              "sound files damaged by the program", "messages while browsing"}) {
            figures.set(name, 0);
        }
        int printed = 0;
        for (int index = 0; index < count; ++index) {
            TempDir dir;
            const MutatedFile file = writeMutation(base, index, dir.path());
            const std::string path = LibraryFile(dir.path());
            const QString what =
                QStringLiteral("file %1 (%2: %3)")
                    .arg(index)
                    .arg(QString::fromStdString(file.kind), QString::fromStdString(file.detail));
            auto fault = [&](const char* figure, const QString& detail) {
                figures.add(figure, 1);
                if (printed++ < 30)
                    qWarning("%s: %s %s", qPrintable(what), figure, qPrintable(detail));
            };
            figures.add("files", 1);
            const std::string before = readFile(path);
            // Checked on a copy, so a journal beside the file is not rolled back by the check.
            TempDir copy;
            vantry::test::writeFile(copy.file("copy.mdb"), before);
            const bool soundBefore = integrityCheck(copy.file("copy.mdb")) == "ok";

            frmMain* window = LoadMainWindow(QString::fromStdString(path));
            const QList<MsgBoxRecord> shown = takeMessages();
            if (window) {
                figures.add("loaded", 1);
                if (!shown.isEmpty())
                    fault("messages while browsing", describe(shown));
                showForUser(window);
                WindowDriver driver(window);
                figures.add("routines browsed", browseAll(driver));
                const QList<MsgBoxRecord> browsing = takeMessages();
                if (!browsing.isEmpty())
                    fault("messages while browsing", describe(browsing));
                delete window;
                QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
                if (soundBefore && integrityCheck(path) != "ok") {
                    fault("sound files damaged by the program",
                          QString::fromStdString(integrityCheck(path)));
                }
                continue;
            }
            // One report: "Run-time error 'N':", a blank line, the description.
            const QRegularExpression form(QStringLiteral("^Run-time error '(-?\\d+)':\r\n\r\n(.+)"),
                                          QRegularExpression::DotMatchesEverythingOption);
            const auto match =
                shown.size() == 1 ? form.match(shown[0].text) : QRegularExpressionMatch();
            if (!match.hasMatch() || match.captured(1).toLong() == 0 ||
                match.captured(2).trimmed().isEmpty() || shown[0].flags != vbCritical) {
                fault("refusals without a number or a text", describe(shown));
            } else {
                figures.add("refused with a number and a text", 1);
            }
            if (!file.journal && readFile(path) != before)
                fault("refused files changed", QString());
        }
        // The event loop's end that each refusal asked for is not wanted here.
        QCoreApplication::processEvents();
        // Every file was loaded in this process: it got here without crashing.
        figures.set("crashes", 0);
        figures.write();
        qInfo("files %d: loaded %lld (routines browsed %lld), refused %lld", count,
              figures.value("loaded"), figures.value("routines browsed"),
              figures.value("refused with a number and a text"));
        for (const char* name : {"refusals without a number or a text", "refused files changed",
                                 "sound files damaged by the program", "messages while browsing"}) {
            QCOMPARE(figures.value(name), 0LL);
        }
        QCOMPARE(figures.value("loaded") + figures.value("refused with a number and a text"),
                 static_cast<long long>(count));
    }
};

QTEST_MAIN(DamagedStartup)
#include "tst_damaged_startup.moc"
