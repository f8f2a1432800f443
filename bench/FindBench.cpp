#include <sqlite3.h>

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <filesystem>

#include "bench/BenchLibrary.h"
#include "bench/Benchmarks.h"
#include "bench/Measure.h"
#include "bench/WindowParts.h"
#include "library/Database.h"
#include "library/LibraryFile.h"
#include "library/SearchIndex.h"
#include "library/Statement.h"
#include "mainwindow/SearchWorker.h"
#include "mainwindow/frmFind.h"
#include "mainwindow/frmMain.h"
#include "platform/MsgBox.h"

namespace {

constexpr double kBuildLimitMs = 600000;
constexpr size_t kLimit = 200;  // the find window's list

// Two words of the bench library's vocabulary, typed as a user types them.
const char* const kTypicalQuery = "read file";
// A word of the descriptions' filler, in nearly every routine.
const char* const kCommonWord = "the";

std::string formatMs(double ms) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, ms < 10 ? "%.2f ms" : "%.0f ms", ms);
    return buffer;
}

std::string resultsLabel(size_t n) {
    return std::to_string(n) + (n == 1 ? " result" : " results");
}

QString statusOf(frmFind* find) {
    return find->findChild<QLabel*>(QStringLiteral("lblStatus"))->text();
}

// What the user waits for after typing a text into the find window: from the end of the typing
// pause until the first results are in the list, and until the last results for the text are
// (the index built first when there was none), with the window's longest stall meanwhile.
struct TypedSearch {
    StallResult stall;
    double firstResultsMs = NAN;
    double finalResultsMs = NAN;
    int results = 0;
};

QTimer* typingPause(frmFind* find) {
    for (QTimer* timer : find->findChildren<QTimer*>()) {
        if (timer->isSingleShot())
            return timer;
    }
    throw std::runtime_error("the find window has no typing pause");
}

TypedSearch typeIntoFind(frmMain* window, const QString& text) {
    TypedSearch out;
    window->findChild<QAction*>(QStringLiteral("mnuFind"))->trigger();
    frmFind* find = window->findChild<frmFind*>(QStringLiteral("frmFind"));
    auto* box = find->findChild<QLineEdit*>(QStringLiteral("txtFind"));
    auto* list = find->findChild<QListWidget*>(QStringLiteral("lstResults"));
    // Settled on the text as it was when opened.
    if (!QTest::qWaitFor([&] { return !statusOf(find).startsWith(QLatin1String("Searching")); }))
        throw std::runtime_error("the find window kept searching the text it opened with");
    BenchClock::time_point paused{};
    bool pausedSeen = false;
    bool firstPending = false;
    const QMetaObject::Connection onPause =
        QObject::connect(typingPause(find), &QTimer::timeout, find, [&] {
            paused = BenchClock::now();
            pausedSeen = true;
        });
    const QMetaObject::Connection onRows =
        QObject::connect(list->model(), &QAbstractItemModel::rowsInserted, find, [&] {
            // Taken once the list is filled and the window's turn is over.
            if (pausedSeen && std::isnan(out.firstResultsMs) && !firstPending) {
                firstPending = true;
                QTimer::singleShot(0, find,
                                   [&] { out.firstResultsMs = millisecondsSince(paused); });
            }
        });
    out.stall = measureStall(
        [&] {
            box->selectAll();
            QTest::keyClicks(box, text);
        },
        [&] {
            const QString status = statusOf(find);
            // The first results' moment, taken a turn after they came, is waited for too.
            return pausedSeen && !status.startsWith(QLatin1String("Searching")) &&
                   !status.startsWith(QLatin1String("Preparing")) &&
                   (!firstPending || !std::isnan(out.firstResultsMs));
        },
        kBuildLimitMs);
    if (pausedSeen)
        out.finalResultsMs = millisecondsSince(paused) - 1;  // the tick that saw the end
    QObject::disconnect(onPause);
    QObject::disconnect(onRows);
    out.results = list->count();
    find->reject();
    return out;
}

