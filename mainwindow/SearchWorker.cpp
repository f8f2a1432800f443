#include "mainwindow/SearchWorker.h"

#include <sqlite3.h>

#include <QMetaObject>
#include <chrono>
#include <cmath>

#include "library/Database.h"
#include "library/Error.h"
#include "library/Languages.h"
#include "library/SearchIndex.h"
#include "library/Statement.h"
#include "library/WritePriority.h"
#include "platform/NativePath.h"

namespace {

bool isPrimary(long code, int primary) {
    return (code & 0xff) == primary;
}

bool isDamage(long code) {
    return isPrimary(code, SQLITE_CORRUPT) || isPrimary(code, SQLITE_NOTADB) ||
           isPrimary(code, SQLITE_FORMAT);
}

}  // namespace

QString markedToHtml(const std::string& marked) {
    QString html;
    size_t start = 0;
    bool inMatch = false;
    auto flush = [&](size_t end) {
        const QString piece =
            QString::fromUtf8(marked.data() + start, static_cast<qsizetype>(end - start))
                .toHtmlEscaped();
        if (piece.isEmpty())
            return;
        html += inMatch ? QStringLiteral("<b>") + piece + QStringLiteral("</b>") : piece;
    };
    for (size_t i = 0; i < marked.size(); ++i) {
        const char c = marked[i];
        if (c != vantry::kMatchStart && c != vantry::kMatchEnd)
            continue;
        flush(i);
        inMatch = c == vantry::kMatchStart;
        start = i + 1;
    }
    flush(marked.size());
    return html;
}

QString markedToPlain(const std::string& marked) {
    std::string plain;
    plain.reserve(marked.size());
    for (char c : marked) {
        if (c != vantry::kMatchStart && c != vantry::kMatchEnd)
            plain += c;
    }
    return QString::fromStdString(plain);
}

FoundRoutine foundRoutine(const vantry::SearchHit& hit) {
    FoundRoutine routine;
    routine.counter = hit.counter;
    routine.nameHtml = markedToHtml(hit.name);
    routine.excerptHtml = markedToHtml(hit.excerpt);
    routine.name = markedToPlain(hit.name);
    routine.excerpt = markedToPlain(hit.excerpt);
    routine.category = QString::fromStdString(hit.category);
    routine.filedUnder = hit.category;
    routine.language = QString::fromStdString(vantry::languageName(hit.language));
    return routine;
}

// A routine is listed when it is filed under a category: the tree shows every such routine
// (those of a category not read yet when it is opened), and no other.
FiledRoutines::FiledRoutines(sqlite3* db)
    : filed_(db,
             "SELECT 1 FROM main.Routine r WHERE r.Counter = ?1 AND EXISTS (SELECT 1 FROM "
             "main.Category c WHERE c.Category = r.Category COLLATE NOCASE)") {}

bool FiledRoutines::operator()(long long counter) {
    filed_.reset();
    filed_.bind(1, counter);
    const bool found = filed_.step();
    filed_.reset();
    return found;
}

SearchWorker::SearchWorker(const QString& libraryPath, QObject* parent)
    : QObject(parent), libraryPath_(nativePath(libraryPath)) {}

SearchWorker::~SearchWorker() {
    stop();
}

void SearchWorker::start() {
    if (thread_.joinable()) {
        if (!ended_)
            return;
        thread_.join();  // it ended on an error: try again
    }
    ended_ = false;
    {
        std::lock_guard lock(mutex_);
        stopping_ = false;
    }
    stopFlag_ = false;
    thread_ = std::thread([this] { run(); });
}

void SearchWorker::stop() {
    if (!thread_.joinable())
        return;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        pending_.reset();
    }
    stopFlag_ = true;
    interruptSearch();
    wake_.notify_all();
    thread_.join();
}

void SearchWorker::interruptSearch(bool buildToo) {
    // A build step is stopped only for a new search, which the user waits for: the step is
    // done again after it.
    std::lock_guard lock(handleMutex_);
    if (handle_ && (searching_ || buildToo))
        sqlite3_interrupt(handle_);
}

