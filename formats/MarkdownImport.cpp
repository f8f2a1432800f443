#include <algorithm>
#include <filesystem>
#include <optional>
#include <set>
#include <stdexcept>
#include <string_view>

#include "formats/FrontMatter.h"
#include "formats/InputError.h"
#include "formats/InputLimits.h"
#include "formats/JsonText.h"
#include "formats/MarkdownFormat.h"
#include "formats/TextCodec.h"
#include "library/AsciiCase.h"
#include "library/FileOps.h"
#include "library/Languages.h"

namespace vantry::formats {

namespace fs = std::filesystem;

namespace {

bool isMarkdownFile(const fs::directory_entry& entry) {
    const std::string name = entry.path().filename().string();
    return entry.is_regular_file() && name.size() > 3 && name[0] != '.' &&
           equalsNoCase(name.substr(name.size() - 3), ".md");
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
    std::string text;
    JsonSource source;
    explicit MarkdownText(const fs::path& path)
        : MarkdownText(path.string(),
                       readInputFile(path.string(), kLargestInputFile, "the Markdown file")) {}
    MarkdownText(const std::string& fileName, std::string bytes)
        : text(std::move(bytes)), source{fileName, text} {
        // A byte order mark some editors put first marks the file as UTF-8; it is no text of it.
        if (text.compare(0, 3, "\xEF\xBB\xBF") == 0)
            text.erase(0, 3);
        source.text = text;
        const size_t bad = findInvalidUtf8(text);
        if (bad != std::string::npos)
            source.fail(bad, "the file is not valid UTF-8");
    }
};

// The counter, checked against those seen before in the same import (none when seen is null).
std::optional<long long> counterFrom(const FrontMatter& front, const JsonSource& source,
                                     std::set<long long>* seen, const char* rows) {
    const JsonNode* node = front.find("counter");
    if (!node || node->kind == JsonNode::Kind::Null)
        return std::nullopt;
    const long long counter = readJsonInteger(*node, source, "the counter");
    if (seen && !seen->insert(counter).second) {
        source.fail(node->offset,
                    "the counter " + std::to_string(counter) + " is given to two " + rows);
    }
    return counter;
}

Value textFrom(const FrontMatter& front, const char* key, const JsonSource& source,
               const Value& otherwise) {
    const JsonNode* node = front.find(key);
    return node ? readJsonText(*node, source, std::string("the ") + key) : otherwise;
}

// The stable id of a synchronised library's row: a text of letters, digits and "-".
std::optional<std::string> idFrom(const FrontMatter& front, const JsonSource& source) {
    const JsonNode* node = front.find("id");
    if (!node || node->kind == JsonNode::Kind::Null)
        return std::nullopt;
    const Value id = readJsonText(*node, source, "the id");
    const std::string& text = id.text();
    const bool plain =
        !text.empty() && text.size() <= 64 && std::all_of(text.begin(), text.end(), [](char c) {
            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                   c == '-';
        });
    if (!plain)
        source.fail(node->offset, "an id is 1 to 64 letters, digits and \"-\"");
    return text;
}

// A line of text: [begin, end) without its line ending (LF, CR LF or a lone CR, as CommonMark
// reads them); next is where the next line starts.
struct TextLine {
    size_t begin, end, next;
};

std::vector<TextLine> linesOf(const std::string& text, size_t from) {
    std::vector<TextLine> lines;
    size_t at = from;
    while (at < text.size()) {
        size_t end = at;
        while (end < text.size() && text[end] != '\n' && text[end] != '\r') ++end;
        size_t next = end;
        if (next < text.size())
            next +=
                (text[next] == '\r' && next + 1 < text.size() && text[next + 1] == '\n') ? 2 : 1;
        lines.push_back({at, end, next});
        at = next;
    }
    return lines;
}

// A fence line as CommonMark has it: up to three spaces, then three or more backticks or tildes.
struct Fence {
    size_t indent = 0;
    char mark = 0;
    size_t length = 0;
    bool bare = false;  // nothing but spaces or tabs after the marks: it can close a block
};

std::optional<Fence> fenceAt(const std::string& text, const TextLine& line) {
    Fence fence;
    size_t at = line.begin;
    while (at < line.end && text[at] == ' ' && fence.indent < 4) ++at, ++fence.indent;
    if (fence.indent > 3 || at >= line.end || (text[at] != '`' && text[at] != '~'))
        return std::nullopt;
    fence.mark = text[at];
    while (at < line.end && text[at] == fence.mark) ++at, ++fence.length;
    if (fence.length < 3)
        return std::nullopt;
    const std::string_view info(text.data() + at, line.end - at);
    // A backtick fence's info string may hold no backtick.
    if (fence.mark == '`' && info.find('`') != std::string_view::npos)
        return std::nullopt;
    fence.bare = info.find_first_not_of(" \t") == std::string_view::npos;
    return fence;
}

bool blankLine(const std::string& text, const TextLine& line) {
    return std::string_view(text.data() + line.begin, line.end - line.begin)
               .find_first_not_of(" \t") == std::string_view::npos;
}

// The code block: the last fenced block below the title, read as CommonMark reads fences (a block
// closes at the first later fence of its mark, at least as long and with nothing after it, and
// the file may end right after it, with or without a line break). Only blank lines may follow
// it. Returns false when the body holds no fenced block at all; a block never closed, or text
// after the last block, is an error at its line.
bool findCodeBlock(const std::string& text, size_t begin, const JsonSource& source,
                   size_t& blockStart, std::string& code, std::string& info) {
    const std::vector<TextLine> lines = linesOf(text, begin);
    std::optional<size_t> lastOpen, lastClose;
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::optional<Fence> opening = fenceAt(text, lines[i]);
        if (!opening)
            continue;
        size_t close = i + 1;
        for (; close < lines.size(); ++close) {
            const std::optional<Fence> f = fenceAt(text, lines[close]);
            if (f && f->bare && f->mark == opening->mark && f->length >= opening->length)
                break;
        }
        if (close == lines.size()) {
            source.fail(lines[i].begin,
                        "the code block that opens here is never closed (a line of at least " +
                            std::to_string(opening->length) + " " +
                            (opening->mark == '`' ? "backticks" : "tildes") + ")");
        }
        lastOpen = i;
        lastClose = close;
        {
            size_t at = lines[i].begin + opening->indent + opening->length;
            info.assign(text, at, lines[i].end - at);
        }
        // The content: verbatim, less the opening's indentation on each line, and less the line
        // break before the closing fence, which is of the kind that ends the opening line (so a
        // CR that ends the code of an export, whose lines end in LF, stays).
        code.clear();
        for (size_t k = i + 1; k < close; ++k) {
            size_t from = lines[k].begin;
            for (size_t n = 0; n < opening->indent && from < lines[k].end && text[from] == ' '; ++n)
                ++from;
            code.append(text, from, lines[k].next - from);
        }
        if (i + 1 < close) {
            const std::string_view ending(text.data() + lines[i].end, lines[i].next - lines[i].end);
            if (code.size() >= ending.size() &&
                code.compare(code.size() - ending.size(), ending.size(), ending) == 0) {
                code.resize(code.size() - ending.size());
            } else if (!code.empty() && (code.back() == '\n' || code.back() == '\r')) {
                code.pop_back();
            }
        }
        i = close;
    }
    if (!lastOpen)
        return false;
    for (size_t k = *lastClose + 1; k < lines.size(); ++k) {
        if (!blankLine(text, lines[k])) {
            source.fail(lines[k].begin,
                        "nothing but the code block may stand at the end of the file; "
                        "this line follows it");
        }
    }
    const size_t openingBegin = lines[*lastOpen].begin;
    blockStart = openingBegin > begin ? openingBegin - 1 : begin;
    // The line break before the opening, when it is CR LF, goes with it.
    if (openingBegin > begin + 1 && text[openingBegin - 1] == '\n' &&
        text[openingBegin - 2] == '\r')
        --blockStart;
    return true;
}

RoutineRow readRoutine(const MarkdownText& file, const Value& folderCategory,
                       std::set<long long>* seen) {
    const JsonSource& source = file.source;
    const std::string& text = file.text;
    const FrontMatter front(
        source, {"counter", "id", "category", "name", "description", "code", "language"});
    size_t at = front.bodyOffset();
    if (text.compare(at, 3, "\n# ") != 0) {
        source.fail(at, "expected an empty line and then the title, a line \"# name\"");
    }
    const size_t titleEnd = text.find('\n', at + 3);
    if (titleEnd == std::string::npos)
        source.fail(text.size(), "the title line has no end");
    const std::string title = text.substr(at + 3, titleEnd - at - 3);
    const size_t restBegin = titleEnd + 1;

    RoutineRow row;
    row.counter = counterFrom(front, source, seen, "routines");
    row.id = idFrom(front, source);
    row.category = textFrom(front, "category", source, folderCategory);
    row.name = textFrom(front, "name", source, Value(title));
    size_t descriptionEnd = text.size();
    if (const JsonNode* code = front.find("code")) {
        row.code = readJsonText(*code, source, "the code");
    } else {
        size_t blockStart = 0;
        std::string body, info;
        if (findCodeBlock(text, restBegin, source, blockStart, body, info)) {
            row.code = Value(std::move(body));
            descriptionEnd = blockStart;
            // The info string's first word names the language; the rest are attributes.
            const size_t start = info.find_first_not_of(" \t");
            if (start != std::string::npos) {
                const std::string word =
                    info.substr(start, info.find_first_of(" \t{", start) - start);
                row.language = languageIdOf(word);
            }
        }
    }
    if (const JsonNode* language = front.find("language");
        language && language->kind != JsonNode::Kind::Null) {
        if (language->kind != JsonNode::Kind::String || !languageIdOf(language->text))
            source.fail(language->offset, "the language must be a language's name");
        row.language = languageIdOf(language->text);
    }
    // Below the title: an empty line, the description, and a line break before the code.
    size_t begin = restBegin, end = descriptionEnd;
    if (const JsonNode* description = front.find("description")) {
        if (begin != end) {
            source.fail(begin,
                        "the description is in the front matter, so nothing may stand "
                        "between the title and the code");
        }
        row.description = readJsonText(*description, source, "the description");
    } else if (begin < end) {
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

void readLibraryFile(const MarkdownText& file, LibraryContent& content) {
    const JsonSource& source = file.source;
    const FrontMatter front(source,
                            {"format", "version", "last-category-counter", "last-routine-counter"});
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

CategoryRow readCategory(const MarkdownText& file, const Value& folderName,
                         std::set<long long>* seen) {
    const FrontMatter front(file.source, {"counter", "id", "name"});
    CategoryRow category;
    category.counter = counterFrom(front, file.source, seen, "categories");
    category.id = idFrom(front, file.source);
    category.name = textFrom(front, "name", file.source, folderName);
    return category;
}

// A symbolic link in the folder that leads out of it (or nowhere) is refused, naming it: the
// import reads only what the folder holds. So is anything that is neither a file nor a folder
// (a FIFO, a device, a socket), itself or where a link inside the folder leads: it is no part of
// an export, and reading it could wait for ever or never end.
void refuseLinkOut(const fs::directory_entry& entry, const fs::path& root) {
    std::error_code ec;
    const fs::file_status status = fs::status(entry.path(), ec);
    if (!ec && !fs::is_regular_file(status) && !fs::is_directory(status)) {
        throw std::runtime_error(
            "The folder holds " + entry.path().string() + ", which is " +
            (fs::is_fifo(status)                                          ? "a pipe (FIFO)"
             : fs::is_character_file(status) || fs::is_block_file(status) ? "a device"
             : fs::is_socket(status)                                      ? "a socket"
                                     : "neither a file nor a folder") +
            "; the import reads only files and folders, and nothing was imported.");
    }
    if (!entry.is_symlink(ec))
        return;
    const fs::path target = fs::canonical(entry.path(), ec);
    if (!ec) {
        const auto [end, at] =
            std::mismatch(root.begin(), root.end(), target.begin(), target.end());
        if (end == root.end())
            return;
    }
    throw std::runtime_error("The folder holds " + entry.path().string() + ", a symbolic link to " +
                             fs::read_symlink(entry.path(), ec).string() +
                             (ec ? std::string() : std::string(" outside the folder")) +
                             "; the import does not follow it, and nothing was imported.");
}

}  // namespace

LibraryContent importMarkdown(const std::string& folder) {
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) {
        throw std::runtime_error("The folder " + folder + " does not exist or is not a folder.");
    }
    LibraryContent content;
    std::set<long long> categoryCounters, routineCounters;
    const fs::path root = fs::canonical(folder, ec);
    for (const auto& entry : sortedEntries(folder)) {
        const std::string name = entry.path().filename().string();
        if (name[0] == '.')
            continue;
        refuseLinkOut(entry, root);
        if (entry.is_regular_file() && equalsNoCase(name, markdown::kLibraryFile)) {
            readLibraryFile(MarkdownText(entry.path()), content);
            continue;
        }
        if (!entry.is_directory())
            continue;
        // A folder with a category file is that category; one without holds routines whose
        // category does not exist, and makes no category. A routine file that names no
        // category (one written by hand) belongs to its folder's category, or to a category
        // named like the folder.
        Value folderCategory(name);
        std::vector<fs::directory_entry> files = sortedEntries(entry.path());
        for (const auto& file : files) {
            if (file.path().filename().string()[0] != '.')
                refuseLinkOut(file, root);
        }
        for (const auto& file : files) {
            if (!file.is_regular_file() ||
                !equalsNoCase(file.path().filename().string(), markdown::kCategoryFile)) {
                continue;
            }
            CategoryRow category =
                readCategory(MarkdownText(file.path()), Value(name), &categoryCounters);
            folderCategory = category.name;
            content.categories.push_back(std::move(category));
        }
        for (const auto& file : files) {
            if (isMarkdownFile(file) &&
                !equalsNoCase(file.path().filename().string(), markdown::kCategoryFile)) {
                content.routines.push_back(
                    readRoutine(MarkdownText(file.path()), folderCategory, &routineCounters));
            }
        }
    }
    sortByCounter(content.categories);
    sortByCounter(content.routines);
    return content;
}

void readMarkdownLibraryFile(const std::string& fileName, const std::string& text,
                             LibraryContent& content) {
    readLibraryFile(MarkdownText(fileName, text), content);
}

CategoryRow readMarkdownCategoryFile(const std::string& fileName, const std::string& text,
                                     const Value& folderName) {
    return readCategory(MarkdownText(fileName, text), folderName, nullptr);
}

RoutineRow readMarkdownRoutineFile(const std::string& fileName, const std::string& text,
                                   const Value& folderCategory) {
    return readRoutine(MarkdownText(fileName, text), folderCategory, nullptr);
}

}  // namespace vantry::formats
