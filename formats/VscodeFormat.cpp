/*
 * Converts library routines to the JSON snippet files of Visual Studio Code and back. Both exports
 * pass the reader's rows one by one to a SnippetFile, which builds the JSON by hand in a buffer
 * and hands it to an OutputFile in chunks; its finish has to follow the last add, since it closes
 * the JSON object. The import runs the text through withoutComments, parses it into a JsonNode
 * tree and makes one RoutineRow of each member of the root object. escapeSnippet and
 * unescapeSnippet are a pair: a change to one needs the same change in the other, or code no
 * longer survives an export and import.
 */
#include "formats/VscodeFormat.h"

#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>

#include "formats/InputError.h"
#include "formats/InputLimits.h"
#include "formats/JsonText.h"
#include "formats/LibraryReader.h"
#include "formats/Progress.h"
#include "formats/TextCodec.h"
#include "library/FileOps.h"
#include "library/Languages.h"
#include "library/Utf8.h"

namespace vantry::formats {

namespace {

// 1 MiB. The size is tested after a whole snippet has been added, so the buffer can exceed this by
// the length of one snippet.
constexpr size_t kFlushSize = 1 << 20;

// Each break character becomes a space of its own, so a CR LF pair leaves two spaces. A name that
// ends up empty is replaced by one made from the counter, such as "Routine 12", so the snippet
// still has a prefix to type.
std::string oneLine(const Value& text, long long counter) {
    std::string line = replaceInvalidUtf8(text.textOrEmpty());
    for (char& c : line) {
        if (c == '\r' || c == '\n' || c == '\t')
            c = ' ';
    }
    return line.empty() ? "Routine " + std::to_string(counter) : line;
}

// The snippet syntax gives "$" (placeholders), "}" and "\" a meaning; a backslash before each
// inserts it as it is.
std::string escapeSnippet(std::string_view line) {
    std::string out;
    out.reserve(line.size());
    for (char c : line) {
        // "${x}" becomes "\${x\}": the opening brace needs no backslash, because it means
        // something only after a "$".
        if (c == '$' || c == '}' || c == '\\')
            out += '\\';
        out += c;
    }
    return out;
}

// Writes the code as a JSON array with one string per line, taking LF, CR LF and a lone CR as line
// breaks. Empty code gives one empty string, and a break at the end gives a last empty string: "a"
// and a newline become ["a", ""].
void appendBody(std::string& out, const std::string& code) {
    out += '[';
    size_t begin = 0;
    bool first = true;
    while (true) {
        size_t end = code.find_first_of("\r\n", begin);
        const std::string_view line = std::string_view(code).substr(
            begin, end == std::string::npos ? std::string::npos : end - begin);
        out += first ? "\n      " : ",\n      ";
        first = false;
        appendJsonString(out, escapeSnippet(line));
        if (end == std::string::npos)
            break;
        // CR LF counts as one break; stepping over the CR alone would add an empty line. For
        // "a\r\nb", end is 1 and begin becomes 3. begin may reach code.size(), where substr still
        // gives an empty view.
        begin =
            end + ((code[end] == '\r' && end + 1 < code.size() && code[end + 1] == '\n') ? 2 : 1);
    }
    out += "\n    ]";
}

// The snippets of one file as they are written, flushed to it now and then.
class SnippetFile {
  public:
    explicit SnippetFile(OutputFile& out) : out_(out) {}

    // row.counter must be set. A null scope leaves the "scope" member out.
    void add(const RoutineRow& row, const std::string* scope) {
        const std::string prefix = oneLine(row.name, *row.counter);
        std::string name = prefix;
        // insert reports false for a key already taken, so a second "Sort" becomes "Sort (2)", and
        // the search goes on if a routine bears that name itself. Only the key is numbered; the
        // prefix stays "Sort" for both.
        for (int n = 2; !names_.insert(name).second; ++n)
            name = prefix + " (" + std::to_string(n) + ")";
        // The comma goes in front of each snippet but the first, since JSON allows none after the
        // last.
        text_ += count_++ ? ",\n  " : "\n  ";
        appendJsonString(text_, name);
        text_ += ": {";
        if (scope) {
            text_ += "\n    \"scope\": ";
            appendJsonString(text_, *scope);
            text_ += ',';
        }
        text_ += "\n    \"prefix\": ";
        appendJsonString(text_, prefix);
        text_ += ",\n    \"body\": ";
        appendBody(text_, replaceInvalidUtf8(row.code.textOrEmpty()));
        if (!row.description.isNull()) {
            text_ += ",\n    \"description\": ";
            appendJsonString(text_, replaceInvalidUtf8(row.description.text()));
        }
        text_ += "\n  }";
        if (text_.size() >= kFlushSize) {
            out_.write(text_);
            text_.clear();
        }
    }