// A bare FTS5 index of the same definition built in one statement, on another copy.
double bareRebuildMs(const std::string& programFolder, const std::string& dataFolder) {
    const std::string folder = workingCopy(programFolder, dataFolder, "find-bare");
    sqlite3* db = vantry::openConnection(vantry::LibraryFile(folder), SQLITE_OPEN_READWRITE);
    vantry::ConnectionGuard guard(db);
    const auto start = BenchClock::now();
    vantry::exec(db,
                 "CREATE VIRTUAL TABLE VantrySearch USING fts5(Routine, Description, Snippet, "
                 "content = 'Routine', content_rowid = 'Counter', "
                 "tokenize = 'unicode61 remove_diacritics 2')");
    vantry::exec(db, "INSERT INTO VantrySearch(VantrySearch) VALUES('rebuild')");
    const double ms = millisecondsSince(start);
    std::filesystem::remove_all(folder);
    return ms;
}

// The words as FTS5 prefix terms, the way the program passes them.
std::string bareQuery(const std::string& text) {
    return vantry::ftsQuery(text);
}

struct QueryResult {
    double vantryMs = 0;
    double rawMs = 0;
    size_t hits = 0;
    size_t rawHits = 0;
};

// The search as the worker runs it (query, excerpts, the tree's filter, the rich texts) beside
// the bare FTS5 query of the same words, alternately, on the same connection.
QueryResult timeQuery(vantry::SearchIndex& index, sqlite3* db, const std::string& text,
                      int repeats) {
    QueryResult out;
    sqlite3_stmt* bare = nullptr;
    if (sqlite3_prepare_v2(db,
                           "SELECT rowid FROM VantrySearch WHERE VantrySearch MATCH ?1 "
                           "ORDER BY rank LIMIT ?2",
                           -1, &bare, nullptr) != SQLITE_OK) {
        throw std::runtime_error(sqlite3_errmsg(db));
    }
    const std::string match = bareQuery(text);
    std::vector<double> ours, raw;
    for (int run = 0; run <= repeats; ++run) {  // the first run warms the cache
        auto start = BenchClock::now();
        FiledRoutines filed(db);
        const vantry::SearchResult result =
            index.search(text, kLimit, [&filed](long long c) { return filed(c); });
        QList<FoundRoutine> shown;
        for (const vantry::SearchHit& hit : result.hits) shown.append(foundRoutine(hit));
        const double oursMs = millisecondsSince(start);
        out.hits = static_cast<size_t>(shown.size());

        start = BenchClock::now();
        sqlite3_bind_text(bare, 1, match.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(bare, 2, static_cast<int>(kLimit));
        size_t rows = 0;
        while (sqlite3_step(bare) == SQLITE_ROW) ++rows;
        sqlite3_reset(bare);
        const double rawMs = millisecondsSince(start);
        out.rawHits = rows;
        if (run > 0) {
            ours.push_back(oursMs);
            raw.push_back(rawMs);
        }
    }
    sqlite3_finalize(bare);
    out.vantryMs = median(ours);
    out.rawMs = median(raw);
    return out;
}

// A word that few routines hold: the name of one routine (names are words joined together,
// which the index keeps as one word).
std::string rareWord(sqlite3* db) {
    vantry::Statement name(db, "SELECT Routine FROM Routine ORDER BY Counter LIMIT 1 OFFSET 7");
    return name.step() ? name.columnText(0).textOrEmpty() : std::string("file");
}

}  // namespace

