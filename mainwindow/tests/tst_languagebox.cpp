// A routine's language in the window: the box of new and edit mode, what a new routine starts
// with, what Save writes, and the caption that names it while browsing.
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QTabBar>
#include <QTest>

#include "library/Database.h"
#include "library/RoutineLanguage.h"
#include "library/Statement.h"
#include "mainwindow/CodeHighlighter.h"
#include "mainwindow/TextPane.h"
#include "mainwindow/frmMain.h"
#include "mainwindow/tests/EditingSupport.h"
#include "mainwindow/tests/MainWindowFixture.h"

namespace {

// Categories 1 Scripts, 2 Queries, 3 Empty. Routines 1 Backup (Scripts), 2 Report (Queries),
// 3 Rotate (Scripts), given their languages by setLanguages.
const std::vector<std::string> kCategories{"Scripts", "Queries", "Empty"};
const std::vector<vantry::test::RoutineRow> kRoutines{
    {"Scripts", "Backup", "Copies a folder", "cp -r \"$1\" /backup"},
    {"Queries", "Report", "Sums the orders", "SELECT sum(total) FROM orders; -- all"},
    {"Scripts", "Rotate", "Rotates the logs", "mv log log.1"},
};

void setLanguages(const std::string& path,
                  const std::vector<std::pair<long long, const char*>>& languages) {
    auto db = vantry::Database::open(path);
    vantry::Transaction write(db->handle());
    for (const auto& [counter, language] : languages)
        vantry::writeRoutineLanguage(db->handle(), counter, language);
    write.commit();
}

std::string storedLanguage(const std::string& path, long long counter) {
    auto db = vantry::Database::open(path);
    return vantry::routineLanguage(db->handle(), counter);
}

QComboBox* languageBox(frmMain* window) {
    return window->findChild<QComboBox*>(QStringLiteral("cboLanguage"));
}

QString shownLanguage(frmMain* window) {
    auto* caption = window->findChild<QLabel*>(QStringLiteral("lblShownLanguage"));
    return caption->isVisible() ? caption->text() : QStringLiteral("(hidden)");
}

QString editorLanguage(MainWindowFixture& f) {
    return f.pane(3)->language();
}

QString focusName() {
    QWidget* focus = QApplication::focusWidget();
    while (focus && focus->objectName().startsWith(QLatin1String("qt_")))
        focus = focus->parentWidget();
    return focus ? focus->objectName() : QString();
}

std::unique_ptr<MainWindowFixture> makeFixture() {
    auto f = std::make_unique<MainWindowFixture>(kCategories, kRoutines);
    setLanguages(f->libraryPath(), {{1, "shellscript"}, {2, "sql"}, {3, "python"}});
    return f;
}

}  // namespace

class TestLanguageBox : public QObject {
    Q_OBJECT

  private slots:
    // A new routine starts with the language of its category's newest routine: the one the
    // user chose last there; a category without routines starts with Visual Basic.
    void aNewRoutineStartsWithItsCategorysLastLanguage_data() {
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<QString>("language");
        QTest::newRow("a category: its newest routine's") << "Category1"
                                                          << "Python";
        QTest::newRow("a routine: its category's newest") << "Routine1"
                                                          << "Python";
        QTest::newRow("another category") << "Category2"
                                          << "SQL";
        QTest::newRow("a category without routines") << "Category3"
                                                     << "Visual Basic";
    }
    void aNewRoutineStartsWithItsCategorysLastLanguage() {
        QFETCH(QString, chosen);
        QFETCH(QString, language);
        auto f = makeFixture();
        f->clickNode(chosen);
        f->menuItem("mnuNewRoutine")->trigger();
        QComboBox* box = languageBox(f->window());
        QVERIFY(box->isVisible());
        QCOMPARE(box->currentText(), language);
        // The code editor is coloured as that language.
        const QString id = box->currentData().toString();
        QCOMPARE(editorLanguage(*f), id);
        QCOMPARE(f->pane(3)->document()->findChild<CodeHighlighter*>() != nullptr,
                 CodeHighlighter::canHighlight(id));
    }

    // Typed into the box, from the keyboard alone: the name box, Tab, the language's first
    // letters; Save writes the routine with it in the same write, and it shows.
    void aNewRoutineIsSavedWithTheLanguageTyped() {
        auto f = makeFixture();
        f->clickNode(QStringLiteral("Category3"));
        f->pressKey(Qt::Key_N, Qt::ControlModifier);
        QCOMPARE(focusName(), QStringLiteral("txtRoute"));
        typeText(QApplication::focusWidget(), QStringLiteral("Greet"));
        f->pressKey(Qt::Key_Tab);
        QCOMPARE(focusName(), QStringLiteral("cboLanguage"));
        QComboBox* box = languageBox(f->window());
        replaceAllByTyping(QApplication::focusWidget(), QStringLiteral("pow"));
        QCOMPARE(box->currentText().toLower(), QStringLiteral("powershell"));  // completed
        QCOMPARE(editorLanguage(*f), QStringLiteral("powershell"));
        f->pressKey(Qt::Key_Tab);
        QCOMPARE(focusName(), QStringLiteral("tabCode"));
        QCOMPARE(box->currentText(), QStringLiteral("PowerShell"));  // its own name
        f->pressKey(Qt::Key_Tab);
        typeText(QApplication::focusWidget(), QStringLiteral("Says hello"));
        QTest::keyClick(f->window()->findChild<QTabBar*>(QStringLiteral("tabCode")), Qt::Key_Right);
        f->pane(3)->setFocus();
        typeText(f->pane(3), QStringLiteral("Write-Host 'hi'"));
        f->takeMessages();
        f->pressKey(Qt::Key_S, Qt::ControlModifier);
        const QList<MsgBoxRecord> shown = f->takeMessages();
        QCOMPARE(shown.size(), 1);
        QCOMPARE(shown[0].title, QStringLiteral("Code saved"));
        QCOMPARE(storedLanguage(f->libraryPath(), 4), std::string("powershell"));
        // New mode goes on in the category, with the language kept for the next routine.
        QCOMPARE(box->currentText(), QStringLiteral("PowerShell"));

        f->button("Stop")->trigger();
        f->clickNode(QStringLiteral("Routine4"));
        QCOMPARE(shownLanguage(f->window()), QStringLiteral("Language: PowerShell"));
        QCOMPARE(f->pane(1)->language(), QStringLiteral("powershell"));
        QCOMPARE(f->window()->findChild<QTabBar*>(QStringLiteral("tabCode"))->tabToolTip(1),
                 QStringLiteral("PowerShell source code"));
    }

