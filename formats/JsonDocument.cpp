#include "formats/JsonDocument.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <nlohmann/json.hpp>

#include "formats/InputError.h"
#include "formats/InputLimits.h"
#include "formats/TextCodec.h"

namespace vantry::formats {

namespace {

using json = nlohmann::json;

constexpr size_t kMaxDepth = 100;

// Reads the text for the parser and notes how far it has read, which is where the parser's
// events happen: the tree remembers each value's place that way.
class CountingIterator {
  public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    CountingIterator(const char* p, const char** furthest) : p_(p), furthest_(furthest) {}
    reference operator*() const { return *p_; }
    CountingIterator& operator++() {
        *furthest_ = ++p_;
        return *this;
    }
    CountingIterator operator++(int) {
        CountingIterator before = *this;
        ++*this;
        return before;
    }
    bool operator==(const CountingIterator& other) const { return p_ == other.p_; }
    bool operator!=(const CountingIterator& other) const { return p_ != other.p_; }

  private:
    const char* p_;
    const char** furthest_;
};

class TreeBuilder : public nlohmann::json_sax<json> {
  public:
    TreeBuilder(const JsonSource& source, size_t begin, const char** furthest,
                const JsonElementHandler* handler)
        : source_(source), begin_(begin), mark_(begin), furthest_(furthest), handler_(handler) {}

    JsonNode root;

    bool null() override {
        place(node(JsonNode::Kind::Null));
        return true;
    }
    bool boolean(bool value) override {
        JsonNode n = node(JsonNode::Kind::Boolean);
        n.boolean = value;
        place(std::move(n));
        return true;
    }
    bool number_integer(number_integer_t value) override {
        JsonNode n = node(JsonNode::Kind::Integer);
        n.integer = value;
        place(std::move(n));
        return true;
    }
    bool number_unsigned(number_unsigned_t value) override {
        if (value > static_cast<number_unsigned_t>(std::numeric_limits<long long>::max())) {
            place(node(JsonNode::Kind::Number));
            return true;
        }
        return number_integer(static_cast<number_integer_t>(value));
    }
    bool number_float(number_float_t, const string_t&) override {
        place(node(JsonNode::Kind::Number));
        return true;
    }
    bool string(string_t& value) override {
        JsonNode n = node(JsonNode::Kind::String);
        n.text = std::move(value);
        place(std::move(n));
        return true;
    }
    bool binary(binary_t&) override { return false; }  // not produced by the text parser
    bool start_object(std::size_t) override {
        open(JsonNode::Kind::Object);
        return true;
    }
    bool key(string_t& name) override {
        const size_t at = start();
        JsonNode& object = open_.back();
        for (const std::string& existing : object.keys) {
            if (existing == name)
                source_.fail(at, "the member \"" + name + "\" is given twice");
        }
        object.keys.push_back(std::move(name));
        object.keyOffsets.push_back(at);
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override {
        open(JsonNode::Kind::Array);
        return true;
    }
    bool end_array() override { return close(); }
    bool parse_error(std::size_t position, const std::string& lastToken,
                     const nlohmann::detail::exception& error) override {
        // position counts the characters read, the offending one included.
        const size_t offset = begin_ + (position > 0 ? position - 1 : 0);
        source_.fail(offset, describe(error.what(), lastToken));
    }

  private:
    size_t consumed() const { return static_cast<size_t>(*furthest_ - source_.text.data()); }

    // The first character of the value just read: after the previous event, past the blanks
    // and separators that lie between two values.
    size_t start() {
        size_t i = mark_;
        const size_t limit = consumed();
        while (i < limit) {
            const char c = source_.text[i];
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != ',' && c != ':')
                break;
            ++i;
        }
        mark_ = limit;
        return i;
    }

    JsonNode node(JsonNode::Kind kind) {
        JsonNode n;
        n.kind = kind;
        n.offset = start();
        return n;
    }

    void place(JsonNode n) {
        if (open_.empty()) {
            root = std::move(n);
            return;
        }
        // An element of an array that is a member of the top object goes to the handler,
        // which may take it: a large file's rows are then never all held as a tree.
        if (handler_ && open_.size() == 2 && open_[0].kind == JsonNode::Kind::Object &&
            open_[1].kind == JsonNode::Kind::Array && (*handler_)(open_[0].keys.back(), n)) {
            return;
        }
        open_.back().items.push_back(std::move(n));
    }

