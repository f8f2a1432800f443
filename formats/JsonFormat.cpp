/*
 * Writes a library as one JSON document and reads such a document back into a LibraryContent.
 * Export puts the text together in a buffer and writes it out in pieces, so the routines need not
 * all be held as text. Import loads the file whole, but a handler converts its rows while
 * parseJson is still running, filling the content and the sets of counters as it goes. The checks
 * on the document itself, such as format and version, come after that. Content that does not fit
 * ends the import at its place in the file.
 */
#include "formats/JsonFormat.h"

#include <set>

#include "formats/InputLimits.h"
#include "formats/JsonText.h"
#include "formats/LibraryReader.h"
#include "formats/Progress.h"
#include "library/FileOps.h"
#include "library/Languages.h"

namespace vantry::formats {

namespace {

// Export writes this name and the version below, and import compares against them, so changing
// either makes files exported earlier unreadable.
constexpr const char* kFormatName = "vantry-library";
constexpr long long kFormatVersion = 1;
// A threshold, not a limit: the buffer is written once it holds at least 1048576 bytes, and one
// long routine may take it well past that.
constexpr size_t kFlushSize = 1 << 20;

void appendMember(std::string& out, const char* indent, const char* name, const Value& value) {
    out += indent;
    out += '"';
    out += name;
    out += "\": ";
    appendJsonText(out, value);
}

// Checks that an object has only the members named, reporting the first other one.
void checkMembers(const JsonNode& object, const JsonSource& source, const std::string& what,
                  std::initializer_list<const char*> allowed) {
    // keys and keyOffsets run in parallel, so the error points at the member's name and not at its
    // value.
    for (size_t i = 0; i < object.keys.size(); ++i) {
        bool known = false;
        for (const char* name : allowed) known = known || object.keys[i] == name;
        if (!known) {
            source.fail(object.keyOffsets[i], what + " has no member \"" + object.keys[i] + "\"");
        }
    }
}

const JsonNode& requireKind(const JsonNode& node, JsonNode::Kind kind, const JsonSource& source,
                            const std::string& what, const char* kindText) {
    if (node.kind != kind) {
        source.fail(node.offset, what + " must be " + kindText + ", not " + node.kindName());
    }
    return node;
}

// Here what is the bare word "category" or "routine": it picks the plural in the message and the
// article is added, whereas readText expects the article in what. A missing or null counter does
// not enter seen, so several rows may lack one.
std::optional<long long> readCounter(const JsonNode& row, const JsonSource& source,
                                     const std::string& what, std::set<long long>& seen) {
    const JsonNode* node = row.member("counter");
    if (!node || node->kind == JsonNode::Kind::Null)
        return std::nullopt;
    const long long counter = readJsonInteger(*node, source, "the counter of the " + what);
    if (!seen.insert(counter).second) {
        source.fail(node->offset, "the counter " + std::to_string(counter) + " is given to two " +
                                      (what == "category" ? "categories" : "routines"));
    }
    return counter;
}

// A missing member gives a default Value and no error, so no text of a row is required at this
// stage.
Value readText(const JsonNode& row, const char* name, const JsonSource& source,
               const std::string& what) {
    const JsonNode* node = row.member(name);
    return node ? readJsonText(*node, source, "the " + std::string(name) + " of " + what) : Value();
}

std::optional<long long> readLast(const JsonNode* counters, const char* name,
                                  const JsonSource& source) {
    const JsonNode* node = counters ? counters->member(name) : nullptr;
    if (!node || node->kind == JsonNode::Kind::Null)
        return std::nullopt;
    return readJsonInteger(*node, source, std::string("lastCounters.") + name);
}

}  // namespace

ExportCounts exportJson(LibraryReader& reader, OutputFile& out) {
    ExportCounts counts;
    std::string text = "{\n  \"format\": \"" + std::string(kFormatName) +
                       "\",\n  \"version\": " + std::to_string(kFormatVersion) + ",\n";
    const auto lastCategory = reader.lastCounter(Table::Category);
    const auto lastRoutine = reader.lastCounter(Table::Routine);
    // The member is left out when neither counter is known. With only a routine counter of 12 it
    // becomes "lastCounters": {"routine": 12}, without the inner comma.
    if (lastCategory || lastRoutine) {
        text += "  \"lastCounters\": {";
        if (lastCategory)
            text += "\"category\": " + std::to_string(*lastCategory);
        if (lastCategory && lastRoutine)
            text += ", ";
        if (lastRoutine)
            text += "\"routine\": " + std::to_string(*lastRoutine);
        text += "},\n";
    }
    text += "  \"categories\": [";
    for (const CategoryRow& row : reader.categories()) {
        // The count before the increment decides the separator: 0 for the first row gives no
        // comma, and later rows put one before themselves, so none trails the last.
        text += counts.categories++ ? ",\n    " : "\n    ";
        // The reader must supply a counter on each row, and for routines a language too, since
        // both are dereferenced directly.
        text += "{\"counter\": " + std::to_string(*row.counter) + ", \"name\": ";
        appendJsonText(text, row.name);
        text += '}';
    }
    text += counts.categories ? "\n  ],\n" : "],\n";
    text += "  \"routines\": [";
    Progress progress("Exporting routines", static_cast<size_t>(reader.count(Table::Routine)));
    reader.forEachRoutine([&](const RoutineRow& row) {
        text += counts.routines++ ? ",\n    {\n" : "\n    {\n";
        text += "      \"counter\": " + std::to_string(*row.counter) + ",\n";
        appendMember(text, "      ", "category", row.category);
        text += ",\n";
        appendMember(text, "      ", "name", row.name);
        text += ",\n";
        appendMember(text, "      ", "description", row.description);
        text += ",\n";
        appendMember(text, "      ", "code", row.code);
        text += ",\n";
        appendMember(text, "      ", "language", Value(*row.language));
        text += "\n    }";
        // Tested between routines, so a routine is never split across writes. The first piece also
        // carries the header and all the categories.
        if (text.size() >= kFlushSize) {
            out.write(text);
            text.clear();
        }
        progress.advance();
    });
    progress.finish();
    text += counts.routines ? "\n  ]\n}\n" : "]\n}\n";
    // Needed even right after a flush, since the closing brackets are still in the buffer.
    out.write(text);
    return counts;
}

LibraryContent importJson(const std::string& file) {
    const std::string text = readInputFile(file, kLargestInputFile, "the JSON file");
    // The source only views text, so text must stay alive and unchanged through parseJson and
    // every later fail().
    const JsonSource source{file, text};
    LibraryContent content;
    std::set<long long> categoryCounters;
    std::set<long long> routineCounters;
    // Rows are converted as the parser finishes each one, so the tree never holds them all.
    const JsonElementHandler takeRow = [&](const std::string& member, JsonNode& row) {
        if (member == "categories") {
            requireKind(row, JsonNode::Kind::Object, source, "a category", "an object");
            checkMembers(row, source, "a category", {"counter", "name"});
            CategoryRow category;
            category.counter = readCounter(row, source, "category", categoryCounters);
            category.name = readText(row, "name", source, "the category");
            content.categories.push_back(std::move(category));
            return true;
        }
        if (member == "routines") {
            requireKind(row, JsonNode::Kind::Object, source, "a routine", "an object");
            checkMembers(row, source, "a routine",
                         {"counter", "category", "name", "description", "code", "language"});
            RoutineRow routine;
            routine.counter = readCounter(row, source, "routine", routineCounters);
            routine.category = readText(row, "category", source, "the routine");
            routine.name = readText(row, "name", source, "the routine");
            routine.description = readText(row, "description", source, "the routine");
            routine.code = readText(row, "code", source, "the routine");
            // Missing and null both leave the language unset; anything else must be a string that
            // languageIdOf accepts.
            if (const JsonNode* language = row.member("language");
                language && language->kind != JsonNode::Kind::Null) {
                if (language->kind != JsonNode::Kind::String)
                    source.fail(language->offset, "the language of the routine must be a string");
                routine.language = languageIdOf(language->text);
                if (!routine.language)
                    source.fail(language->offset, "\"" + language->text +
                                                      "\" is not the name of a language (letters, "
                                                      "digits and + # . _ - only)");
            }
            content.routines.push_back(std::move(routine));
            return true;
        }
        // The element stays in the tree; if it belongs to an unknown member, checkMembers refuses
        // that member once parsing is done.
        return false;
    };
    // All rows are converted and checked inside this call, so an error in a row is reported before
    // a wrong format or version is noticed.
    const JsonNode root = parseJson(source, &takeRow);
    requireKind(root, JsonNode::Kind::Object, source, "the document", "an object");
    checkMembers(root, source, "the document",
                 {"format", "version", "lastCounters", "categories", "routines"});
    // Both format and version may be missing; only a wrong value is refused.
    if (const JsonNode* format = root.member("format")) {
        if (format->kind != JsonNode::Kind::String || format->text != kFormatName) {
            source.fail(format->offset, "this is not a Vantry library export (format must be \"" +
                                            std::string(kFormatName) + "\")");
        }
    }
    if (const JsonNode* version = root.member("version")) {
        const long long number = readJsonInteger(*version, source, "the version");
        if (number != kFormatVersion) {
            source.fail(version->offset, "the format version " + std::to_string(number) +
                                             " is not known; this tool reads version " +
                                             std::to_string(kFormatVersion));
        }
    }
    // The handler sees only elements of arrays, so an object or null under these names would
    // otherwise pass as having no rows. Arrays whose rows were taken are still in the tree, now
    // empty.
    for (const char* rows : {"categories", "routines"}) {
        if (const JsonNode* node = root.member(rows)) {
            requireKind(*node, JsonNode::Kind::Array, source, rows, "an array");
        }
    }
    // Optional as a whole and member by member: {"routine": 12} sets the routine counter and
    // leaves the category one without a value.
    if (const JsonNode* counters = root.member("lastCounters")) {
        requireKind(*counters, JsonNode::Kind::Object, source, "lastCounters", "an object");
        checkMembers(*counters, source, "lastCounters", {"category", "routine"});
        content.lastCategoryCounter = readLast(counters, "category", source);
        content.lastRoutineCounter = readLast(counters, "routine", source);
    }
    return content;
}

}  // namespace vantry::formats
