/*
 * Turns two comma-separated files into one LibraryContent, and raises an InputError at the first
 * place where their text does not fit. Each file is loaded whole as UTF-8 and given to a
 * CsvReader, whose position moves forward as records are asked for. readRecords takes the header
 * row first, maps its columns to a fixed list of wanted names, then passes each later record to a
 * lambda in that fixed order. The lambdas in importCsv build the rows, and a set of counters per
 * file catches repeats.
 */
#include "formats/CsvFormat.h"

#include <set>
#include <vector>

#include "formats/InputError.h"
#include "formats/InputLimits.h"
#include "library/Database.h"
#include "library/FileOps.h"
#include "library/Languages.h"

namespace vantry::formats {

namespace {

struct Field {
    Value value;
    size_t offset;
};

// The file's text as UTF-8, converted from its code page; offsets then count characters of
// the file the same way, so the places reported are the file's own.
std::string loadText(const std::string& file, Encoding encoding) {
    std::string bytes = readInputFile(file, kLargestInputFile, "the CSV file");
    if (encoding != Encoding::Utf8)
        return decodeSingleByte(bytes, encoding);
    // The byte order mark must go before the header is read, or it would become part of the first
    // column's name, which would then match none.
    if (bytes.compare(0, 3, "\xEF\xBB\xBF") == 0)
        bytes.replace(0, 3, "");
    const size_t bad = findInvalidUtf8(bytes);
    if (bad != std::string::npos) {
        char hex[8];
        // The cast keeps a byte such as 0xE9 from being sign-extended where char is signed, which
        // would print more digits than two.
        std::snprintf(hex, sizeof hex, "0x%02X", static_cast<unsigned char>(bytes[bad]));
        throw InputError::at(file, bytes, bad,
                             std::string("the byte ") + hex +
                                 " is not UTF-8; for a file in a legacy code page give its name "
                                 "with --encoding (for example --encoding windows-1252)");
    }
    return bytes;
}

class CsvReader {
  public:
    CsvReader(std::string file, std::string text)
        : file_(std::move(file)), text_(std::move(text)) {}

    // The next record's fields; false at the end. Empty lines are passed over.
    bool next(std::vector<Field>& fields, size_t& recordOffset) {
        while (pos_ < text_.size() && (text_[pos_] == '\n' || text_[pos_] == '\r')) ++pos_;
        if (pos_ >= text_.size())
            return false;
        fields.clear();
        recordOffset = pos_;
        // field() stops at a comma, CR, LF or the end of the text, so the character taken below is
        // a separator. A comma asks for one more field even at the end of the text: 1,,x gives 1,
        // NULL, x, and a text ending in "a," gives a, NULL.
        while (true) {
            fields.push_back(field());
            if (pos_ >= text_.size())
                return true;
            const char c = text_[pos_++];
            if (c == ',')
                continue;
            if (c == '\r' && pos_ < text_.size() && text_[pos_] == '\n')
                ++pos_;
            return true;
        }
    }

    [[noreturn]] void fail(size_t offset, const std::string& message) const {
        throw InputError::at(file_, text_, offset, message);
    }
    const std::string& file() const { return file_; }

  private:
    // Reads one field from pos_ and leaves pos_ on the character that ended it, which next() then
    // consumes. The offset kept is the field's first character, for a quoted field its opening
    // quote.
    Field field() {
        const size_t start = pos_;
        if (pos_ < text_.size() && text_[pos_] == '"') {
            std::string value;
            ++pos_;
            // Each pass copies up to the next quote. A second quote right after it stands for one
            // quote and the loop goes on; otherwise the field is closed. For "a""b" the passes add
            // a and a quote, then b, giving a"b.
            while (true) {
                const size_t quote = text_.find('"', pos_);
                if (quote == std::string::npos) {
                    fail(start, "the quoted field that starts here has no closing quote");
                }
                value.append(text_, pos_, quote - pos_);
                pos_ = quote + 1;
                if (pos_ < text_.size() && text_[pos_] == '"') {
                    value += '"';
                    ++pos_;
                    continue;
                }
                break;
            }
            if (pos_ < text_.size() && text_[pos_] != ',' && text_[pos_] != '\n' &&
                text_[pos_] != '\r') {
                fail(pos_,
                     "after a closing quote a comma or the end of the line must follow "
                     "(a quote inside a quoted field is written twice)");
            }
            return {Value(std::move(value)), start};
        }
        while (pos_ < text_.size() && text_[pos_] != ',' && text_[pos_] != '\n' &&
               text_[pos_] != '\r') {
            // A field that begins with a quote was handled above, so this one comes later; a blank
            // before an opening quote is enough to get here.
            if (text_[pos_] == '"') {
                fail(pos_,
                     "a quote inside an unquoted field; quote the whole field and write "
                     "the quote twice");
            }
            ++pos_;
        }
        if (pos_ == start)
            return {Value(), start};
        return {Value(text_.substr(start, pos_ - start)), start};
    }

