/*
 * Builds a LibraryContent in memory from a folder tree of Markdown files. importMarkdown walks the
 * top folder, takes the last counters from the library file, and handles each visible subfolder as
 * one category: its category file first, then its routine files. A file is loaded and checked as
 * UTF-8, its front matter is parsed, and a routine's body is cut by offsets into title,
 * description and code. The sets of seen counters live for the whole walk, so a counter repeated
 * in another folder is caught too.
 */
#include <algorithm>
#include <filesystem>
#include <set>
#include <stdexcept>

#include "FileOps.h"
#include "FrontMatter.h"
#include "InputError.h"
#include "JsonText.h"
#include "MarkdownFormat.h"
#include "TextCodec.h"

namespace vantry::tools {

namespace fs = std::filesystem;

namespace {

// Folds ASCII letters only, so ".MD" equals ".md", while any other byte has to match exactly.
bool sameFileName(const std::string& a, const char* b) {
    if (a.size() != std::char_traits<char>::length(b))
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; };
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

// The length test keeps substr from starting before the name and turns down a bare ".md". Names
// with a leading dot are passed over, as importMarkdown does for folders.
bool isMarkdownFile(const fs::directory_entry& entry) {
    const std::string name = entry.path().filename().string();
    return entry.is_regular_file() && name.size() > 3 && name[0] != '.' &&
           sameFileName(name.substr(name.size() - 3), ".md");
}

// Entries in name order, so the rows without a counter get theirs in a stable order.
std::vector<fs::directory_entry> sortedEntries(const fs::path& folder) {
    std::vector<fs::directory_entry> entries(fs::directory_iterator(folder), {});
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        return a.path().filename() < b.path().filename();
    });
    return entries;
}

// A Markdown file's text, which must be UTF-8 (the export puts every other text in base64).
struct MarkdownText {
    // Must stay declared before source, which is built from it: members are initialised in
    // declaration order.
    std::string text;
    JsonSource source;
    explicit MarkdownText(const fs::path& path)
        : text(readWholeFile(path.string())), source{path.string(), text} {
        const size_t bad = findInvalidUtf8(text);
        if (bad != std::string::npos)
            source.fail(bad, "the file is not valid UTF-8");
    }
};

// A missing or null counter gives nullopt and never enters seen, so several rows may lack one.
// Only a repeated number is an error, reported at its second use.
std::optional<long long> counterFrom(const FrontMatter& front, const JsonSource& source,
                                     std::set<long long>& seen, const char* rows) {
    const JsonNode* node = front.find("counter");
    if (!node || node->kind == JsonNode::Kind::Null)
        return std::nullopt;
    const long long counter = readJsonInteger(*node, source, "the counter");
    if (!seen.insert(counter).second) {
        source.fail(node->offset,
                    "the counter " + std::to_string(counter) + " is given to two " + rows);
    }
    return counter;
}

// The fallback serves only an absent key; a key that is present goes to readJsonText whatever its
// value.
Value textFrom(const FrontMatter& front, const char* key, const JsonSource& source,
               const Value& otherwise) {
    const JsonNode* node = front.find(key);
    return node ? readJsonText(*node, source, std::string("the ") + key) : otherwise;
}

