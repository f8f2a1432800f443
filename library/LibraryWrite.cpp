#include "LibraryWrite.h"

#include "Database.h"
#include "Recordset.h"
#include "SearchIndex.h"

namespace vantry {

void writeLibrary(Database& db, const std::function<void(IndexedWrite&)>& write) {
    IndexedWrite transaction(db.handle());
    write(transaction);
    transaction.commit();
}

long long saveNewRoutine(Database& db, Recordset& rsRoutine, const Value& category,
                         const RoutineTexts& texts) {
    writeLibrary(db, [&](IndexedWrite& index) {
        rsRoutine.addNew();
        rsRoutine.setField("Category", category);
        rsRoutine.setField("Routine", texts.routine);
        rsRoutine.setField("Description", texts.description);
        rsRoutine.setField("Snippet", texts.snippet);
        rsRoutine.update();
        index.afterChange(rsRoutine.lastModified());
    });
    rsRoutine.setBookmark(rsRoutine.lastModified());
    return rsRoutine.lastModified();
}

void saveChangedRoutine(Database& db, std::unique_ptr<Recordset>& rsWork, long long counter,
                        const RoutineTexts& texts) {
    rsWork = db.openRoutine(counter);
    writeLibrary(db, [&](IndexedWrite& index) {
        index.beforeChange(counter);
        rsWork->edit();
        rsWork->setField("Routine", texts.routine);
        rsWork->setField("Description", texts.description);
        rsWork->setField("Snippet", texts.snippet);
        rsWork->update();
        index.afterChange(counter);
    });
}

long long addCategory(Database& db, Recordset& rsCategory, const Value& name) {
    writeLibrary(db, [&](IndexedWrite&) {
        rsCategory.addNew();
        rsCategory.setField("Category", name);
        rsCategory.update();
    });
    rsCategory.setBookmark(rsCategory.lastModified());
    return rsCategory.lastModified();
}

}  // namespace vantry