    // Edit starts from the routine's own language; any name a language is known by may be
    // typed, a name of none is refused with the focus in the box, and nothing is written.
    void anEditIsSavedWithTheLanguageNamed_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("stored");  // empty: refused
        QTest::newRow("a short name") << "js"
                                      << "javascript";
        QTest::newRow("another letter case") << "BASH / shell"
                                             << "shellscript";
        QTest::newRow("an id") << "csharp"
                               << "csharp";
        QTest::newRow("Visual Basic") << "Visual Basic"
                                      << "vb";
        QTest::newRow("a misspelt name") << "Pyhton"
                                         << "";
        QTest::newRow("nothing") << ""
                                 << "";
    }
    void anEditIsSavedWithTheLanguageNamed() {
        QFETCH(QString, typed);
        QFETCH(QString, stored);
        auto f = makeFixture();
        f->clickNode(QStringLiteral("Routine3"));
        QCOMPARE(shownLanguage(f->window()), QStringLiteral("Language: Python"));
        f->menuItem("mnuEditRoutine")->trigger();
        QComboBox* box = languageBox(f->window());
        QCOMPARE(box->currentText(), QStringLiteral("Python"));
        QCOMPARE(shownLanguage(f->window()), QStringLiteral("(hidden)"));
        box->setFocus();
        replaceAllByTyping(box->lineEdit(), typed);
        f->takeMessages();
        f->button("Save")->trigger();
        const QList<MsgBoxRecord> shown = f->takeMessages();
        QCOMPARE(shown.size(), 1);
        if (stored.isEmpty()) {
            QCOMPARE(shown[0].title, QStringLiteral("Validation error"));
            QVERIFY2(shown[0].text.contains(QStringLiteral("language")), qPrintable(shown[0].text));
            QCOMPARE(focusName(), QStringLiteral("cboLanguage"));
            QVERIFY(!f->window()->blnViewMode());
            QCOMPARE(storedLanguage(f->libraryPath(), 3), std::string("python"));
        } else {
            QCOMPARE(shown[0].title, QStringLiteral("Code saved"));
            QCOMPARE(storedLanguage(f->libraryPath(), 3), stored.toStdString());
        }
    }

    // A language of a newer program, which this one knows by no name, shows as its id and is
    // kept by an edit that leaves it.
    void aLanguageThisProgramDoesNotKnowIsKept() {
        auto f = makeFixture();
        setLanguages(f->libraryPath(), {{3, "zig"}});
        f->clickNode(QStringLiteral("Routine3"));
        QCOMPARE(shownLanguage(f->window()), QStringLiteral("Language: zig"));
        f->menuItem("mnuEditRoutine")->trigger();
        QCOMPARE(languageBox(f->window())->currentText(), QStringLiteral("zig"));
        f->takeMessages();
        f->button("Save")->trigger();
        const QList<MsgBoxRecord> shown = f->takeMessages();
        QCOMPARE(shown.size(), 1);
        QCOMPARE(shown[0].title, QStringLiteral("Code saved"));
        QCOMPARE(storedLanguage(f->libraryPath(), 3), std::string("zig"));
    }

    // The box is named for a screen reader, reached by its caption's key, and lists the common
    // languages first; the caption over the code names Visual Basic too.
    void theBoxAndTheCaptionAsAScreenReaderHasThem() {
        auto f = makeFixture();
        f->clickNode(QStringLiteral("Category1"));
        QCOMPARE(shownLanguage(f->window()), QString());
        setLanguages(f->libraryPath(), {{1, "vb"}});
        f->clickNode(QStringLiteral("Routine1"));
        QCOMPARE(shownLanguage(f->window()), QStringLiteral("Language: Visual Basic"));
        f->menuItem("mnuEditRoutine")->trigger();
        QComboBox* box = languageBox(f->window());
        QCOMPARE(box->accessibleName(), QStringLiteral("Routine language"));
        auto* caption = f->window()->findChild<QLabel*>(QStringLiteral("lblLanguage"));
        QVERIFY(caption->isVisible());
        QCOMPARE(caption->buddy(), box);
        // Its caption's key reaches it from anywhere in the window.
        QCOMPARE(focusName(), QStringLiteral("txtRoute"));
        f->pressKey(Qt::Key_L, Qt::AltModifier);
        QCOMPARE(focusName(), QStringLiteral("cboLanguage"));
        QCOMPARE(box->itemText(0), QStringLiteral("Bash / Shell"));
        const int visualBasic = box->findData(QStringLiteral("vb"));
        const int ada = box->findData(QStringLiteral("ada"));
        QVERIFY(visualBasic > 0 && ada > visualBasic);
    }
};

QTEST_MAIN(TestLanguageBox)
#include "tst_languagebox.moc"