    std::string file_;
    std::string text_;
    size_t pos_ = 0;
};

// Which column of the file holds each of ours, from the header row.
struct Columns {
    std::vector<int> index;  // per wanted column: its field number, or -1
    size_t count = 0;
};

// Every name in required must also be in wanted: the search for a required name has no end check
// and would run past the list.
Columns readHeader(CsvReader& reader, const std::vector<const char*>& wanted,
                   const std::vector<const char*>& required) {
    std::vector<Field> fields;
    size_t offset = 0;
    if (!reader.next(fields, offset)) {
        reader.fail(0, "the file is empty; it needs a header row naming its columns");
    }
    Columns columns{std::vector<int>(wanted.size(), -1), fields.size()};
    for (size_t i = 0; i < fields.size(); ++i) {
        const std::string name = fields[i].value.textOrEmpty();
        size_t k = 0;
        while (k < wanted.size() && compareNoCase(name, wanted[k]) != 0) ++k;
        if (k == wanted.size()) {
            std::string known;
            for (const char* w : wanted) known += std::string(known.empty() ? "" : ", ") + w;
            reader.fail(fields[i].offset, "the column \"" + name + "\" is not one of " + known);
        }
        if (columns.index[k] >= 0)
            reader.fail(fields[i].offset, "the column " + name + " is given twice");
        // Maps our order to the file's: with Counter and Category wanted, the header
        // category,COUNTER gives index {1, 0}.
        columns.index[k] = static_cast<int>(i);
    }
    for (const char* name : required) {
        size_t k = 0;
        while (compareNoCase(name, wanted[k]) != 0) ++k;
        if (columns.index[k] < 0) {
            reader.fail(offset, std::string("the header row has no column ") + name);
        }
    }
    return columns;
}

// Reads every record, calling take with the value of each wanted column (NULL when absent).
template <typename Take>
void readRecords(CsvReader& reader, const std::vector<const char*>& wanted,
                 const std::vector<const char*>& required, Take take) {
    const Columns columns = readHeader(reader, wanted, required);
    std::vector<Field> fields;
    // Reused for every record; each slot is assigned again before take sees it, so take may move
    // the values out.
    std::vector<Field> values(wanted.size());
    size_t offset = 0;
    while (reader.next(fields, offset)) {
        // This must come before the loop below, which indexes fields by header position and would
        // read past the end of a shorter row.
        if (fields.size() != columns.count) {
            reader.fail(offset, "this row has " + std::to_string(fields.size()) +
                                    " fields; the header row names " +
                                    std::to_string(columns.count));
        }
        // A column the header lacks gives NULL, placed at the start of the row. A header field
        // maps to at most one wanted column, so no field is moved from twice.
        for (size_t k = 0; k < wanted.size(); ++k) {
            values[k] =
                columns.index[k] < 0 ? Field{Value(), offset} : std::move(fields[columns.index[k]]);
        }
        take(values);
    }
}

// seen carries the counters from row to row, so it must live as long as one file is being read. A
// NULL counter returns before the set is touched, so several rows may lack one.
std::optional<long long> counterOf(const Field& field, const CsvReader& reader,
                                   std::set<long long>& seen, const char* rows) {
    if (field.value.isNull())
        return std::nullopt;
    const std::string& text = field.value.text();
    const auto parsed = parseCounter(text);
    if (!parsed)
        reader.fail(field.offset, "the counter \"" + text + "\" is not a whole number");
    const long long counter = *parsed;
    if (!seen.insert(counter).second) {
        reader.fail(field.offset, "the counter " + text + " is given to two " + rows);
    }
    return counter;
}

}  // namespace

LibraryContent importCsv(const std::string& categoryFile, const std::string& routineFile,
                         Encoding encoding) {
    LibraryContent content;
    {
        // The inner scope frees the category text before the routine file is loaded. Each file has
        // its own set, so a category and a routine may both have counter 3.
        CsvReader reader(categoryFile, loadText(categoryFile, encoding));
        std::set<long long> seen;
        readRecords(reader, {"Counter", "Category"}, {"Category"}, [&](std::vector<Field>& v) {
            content.categories.push_back(
                {counterOf(v[0], reader, seen, "categories"), std::move(v[1].value), std::nullopt});
        });
    }
    CsvReader reader(routineFile, loadText(routineFile, encoding));
    std::set<long long> seen;
    // The order of this list fixes what v[0] to v[5] hold below; the two must be changed together.
    readRecords(reader, {"Counter", "Category", "Routine", "Description", "Snippet", "Language"},
                {"Category", "Routine", "Description", "Snippet"}, [&](std::vector<Field>& v) {
                    RoutineRow row{counterOf(v[0], reader, seen, "routines"),
                                   std::move(v[1].value),
                                   std::move(v[2].value),
                                   std::move(v[3].value),
                                   std::move(v[4].value),
                                   std::nullopt,
                                   std::nullopt};
                    // An empty Language is none given.
                    if (!v[5].value.isNull() && !v[5].value.text().empty()) {
                        row.language = languageIdOf(v[5].value.text());
                        if (!row.language)
                            reader.fail(v[5].offset, "\"" + v[5].value.text() +
                                                         "\" is not the name of a language");
                    }
                    content.routines.push_back(std::move(row));
                });
    return content;
}

}  // namespace vantry::formats
