/*
 * Builds libraries full of pseudo-random routines to measure on, and keeps them in the data folder
 * for later runs. Each library function passes cachedLibrary a folder name, the number of routines
 * expected and a callback that inserts them; cachedLibrary either returns the folder already there
 * or makes a new one around that callback. The texts come from generators with fixed or computed
 * seeds, so the order of the draws is part of the content: an added, removed or moved draw changes
 * everything drawn after it. The text functions stand apart from the libraries, so a caller can
 * get a stored text again without reading it. A library that is to be written to is first
 * duplicated with workingCopy.
 */
#include "bench/BenchLibrary.h"

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <iostream>
#include <set>
#include <vector>

#include "bench/LanguageCode.h"
#include "library/Database.h"
#include "library/FileOps.h"
#include "library/LibraryFile.h"
#include "library/RoutineLanguage.h"
#include "library/Statement.h"

namespace fs = std::filesystem;

namespace {

// Bump when the generated content changes, so cached libraries are made afresh.
constexpr int kGeneratorVersion = 1;

// splitmix64: small, fast and the same everywhere.
class Random {
  public:
    explicit Random(uint64_t seed) : state_(seed) {}
    // The state only advances by a fixed odd step; the shifts and multiplications scramble a copy
    // of it. Unsigned arithmetic wraps on overflow, and the sequence relies on that.
    uint64_t next() {
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // A whole number in [low, high].
    long long between(long long low, long long high) {
        // Needs low <= high: with high one below low the divisor would be zero. For between(6, 16)
        // the remainder of a division by 11 is 0 to 10, and adding 6 gives 6 to 16.
        return low + static_cast<long long>(next() % static_cast<uint64_t>(high - low + 1));
    }
    // The compiler takes N from the array, so a table can grow without a count to maintain. A
    // changed length still changes which words are drawn, and with them the generated texts.
    template <size_t N>
    const char* pick(const char* const (&words)[N]) {
        return words[next() % N];
    }

  private:
    uint64_t state_;
};

const char* const kWords[] = {
    "file",   "string", "array",   "list",    "window", "record", "value",  "number", "text",
    "folder", "path",   "date",    "time",    "format", "buffer", "handle", "index",  "search",
    "sort",   "parse",  "convert", "encode",  "decode", "read",   "write",  "open",   "close",
    "check",  "count",  "report",  "printer", "color",  "font",   "menu",   "dialog", "registry",
    "error",  "query",  "table",   "field",   "key",    "node",   "tree",   "grid",   "image",
    "mail",   "socket", "timer",   "random",  "matrix", "queue",  "stack",  "cache",  "log"};
const char* const kFiller[] = {"the",  "a",     "each", "every", "its",    "this",
                               "that", "one",   "with", "from",  "into",   "for",
                               "when", "until", "and",  "or",    "without"};
const char* const kVariables[] = {"strName",  "lngCount", "intIndex", "objFile",   "blnFound",
                                  "dblTotal", "rsData",   "strPath",  "i",         "j",
                                  "vntItem",  "colItems", "hWnd",     "lngResult", "strBuffer"};
const char* const kTypes[] = {"String", "Long",    "Integer", "Boolean",
                              "Double", "Variant", "Object"};

std::string capitalised(std::string word) {
    // Only ASCII small letters are changed: 'f' is 102, and 102 - 32 is 70, 'F'. An empty word, or
    // one that starts with anything else, comes back as it was.
    if (!word.empty() && word[0] >= 'a' && word[0] <= 'z')
        word[0] = static_cast<char>(word[0] - 32);
    return word;
}

// Gives 7 to 17 words: the capitalised first one and 6 to 16 more, about two in three of them
// filler. The closing space lets sentences be joined directly.
std::string sentence(Random& random) {
    std::string out = capitalised(random.pick(kWords));
    const long long words = random.between(6, 16);
    for (long long i = 0; i < words; ++i) {
        out += ' ';
        out += (random.next() % 3) ? random.pick(kFiller) : random.pick(kWords);
    }
    return out + ". ";
}

std::string description(Random& random, size_t bytes) {
    std::string out;
    while (out.size() < bytes) out += sentence(random);
    // The loop overshoots by up to a sentence, so the text is cut to exactly the size asked for,
    // perhaps within a word. The words are plain ASCII, so the cut cannot split a character.
    out.resize(bytes);
    return out;
}

// One line of Visual Basic-like code, without its line break.
std::string codeLine(Random& random) {
    // Indents by 0, 4, 8 or 12 spaces.
    const std::string indent(static_cast<size_t>(random.between(0, 3) * 4), ' ');
    // Both variables and the number are drawn before the kind of line is chosen, even for lines
    // that use none of them, such as "End If". Moving these draws into the cases would change all
    // later text.
    const std::string a = random.pick(kVariables);
    const std::string b = random.pick(kVariables);
    const std::string n = std::to_string(random.between(0, 9999));
    switch (random.next() % 10) {
        case 0:
            return indent + "Dim " + a + " As " + random.pick(kTypes);
        case 1:
            return indent + a + " = " + b + " + " + n;
        case 2:
            return indent + "If " + a + " > " + n + " Then";
        case 3:
            return indent + "End If";
        case 4:
            return indent + "For " + a + " = 1 To " + n;
        case 5:
            return indent + "Next " + a;
        case 6:
            return indent + "' " + capitalised(random.pick(kWords)) + " " + random.pick(kFiller) +
                   " " + random.pick(kWords);
        case 7:
            return indent + a + " = \"" + random.pick(kWords) + " " + random.pick(kWords) + "\"";
        case 8:
            return indent + "Call " + capitalised(random.pick(kWords)) +
                   capitalised(random.pick(kWords)) + "(" + a + ", " + b + ")";
        // Only a remainder of 9 gets here.
        default:
            return indent + a + " = Len(" + b + ") & " + random.pick(kVariables) + " & _";
    }
}

// Unlike description, this keeps whole lines: the result has at least the size asked for and may
// exceed it by part of a line. Zero bytes give an empty text.
std::string code(Random& random, size_t bytes) {
    std::string out;
    while (out.size() < bytes) {
        out += codeLine(random);
        out += "\r\n";
    }
    return out;
}

// Two words, a third one half of the time, and a number from 1 to 99 a quarter of the time, as in
// "FileString42". Nothing here keeps names distinct, so they can repeat.
std::string routineName(Random& random) {
    std::string name = capitalised(random.pick(kWords)) + capitalised(random.pick(kWords));
    if (random.next() % 2)
        name += capitalised(random.pick(kWords));
    if (random.next() % 4 == 0)
        name += std::to_string(random.between(1, 99));
    return name;
}

long long routineCount(const std::string& path) {
    sqlite3* db = vantry::openConnection(path, SQLITE_OPEN_READONLY);
    vantry::ConnectionGuard guard(db);
    vantry::Statement count(db, "SELECT count(*) FROM Routine");
    // -1 matches no expected count, so a missing answer makes cachedLibrary build the library
    // again.
    return count.step() ? count.columnInt64(0) : -1;
}

// Makes a program folder in the data folder by filling a new library, unless a complete one is
// there already. The library is written in a side folder and renamed into place when done, so
// an interrupted run leaves nothing that looks complete.
std::string cachedLibrary(const std::string& dataFolder, const std::string& name,
                          long long routines, const std::function<void(sqlite3*)>& fill) {
    const fs::path folder = fs::path(dataFolder) / name;
    const std::string path = vantry::LibraryFile(folder.string());
    std::error_code ec;
    // With an error code given, a failed look at the file counts as not there instead of throwing.
    if (fs::exists(path, ec)) {
        try {
            // The count is all that is compared. A change that leaves the number of routines the
            // same is not noticed here, so it needs a new kGeneratorVersion, which changes the
            // folder's name.
            if (routineCount(path) == routines)
                return folder.string();
        } catch (const std::exception&) {
        }
        // Reached on a wrong count and on a library that could not be read. The old folder has to
        // go, because a folder cannot be renamed onto one that still has files in it.
        fs::remove_all(folder);
    }
    // The side folder sits next to the final one, so the rename does not have to cross file
    // systems. Whatever an interrupted run left in it is cleared first.
    const fs::path part = fs::path(dataFolder) / (name + ".part");
    fs::remove_all(part);
    fs::create_directories(part);
    std::cerr << "making " << folder.string() << " (" << routines << " routines)..." << std::endl;
    const std::string partPath = vantry::LibraryFile(part.string());
    vantry::CreateLibrary(partPath);
    {
        // Opened without SQLITE_OPEN_CREATE, so this depends on CreateLibrary having made the
        // file.
        sqlite3* db = vantry::openConnection(partPath, SQLITE_OPEN_READWRITE);
        vantry::ConnectionGuard guard(db);
        // Only the making is fast and loose; the file is closed complete before it is used.
        vantry::exec(db, "PRAGMA synchronous=OFF");
        // A negative cache size is in KiB: 524288 KiB is 512 MiB of pages held in memory during
        // the inserts.
        vantry::exec(db, "PRAGMA cache_size=-524288");
        // One transaction spans the whole fill, which spares a commit for each row. If fill
        // throws, neither the commit nor the rename is reached, and the next run starts over.
        vantry::Transaction transaction(db);
        fill(db);
        transaction.commit();
    }
    // Written out now: a copy of gigabytes left dirty in the page cache would make the first
    // sync of whatever opens it next wait for all of it, which no user's library does.
    vantry::syncFile(partPath);
    fs::rename(part, folder);
    return folder.string();
}

void insertCategory(vantry::Statement& insert, const std::string& name) {
    insert.bind(1, name);
    insert.step();
    // SQLite refuses new bindings on a statement that has been stepped and not reset, so the reset
    // is what lets one prepared statement serve all rows.
    insert.reset();
}

void insertRoutine(vantry::Statement& insert, const std::string& category, const std::string& name,
                   const std::string& descriptionText, const std::string& codeText) {
    // The positions follow the column list in kInsertRoutine; change the two together. The
    // category is given by its name, and the callbacks insert it before its routines.
    insert.bind(1, category);
    insert.bind(2, name);
    insert.bind(3, descriptionText);
    insert.bind(4, codeText);
    insert.step();
    insert.reset();
}

const char* const kInsertCategory = "INSERT INTO Category(Category) VALUES (?)";
const char* const kInsertRoutine =
    "INSERT INTO Routine(Category, Routine, Description, Snippet) VALUES (?, ?, ?, ?)";

// Joins code lines with " : ", Visual Basic's separator between statements, so the text has no
// line break, and cuts it to the exact size. The seed is fixed, so a shorter text is the beginning
// of a longer one.
std::string oneLine(size_t bytes) {
    Random random(7);
    std::string out;
    while (out.size() < bytes) {
        out += codeLine(random);
        out += " : ";
    }
    out.resize(bytes);
    return out;
}

}  // namespace

std::string benchLibrary(const std::string& dataFolder, long long routines) {
    // For 1000 routines the folder is "v1-1000".
    const std::string name =
        "v" + std::to_string(kGeneratorVersion) + "-" + std::to_string(routines);
    return cachedLibrary(dataFolder, name, routines, [&](sqlite3* db) {
        // The seed depends on the size, so libraries of different sizes do not begin with the same
        // texts.
        Random random(static_cast<uint64_t>(routines) * 2654435761u);
        // 1000 routines give 50 categories. 10 routines would give 0, which is raised to 1,
        // because the choice of a category below divides by their number.
        const long long categoryCount = std::max<long long>(1, routines / 20);
        std::vector<std::string> categories;
        std::set<std::string> taken;
        vantry::Statement insertC(db, kInsertCategory);
        while (static_cast<long long>(categories.size()) < categoryCount) {
            std::string candidate = capitalised(random.pick(kWords)) + " " + random.pick(kWords);
            if (random.next() % 3 == 0)
                candidate = capitalised(candidate + "s");
            // A name met before gets the category's number, which no other name ends with.
            if (taken.count(candidate))
                candidate += " " + std::to_string(categories.size() + 1);
            taken.insert(candidate);
            categories.push_back(candidate);
            insertCategory(insertC, candidate);
        }
        // Routines are added in no particular category order, as a library grows over years,
        // so the tree's order is not the order of the rows in the file.
        vantry::Statement insertR(db, kInsertRoutine);
        for (long long i = 1; i <= routines; ++i) {
            // The category is drawn for each routine, so 20 to a category is an average and not a
            // fixed number.
            const std::string& category = categories[random.next() % categories.size()];
            const size_t descriptionBytes = static_cast<size_t>(random.between(200, 500));
            size_t codeBytes = static_cast<size_t>(random.between(1000, 2000));
            // Counting starts at 1, so the first large routine is number 997: a library of 500 has
            // none, one of 1000 has one and one of 10,000 has ten. Their code is at least 65,536
            // to 262,144 bytes.
            if (i % 997 == 0)
                codeBytes = static_cast<size_t>(random.between(64, 256) * 1024);
            insertRoutine(insertR, category, routineName(random),
                          description(random, descriptionBytes), code(random, codeBytes));
        }
    });
}

std::string bigCategoryLibrary(const std::string& dataFolder) {
    const std::string name = "v" + std::to_string(kGeneratorVersion) + "-big-category";
    // The count must equal what the callback inserts, here 100,000 + 400 = 100,400; otherwise the
    // library would be made again on each run.
    return cachedLibrary(dataFolder, name, kBigCategoryRoutines + 20 * 20, [](sqlite3* db) {
        Random random(9);
        vantry::Statement insertC(db, kInsertCategory);
        // ExpandBench.cpp looks for exactly this name in the first row of the tree and in its raw
        // query, so the name must keep sorting before "Small category".
        insertCategory(insertC, "A big category");
        for (int i = 0; i < 20; ++i) insertCategory(insertC, "Small category " + std::to_string(i));
        vantry::Statement insertR(db, kInsertRoutine);
        for (long long i = 0; i < kBigCategoryRoutines; ++i) {
            insertRoutine(insertR, "A big category", routineName(random), description(random, 60),
                          code(random, 100));
        }
        for (int i = 0; i < 20 * 20; ++i) {
            // The remainder deals the 400 routines out in turn, 20 to each small category, and
            // yields just the names inserted above.
            insertRoutine(insertR, "Small category " + std::to_string(i % 20), routineName(random),
                          description(random, 60), code(random, 100));
        }
    });
}

std::string tenMegabyteCode() {
    Random random(5);
    return code(random, 10 * 1024 * 1024);
}

std::string oneLineCode() {
    return oneLine(1024 * 1024);
}

std::string twentyMegabyteLineCode() {
    return oneLine(20 * 1024 * 1024);
}

std::string twentyMegabyteLineLibrary(const std::string& dataFolder) {
    const std::string name = "v" + std::to_string(kGeneratorVersion) + "-twenty-megabyte-line";
    return cachedLibrary(dataFolder, name, 1, [](sqlite3* db) {
        vantry::Statement insertC(db, kInsertCategory);
        insertCategory(insertC, "Large routines");
        vantry::Statement insertR(db, kInsertRoutine);
        Random random(9);
        insertRoutine(insertR, "Large routines", "TwentyMegabyteLine", description(random, 300),
                      twentyMegabyteLineCode());
    });
}

std::string hundredThousandLineCode() {
    Random random(6);
    std::string out;
    // Counts lines instead of bytes. codeLine never contains a break, so the text has exactly
    // 100,000 of them, the last one at its end.
    for (int i = 0; i < 100000; ++i) {
        out += codeLine(random);
        out += "\r\n";
    }
    return out;
}

std::string responsivenessLibrary(const std::string& dataFolder) {
    const std::string name = "v" + std::to_string(kGeneratorVersion) + "-responsiveness";
    return cachedLibrary(dataFolder, name, 3, [](sqlite3* db) {
        vantry::Statement insertC(db, kInsertCategory);
        insertCategory(insertC, "Large routines");
        vantry::Statement insertR(db, kInsertRoutine);
        Random random(4);
        // The order of these inserts gives the routines the numbers 1, 2 and 3 that the header
        // promises.
        insertRoutine(insertR, "Large routines", "TenMegabytes", description(random, 300),
                      tenMegabyteCode());
        insertRoutine(insertR, "Large routines", "OneLongLine", description(random, 300),
                      oneLineCode());
        insertRoutine(insertR, "Large routines", "HundredThousandLines", description(random, 300),
                      hundredThousandLineCode());
    });
}

std::string languageLibrary(const std::string& dataFolder) {
    const std::string name = "v" + std::to_string(kGeneratorVersion) + "-languages";
    // Two routines for each language and two of many lines: five languages would give 12.
    // Replacing one language with another keeps this number, so the cached library would still be
    // taken as current.
    const long long routines = 2 * static_cast<long long>(measuredLanguages().size()) + 2;
    return cachedLibrary(dataFolder, name, routines, [](sqlite3* db) {
        vantry::Statement insertC(db, kInsertCategory);
        insertCategory(insertC, "Languages");
        vantry::Statement insertR(db, kInsertRoutine);
        Random random(8);
        auto add = [&](const std::string& routine, const std::string& code,
                       const std::string& language) {
            insertRoutine(insertR, "Languages", routine, description(random, 300), code);
            // The row id is that of the latest insert on this connection, so nothing may be
            // inserted between the routine and this call.
            vantry::writeRoutineLanguage(db, sqlite3_last_insert_rowid(db), language);
        };
        for (const std::string& language : measuredLanguages()) {
            // Both routines get the same text, so a difference measured between them comes from
            // the language and not from the content.
            const std::string code = languageCode(language, 1024 * 1024);
            add("OneMegabyte_" + language, code, language);
            add("OneMegabyte_" + language + "_plain", code, "plaintext");
        }
        const std::string lines = languageLines(kTypingLanguage, 100000);
        add(std::string("HundredThousandLines_") + kTypingLanguage, lines, kTypingLanguage);
        add(std::string("HundredThousandLines_") + kTypingLanguage + "_plain", lines, "plaintext");
    });
}

std::string sampleDescription(int seed) {
    // The offsets 1000 and 2000 keep a description and a code of the same seed on different
    // sequences.
    Random random(1000 + static_cast<uint64_t>(seed));
    // The length is drawn before description starts, so it takes the first number of the sequence
    // and the text the ones after it.
    return description(random, static_cast<size_t>(random.between(200, 500)));
}

std::string sampleCode(int seed) {
    Random random(2000 + static_cast<uint64_t>(seed));
    return code(random, static_cast<size_t>(random.between(1000, 2000)));
}

std::string workingCopy(const std::string& programFolder, const std::string& dataFolder,
                        const std::string& name) {
    const fs::path folder = fs::path(dataFolder) / "work" / name;
    // Throws away the earlier copy of the same name, so each call starts from the unchanged
    // library.
    fs::remove_all(folder);
    fs::create_directories(folder);
    fs::copy_file(vantry::LibraryFile(programFolder), vantry::LibraryFile(folder.string()));
    // Flushed here so that the copy's own writes do not fall into the first sync of what is
    // measured on it.
    vantry::syncFile(vantry::LibraryFile(folder.string()));
    return folder.string();
}
