#include <sqlite3.h>

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QTest>

#include "BenchLibrary.h"
#include "Benchmarks.h"
#include "Database.h"
#include "LibraryFile.h"
#include "Measure.h"
#include "MsgBox.h"
#include "SearchIndex.h"
#include "SearchWorker.h"
#include "Statement.h"
#include "WindowParts.h"
#include "frmFind.h"
#include "frmMain.h"

namespace {

constexpr double kBuildLimitMs = 600000;
constexpr size_t kLimit = 200;  // the find window's list

// Two words of the bench library's vocabulary, typed as a user types them.
const char* const kTypicalQuery = "read file";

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

struct BuildResult {
    StallResult stall;
    int results = 0;
};

// Opens the find window on a library without an index and types a query at once: the index is
// built on the worker thread while the window keeps running, and the results show at the end.
BuildResult buildInWindow(frmMain* window) {
    BuildResult out;
    frmFind* find = nullptr;
    out.stall = measureStall(
        [&] {
            window->findChild<QAction*>(QStringLiteral("mnuFind"))->trigger();
            find = window->findChild<frmFind*>(QStringLiteral("frmFind"));
            QTest::keyClicks(find->findChild<QLineEdit*>(QStringLiteral("txtFind")),
                             QString::fromLatin1(kTypicalQuery));
        },
        [&] {
            const QString status = statusOf(find);
            return !status.startsWith(QLatin1String("Searching")) &&
                   !status.startsWith(QLatin1String("Preparing"));
        },
        kBuildLimitMs);
    if (find) {
        out.results = find->findChild<QListWidget*>(QStringLiteral("lstResults"))->count();
        find->reject();
    }
    return out;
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
                      const QHash<qint64, QTreeWidgetItem*>& listed, int repeats) {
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
        const vantry::SearchResult result =
            index.search(text, kLimit, [&listed](long long c) { return listed.contains(c); });
        QList<FoundRoutine> shown;
        for (const vantry::SearchHit& hit : result.hits) {
            shown.append({hit.counter, markedToHtml(hit.name), markedToHtml(hit.excerpt),
                          markedToPlain(hit.name), markedToPlain(hit.excerpt)});
        }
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
    // The index is written into the library, so this runs on a copy without one.
    const std::string folder = workingCopy(programFolder, settings.dataFolder, "find");
    const std::string size = countLabel(routines) + " routines";
    MsgBoxHookScope hook;
    frmMain window(QString::fromStdString(folder));
    showWindow(&window);

    const BuildResult build = buildInWindow(&window);
    BenchRow stall{"longest stall, building the search index",
                   size,
                   routines,
                   build.stall.longestStallMs,
                   NAN,
                   "ms"};
    stall.maxValue = 50;
    stall.broken = !build.stall.finished || build.results == 0;
    stall.note = "built and the first results shown in " + formatMs(build.stall.totalMs) +
                 " while the window ran" + (build.stall.finished ? "" : ", NOT FINISHED") +
                 (build.results > 0 ? "" : ", NO RESULTS");

    auto db = vantry::Database::open(vantry::LibraryFile(folder));
    vantry::SearchIndex index(db->handle());
    if (!index.isCurrent())
        throw std::runtime_error("the index built by the window is not current");
    const QHash<qint64, QTreeWidgetItem*> listed = window.routineNodesSnapshot();

    const QueryResult typical =
        timeQuery(index, db->handle(), kTypicalQuery, listed, settings.repeats);
    BenchRow query{"find, two-word query", size, routines, typical.vantryMs, typical.rawMs, "ms"};
    // The target holds from 100,000 routines; in small libraries both take a few milliseconds
    // and the excerpts' fixed cost per result weighs more than the match.
    query.maxRatio = routines >= 100000 ? 2 : 0;
    query.broken = typical.hits == 0 || typical.hits != typical.rawHits;
    query.note = "\"" + std::string(kTypicalQuery) + "\": " + resultsLabel(typical.hits) +
                 " with excerpts beside the bare FTS5 query's " + std::to_string(typical.rawHits) +
                 " row ids";

    const std::string word = rareWord(db->handle());
    const QueryResult rare = timeQuery(index, db->handle(), word, listed, settings.repeats);
    BenchRow few{"find, a rare word", size, routines, rare.vantryMs, rare.rawMs, "ms"};
    few.broken = rare.hits == 0 || rare.hits != rare.rawHits;
    few.note = "\"" + word + "\": " + resultsLabel(rare.hits) +
               "; the excerpts, not the match, take the time";
    return {stall, query, few};
}
