/*
 * Writes the routines of a library as one JSON object, with a member for each routine. The reader
 * calls back once per row; the callback appends the member to a text buffer, which goes to the
 * output file whenever it is large enough and once more at the end. Braces and commas are written
 * by hand, so the order of the appends is what keeps the JSON valid.
 */
#include "VscodeFormat.h"

#include <set>
#include <string>

#include "FileOps.h"
#include "JsonText.h"
#include "LibraryReader.h"
#include "Progress.h"
#include "TextCodec.h"

namespace vantry::formats {

namespace {

// 1 MiB of pending JSON, so a large export is not built up in memory as one string.
constexpr size_t kFlushSize = 1 << 20;

std::string oneLine(const Value& text, long long counter) {
    std::string line = replaceInvalidUtf8(text.textOrEmpty());
    for (char& c : line) {
        if (c == '\r' || c == '\n' || c == '\t')
            c = ' ';
    }
    // An empty name falls back to the counter, as in "Routine 12", so the snippet still has a
    // prefix to type.
    return line.empty() ? "Routine " + std::to_string(counter) : line;
}

// The snippet syntax gives "$" (placeholders), "}" and "\" a meaning; a backslash before each
// inserts it as it is.
std::string escapeSnippet(std::string_view line) {
    std::string out;
    out.reserve(line.size());
    for (char c : line) {
        if (c == '$' || c == '}' || c == '\\')
            out += '\\';
        out += c;
    }
    return out;
}

// Splits at CR LF, LF or a lone CR. A final line break yields a last empty element: "a\r\nb\n"
// gives "a", "b" and "", and empty code gives one empty string.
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
        begin =
            end + ((code[end] == '\r' && end + 1 < code.size() && code[end + 1] == '\n') ? 2 : 1);
    }
    out += "\n    ]";
}

}  // namespace

ExportCounts exportVscode(LibraryReader& reader, OutputFile& out) {
    ExportCounts counts;
    std::set<std::string> names;
    std::string text = "{";
    Progress progress("Exporting routines", static_cast<size_t>(reader.count(Table::Routine)));
    reader.forEachRoutine([&](const RoutineRow& row) {
        const std::string prefix = oneLine(row.name, *row.counter);
        std::string name = prefix;
        // JSON keys must differ, so a third "Sort" becomes "Sort (3)"; the prefix stays "Sort" for
        // all of them.
        for (int n = 2; !names.insert(name).second; ++n)
            name = prefix + " (" + std::to_string(n) + ")";
        // The old count is tested: it is 0 for the first member, which therefore gets no comma
        // before it.
        text += counts.routines++ ? ",\n  " : "\n  ";
        appendJsonString(text, name);
        text += ": {\n    \"scope\": \"vb\",\n    \"prefix\": ";
        appendJsonString(text, prefix);
        text += ",\n    \"body\": ";
        appendBody(text, replaceInvalidUtf8(row.code.textOrEmpty()));
        if (!row.description.isNull()) {
            text += ",\n    \"description\": ";
            appendJsonString(text, replaceInvalidUtf8(row.description.text()));
        }
        text += "\n  }";
        if (text.size() >= kFlushSize) {
            out.write(text);
            text.clear();
        }
        progress.advance();
    });
    progress.finish();
    // With no routines the result is "{}" and a line break.
    text += counts.routines ? "\n}\n" : "}\n";
    out.write(text);
    return counts;
}

}  // namespace vantry::formats
