/*
 * Writes a library as a tree of Markdown files. The text builders touch no disk; they decide for
 * each text whether it can stand in the body or has to go into the front matter. The export
 * creates the category folders first and remembers them by name, then streams the routines,
 * putting each into the folder its category name leads to or into a shared one when there is none.
 * All of it is built under the path OutputFolder supplies, and the commit at the end puts it in
 * place.
 */
#include <filesystem>
#include <map>
#include <stdexcept>
#include <vector>

#include "formats/FrontMatter.h"
#include "formats/LibraryReader.h"
#include "formats/MarkdownFormat.h"
#include "formats/Progress.h"
#include "formats/SafeNames.h"
#include "formats/TextCodec.h"
#include "library/Database.h"
#include "library/FileOps.h"
#include "library/Languages.h"

namespace vantry::formats {

namespace fs = std::filesystem;

namespace {

// Names that compareNoCase finds equal count as one key, since neither is less than the other.
struct NoCaseLess {
    bool operator()(const std::string& a, const std::string& b) const {
        return compareNoCase(a, b) < 0;
    }
};

// A text that can stand below the title as it is.
bool fitsBody(const Value& text) {
    return !text.isNull() && text.text().find('\0') == std::string::npos &&
           isValidUtf8(text.text());
}

// The name on one line, for the title; the exact name is in the front matter.
std::string titleOf(const Value& name) {
    if (name.isNull())
        return "(no name)";
    std::string title = replaceInvalidUtf8(name.text());
    for (char& c : title) {
        // A line break would end the heading early, so "a\nb" becomes "a b". Without the cast,
        // UTF-8 bytes above 0x7F would be negative where char is signed and would be blanked too.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = ' ';
    }
    return title.empty() ? "(no name)" : title;
}

// Whether a line of text would read as a code fence (up to three spaces, then three backticks
// or tildes): such a description goes in the front matter, so the body's one fenced block is
// the code.
bool hasFenceLine(const std::string& text) {
    for (size_t at = 0; at <= text.size();) {
        // Counting goes on to a fourth space because four make the line indented code in Markdown,
        // where backticks open no fence.
        size_t i = at, spaces = 0;
        while (i < text.size() && text[i] == ' ' && spaces < 4) ++i, ++spaces;
        if (spaces < 4 && i + 3 <= text.size() &&
            (text.compare(i, 3, "```") == 0 || text.compare(i, 3, "~~~") == 0)) {
            return true;
        }
        const size_t end = text.find_first_of("\r\n", at);
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    return false;
}

std::string fenceFor(const std::string& code) {
    // Code whose longest run is 3 backticks gets a fence of 4; with runs of 2 or fewer it gets the
    // minimum of 3.
    size_t longest = 0, run = 0;
    for (char c : code) {
        run = c == '`' ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    return std::string(std::max<size_t>(3, longest + 1), '`');
}

}  // namespace

std::string markdownRoutineFile(const RoutineRow& row) {
    std::string out;
    FrontMatter::appendStart(out);
    if (row.counter)
        FrontMatter::appendLine(out, "counter", *row.counter);
    if (row.id)
        FrontMatter::appendLine(out, "id", Value(*row.id));
    FrontMatter::appendLine(out, "category", row.category);
    FrontMatter::appendLine(out, "name", row.name);
    const bool descriptionInBody =
        fitsBody(row.description) && !hasFenceLine(row.description.text());
    const bool codeInBody = fitsBody(row.code);
    // NULL is written here while an empty description stands in the body, so the two stay
    // distinct.
    if (!descriptionInBody)
        FrontMatter::appendLine(out, "description", row.description);
    if (!codeInBody)
        FrontMatter::appendLine(out, "code", row.code);
    // The fence names the language; code without a fence names it here.
    if (!codeInBody && row.language && *row.language != kVisualBasic)
        FrontMatter::appendLine(out, "language", Value(*row.language));
    FrontMatter::appendEnd(out);
    out += "\n# " + titleOf(row.name) + "\n";
    if (descriptionInBody)
        out += "\n" + row.description.text() + "\n";
    if (codeInBody) {
        // The line end before the closing fence belongs to the layout and is added even if the
        // code ends with one: "x\n" is followed by an empty line, then the fence.
        const std::string fence = fenceFor(row.code.text());
        out += "\n" + fence + fenceWord(row.language.value_or(std::string(kVisualBasic))) + "\n" +
               row.code.text() + "\n" + fence + "\n";
    }
    return out;
}

std::string markdownCategoryFile(const CategoryRow& row) {
    std::string out;
    FrontMatter::appendStart(out);
    if (row.counter)
        FrontMatter::appendLine(out, "counter", *row.counter);
    if (row.id)
        FrontMatter::appendLine(out, "id", Value(*row.id));
    FrontMatter::appendLine(out, "name", row.name);
    FrontMatter::appendEnd(out);
    out += "\n# " + titleOf(row.name) + "\n";
    return out;
}

std::string markdownLibraryFile(std::optional<long long> lastCategoryCounter,
                                std::optional<long long> lastRoutineCounter) {
    std::string out;
    FrontMatter::appendStart(out);
    out += "format: \"vantry-library\"\nversion: 1\n";
    if (lastCategoryCounter)
        FrontMatter::appendLine(out, "last-category-counter", *lastCategoryCounter);
    if (lastRoutineCounter)
        FrontMatter::appendLine(out, "last-routine-counter", *lastRoutineCounter);
    FrontMatter::appendEnd(out);
    out +=
        "\n# Vantry library\n\nA folder per category and a file per routine. "
        "Read it back with `vantry-library import --markdown`.\n";
    return out;
}

namespace {

// Each folder tracks its own file names, as names need to be distinct only within one folder.
struct CategoryFolder {
    fs::path path;
    SafeNames names;
};

void refuseUsedFolder(const std::string& folder) {
    std::error_code ec;
    if (!pathExists(folder))
        return;
    // symlink_status does not follow links, so a link is refused even if it leads to an empty
    // folder. A folder whose contents cannot be listed is refused as well.
    if (!fs::is_directory(fs::symlink_status(folder, ec)) || !fs::is_empty(folder, ec) || ec) {
        throw std::runtime_error("The folder " + folder +
                                 " already exists and is not empty; nothing is replaced.");
    }
}

}  // namespace

ExportCounts exportMarkdown(LibraryReader& reader, const std::string& folder) {
    refuseUsedFolder(folder);
    ExportCounts counts;
    OutputFolder output(folder);
    const fs::path root(output.building());
    writeNewFile((root / markdown::kLibraryFile).string(),
                 markdownLibraryFile(reader.lastCounter(Table::Category),
                                     reader.lastCounter(Table::Routine)));

    SafeNames rootNames;
    // Reserved before any category is named, so that no category folder can take the library
    // file's name.
    rootNames.reserve(markdown::kLibraryFile);
    std::vector<CategoryFolder> folders;
    // A routine goes with the first category (by counter) whose name matches its category's
    // name as the program matches them.
    std::map<std::string, size_t, NoCaseLess> byName;
    for (const CategoryRow& row : reader.categories()) {
        CategoryFolder category{root / rootNames.give(row.name, ""), {}};
        // Otherwise a routine named "_category" could claim the file that describes the category.
        category.names.reserve(markdown::kCategoryFile);
        makeFolder(category.path.string(), 0777);
        writeNewFile((category.path / markdown::kCategoryFile).string(), markdownCategoryFile(row));
        // emplace keeps an earlier entry: if categories 2 and 5 have matching names, their
        // routines all go to the folder of 2, and that of 5 holds just its category file. The
        // index is taken before the push_back, so it is the one this folder will get.
        if (!row.name.isNull())
            byName.emplace(row.name.text(), folders.size());
        folders.push_back(std::move(category));
        ++counts.categories;
    }
    std::optional<CategoryFolder> orphans;
    Progress progress("Exporting routines", static_cast<size_t>(reader.count(Table::Routine)));
    reader.forEachRoutine([&](const RoutineRow& row) {
        // Pointing into folders is sound here because the vector no longer grows once the routines
        // are being read.
        CategoryFolder* target = nullptr;
        // A routine with a NULL category goes to the shared folder even if a nameless category
        // exists, since byName holds no nameless ones.
        if (!row.category.isNull()) {
            auto found = byName.find(row.category.text());
            if (found != byName.end())
                target = &folders[found->second];
        }
        if (!target) {
            if (!orphans) {
                // Made on first need, so a library without such routines gets no empty folder.
                // Taking the name from rootNames keeps it apart from a category that is really
                // called that.
                orphans =
                    CategoryFolder{root / rootNames.give(Value(markdown::kOrphanFolder), ""), {}};
                // No category file is written here, but the name stays reserved so that no
                // routine's file can pass for one.
                orphans->names.reserve(markdown::kCategoryFile);
                makeFolder(orphans->path.string(), 0777);
            }
            target = &*orphans;
        }
        writeNewFile((target->path / target->names.give(row.name, ".md")).string(),
                     markdownRoutineFile(row));
        ++counts.routines;
        progress.advance();
    });
    progress.finish();

    output.commit();  // in place of the empty folder, if there was one (checked above)
    return counts;
}

}  // namespace vantry::formats