quint64 SearchWorker::search(const QString& text, bool filedOnly, int limit,
                             std::optional<std::string> language) {
    const quint64 id = latest_.fetch_add(1) + 1;
    vantry::LanguageFilter filter = vantry::takeLanguageFilter(text.toStdString());
    if (filter.language)
        language = std::move(filter.language);
    {
        std::lock_guard lock(mutex_);
        pending_ =
            Request{id, std::move(filter.words), filedOnly, limit, std::move(language), false};
    }
    interruptSearch(true);
    wake_.notify_all();
    return id;
}

void SearchWorker::cancel() {
    // A number no request has: the search running is no longer the latest.
    latest_.fetch_add(1);
    {
        std::lock_guard lock(mutex_);
        pending_.reset();
    }
    interruptSearch();
    wake_.notify_all();
}

void SearchWorker::run() {
    // Nothing may leave the thread: an error that ends it is reported, and start() tries again.
    QString message;
    try {
        serve();
    } catch (const vantry::Error& error) {
        message = QString::fromStdString(error.description());
    } catch (const std::exception& error) {
        message = QString::fromLocal8Bit(error.what());
    }
    {
        std::lock_guard lock(handleMutex_);
        handle_ = nullptr;
    }
    ended_ = true;
    if (!message.isEmpty()) {
        QMetaObject::invokeMethod(
            this, [this, message] { emit failed(0, message); }, Qt::QueuedConnection);
    }
}

namespace {

// Routines span more counters than this: the first page is looked for among the newest first.
constexpr long long kFirstPageCounters = 5000;
// How often a search made while the index is built is made again over what is indexed by then.
constexpr auto kRefreshDuringBuild = std::chrono::milliseconds(1000);

struct HandleScope {
    std::mutex& mutex;
    sqlite3*& handle;
    HandleScope(std::mutex& m, sqlite3*& h, sqlite3* db) : mutex(m), handle(h) {
        std::lock_guard lock(mutex);
        handle = db;
    }
    ~HandleScope() {
        std::lock_guard lock(mutex);
        handle = nullptr;
    }
};

long long counterSpan(sqlite3* db) {
    // Two subqueries: each is one seek, where min and max together scan the table.
    vantry::Statement span(db,
                           "SELECT (SELECT max(Counter) FROM main.Routine) - "
                           "(SELECT min(Counter) FROM main.Routine)");
    const long long value = span.step() ? span.columnInt64(0) : 0;
    span.reset();
    return value;
}

}  // namespace

