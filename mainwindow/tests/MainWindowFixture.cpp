#include "MainWindowFixture.h"

#include <sqlite3.h>

#include <QAction>
#include <QApplication>
#include <QTest>
#include <QToolBar>
#include <QTreeWidget>

#include "Database.h"
#include "Error.h"
#include "InputBox.h"
#include "LibraryFile.h"
#include "Startup.h"
#include "TextPane.h"
#include "frmMain.h"

MainWindowFixture::MainWindowFixture(const std::vector<std::string>& categories,
                                     const std::vector<vantry::test::RoutineRow>& routines)
    : msgHook_(std::make_unique<MsgBoxHookScope>()) {
    connectWindows();
    vantry::test::makeLibrary(libraryPath(), categories, routines);
    load();
}

MainWindowFixture::~MainWindowFixture() { delete window_; }

std::string MainWindowFixture::libraryPath() const { return vantry::LibraryFile(dir_.path()); }

void MainWindowFixture::load() {
    delete window_;
    window_ = new frmMain(QString::fromStdString(libraryPath()));
    window_->setAttribute(Qt::WA_DeleteOnClose, false);
    window_->show();
    QApplication::setActiveWindow(window_);
    QVERIFY(QTest::qWaitForWindowExposed(window_));
}

QTreeWidget* MainWindowFixture::tree() const {
    return window_->findChild<QTreeWidget*>(QStringLiteral("tvwMain"));
}

TextPane* MainWindowFixture::pane(int index) const {
    return window_->findChild<TextPane*>(QStringLiteral("txtCodeWindow_%1").arg(index));
}

QAction* MainWindowFixture::button(const char* key) const {
    return window_->findChild<QToolBar*>(QStringLiteral("Toolbar1"))
        ->findChild<QAction*>(QString::fromLatin1(key));
}

QAction* MainWindowFixture::menuItem(const char* name) const {
    return window_->findChild<QAction*>(QString::fromLatin1(name));
}

QTreeWidgetItem* MainWindowFixture::node(const QString& key) const { return window_->nodeByKey(key); }

void MainWindowFixture::clickNode(const QString& key) {
    QTreeWidgetItem* item = node(key);
    QVERIFY2(item, qPrintable(key));
    if (item->parent()) item->parent()->setExpanded(true);
    tree()->scrollToItem(item);
    const QPoint centre = tree()->visualItemRect(item).center();
    QTest::mouseClick(tree()->viewport(), Qt::LeftButton, {}, centre);
}

void MainWindowFixture::pressKey(Qt::Key key, Qt::KeyboardModifiers modifiers) {
    QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : window_;
    QTest::keyClick(target, key, modifiers);
}

QList<MsgBoxRecord> MainWindowFixture::takeMessages() {
    QList<MsgBoxRecord> shown = MsgBoxHook::shown();
    MsgBoxHook::clear();
    return shown;
}

StoredRoutine readRoutine(const std::string& libraryPath, long long counter) {
    StoredRoutine row;
    sqlite3* db = nullptr;
    sqlite3_open_v2(libraryPath.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db,
                       "SELECT Category, Routine, Description, Snippet FROM Routine WHERE Counter = ?",
                       -1, &st, nullptr);
    sqlite3_bind_int64(st, 1, counter);
    if (sqlite3_step(st) == SQLITE_ROW) {
        auto text = [&](int i) {
            const char* p = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
            return std::string(p ? p : "", static_cast<size_t>(sqlite3_column_bytes(st, i)));
        };
        row.exists = true;
        row.category = text(0);
        row.routine = text(1);
        row.descriptionNull = sqlite3_column_type(st, 2) == SQLITE_NULL;
        row.description = text(2);
        row.snippet = text(3);
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return row;
}

long long countRows(const std::string& libraryPath, const std::string& table) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(libraryPath.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, ("SELECT count(*) FROM " + table).c_str(), -1, &st, nullptr);
    long long n = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int64(st, 0) : -1;
    sqlite3_finalize(st);
    sqlite3_close(db);
    return n;
}

bool libraryIsFree(const std::string& libraryPath) {
    try {
        vantry::Database::open(libraryPath, vantry::Database::Mode::Exclusive)->close();
        return true;
    } catch (const vantry::Error&) {
        return false;
    }
}