// The code block at the end of text[begin, size): its fence is the last line, and its opening
// is the last line before it that starts with exactly as many backticks, which the code cannot
// hold. Returns false when the text does not end with a fence.
bool findCodeBlock(const std::string& text, size_t begin, const JsonSource& source,
                   size_t& blockStart, size_t& codeBegin, size_t& codeEnd) {
    if (text.size() < begin + 4 || text.back() != '\n')
        return false;
    // Walks back over the closing backticks. For "\n```\nA\n```\n" with begin 0, fenceBegin goes
    // from 10 to 7 and fenceLength is 3.
    size_t fenceBegin = text.size() - 1;
    while (fenceBegin > begin && text[fenceBegin - 1] == '`') --fenceBegin;
    const size_t fenceLength = text.size() - 1 - fenceBegin;
    if (fenceLength < 3 || fenceBegin == begin || text[fenceBegin - 1] != '\n')
        return false;
    // The LF in front ties a match to the start of a line, so backticks inside a line of code are
    // not taken for the opening.
    const std::string opening = "\n" + std::string(fenceLength, '`');
    size_t at = fenceBegin - 1;  // the LF that ends the code
    while (at > begin) {
        const size_t found = text.rfind(opening, at - 1);
        if (found == std::string::npos || found < begin)
            break;
        const size_t after = found + opening.size();
        // One more backtick here means a longer run than the closing fence, so the search goes on
        // further up.
        if (after < text.size() && text[after] != '`') {
            const size_t lineEnd = text.find('\n', after);
            if (lineEnd >= fenceBegin)
                break;  // the fence lines must be two
            // In the example above found is 0 and lineEnd is 4, so the code is [5, 6), the text
            // "A". The LF before the closing fence is not part of it.
            blockStart = found;
            codeBegin = lineEnd + 1;
            codeEnd = fenceBegin - 1;
            // Empty code, "\n```\n```\n", gives codeBegin 5 and codeEnd 4; unclamped, the length
            // that readRoutine subtracts would wrap around.
            if (codeBegin > codeEnd)
                codeBegin = codeEnd;  // opening and closing share the LF
            return true;
        }
        at = found;
    }
    // A closing fence without an opening is an error and not a false return, which would make
    // readRoutine take the block for description.
    source.fail(fenceBegin, "the code block that ends here has no opening line with " +
                                std::to_string(fenceLength) + " backticks");
}

RoutineRow readRoutine(const fs::path& path, const Value& folderCategory,
                       std::set<long long>& seen) {
    const MarkdownText file(path);
    const JsonSource& source = file.source;
    const std::string& text = file.text;
    const FrontMatter front(source, {"counter", "category", "name", "description", "code"});
    size_t at = front.bodyOffset();
    if (text.compare(at, 3, "\n# ") != 0) {
        source.fail(at, "expected an empty line and then the title, a line \"# name\"");
    }
    // With at 0 and "\n# Sum\n", titleEnd is 6, the title is the 3 bytes from offset 3, and the
    // rest begins at 7.
    const size_t titleEnd = text.find('\n', at + 3);
    if (titleEnd == std::string::npos)
        source.fail(text.size(), "the title line has no end");
    const std::string title = text.substr(at + 3, titleEnd - at - 3);
    const size_t restBegin = titleEnd + 1;

    RoutineRow row;
    row.counter = counterFrom(front, source, seen, "routines");
    row.category = textFrom(front, "category", source, folderCategory);
    row.name = textFrom(front, "name", source, Value(title));
    size_t descriptionEnd = text.size();
    // Code in the front matter turns off the fence search, so descriptionEnd stays at the end of
    // the file and a block in the body counts as description.
    if (const JsonNode* code = front.find("code")) {
        row.code = readJsonText(*code, source, "the code");
    } else {
        size_t blockStart = 0, codeBegin = 0, codeEnd = 0;
        if (findCodeBlock(text, restBegin, source, blockStart, codeBegin, codeEnd)) {
            row.code = Value(text.substr(codeBegin, codeEnd - codeBegin));
            descriptionEnd = blockStart;
        }
    }
    // Below the title: an empty line, the description, and a line break before the code.
    size_t begin = restBegin, end = descriptionEnd;
    if (const JsonNode* description = front.find("description")) {
        // begin equals end only when the LF that starts the block's opening comes right after the
        // title line, or when the file ends there.
        if (begin != end) {
            source.fail(begin,
                        "the description is in the front matter, so nothing may stand "
                        "between the title and the code");
        }
        row.description = readJsonText(*description, source, "the description");
    } else if (begin < end) {
        // At most one LF goes from each side, so further line breaks belong to the description.
        // "\nHello\n" before the block gives "Hello", a lone "\n" gives an empty text, and nothing
        // at all leaves the description unset.
        if (text[begin] == '\n')
            ++begin;
        if (end > begin && text[end - 1] == '\n')
            --end;
        row.description = Value(text.substr(begin, end - begin));
    }
    return row;
}

