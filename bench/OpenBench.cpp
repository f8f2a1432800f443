#include <sqlite3.h>

#include <QApplication>
#include <QTreeWidget>
#include <iostream>

#include "Benchmarks.h"
#include "Database.h"
#include "LibraryFile.h"
#include "Measure.h"
#include "Statement.h"
#include "frmMain.h"

namespace {

// The least a tree node needs: its text and the row it stands for.
class RawItem : public QTreeWidgetItem {
  public:
    RawItem(qint64 counter, const QString& text)
        : QTreeWidgetItem(QStringList{text}, QTreeWidgetItem::UserType), counter_(counter) {}

  private:
    qint64 counter_;
};

struct Text {
    const char* data = nullptr;  // nullptr for NULL
    int size = 0;
};

Text columnText(sqlite3_stmt* statement, int column) {
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
    if (!data && sqlite3_column_type(statement, column) == SQLITE_NULL)
        return {};
    return {data ? data : "", sqlite3_column_bytes(statement, column)};
}

// SQLite's NOCASE order; NULL first.
int compareNoCase(const Text& a, const Text& b) {
    if (!a.data || !b.data)
        return (a.data ? 1 : 0) - (b.data ? 1 : 0);
    auto lower = [](unsigned char c) -> int { return (c >= 'A' && c <= 'Z') ? c + 32 : c; };
    const int n = std::min(a.size, b.size);
    for (int i = 0; i < n; ++i) {
        const int d = lower(static_cast<unsigned char>(a.data[i])) -
                      lower(static_cast<unsigned char>(b.data[i]));
        if (d != 0)
            return d;
    }
    return a.size - b.size;
}

sqlite3_stmt* prepare(sqlite3* db, const char* sql) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK) {
        throw std::runtime_error(sqlite3_errmsg(db));
    }
    return statement;
}

double megabytes(long long kb) {
    return kb / 1024.0;
}

long long childPeakKb(const char* what, const std::string& folder) {
    const std::string out = runChild({"--child", what, QString::fromStdString(folder)});
    const auto at = out.find("peak-kb ");
    if (at == std::string::npos)
        throw std::runtime_error("the child printed no peak memory");
    return std::stoll(out.substr(at + 8));
}

}  // namespace

std::unique_ptr<QTreeWidget> rawOpen(const std::string& libraryPath) {
    sqlite3* db = vantry::openConnection(libraryPath, SQLITE_OPEN_READWRITE);
    vantry::ConnectionGuard guard(db);
    auto tree = std::make_unique<QTreeWidget>();
    tree->setHeaderHidden(true);
    tree->setUniformRowHeights(true);
    // Both tables in name order, merged: each category takes the run of routines of its name;
    // a second category of the same name takes none, as in the program's tree.
    sqlite3_stmt* categories = prepare(
        db, "SELECT Counter, Category FROM Category ORDER BY Category COLLATE NOCASE, Counter");
    sqlite3_stmt* routines = prepare(db,
                                     "SELECT Counter, Category, Routine FROM Routine ORDER BY "
                                     "Category COLLATE NOCASE, Routine COLLATE NOCASE, Counter");
    QList<QTreeWidgetItem*> roots;
    bool haveRoutine = sqlite3_step(routines) == SQLITE_ROW;
    std::string previous;
    bool havePrevious = false;
    while (sqlite3_step(categories) == SQLITE_ROW) {
        const Text name = columnText(categories, 1);
        auto* category = new RawItem(sqlite3_column_int64(categories, 0),
                                     QString::fromUtf8(name.data, name.size));
        roots.append(category);
        const Text before{previous.data(), static_cast<int>(previous.size())};
        const bool repeated = havePrevious && name.data && compareNoCase(name, before) == 0;
        if (name.data && !repeated) {
            while (haveRoutine && compareNoCase(columnText(routines, 1), name) < 0) {
                haveRoutine = sqlite3_step(routines) == SQLITE_ROW;
            }
            QList<QTreeWidgetItem*> children;
            while (haveRoutine && compareNoCase(columnText(routines, 1), name) == 0) {
                const Text routine = columnText(routines, 2);
                children.append(new RawItem(sqlite3_column_int64(routines, 0),
                                            QString::fromUtf8(routine.data, routine.size)));
                haveRoutine = sqlite3_step(routines) == SQLITE_ROW;
            }
            category->addChildren(children);
        }
        havePrevious = name.data != nullptr;
        previous.assign(name.data ? name.data : "", static_cast<size_t>(name.size));
    }
    sqlite3_finalize(categories);
    sqlite3_finalize(routines);
    tree->addTopLevelItems(roots);
    return tree;
}

std::vector<BenchRow> openRows(const BenchSettings& settings, const std::string& programFolder,
                               long long routines) {
    const QString folder = QString::fromStdString(programFolder);
    const std::string path = vantry::LibraryFile(programFolder);
    auto openWindow = [&] {
        const auto start = BenchClock::now();
        auto* window = new frmMain(folder);
        const double ms = millisecondsSince(start);
        delete window;
        return ms;
    };
    auto openRaw = [&] {
        const auto start = BenchClock::now();
        auto tree = rawOpen(path);
        const double ms = millisecondsSince(start);
        tree.reset();
        return ms;
    };
    // One untimed run of each first: the file is then in the page cache for both alike.
    openWindow();
    openRaw();
    std::vector<double> window, raw;
    for (int i = 0; i < settings.repeats; ++i) {
        window.push_back(openWindow());
        raw.push_back(openRaw());
    }
    const std::string size = countLabel(routines) + " routines";
    BenchRow time{"open, wall time", size, routines, median(window), median(raw), "ms"};
    time.maxRatio = routines >= 1000000 ? 1.5 : routines >= 100000 ? 1.3 : 0;
    BenchRow memory{"open, peak memory",
                    size,
                    routines,
                    megabytes(childPeakKb("open", programFolder)),
                    megabytes(childPeakKb("raw-open", programFolder)),
                    "MB"};
    memory.maxRatio = 1.3;
    memory.note = "whole child process";
    return {time, memory};
}

int childMain(int argc, char** argv) {
    if (argc < 4) {
        std::cerr << "usage: vantry-bench --child open|raw-open FOLDER\n";
        return 2;
    }
    const std::string what = argv[2];
    const std::string folder = argv[3];
    QApplication app(argc, argv);
    if (what == "open") {
        frmMain window(QString::fromStdString(folder));
        std::cout << "peak-kb " << peakResidentKb() << std::endl;
        return 0;
    }
    if (what == "raw-open") {
        auto tree = rawOpen(vantry::LibraryFile(folder));
        std::cout << "peak-kb " << peakResidentKb() << std::endl;
        return 0;
    }
    std::cerr << "unknown child run " << what << "\n";
    return 2;
}