    void finish() {
        // count_ is tested rather than text_, because a flush may just have emptied the buffer.
        // Without snippets the file reads "{}".
        text_ += count_ ? "\n}\n" : "}\n";
        out_.write(text_);
        text_.clear();
    }

  private:
    // Not owned: the OutputFile must outlive this object, and committing it is left to the owner.
    OutputFile& out_;
    std::set<std::string> names_;
    std::string text_ = "{";
    size_t count_ = 0;
};

// Both passes of the folder export take their map key from here, so the fallback has to be the
// same in each.
std::string languageOf(const RoutineRow& row) {
    return row.language.value_or(std::string(kVisualBasic));
}

// A JSON text with the comments and trailing commas the editor's snippet files may hold taken
// out (blanked, so offsets in messages stay right).
std::string withoutComments(const std::string& text) {
    std::string out = text;
    bool inString = false;
    for (size_t i = 0; i < out.size(); ++i) {
        const char c = out[i];
        if (inString) {
            // Steps over the escaped character, so that \" does not end the string.
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '/' && i + 1 < out.size() && out[i + 1] == '/') {
            while (i < out.size() && out[i] != '\n') out[i++] = ' ';
        } else if (c == '/' && i + 1 < out.size() && out[i + 1] == '*') {
            const size_t end = out.find("*/", i + 2);
            const size_t stop = end == std::string::npos ? out.size() : end + 2;
            for (; i < stop; ++i) {
                // Line breaks stay, so line numbers hold as well as offsets.
                if (out[i] != '\n')
                    out[i] = ' ';
            }
            // i stands at stop, the first character after the comment; the loop's own ++i would
            // skip it.
            --i;
        } else if (c == ',') {
            const size_t next = out.find_first_not_of(" \t\r\n", i + 1);
            if (next != std::string::npos && (out[next] == '}' || out[next] == ']'))
                out[i] = ' ';
        }
    }
    return out;
}

// A body line as it inserts: the escapes of "$", "}" and "\" undone.
std::string unescapeSnippet(const std::string& line) {
    std::string out;
    out.reserve(line.size());
    for (size_t i = 0; i < line.size(); ++i) {
        // Other backslashes are kept. The character after a dropped backslash is copied without
        // being looked at again, so \\$ gives \$ and not $.
        if (line[i] == '\\' && i + 1 < line.size() &&
            (line[i + 1] == '$' || line[i + 1] == '}' || line[i + 1] == '\\'))
            ++i;
        out += line[i];
    }
    return out;
}

}  // namespace

// Makes a single pass over the routines. commit is not called here; the caller does that with its
// own OutputFile.
ExportCounts exportVscode(LibraryReader& reader, OutputFile& out) {
    ExportCounts counts;
    SnippetFile file(out);
    Progress progress("Exporting routines", static_cast<size_t>(reader.count(Table::Routine)));
    reader.forEachRoutine([&](const RoutineRow& row) {
        const std::string scope = languageOf(row);
        file.add(row, &scope);
        ++counts.routines;
        progress.advance();
    });
    progress.finish();
    file.finish();
    return counts;
}

// Passes over the routines twice: first to collect the languages and check every target, then to
// write. Both passes must see the same languages, as files.at throws for one that was not opened.
ExportCounts exportVscodeFolder(LibraryReader& reader, const std::string& folder) {
    namespace fs = std::filesystem;
    std::error_code ec;
    // A folder that does not exist passes this test and is made further down.
    if (fs::exists(folder, ec) && !fs::is_directory(folder, ec))
        throw std::runtime_error("The file " + folder + " is not a folder; nothing was written.");
    // Which files the export makes, checked before any is written.
    std::set<std::string> languages;
    reader.forEachRoutine([&](const RoutineRow& row) { languages.insert(languageOf(row)); });
    for (const std::string& language : languages) {
        const fs::path target = fs::path(folder) / (language + ".json");
        // symlink_status looks at the link itself, so a link that points nowhere also counts as a
        // file that is there.
        if (fs::exists(fs::symlink_status(target, ec)))
            throw std::runtime_error("The file " + target.string() +
                                     " is there already; it is not replaced, and nothing was "
                                     "written.");
    }
    makeFolders(folder, 0777);
    // snippets refers to *out. Being the later member it is destroyed first, and the pointer keeps
    // the OutputFile at one address.
    struct Open {
        std::unique_ptr<OutputFile> out;
        std::unique_ptr<SnippetFile> snippets;
    };
    std::map<std::string, Open> files;
    for (const std::string& language : languages) {
        Open& open = files[language];
        open.out = std::make_unique<OutputFile>((fs::path(folder) / (language + ".json")).string());
        open.snippets = std::make_unique<SnippetFile>(*open.out);
    }
    ExportCounts counts;
    Progress progress("Exporting routines", static_cast<size_t>(reader.count(Table::Routine)));
    reader.forEachRoutine([&](const RoutineRow& row) {
        files.at(languageOf(row)).snippets->add(row, nullptr);
        ++counts.routines;
        progress.advance();
    });
    progress.finish();
    // Commits start only when every routine has been added, so an exception in the pass above
    // leaves no file committed. finish comes before commit because it writes the rest of the
    // buffer.
    for (auto& [language, open] : files) {
        open.snippets->finish();
        open.out->commit();
    }
    return counts;
}

LibraryContent importVscode(const std::string& file, const std::string& category) {
    const std::string text =
        withoutComments(readInputFile(file, kLargestInputFile, "the snippets file"));
    const JsonSource source{file, text};
    const JsonNode root = parseJson(source);
    if (root.kind != JsonNode::Kind::Object)
        source.fail(root.offset, "a snippets file must hold an object of snippets, not " +
                                     std::string(root.kindName()));
    // The editor names a language's own snippet file after the language: "python.json".
    const std::string stem = std::filesystem::path(file).stem().string();
    // The extension must be exactly ".json"; for other files the language is worked out snippet by
    // snippet.
    const LanguageInfo* fileLanguage =
        std::filesystem::path(file).extension() == ".json" ? findLanguage(stem) : nullptr;
    LibraryContent content;
    content.categories.push_back({std::nullopt, Value(category)});
    for (size_t i = 0; i < root.items.size(); ++i) {
        const JsonNode& snippet = root.items[i];
        const std::string what = "the snippet \"" + root.keys[i] + "\"";
        if (snippet.kind != JsonNode::Kind::Object)
            source.fail(snippet.offset, what + " must be an object, not " + snippet.kindName());
        const JsonNode* body = snippet.member("body");
        // body is dereferenced below without another test, so this relies on fail not returning.
        if (!body)
            source.fail(snippet.offset, what + " has no body");
        std::string code;
        if (body->kind == JsonNode::Kind::String) {
            code = unescapeSnippet(body->text);
        } else if (body->kind == JsonNode::Kind::Array) {
            for (size_t k = 0; k < body->items.size(); ++k) {
                const JsonNode& line = body->items[k];
                if (line.kind != JsonNode::Kind::String)
                    source.fail(line.offset,
                                "each line of the body of " + what + " must be a string");
                // Lines are joined with LF and none is added at the end: ["a", "b"] becomes "a",
                // LF, "b".
                code += (k ? "\n" : "") + unescapeSnippet(line.text);
            }
        } else {
            source.fail(body->offset,
                        "the body of " + what + " must be a string or an array of lines");
        }
        RoutineRow row;
        row.category = Value(category);
        // The name comes from the key, not the prefix, so a number such as " (2)" added by an
        // export stays in it.
        row.name = Value(root.keys[i]);
        if (const JsonNode* description = snippet.member("description");
            description && description->kind == JsonNode::Kind::String)
            row.description = Value(description->text);
        LanguageSigns signs;
        const JsonNode* scope = snippet.member("scope");
        if (scope && scope->kind == JsonNode::Kind::String)
            signs.scope = scope->text;
        signs.code = code;
        if (fileLanguage)
            row.language = std::string(fileLanguage->id);
        else
            row.language = detectLanguage(signs).value_or(std::string(kVisualBasic));
        // Moved from only now, after detectLanguage has used the signs taken from it.
        row.code = Value(std::move(code));
        content.routines.push_back(std::move(row));
    }
    return content;
}

}  // namespace vantry::formats
