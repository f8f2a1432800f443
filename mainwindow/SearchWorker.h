#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "library/Statement.h"

struct sqlite3;
namespace vantry {
struct SearchHit;
}

// A routine the search found, ready to show: the matched words are in bold in the rich texts.
struct FoundRoutine {
    qint64 counter = 0;
    QString nameHtml;
    QString excerptHtml;
    QString name;  // the same texts, plain
    QString excerpt;
    QString category;        // the category it is filed under, as stored
    std::string filedUnder;  // the same, its stored bytes
    QString language;        // the name of its language
};

// Turns a text with matched words between the library's match marks into rich text (the
// words in bold, everything else escaped) or into plain text.
QString markedToHtml(const std::string& marked);
QString markedToPlain(const std::string& marked);
// A search hit as the find window shows it.
FoundRoutine foundRoutine(const vantry::SearchHit& hit);

// The routines the main window's tree shows: those filed under a category. One point query
// a routine, on the searching connection.
class FiledRoutines {
  public:
    explicit FiledRoutines(sqlite3* db);
    bool operator()(long long counter);

  private:
    vantry::Statement filed_;
};

// The search index's own thread, with its own connection of the library, so that building the
// index and running queries never hold up the window. Requests are answered newest first: a
// search asked for while another runs stops the one running at once, and so does cancel().
// A search is answered in two passes: a fast first page (whole words among the newest
// routines, on a large library), then the full ranking. A search asked for while the index is
// being built is answered from the routines indexed so far, and again when the build is done.
// The thread gives way to the program's own writes (WritePriority), so a save never waits for
// a search. Results and progress arrive as signals on the thread that owns this object.
class SearchWorker : public QObject {
    Q_OBJECT

  public:
    // libraryPath as fromNativePath gives it.
    explicit SearchWorker(const QString& libraryPath, QObject* parent = nullptr);
    ~SearchWorker() override;

    // Starts the thread unless it runs; it opens the library and brings the index up to date.
    // A thread that ended on an error (the library could not be opened) is started again.
    void start();
    // Ends the thread and closes its connection (and with it its in-use lock). Waits only for
    // the statement at hand, which is stopped.
    void stop();
    bool isRunning() const { return thread_.joinable() && !ended_; }

    // Asks for the best matches of text, among the routines filed under a category when
    // filedOnly is set (what the tree shows) or among all, at most limit of them, of one language
    // id when one is given or the text names one with "lang:" (which counts); every routine of it,
    // by name, when the text has no words. Returns the request's number, which found() carries.
    quint64 search(const QString& text, bool filedOnly, int limit,
                   std::optional<std::string> language = std::nullopt);
    // No search is wanted any more: the one running stops at once and its results never come.
    void cancel();

  signals:
    void building(int percent);
    void ready();
    // final is false for results that better ones will follow (the fast first page, or a
    // search of an index still being built); more results of the same request come then.
    void found(quint64 request, const QList<FoundRoutine>& routines, bool more, bool final);
    void failed(quint64 request, const QString& message);

  private:
    enum class Pass { FirstPage, Full, AfterBuild };

    struct Request {
        quint64 id = 0;
        std::string text;
        bool filedOnly = false;
        int limit = 0;
        std::optional<std::string> language;
        bool retried = false;
        Pass pass = Pass::FirstPage;
        // While the index is built: when to search again, and whether the last search found
        // nothing (then it is made again after the next build step).
        std::chrono::steady_clock::time_point searchAgainAt = {};
        bool foundNone = false;
    };

    void run();
    void serve();
    void interruptSearch(bool buildToo = false);

    std::string libraryPath_;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::optional<Request> pending_;  // guarded by mutex_
    bool stopping_ = false;           // guarded by mutex_
    std::atomic<bool> stopFlag_{false};
    std::atomic<bool> ended_{false};  // the thread has returned (on an error)
    std::atomic<quint64> latest_{0};
    std::atomic<quint64> running_{0};
    std::atomic<bool> searching_{false};
    std::mutex handleMutex_;
    sqlite3* handle_ = nullptr;  // the thread's connection while open; guarded by handleMutex_
};
