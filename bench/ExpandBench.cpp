#include <sqlite3.h>

#include <QApplication>
#include <QTreeWidget>
#include <stdexcept>

#include "bench/BenchLibrary.h"
#include "bench/Benchmarks.h"
#include "bench/Measure.h"
#include "bench/WindowParts.h"
#include "library/LibraryFile.h"
#include "mainwindow/TreeModel.h"
#include "mainwindow/TreeView.h"
#include "mainwindow/frmMain.h"
#include "mainwindow/state/LibraryTree.h"
#include "platform/NativePath.h"

namespace {

// Notes the first paint of a widget from the moment it is armed.
class PaintWatch : public QObject {
  public:
    explicit PaintWatch(QWidget* widget) : widget_(widget) { widget->installEventFilter(this); }
    ~PaintWatch() override { widget_->removeEventFilter(this); }
    void arm() { painted_ = false; }
    // Runs the event loop until the widget has painted; the time it took, in milliseconds.
    double waitSince(BenchClock::time_point start) {
        const auto deadline = start + std::chrono::seconds(30);
        while (!painted_ && BenchClock::now() < deadline)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        if (!painted_)
            throw std::runtime_error("the opened category was not painted");
        return std::chrono::duration<double, std::milli>(paintedAt_ - start).count();
    }

  protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint && !painted_) {
            painted_ = true;
            paintedAt_ = BenchClock::now();
        }
        return false;
    }

  private:
    QWidget* widget_;
    bool painted_ = true;
    BenchClock::time_point paintedAt_;
};

struct ExpandRun {
    double oursMs = 0;
    double rawMs = 0;
    size_t read = 0;    // routines the window read
    bool same = false;  // the bare tree shows the same first routine
};

// Opens the big category once in a fresh window and once in a bare tree; cold drops the
// library's pages from the page cache before each, once the window or the tree is shown.
ExpandRun expandOnce(const std::string& library, bool cold) {
    ExpandRun result;
    QString firstShown;
    QSize treeSize;
    {
        // A fresh window each time, so the category is not read yet.
        frmMain window(fromNativePath(library));
        showWindow(&window);
        TreeView* tree = treeOf(&window);
        treeSize = tree->size();
        const QModelIndex big = window.treeModel()->index(0, 0);
        if (big.data().toString() != QLatin1String("A big category"))
            throw std::runtime_error("the big category is not first");
        if (cold)
            evictFromPageCache(library);
        PaintWatch watch(tree->viewport());
        watch.arm();
        const auto start = BenchClock::now();
        tree->expand(big);
        result.oursMs = watch.waitSince(start);
        result.read = static_cast<size_t>(window.treeModel()->rowCount(big));
        firstShown = window.treeModel()->index(0, 0, big).data().toString();
        settle(20);
    }
    // The raw limit: the category's first batch read by one query on a connection of its own
    // and given to a bare tree as it is opened.
    sqlite3* db = nullptr;
    sqlite3_open_v2(library.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* page = nullptr;
    sqlite3_prepare_v2(db,
                       "SELECT Counter, Routine FROM Routine WHERE Category = ?1 COLLATE NOCASE "
                       "ORDER BY Routine COLLATE NOCASE, Counter LIMIT ?2",
                       -1, &page, nullptr);
    {
        QTreeWidget bare;
        bare.setHeaderHidden(true);
        bare.setUniformRowHeights(true);
        auto* item = new QTreeWidgetItem(QStringList{QStringLiteral("A big category")});
        item->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
        bare.addTopLevelItem(item);
        QObject::connect(&bare, &QTreeWidget::itemExpanded, [&](QTreeWidgetItem* expanded) {
            sqlite3_bind_text(page, 1, "A big category", -1, SQLITE_STATIC);
            sqlite3_bind_int(page, 2, static_cast<int>(vantry::LibraryTree::kBatch));
            QList<QTreeWidgetItem*> children;
            while (sqlite3_step(page) == SQLITE_ROW) {
                const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(page, 1));
                children.append(new QTreeWidgetItem(
                    QStringList{QString::fromUtf8(text, sqlite3_column_bytes(page, 1))}));
            }
            sqlite3_reset(page);
            expanded->addChildren(children);
        });
        bare.resize(treeSize);
        bare.show();
        settle(20);
        if (cold)
            evictFromPageCache(library);
        PaintWatch watch(bare.viewport());
        watch.arm();
        const auto start = BenchClock::now();
        bare.expandItem(item);
        result.rawMs = watch.waitSince(start);
        result.same = item->childCount() > 0 && item->child(0)->text(0) == firstShown;
    }
    sqlite3_finalize(page);
    sqlite3_close(db);
    return result;
}

}  // namespace

std::vector<BenchRow> expandRows(const BenchSettings& settings) {
    const std::string folder = bigCategoryLibrary(settings.dataFolder);
    const std::string library = vantry::LibraryFile(folder);
    std::vector<BenchRow> rows;
    for (const bool cold : {false, true}) {
        std::vector<double> ours, raw;
        size_t read = 0;
        bool sameFirst = true;
        // The first warm run warms the cache.
        for (int run = cold ? 1 : 0; run <= settings.repeats; ++run) {
            const ExpandRun result = expandOnce(library, cold);
            read = result.read;
            sameFirst = sameFirst && result.same;
            if (run > 0) {
                ours.push_back(result.oursMs);
                raw.push_back(result.rawMs);
            }
        }
        BenchRow row{
            std::string("open a category, first page painted, ") + (cold ? "cold" : "warm"),
            "100,000 routines in one category",
            0,
            median(ours),
            median(raw),
            "ms"};
        row.maxValue = 100;
        row.broken = !sameFirst || read == 0 || read >= static_cast<size_t>(kBigCategoryRoutines);
        row.note =
            "the category's expander used in a fresh window until its routines are "
            "painted" +
            std::string(cold ? ", the library's pages dropped from the page cache first" : "") +
            "; " + std::to_string(read) + " routines read; " + spreadMs(ours) +
            ", raw (one query of a batch on a fresh connection, a bare tree) " + spreadMs(raw) +
            " over " + std::to_string(ours.size()) + " runs";
        rows.push_back(row);
    }
    return rows;
}
