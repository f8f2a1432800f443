/*
 * Runs the page scan as a fixed series of steps that share one result. The header comes first,
 * because the page count and the choice of how to find free pages depend on it, and orphaned pages
 * come last.
 */
#include "library/PageSalvage.h"

#include "library/SalvageScanner.h"

namespace vantry {

namespace salvage {

Scanner::Scanner(const std::string& path,
                 const std::vector<std::pair<std::string, RecordShape>>& tables)
    : file_(path) {
    for (const auto& [name, shape] : tables) {
        TablePages t;
        t.name = name;
        t.shape = shape;
        result_.tables.push_back(std::move(t));
    }
}

PageScan Scanner::run() {
    readHeader();
    if (file_.pageCount() == 0)
        return result_;
    // SQLite numbers pages from 1, so the extra entry lets a page number index use_ directly.
    use_.assign(file_.pageCount() + 1, Unused);
    if (!result_.headerDamaged)
        readFreelist();
    readSchema();
    readTables();
    if (result_.headerDamaged)
        findFreelistTrunks();
    readFreedPages();
    readOrphans();
    return result_;
}

}  // namespace salvage

PageScan scanPages(const std::string& path,
                   const std::vector<std::pair<std::string, RecordShape>>& tables) {
    salvage::Scanner scanner(path, tables);
    return scanner.run();
}

}  // namespace vantry
