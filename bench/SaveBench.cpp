/*
 * Times saving a routine through the window against writing the same fields with plain SQL, and
 * measures the window's longest stall in the first save into a freshly copied library. saveRows
 * works on its own copy, over which the window and a second connection take turns: one save, then
 * one raw transaction, first for new routines and then for edits. Message boxes go to the hook,
 * and requireSaved reads them after each save, so a save that fails ends the benchmark instead of
 * adding a time. The fresh copy case makes a new copy of the library for each run.
 */
#include <sqlite3.h>

#include <QApplication>
#include <QLineEdit>
#include <QTextCursor>
#include <cmath>
#include <filesystem>

#include "bench/BenchLibrary.h"
#include "bench/Benchmarks.h"
#include "bench/Measure.h"
#include "bench/WindowParts.h"
#include "library/Database.h"
#include "library/LibraryFile.h"
#include "library/Statement.h"
#include "mainwindow/TextPane.h"
#include "mainwindow/TreeView.h"
#include "mainwindow/frmMain.h"
#include "platform/MsgBox.h"

namespace {

constexpr size_t kSaves = 25;

// Takes the boxes recorded since the last call and clears them, so an old message cannot vouch for
// the next save. The last box must carry the title "Code saved"; otherwise its text goes into the
// exception, or "no message" when there was no box.
void requireSaved(const char* what) {
    const QList<MsgBoxRecord> shown = MsgBoxHook::shown();
    MsgBoxHook::clear();
    if (shown.isEmpty() || shown.last().title != QLatin1String("Code saved")) {
        throw std::runtime_error(
            std::string(what) + " did not save: " +
            (shown.isEmpty() ? std::string("no message") : shown.last().text.toStdString()));
    }
}

// Types into an editor as a user would: the text goes in at the end and the box is changed.
void typeAtEnd(TextPane* editor, const std::string& text) {
    // insertPlainText writes at the cursor, so the cursor has to move to the end first.
    editor->moveCursor(QTextCursor::End);
    editor->insertPlainText(QString::fromStdString(text));
}

// SQLITE_TRANSIENT makes SQLite take its own copy, so the string may go away before the statement
// runs. The index counts from 1, as SQLite's parameters do.
void bind(sqlite3_stmt* statement, int index, const std::string& text) {
    sqlite3_bind_text64(statement, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

// Runs an already bound statement in a transaction of its own, so the time includes the commit, as
// it does for a save. The statement must be one that returns no rows, because anything but
// SQLITE_DONE raises.
void transaction(sqlite3* db, sqlite3_stmt* statement) {
    vantry::exec(db, "BEGIN");
    if (sqlite3_step(statement) != SQLITE_DONE)
        throw std::runtime_error(sqlite3_errmsg(db));
    // A statement has to be reset before it can be bound again for the next round.
    sqlite3_reset(statement);
    vantry::exec(db, "COMMIT");
}

// The window's longest stall while it saves a new routine into a copy of the library just
// made, whose pages are still to be written out (a backup put back, say): the save's sync
// writes them, and the window keeps painting meanwhile.
BenchRow firstSaveAfterCopyRow(const BenchSettings& settings, const std::string& programFolder,
                               long long routines) {
    namespace fs = std::filesystem;
    const fs::path folder = fs::path(settings.dataFolder) / "work" / "save-copied";
    const std::string path = vantry::LibraryFile(folder.string());
    MsgBoxHookScope hook;
    std::vector<double> stalls, saves;
    // Keeps the runs between 5 and 7: a setting of 3 gives 5, 6 stays 6, and 20 gives 7.
    const int runs = std::max(5, std::min(settings.repeats, 7));
    for (int run = 0; run < runs; ++run) {
        // Each run needs a new copy, since the pages of the last one may have reached the disk by
        // now.
        fs::remove_all(folder);
        fs::create_directories(folder);
        fs::copy_file(vantry::LibraryFile(programFolder), path);
        {
            // Lives only inside this block, so it is gone before the next run removes the folder
            // under it.
            frmMain window(QString::fromStdString(path));
            showWindow(&window);
            chooseNode(&window, categoryNodes(&window).front());
            window.NewRoutine();
            routeOf(&window)->setText(QStringLiteral("BenchRoutineAfterCopy"));
            typeAtEnd(paneOf(&window, 2), sampleDescription(run));
            typeAtEnd(paneOf(&window, 3), sampleCode(run));
            // Handles what the typing left in the queue, so it does not count towards the save.
            QCoreApplication::processEvents();
            // The end test is true from the start, so nothing is waited for once Save has
            // returned; the "Code saved" box must have been raised by then.
            const StallResult stall =
                measureStall([&] { window.Save(); }, [] { return true; }, 120000);
            requireSaved("a new routine after the copy");
            stalls.push_back(stall.longestStallMs);
            saves.push_back(stall.totalMs);
        }
    }
    // Read before the folder is removed, and after the last save, so it includes the added
    // routine. 104,857,600 bytes come out as 100.
    const double megabytes = static_cast<double>(fs::file_size(path)) / (1024 * 1024);
    fs::remove_all(folder);
    BenchRow row{"longest stall, the first save after the library was copied",
                 countLabel(routines) + " routines",
                 routines,
                 median(stalls),
                 NAN,
                 "ms"};
    row.maxValue = 100;
    row.note = "a new routine saved into a copy of the " + std::to_string(std::lround(megabytes)) +
               " MB file made just before, not yet on the disk; " + spreadMs(stalls) + " over " +
               std::to_string(runs) + " runs; the save until \"Code saved\" " + spreadMs(saves);
    return row;
}

}  // namespace

std::vector<BenchRow> saveRows(const BenchSettings& settings, const std::string& programFolder,
                               long long routines) {
    // The saves change the library, so they run on a copy.
    const std::string folder = workingCopy(programFolder, settings.dataFolder, "save");
    const std::string path = vantry::LibraryFile(folder);
    MsgBoxHookScope hook;
    // One entry per save, with each raw list filled in step with the window's list.
    std::vector<double> added, addedRaw, edited, editedRaw;
    {
        frmMain window(QString::fromStdString(vantry::LibraryFile(folder)));
        showWindow(&window);
        // A second connection to the file the window has open. The raw writes go through it, so
        // both ways work on the same library at the same size.
        sqlite3* db = vantry::openConnection(path, SQLITE_OPEN_READWRITE);
        vantry::ConnectionGuard guard(db);
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(db,
                           "INSERT INTO Routine(Category, Routine, Description, Snippet) "
                           "VALUES (?, ?, ?, ?)",
                           -1, &insert, nullptr);
        sqlite3_stmt* update = nullptr;
        sqlite3_prepare_v2(db,
                           "UPDATE Routine SET Routine = ?, Description = ?, Snippet = ? "
                           "WHERE Counter = ?",
                           -1, &update, nullptr);

        // At most kSaves categories, spread over the list; a library with fewer gives one save for
        // each category.
        const auto categories = spread(categoryNodes(&window), kSaves);
        for (size_t i = 0; i < categories.size(); ++i) {
            const std::string name = "BenchRoutine" + std::to_string(i);
            const std::string description = sampleDescription(static_cast<int>(i));
            const std::string code = sampleCode(static_cast<int>(i));
            chooseNode(&window, categories[i]);
            window.NewRoutine();
            routeOf(&window)->setText(QString::fromStdString(name));
            typeAtEnd(paneOf(&window, 2), description);
            typeAtEnd(paneOf(&window, 3), code);
            QCoreApplication::processEvents();
            // Only the Save call lies between the two clock readings. Typing comes before them,
            // and the check of the message box after.
            auto start = BenchClock::now();
            window.Save();
            added.push_back(millisecondsSince(start));
            requireSaved("a new routine");
            window.Abort();
            QCoreApplication::processEvents();

            // The raw insert names the category by its text, not its counter, and repeats the
            // name, description and code just saved, so both ways write the same amount.
            bind(insert, 1,
                 window.state().tree().category(categories[i].counter)->name.textOrEmpty());
            bind(insert, 2, name);
            bind(insert, 3, description);
            bind(insert, 4, code);
            start = BenchClock::now();
            transaction(db, insert);
            addedRaw.push_back(millisecondsSince(start));
        }

        const auto nodes = spreadRoutines(&window, kSaves);
        for (size_t i = 0; i < nodes.size(); ++i) {
            chooseNode(&window, nodes[i]);
            window.EditRoutine();
            // The panes may still be filling after EditRoutine. The text must be whole before the
            // change goes in at its end and before it is read back below.
            waitForPanes(&window);
            const std::string change = "\r\n' changed in run " + std::to_string(i);
            typeAtEnd(paneOf(&window, 3), change);
            QCoreApplication::processEvents();
            // The fields are read before the save, with the change already in them, and serve as
            // the values for the raw update.
            const std::string name = routeOf(&window)->text().toStdString();
            const std::string description = paneOf(&window, 2)->storedText().toStdString();
            const std::string code = paneOf(&window, 3)->storedText().toStdString();
            auto start = BenchClock::now();
            window.Save();
            edited.push_back(millisecondsSince(start));
            requireSaved("an edit");
            QCoreApplication::processEvents();

            bind(update, 1, name);
            bind(update, 2, description);
            // The save has just stored this very code, so the extra character makes the raw update
            // change the row instead of writing back what it holds.
            bind(update, 3, code + "'");
            sqlite3_bind_int64(update, 4, nodes[i].counter);
            start = BenchClock::now();
            transaction(db, update);
            editedRaw.push_back(millisecondsSince(start));
        }
        // SQLite does not close a connection that still has unfinalized statements, so both go
        // before the guard leaves its scope.
        sqlite3_finalize(insert);
        sqlite3_finalize(update);
    }
    std::filesystem::remove_all(folder);
    const std::string size = countLabel(routines) + " routines";
    BenchRow add{
        "save a new routine, median", size, routines, median(added), median(addedRaw), "ms"};
    BenchRow edit{"save an edit, median", size, routines, median(edited), median(editedRaw), "ms"};
    // The bound is relative to the raw time: with a raw median of 20 ms, a save may take 30 ms.
    add.maxRatio = edit.maxRatio = 1.5;
    add.note =
        std::to_string(kSaves) + " saves; " + spreadMs(added) + ", raw " + spreadMs(addedRaw);
    edit.note =
        std::to_string(kSaves) + " saves; " + spreadMs(edited) + ", raw " + spreadMs(editedRaw);
    std::vector<BenchRow> rows{add, edit};
    // Copies of a million routines' file would write gigabytes for one figure.
    if (routines <= 100000)
        rows.push_back(firstSaveAfterCopyRow(settings, programFolder, routines));
    return rows;
}
