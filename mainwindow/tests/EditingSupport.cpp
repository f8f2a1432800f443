/*
 * Drives the main window through simulated key presses and mouse clicks, and reads results back
 * from its widgets, its state and the SQLite library. Widgets are looked up by object name, so
 * renaming one in the window breaks the lookup here. The database helpers open their own read-only
 * connection by path, so they see what is stored in the file rather than what the window holds in
 * memory.
 */
#include "mainwindow/tests/EditingSupport.h"

#include <sqlite3.h>

#include <QApplication>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QTabBar>
#include <QTest>

#include "mainwindow/TextPane.h"
#include "mainwindow/frmMain.h"

void typeText(QWidget* target, const QString& text) {
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar ch = text.at(i);
        if (ch == QLatin1Char('\n')) {
            QTest::keyClick(target, Qt::Key_Return);
        } else if (ch == QLatin1Char('\t')) {
            QTest::keyClick(target, Qt::Key_Tab);
        } else if (ch.unicode() >= 0x20 && ch.unicode() < 0x7F) {
            QTest::keyClick(target, static_cast<char>(ch.unicode()));
        } else {
            // Characters outside printable ASCII arrive as input method commits. A surrogate pair
            // must go in one commit: for an emoji of two code units, length is 2 and i moves on by
            // 1 here and 1 in the loop.
            const qsizetype length = ch.isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
            QInputMethodEvent event;
            event.setCommitString(text.mid(i, length));
            QApplication::sendEvent(target, &event);
            i += length - 1;
        }
    }
}

void clickIntoAtEnd(TextPane* editor) {
    QTest::mouseClick(editor->viewport(), Qt::LeftButton, {}, editor->viewport()->rect().center());
    QTest::keyClick(editor, Qt::Key_End, Qt::ControlModifier);
}

void replaceAllByTyping(QWidget* target, const QString& text) {
    QTest::keyClick(target, Qt::Key_A, Qt::ControlModifier);
    // Typing replaces the selection, but empty text sends no keys, so the selection has to be
    // deleted explicitly.
    if (text.isEmpty()) {
        QTest::keyClick(target, Qt::Key_Delete);
    } else {
        typeText(target, text);
    }
}

void clickTab(frmMain* window, int index) {
    auto* tabs = window->findChild<QTabBar*>(QStringLiteral("tabCode"));
    QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(index).center());
}

TextPane* paneInFront(frmMain* window) {
    auto* pane0 = window->findChild<TextPane*>(QStringLiteral("txtCodeWindow_0"));
    QWidget* client = pane0->parentWidget();
    // The geometry is in the parent's coordinates, as childAt expects. The hit may be a widget
    // inside a pane, such as its viewport, so the loop climbs to the pane itself; the result is
    // null if no pane encloses the hit.
    QWidget* hit = client->childAt(pane0->geometry().center());
    while (hit && !qobject_cast<TextPane*>(hit)) hit = hit->parentWidget();
    return qobject_cast<TextPane*>(hit);
}

QLineEdit* nameBox(frmMain* window) {
    return window->findChild<QLineEdit*>(QStringLiteral("txtRoute"));
}

QString targetKey(const frmMain* window) {
    return QString::fromStdString(window->state().target().key());
}

QLabel* label(frmMain* window, const char* name) {
    return window->findChild<QLabel*>(QString::fromLatin1(name));
}

bool isSaveDatabaseError(const MsgBoxRecord& record, QString* why) {
    // The dot must match line breaks too, so that an error description spanning several lines is
    // accepted.
    static const QRegularExpression shape(
        QStringLiteral("^Unable to add/edit routine\\.\\r\\n\\r\\nVB error -?[0-9]+\\r\\n.+$"),
        QRegularExpression::DotMatchesEverythingOption);
    if (record.title != QLatin1String("Database error") || record.flags != vbExclamation ||
        !shape.match(record.text).hasMatch()) {
        // The reason is written only on a mismatch, and callers may pass null.
        if (why)
            *why =
                QStringLiteral("[%1] %2 [%3]").arg(record.title).arg(record.flags).arg(record.text);
        return false;
    }
    return true;
}

std::map<long long, StoredRoutine> allRoutines(const std::string& libraryPath) {
    std::map<long long, StoredRoutine> rows;
    sqlite3* db = nullptr;
    sqlite3_open_v2(libraryPath.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "SELECT Counter FROM Routine ORDER BY Counter", -1, &st, nullptr);
    std::vector<long long> counters;
    while (sqlite3_step(st) == SQLITE_ROW) counters.push_back(sqlite3_column_int64(st, 0));
    sqlite3_finalize(st);
    sqlite3_close(db);
    // The keys are gathered first and the connection closed, so no statement is open here while
    // readRoutine runs for each key.
    for (long long counter : counters) rows[counter] = readRoutine(libraryPath, counter);
    return rows;
}

bool operator==(const StoredRoutine& a, const StoredRoutine& b) {
    return a.exists == b.exists && a.category == b.category && a.routine == b.routine &&
           a.description == b.description && a.snippet == b.snippet &&
           a.descriptionNull == b.descriptionNull;
}

std::string integrityCheck(const std::string& libraryPath) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(libraryPath.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        // SQLite usually hands back a handle even when opening fails, and it must still be closed;
        // closing null does nothing.
        sqlite3_close(db);
        return "cannot open";
    }
    sqlite3_stmt* st = nullptr;
    std::string result = "no answer";
    if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW) {
        // The text belongs to the statement, so it is copied before finalize frees it. Only the
        // first row is kept, which reads "ok" for a sound database.
        result = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return result;
}
