/*
 * Reads and writes the block of "key: value" lines at the start of a Markdown file. The
 * constructor does all the reading in one pass and hands each value to parseJson; it either ends
 * with keys_ and values_ filled in step and bodyOffset_ set, or throws at the offending place.
 * After that find() looks values up, while the static functions append lines of the same form to a
 * string.
 */
#include "formats/FrontMatter.h"

#include "formats/JsonText.h"

namespace vantry::formats {

namespace {

// The line [begin, end) without the line break; a CR before the LF is not part of it.
std::string_view lineAt(std::string_view text, size_t begin, size_t& next) {
    size_t end = text.find('\n', begin);
    next = end == std::string_view::npos ? text.size() : end + 1;
    if (end == std::string_view::npos)
        end = text.size();
    if (end > begin && text[end - 1] == '\r')
        --end;
    return text.substr(begin, end - begin);
}

bool keyCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}

}  // namespace

FrontMatter::FrontMatter(const JsonSource& source, std::initializer_list<const char*> allowed) {
    const std::string_view text = source.text;
    size_t next = 0;
    if (lineAt(text, 0, next) != "---") {
        source.fail(0, "expected the front matter, a block that starts with a line \"---\"");
    }
    // lineAt has dropped the CR, so it is looked for in the raw text: after "---" and CR LF, next
    // is 5 and the CR is at 3.
    if (next >= 2 && text[next - 2] == '\r') {
        source.fail(0,
                    "the file's line breaks are CR LF; this file was changed after the export "
                    "(Markdown files of a library export end their lines with LF alone)");
    }
    size_t begin = next;
    while (true) {
        if (begin >= text.size()) {
            source.fail(text.size(), "the front matter has no closing line \"---\"");
        }
        const std::string_view line = lineAt(text, begin, next);
        if (line == "---")
            break;
        if (!line.empty() && line[0] != '#') {
            size_t colon = 0;
            while (colon < line.size() && keyCharacter(line[colon])) ++colon;
            // Capitals and blanks end the key, so "Name: 1" fails at its N and "key : 1" at the
            // blank.
            if (colon == 0 || colon >= line.size() || line[colon] != ':') {
                source.fail(begin + colon, "expected a front matter line \"key: value\"");
            }
            std::string key(line.substr(0, colon));
            bool known = false;
            for (const char* name : allowed) known = known || key == name;
            if (!known)
                source.fail(begin, "the front matter has no key \"" + key + "\" here");
            if (find(key))
                source.fail(begin, "the key \"" + key + "\" is given twice");
            keys_.push_back(std::move(key));
            // The value is parsed within the whole text, so its offsets are the file's own. For
            // "title: 3" the colon is at 5 and parsing starts at begin + 6.
            values_.push_back(parseJson(source, begin + colon + 1, begin + line.size()));
        }
        begin = next;
    }
    bodyOffset_ = next;
}

// The pointer leads into values_, so it must not be used after this object is gone.
const JsonNode* FrontMatter::find(const std::string& key) const {
    for (size_t i = 0; i < keys_.size(); ++i) {
        if (keys_[i] == key)
            return &values_[i];
    }
    return nullptr;
}

void FrontMatter::appendLine(std::string& out, const char* key, const Value& text) {
    out += key;
    out += ": ";
    appendJsonText(out, text);
    out += '\n';
}

void FrontMatter::appendLine(std::string& out, const char* key, long long number) {
    out += key;
    out += ": ";
    out += std::to_string(number);
    out += '\n';
}

}  // namespace vantry::formats
