#include "SearchWorker.h"

#include <sqlite3.h>

#include <QMetaObject>
#include <cmath>

#include "Database.h"
#include "Error.h"
#include "SearchIndex.h"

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

SearchWorker::SearchWorker(const QString& libraryPath, QObject* parent)
    : QObject(parent), libraryPath_(libraryPath.toStdString()) {}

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
    wake_.notify_all();
    thread_.join();
}

quint64 SearchWorker::search(const QString& text, std::function<bool(long long)> listed,
                             int limit) {
    const quint64 id = latest_.fetch_add(1) + 1;
    {
        std::lock_guard lock(mutex_);
        pending_ = Request{id, text.toStdString(), std::move(listed), limit, false};
    }
    wake_.notify_all();
    return id;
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
    ended_ = true;
    if (!message.isEmpty()) {
        QMetaObject::invokeMethod(
            this, [this, message] { emit failed(0, message); }, Qt::QueuedConnection);
    }
}

void SearchWorker::serve() {
    const std::unique_ptr<vantry::Database> db = vantry::Database::open(libraryPath_);
    // A statement stops when the worker is asked to end, and a search also when a newer one
    // is asked for; a build goes on (a newer search needs it just as much).
    vantry::SearchIndex index(db->handle(), [this] {
        return stopFlag_.load() || (searching_.load() && latest_.load() != running_.load());
    });
    bool announcedReady = false;
    int lastPercent = -1;
    bool checkFirst = true;  // the index is brought up to date at once, before any search
    for (;;) {
        std::optional<Request> request;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] { return stopping_ || pending_ || checkFirst; });
            if (stopping_)
                break;
            request.swap(pending_);
            checkFirst = false;
        }
        try {
            while (!stopFlag_ && !index.isCurrent()) {
                announcedReady = false;
                index.update();
                const int percent = static_cast<int>(std::floor(index.progress() * 100.0));
                if (percent != lastPercent) {
                    lastPercent = percent;
                    QMetaObject::invokeMethod(
                        this, [this, percent] { emit building(percent); }, Qt::QueuedConnection);
                }
            }
            if (stopFlag_)
                break;
            if (!announcedReady) {
                announcedReady = true;
                lastPercent = -1;
                QMetaObject::invokeMethod(
                    this, [this] { emit ready(); }, Qt::QueuedConnection);
            }
            if (!request || request->id != latest_.load())
                continue;  // a newer one is waiting
            running_ = request->id;
            searching_ = true;
            const vantry::SearchResult result =
                index.search(request->text, static_cast<size_t>(request->limit), request->listed);
            searching_ = false;
            QList<FoundRoutine> routines;
            routines.reserve(static_cast<qsizetype>(result.hits.size()));
            for (const vantry::SearchHit& hit : result.hits) {
                routines.append({hit.counter, markedToHtml(hit.name), markedToHtml(hit.excerpt),
                                 markedToPlain(hit.name), markedToPlain(hit.excerpt)});
            }
            const quint64 id = request->id;
            const bool more = result.more;
            QMetaObject::invokeMethod(
                this, [this, id, routines, more] { emit found(id, routines, more); },
                Qt::QueuedConnection);
        } catch (const vantry::Error& error) {
            searching_ = false;
            if (stopFlag_)
                break;
            if (isPrimary(error.number(), SQLITE_INTERRUPT))
                continue;  // a newer search came
            if (request && isDamage(error.number()) && !request->retried) {
                // A damaged index, or one that another program's write overtook between the
                // check and the query: built again, then the search is tried once more.
                index.invalidate();
                request->retried = true;
                std::lock_guard lock(mutex_);
                if (!pending_)
                    pending_.swap(request);
                checkFirst = true;
                continue;
            }
            const quint64 id = request ? request->id : 0;
            const QString message = QString::fromStdString(error.description());
            QMetaObject::invokeMethod(
                this, [this, id, message] { emit failed(id, message); }, Qt::QueuedConnection);
        }
    }
}