template <typename Row>
void sortByCounter(std::vector<Row>& rows) {
    // Rows with a counter come first in rising order; two rows without one compare as equal and
    // keep the order they were read in. Counters 7, none, 3, none become 3, 7, none, none.
    std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
        if (a.counter && b.counter)
            return *a.counter < *b.counter;
        return a.counter.has_value() && !b.counter.has_value();
    });
}

std::optional<long long> lastFrom(const FrontMatter& front, const char* key,
                                  const JsonSource& source) {
    const JsonNode* node = front.find(key);
    if (!node || node->kind == JsonNode::Kind::Null)
        return std::nullopt;
    return readJsonInteger(*node, source, std::string("the ") + key);
}

void readLibraryFile(const fs::path& path, LibraryContent& content) {
    const MarkdownText file(path);
    const JsonSource& source = file.source;
    const FrontMatter front(source,
                            {"format", "version", "last-category-counter", "last-routine-counter"});
    // The format and the version are checked only when present, so a library file without them is
    // accepted.
    if (const JsonNode* format = front.find("format")) {
        if (format->kind != JsonNode::Kind::String || format->text != "vantry-library") {
            source.fail(format->offset, "this is not a Vantry library export");
        }
    }
    if (const JsonNode* version = front.find("version")) {
        if (readJsonInteger(*version, source, "the version") != 1) {
            source.fail(version->offset,
                        "this format version is not known; this tool reads version 1");
        }
    }
    content.lastCategoryCounter = lastFrom(front, "last-category-counter", source);
    content.lastRoutineCounter = lastFrom(front, "last-routine-counter", source);
}

}  // namespace

LibraryContent importMarkdown(const std::string& folder) {
    std::error_code ec;
    // The error_code overload does not throw, so a folder that cannot be examined also ends in the
    // message below.
    if (!fs::is_directory(folder, ec)) {
        throw std::runtime_error("The folder " + folder + " does not exist or is not a folder.");
    }
    LibraryContent content;
    std::set<long long> categoryCounters, routineCounters;
    for (const auto& entry : sortedEntries(folder)) {
        const std::string name = entry.path().filename().string();
        if (name[0] == '.')
            continue;
        if (entry.is_regular_file() && sameFileName(name, markdown::kLibraryFile)) {
            readLibraryFile(entry.path(), content);
            continue;
        }
        // Other files at the top level are ignored, and the loops below take only regular files,
        // so folders inside a category folder are not entered.
        if (!entry.is_directory())
            continue;
        // A folder with a category file is that category; one without holds routines whose
        // category does not exist, and makes no category. A routine file that names no
        // category (one written by hand) belongs to its folder's category, or to a category
        // named like the folder.
        Value folderCategory(name);
        // The list is gone through twice because a routine file may sort before the category file,
        // and folderCategory must be final before the first readRoutine call.
        std::vector<fs::directory_entry> files = sortedEntries(entry.path());
        for (const auto& file : files) {
            if (!file.is_regular_file() ||
                !sameFileName(file.path().filename().string(), markdown::kCategoryFile)) {
                continue;
            }
            const MarkdownText text(file.path());
            const FrontMatter front(text.source, {"counter", "name"});
            CategoryRow category;
            category.counter = counterFrom(front, text.source, categoryCounters, "categories");
            category.name = textFrom(front, "name", text.source, Value(name));
            folderCategory = category.name;
            content.categories.push_back(std::move(category));
        }
        for (const auto& file : files) {
            if (isMarkdownFile(file) &&
                !sameFileName(file.path().filename().string(), markdown::kCategoryFile)) {
                content.routines.push_back(
                    readRoutine(file.path(), folderCategory, routineCounters));
            }
        }
    }
    // Sorting waits until all folders are read, since counters need not follow the order of folder
    // or file names.
    sortByCounter(content.categories);
    sortByCounter(content.routines);
    return content;
}

}  // namespace vantry::tools
