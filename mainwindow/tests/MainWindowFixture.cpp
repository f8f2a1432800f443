/*
 * Opens a real main window on a library file, which is either built in a temporary folder or
 * already there, and lets tests find its parts by object name, act on them with mouse and key
 * events and read the outcome back. Lookups by key read all categories' routines first, because
 * the tree fetches them on demand. The functions after the class open the file through connections
 * of their own, so they report what was committed and not what the window holds in memory.
 */
#include "mainwindow/tests/MainWindowFixture.h"

#include <sqlite3.h>

#include <QAction>
#include <QApplication>
#include <QTest>
#include <QToolBar>

#include "library/Database.h"
#include "library/Error.h"
#include "library/LibraryFile.h"
#include "mainwindow/TextPane.h"
#include "mainwindow/TreeModel.h"
#include "mainwindow/TreeView.h"
#include "mainwindow/frmMain.h"
#include "platform/InputBox.h"
#include "startup/Startup.h"

MainWindowFixture::MainWindowFixture(const std::vector<std::string>& categories,
                                     const std::vector<vantry::test::RoutineRow>& routines)
    : msgHook_(std::make_unique<MsgBoxHookScope>()) {
    connectWindows();
    vantry::test::makeLibrary(libraryPath(), categories, routines);
    load();
}

// With sharedLibrary_ set, libraryPath() returns that path and dir_ stays an unused temporary
// folder. A second window creates no hook scope, since the first fixture's scope is already
// recording.
MainWindowFixture::MainWindowFixture(const ExistingLibrary& library)
    : sharedLibrary_(library.path) {
    if (!library.secondWindow) {
        msgHook_ = std::make_unique<MsgBoxHookScope>();
        connectWindows();
    }
    // The boxes take their answers while load() runs, so the queue must be filled before it and
    // after the hook is armed.
    for (const int answer : library.answers) MsgBoxHook::queueAnswer(answer);
    load();
}

MainWindowFixture::~MainWindowFixture() {
    // Members are destroyed after this body, msgHook_ first and dir_ last, so the window is gone
    // before its hook is disarmed and its folder removed.
    delete window_;
}

std::string MainWindowFixture::libraryPath() const {
    return sharedLibrary_.empty() ? vantry::LibraryFile(dir_.path()) : sharedLibrary_;
}

void MainWindowFixture::load() {
    // Does nothing on the first call. On later calls the old window goes first, and pointers got
    // earlier from window(), tree(), model() or pane() become invalid.
    delete window_;
    window_ = new frmMain(QString::fromStdString(libraryPath()));
    // The fixture owns the window: if closing it also deleted it, the delete in load() or the
    // destructor would be a second one.
    window_->setAttribute(Qt::WA_DeleteOnClose, false);
    window_->show();
    QApplication::setActiveWindow(window_);
    QVERIFY(QTest::qWaitForWindowExposed(window_));
}

TreeView* MainWindowFixture::tree() const {
    return window_->findChild<TreeView*>(QStringLiteral("tvwMain"));
}

TreeModel* MainWindowFixture::model() const {
    return window_->treeModel();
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

void MainWindowFixture::readAll() const {
    TreeModel* m = model();
    for (int row = 0; row < m->rowCount(); ++row) {
        const QModelIndex category = m->index(row, 0);
        while (m->canFetchMore(category)) m->fetchMore(category);
    }
}

QModelIndex MainWindowFixture::node(const QString& key) const {
    readAll();
    bool ok = false;
    if (key.startsWith(QLatin1String("Category"))) {
        // Skips the eight letters of the prefix: "Category12" gives 12. A rest that is no number
        // clears ok and gives an invalid index.
        const qint64 counter = key.mid(8).toLongLong(&ok);
        return ok ? model()->indexOf(vantry::NodeId::category(counter)) : QModelIndex();
    }
    if (key.startsWith(QLatin1String("Routine"))) {
        const qint64 counter = key.mid(7).toLongLong(&ok);
        return ok ? model()->indexOf(vantry::NodeId::routine(counter)) : QModelIndex();
    }
    return {};
}

QString MainWindowFixture::key(const QModelIndex& node) const {
    return QString::fromStdString(model()->node(node).key());
}

QStringList MainWindowFixture::categoryKeys() const {
    QStringList keys;
    for (int row = 0; row < model()->rowCount(); ++row) keys << key(model()->index(row, 0));
    return keys;
}

QStringList MainWindowFixture::shape() const {
    readAll();
    QStringList shape;
    for (int row = 0; row < model()->rowCount(); ++row) {
        const QModelIndex category = model()->index(row, 0);
        QStringList children;
        for (int child = 0; child < model()->rowCount(category); ++child)
            children << key(model()->index(child, 0, category));
        shape << key(category) + QLatin1Char('[') + children.join(QLatin1Char(',')) +
                     QLatin1Char(']');
    }
    return shape;
}

void MainWindowFixture::clickNode(const QString& key) {
    QModelIndex item = node(key);
    QVERIFY2(item.isValid(), qPrintable(key));
    if (item.parent().isValid()) {
        tree()->expand(item.parent());
        // Expanding can change the model, and a plain QModelIndex must not be kept across that.
        item = node(key);
    }
    // visualRect() is in viewport coordinates, so the click would miss a row that is scrolled out
    // of view.
    tree()->scrollTo(item);
    const QPoint centre = tree()->visualRect(item).center();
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
    sqlite3_prepare_v2(
        db, "SELECT Category, Routine, Description, Snippet FROM Routine WHERE Counter = ?", -1,
        &st, nullptr);
    sqlite3_bind_int64(st, 1, counter);
    if (sqlite3_step(st) == SQLITE_ROW) {
        // The length comes from SQLite, so embedded zero bytes survive. NULL gives an empty
        // string.
        auto text = [&](int i) {
            const char* p = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
            return std::string(p ? p : "", static_cast<size_t>(sqlite3_column_bytes(st, i)));
        };
        row.exists = true;
        row.category = text(0);
        row.routine = text(1);
        // NULL and empty text both read as "", so only this flag tells them apart.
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
    // -1 means the query failed, which keeps it distinct from an empty table's 0.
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