void SearchWorker::serve() {
    const std::unique_ptr<vantry::Database> db = vantry::Database::open(libraryPath_);
    const vantry::WritePriority::Yielding yielding(db->handle());
    const HandleScope handle(handleMutex_, handle_, db->handle());
    // A statement stops when the worker is asked to end, when a write of the program begins,
    // and a search also when a newer one is asked for or none is wanted.
    vantry::SearchIndex index(db->handle(), [this] {
        return stopFlag_.load() || vantry::WritePriority::writing() ||
               (searching_.load() && latest_.load() != running_.load());
    });
    FiledRoutines filed(db->handle());
    const std::function<bool(long long)> listed = [&filed](long long counter) {
        return filed(counter);
    };
    bool announcedReady = false;
    int lastPercent = -1;
    bool checkIndex = true;  // the index is brought up to date at once, and checked at each request
    bool textsChecked = false;  // the index was checked against the routines' texts, when idle
    std::optional<Request> request;
    auto announceProgress = [&] {
        const int percent = static_cast<int>(std::floor(index.progress() * 100.0));
        if (percent != lastPercent) {
            lastPercent = percent;
            QMetaObject::invokeMethod(
                this, [this, percent] { emit building(percent); }, Qt::QueuedConnection);
        }
    };
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] {
                return stopping_ || pending_ || checkIndex ||
                       (request && request->pass != Pass::AfterBuild) ||
                       (announcedReady && !textsChecked);
            });
            if (stopping_)
                break;
            if (pending_) {
                request.swap(pending_);
                pending_.reset();
                checkIndex = true;
            }
        }
        if (request && request->id != latest_.load())
            request.reset();  // a newer one is waiting, or none is wanted
        if (vantry::WritePriority::writing()) {
            vantry::WritePriority::waitUntilNoWrite(100);
            continue;
        }
        try {
            if (request && request->pass != Pass::AfterBuild) {
                running_ = request->id;
                searching_ = true;
                const auto started = std::chrono::steady_clock::now();
                const bool firstPage = request->pass == Pass::FirstPage;
                // A listing by language is one quick pass in name order.
                const bool listing = vantry::ftsQuery(request->text).empty();
                vantry::SearchResult result;
                if (!firstPage || (!listing && counterSpan(db->handle()) > kFirstPageCounters)) {
                    vantry::SearchScope scope;
                    scope.language = request->language;
                    if (firstPage) {
                        scope.wholeWords = true;
                        scope.newest = kFirstPageCounters;
                    }
                    result = index.search(
                        request->text, static_cast<size_t>(request->limit),
                        request->filedOnly ? listed : std::function<bool(long long)>(), scope);
                }
                searching_ = false;
                const bool final = !firstPage && !result.partial;
                if (!firstPage && result.partial) {
                    // Searched while the index is being built: shown now, searched again when
                    // the build is done.
                    checkIndex = true;
                    announcedReady = false;
                    announceProgress();
                }
                if (final || !result.hits.empty()) {
                    QList<FoundRoutine> routines;
                    routines.reserve(static_cast<qsizetype>(result.hits.size()));
                    for (const vantry::SearchHit& hit : result.hits) {
                        routines.append(foundRoutine(hit));
                    }
                    const quint64 id = request->id;
                    const bool more = result.more;
                    QMetaObject::invokeMethod(
                        this,
                        [this, id, routines, more, final] {
                            emit found(id, routines, more, final);
                        },
                        Qt::QueuedConnection);
                }
                if (firstPage) {
                    request->pass = Pass::Full;
                } else if (final) {
                    request.reset();
                } else {
                    request->pass = Pass::AfterBuild;
                    const auto now = std::chrono::steady_clock::now();
                    // Searched again after a while that grows with what a search costs, so
                    // that the build goes on most of the time.
                    request->searchAgainAt = now + std::max<std::chrono::steady_clock::duration>(
                                                       kRefreshDuringBuild, 4 * (now - started));
                    request->foundNone = result.hits.empty();
                }
                continue;
            }
            if (!checkIndex) {
                // Idle: a step of checking the index against the routines' texts; an index found
                // not to match them is built again.
                if (announcedReady && !textsChecked &&
                    !(request && request->pass != Pass::AfterBuild)) {
                    // A search asked for meanwhile stops the step, as it stops a build step.
                    textsChecked = index.checkStep();
                    if (!index.isCurrent()) {
                        checkIndex = true;
                        announcedReady = false;
                    }
                }
                continue;
            }
            if (!index.isCurrent()) {
                announcedReady = false;
                index.update();
                announceProgress();
                // A search made while the build runs is made again now and then, as more of
                // the library is indexed: at once when it found nothing yet.
                if (request && request->pass == Pass::AfterBuild &&
                    (request->foundNone ||
                     std::chrono::steady_clock::now() >= request->searchAgainAt)) {
                    request->pass = Pass::Full;
                }
                continue;
            }
            checkIndex = false;
            if (!announcedReady) {
                announcedReady = true;
                lastPercent = -1;
                QMetaObject::invokeMethod(
                    this, [this] { emit ready(); }, Qt::QueuedConnection);
            }
            if (request && request->pass == Pass::AfterBuild)
                request->pass = Pass::Full;
        } catch (const vantry::Error& error) {
            searching_ = false;
            if (stopFlag_)
                break;
            if (isPrimary(error.number(), SQLITE_INTERRUPT))
                continue;  // a newer search, a cancel or a write of ours: seen at the top
            if (request && isDamage(error.number()) && !request->retried) {
                // A damaged index, or one that another program's write overtook between the
                // check and the query: built again, then the search is tried once more.
                index.invalidate();
                request->retried = true;
                request->pass = Pass::AfterBuild;
                checkIndex = true;
                continue;
            }
            const quint64 id = request ? request->id : 0;
            request.reset();
            checkIndex = false;  // tried again at the next request
            const QString message = QString::fromStdString(error.description());
            QMetaObject::invokeMethod(
                this, [this, id, message] { emit failed(id, message); }, Qt::QueuedConnection);
        }
    }
}