    void open(JsonNode::Kind kind) {
        JsonNode n = node(kind);
        // Far deeper than any library file; a bound keeps a hostile file from exhausting the stack.
        if (open_.size() >= kMaxDepth)
            source_.fail(n.offset, "the values are nested too deeply");
        open_.push_back(std::move(n));
    }

    bool close() {
        mark_ = consumed();
        JsonNode done = std::move(open_.back());
        open_.pop_back();
        place(std::move(done));
        return true;
    }

    static std::string describe(std::string what, const std::string& lastToken) {
        // "[json.exception.parse_error.101] parse error at line 1, column 8: syntax error ...":
        // the place is ours to give; the text after it, without the echo of raw input, stays.
        const size_t colon = what.find(": ", what.find("column"));
        if (colon != std::string::npos)
            what = what.substr(colon + 2);
        const std::string echo = "; last read: '" + lastToken + "'";
        const size_t at = what.find(echo);
        if (at != std::string::npos)
            what.erase(at, echo.size());
        return what;
    }

    const JsonSource& source_;
    const size_t begin_;
    size_t mark_;
    const char** furthest_;
    const JsonElementHandler* handler_;
    std::vector<JsonNode> open_;
};

}  // namespace

const JsonNode* JsonNode::member(std::string_view key) const {
    for (size_t i = 0; i < keys.size(); ++i) {
        if (keys[i] == key)
            return &items[i];
    }
    return nullptr;
}

const char* JsonNode::kindName() const {
    switch (kind) {
        case Kind::Null:
            return "null";
        case Kind::Boolean:
            return "true or false";
        case Kind::Integer:
            return "a whole number";
        case Kind::Number:
            return "a fraction or a number beyond 64 bits";
        case Kind::String:
            return "a string";
        case Kind::Array:
            return "an array";
        case Kind::Object:
            return "an object";
    }
    return "a value";
}

void JsonSource::fail(size_t offset, const std::string& message) const {
    throw InputError::at(file, text, offset, message);
}

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The first string of text[begin, end) whose value would be longer than maxBytes in UTF-8, or
// npos: measured from the raw text, escapes decoded in the count only, so that nothing of a
// huge string is copied before it is refused.
size_t firstLongString(std::string_view text, size_t begin, size_t end, size_t maxBytes) {
    size_t i = begin;
    while (i < end) {
        if (text[i] != '"') {
            ++i;
            continue;
        }
        const size_t start = i++;
        size_t length = 0;
        while (i < end && text[i] != '"') {
            if (text[i] == '\\' && i + 1 < end) {
                if (text[i + 1] == 'u' && i + 5 < end) {
                    int unit = 0;
                    for (int k = 2; k < 6; ++k)
                        unit = unit * 16 + std::max(0, hexValue(text[i + k]));
                    // A high surrogate before a low one is one character of four bytes.
                    length += unit < 0x80                         ? 1
                              : unit < 0x800                      ? 2
                              : (unit >= 0xD800 && unit < 0xDC00) ? 2
                                                                  : 3;
                    i += 6;
                    continue;
                }
                length += 1;
                i += 2;
                continue;
            }
            ++length;
            ++i;
            if (length > maxBytes)
                return start;
        }
        if (length > maxBytes)
            return start;
        ++i;
    }
    return std::string_view::npos;
}

}  // namespace

JsonNode parseJson(const JsonSource& source, size_t begin, size_t end,
                   const JsonElementHandler* handler) {
    // JSON is UTF-8; saying so at the first malformed byte is clearer than the parser's view.
    const size_t bad = findInvalidUtf8(source.text.substr(begin, end - begin));
    if (bad != std::string_view::npos)
        source.fail(begin + bad, "the text is not valid UTF-8 here");
    const size_t huge = firstLongString(source.text, begin, end, kLargestImportedText);
    if (huge != std::string_view::npos) {
        source.fail(huge, "a string longer than " + std::to_string(kLargestImportedText >> 20) +
                              " MB; no text of a routine is that long");
    }
    const char* furthest = source.text.data() + begin;
    TreeBuilder builder(source, begin, &furthest, handler);
    CountingIterator first(source.text.data() + begin, &furthest);
    CountingIterator last(source.text.data() + end, &furthest);
    json::sax_parse(first, last, &builder);
    return std::move(builder.root);
}

}  // namespace vantry::formats