std::vector<BenchRow> findRows(const BenchSettings& settings, const std::string& programFolder,
                               long long routines) {
    const double bareMs = bareRebuildMs(programFolder, settings.dataFolder);
    // The index is written into the library, so this runs on a copy without one.
    const std::string folder = workingCopy(programFolder, settings.dataFolder, "find");
    const std::string size = countLabel(routines) + " routines";
    MsgBoxHookScope hook;
    frmMain window(QString::fromStdString(vantry::LibraryFile(folder)));
    showWindow(&window);

    std::vector<BenchRow> rows;
    const TypedSearch build = typeIntoFind(&window, QString::fromLatin1(kTypicalQuery));
    const bool buildOk = build.stall.finished && build.results > 0;
    BenchRow first{"first search, no index yet: first results",
                   size,
                   routines,
                   build.firstResultsMs,
                   NAN,
                   "ms"};
    first.maxValue = 150;
    first.broken = !buildOk || std::isnan(build.firstResultsMs);
    first.note = "\"" + std::string(kTypicalQuery) +
                 "\": after the typing pause, from the routines indexed so far";
    rows.push_back(first);
    BenchRow built{"first search, no index yet: index built",
                   size,
                   routines,
                   build.finalResultsMs,
                   bareMs,
                   "ms"};
    built.maxRatio = 1.5;
    built.broken = !buildOk;
    built.note = "until the last results, in the window, beside a bare FTS5 rebuild" +
                 std::string(build.stall.finished ? "" : ", NOT FINISHED");
    rows.push_back(built);
    BenchRow stall{"longest stall, building the search index",
                   size,
                   routines,
                   build.stall.longestStallMs,
                   NAN,
                   "ms"};
    stall.maxValue = 50;
    stall.broken = !buildOk;
    stall.note = "the window's event loop while the index was built";
    rows.push_back(stall);

    auto db = vantry::Database::open(vantry::LibraryFile(folder));
    vantry::SearchIndex index(db->handle());
    if (!index.isCurrent())
        throw std::runtime_error("the index built by the window is not current");

    // A word nearly every routine holds, and the typical two words, as the user waits for them.
    for (const char* text : {kCommonWord, kTypicalQuery}) {
        std::vector<double> firsts, finals;
        TypedSearch last;
        for (int i = 0; i < settings.repeats; ++i) {
            last = typeIntoFind(&window, QString::fromLatin1(text));
            firsts.push_back(last.firstResultsMs);
            finals.push_back(last.finalResultsMs);
        }
        vantry::Statement count(db->handle(),
                                "SELECT count(*) FROM VantrySearch WHERE VantrySearch MATCH ?1");
        count.bind(1, vantry::ftsQuery(text));
        const long long matches = count.step() ? count.columnInt64(0) : 0;
        count.reset();
        BenchRow row{"find, first results after the typing pause",
                     size,
                     routines,
                     median(firsts),
                     NAN,
                     "ms"};
        row.maxValue = routines >= 1000000 ? 150 : 0;
        row.broken = last.results == 0;
        row.note = "\"" + std::string(text) + "\" (" +
                   (matches == 1 ? std::string("1 match") : countLabel(matches) + " matches") +
                   "): " + formatMs(*std::min_element(firsts.begin(), firsts.end())) + "-" +
                   formatMs(*std::max_element(firsts.begin(), firsts.end())) + "; all ranked in " +
                   formatMs(median(finals));
        rows.push_back(row);
    }

    const QueryResult typical = timeQuery(index, db->handle(), kTypicalQuery, settings.repeats);
    BenchRow query{
        "find, two-word query ranked", size, routines, typical.vantryMs, typical.rawMs, "ms"};
    // The target holds from 100,000 routines; in small libraries both take a few milliseconds
    // and the excerpts' fixed cost per result weighs more than the match.
    query.maxRatio = routines >= 100000 ? 2 : 0;
    query.broken = typical.hits == 0 || typical.hits != typical.rawHits;
    query.note = "\"" + std::string(kTypicalQuery) + "\": " + resultsLabel(typical.hits) +
                 " with excerpts beside the bare FTS5 query's " + std::to_string(typical.rawHits) +
                 " row ids, every match ranked (on the worker thread)";
    rows.push_back(query);

    const std::string word = rareWord(db->handle());
    const QueryResult rare = timeQuery(index, db->handle(), word, settings.repeats);
    BenchRow few{"find, a rare word", size, routines, rare.vantryMs, rare.rawMs, "ms"};
    few.broken = rare.hits == 0 || rare.hits != rare.rawHits;
    few.note = "\"" + word + "\": " + resultsLabel(rare.hits) +
               "; the excerpts, not the match, take the time";
    rows.push_back(few);
    return rows;
}
