// The raw limit of the pick window's first results, measured as vantry --pick is: a minimal Qt
// program that starts the same way, opens the library, paints a window of the same size with a
// text box and a list, and when a word is typed runs the bare FTS5 query of the pick window's
// first results on the library's own index (the word whole, among the newest 5,000 routines,
// best first), puts the names in the list and paints it.
#include <sqlite3.h>

#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QVBoxLayout>
#include <QWidget>
#include <iostream>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc < 2) {
        std::cerr << "usage: vantry-bench-raw-pick LIBRARY\n";
        return 2;
    }
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(argv[1], &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        std::cerr << "cannot open " << argv[1] << "\n";
        return 1;
    }
    QWidget window;
    window.setObjectName(QStringLiteral("frmPick"));
    window.resize(560, 360);
    auto* layout = new QVBoxLayout(&window);
    auto* box = new QLineEdit(&window);
    box->setObjectName(QStringLiteral("txtPick"));
    auto* list = new QListWidget(&window);
    list->setObjectName(QStringLiteral("lstPick"));
    layout->addWidget(box);
    layout->addWidget(list, 1);
    QObject::connect(box, &QLineEdit::textChanged, list, [db, list](const QString& text) {
        sqlite3_stmt* select = nullptr;
        const char* sql =
            "SELECT rowid, Routine FROM VantrySearch WHERE VantrySearch MATCH ?1 AND "
            "rowid > (SELECT max(Counter) FROM Routine) - 5000 ORDER BY rank LIMIT 50";
        if (sqlite3_prepare_v2(db, sql, -1, &select, nullptr) != SQLITE_OK) {
            std::cerr << sqlite3_errmsg(db) << "\n";
            std::exit(1);
        }
        const QByteArray word = "\"" + text.toUtf8() + "\"";
        sqlite3_bind_text(select, 1, word.constData(), static_cast<int>(word.size()),
                          SQLITE_TRANSIENT);
        list->clear();
        while (sqlite3_step(select) == SQLITE_ROW) {
            const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(select, 1));
            list->addItem(QString::fromUtf8(name ? name : "", sqlite3_column_bytes(select, 1)));
        }
        sqlite3_finalize(select);
    });
    window.show();
    const int status = app.exec();
    sqlite3_close(db);
    return status;
}
