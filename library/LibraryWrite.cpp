#include "LibraryWrite.h"

#include <sqlite3.h>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif


#include "Database.h"
#include "Error.h"
#include "FileOps.h"
#include "Languages.h"
#include "Recordset.h"
#include "RoutineLanguage.h"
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
        // A counter handed out before (a library without AUTOINCREMENT) may still have a row.
        writeRoutineLanguage(db.handle(), rsRoutine.lastModified(),
                             texts.language.value_or(std::string(kVisualBasic)));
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
        if (texts.language)
            writeRoutineLanguage(db.handle(), counter, *texts.language);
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

namespace {

bool writable(const std::string& path) {
#ifdef _WIN32
    return _access(path.c_str(), 2) == 0;
#else
    return access(path.c_str(), W_OK) == 0;
#endif
}

}  // namespace

std::string whyNotWritable(const std::string& path) {
    if (!writable(path))
        return "the file " + path + " is read-only";
    // A write needs a journal beside the library, and so a folder it can be made in.
    const std::string folder = folderOf(path);
    if (!writable(folder))
        return "its folder " + folder + " is read-only";
    return {};
}

std::string writeErrorText(const std::string& path, const Error& error) {
    const long primary = error.number() & 0xff;
    const std::string lead = "The library file cannot be written: ";
    // SQLite says "full" for a full disk, and also when the table's counter has reached the
    // largest value there is, so that no new row can be numbered.
    if (primary == SQLITE_FULL)
        return lead + "the disk is full, or the library has no room left for another row.";
    // A write refused for want of room (a file-size limit, a quota) comes back as an I/O error
    // of the write itself.
    if (error.number() == SQLITE_IOERR_WRITE)
        return lead + "the disk refused the write; it may be full.";
    if (primary == SQLITE_READONLY || primary == SQLITE_CANTOPEN || primary == SQLITE_PERM ||
        primary == SQLITE_IOERR || primary == SQLITE_AUTH) {
        const std::string why = whyNotWritable(path);
        if (!why.empty())
            return lead + why + ".";
    }
    return error.description();
}

}  // namespace vantry
