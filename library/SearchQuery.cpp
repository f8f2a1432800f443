#include <sqlite3.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <map>

#include "library/AsciiCase.h"
#include "library/Error.h"
#include "library/Languages.h"
#include "library/RoutineLanguage.h"
#include "library/SearchIndex.h"
#include "library/SearchIndexInternal.h"
#include "library/Statement.h"

namespace vantry {

namespace {

// Tokens in an excerpt, and how many of them come before the first match.
constexpr int kExcerptTokens = 14;
constexpr int kExcerptLeadTokens = 3;

bool isWordByte(unsigned char c) {
    // The tokenizer's token characters among ASCII are the letters and digits; every byte of a
    // non-ASCII character may belong to a letter.
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c >= 0x80;
}

bool isSpace(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

bool hasWord(std::string_view text) {
    return std::any_of(text.begin(), text.end(),
                       [](char c) { return isWordByte(static_cast<unsigned char>(c)); });
}

// A term of an FTS5 query: the text in double quotes, its own quotes doubled, which FTS5
// reads as a string whatever it holds.
void appendString(std::string& query, std::string_view text) {
    if (!query.empty())
        query += ' ';
    query += '"';
    for (char c : text) {
        if (c == '"')
            query += '"';
        query += c;
    }
    query += '"';
}

// Whitespace runs (line breaks of code, indentation) become one space, so an excerpt is one line.
std::string oneLine(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    bool space = false;
    for (char c : text) {
        if (isSpace(static_cast<unsigned char>(c)) || c == '\0') {
            space = !out.empty();
            continue;
        }
        if (space)
            out += ' ';
        space = false;
        out += c;
    }
    return out;
}

// The first words of a text, on one line, with an ellipsis when more follow.
std::string leadingWords(const std::string& text, int words) {
    const std::string line = oneLine(text);
    size_t end = 0;
    for (int i = 0; i < words && end != std::string::npos; ++i) end = line.find(' ', end + 1);
    if (end == std::string::npos || end >= line.size())
        return line;
    return line.substr(0, end) + "\xE2\x80\xA6";
}

bool startsWithFolded(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && equalsNoCase(text.substr(0, prefix.size()), prefix);
}

// The tokens of an excerpt: from first to last, counted from the start of the text.
struct TokenWindow {
    int first = 0;
    int last = 0;
    int seen = 0;
    bool more = false;                       // tokens follow the window
    std::vector<std::pair<int, int>> bytes;  // each token's byte range in the text
};

int keepToken(void* context, int flags, const char*, int, int start, int end) {
    auto* window = static_cast<TokenWindow*>(context);
    if (flags & FTS5_TOKEN_COLOCATED)
        return SQLITE_OK;
    const int index = window->seen++;
    if (index < window->first)
        return SQLITE_OK;
    if (index > window->last) {
        window->more = true;
        return SQLITE_DONE;  // the rest of the text is not needed
    }
    window->bytes.emplace_back(start, end);
    return SQLITE_OK;
}

// vantry_excerpt(table, start mark, end mark, ellipsis, tokens): a few words of the
// description, or of the code when only the code matched, from just before the first match,
// with the matched words marked. Unlike snippet(), it finds the column and the place from the
// match positions the index already has, and reads a column only up to the excerpt's end, so
// a list of long routines costs little more than the query.
void excerptFunction(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* result,
                     int argc, sqlite3_value** argv) {
    if (argc != 4) {
        sqlite3_result_error(result, "vantry_excerpt takes four arguments", -1);
        return;
    }
    auto argument = [&](int i) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(argv[i]));
        return std::string(text ? text : "", static_cast<size_t>(sqlite3_value_bytes(argv[i])));
    };
    const std::string open = argument(0), close = argument(1), ellipsis = argument(2);
    const int tokens = std::max(1, sqlite3_value_int(argv[3]));

    std::vector<int> matched[3];  // the matched token positions of each column
    int count = 0;
    if (api->xInstCount(fts, &count) != SQLITE_OK)
        count = 0;
    for (int i = 0; i < count; ++i) {
        int phrase = 0, column = 0, offset = 0;
        if (api->xInst(fts, i, &phrase, &column, &offset) != SQLITE_OK)
            break;
        if (column < 0 || column > 2)
            continue;
        const int size = std::max(1, api->xPhraseSize(fts, phrase));
        for (int k = 0; k < size; ++k) matched[column].push_back(offset + k);
    }
    auto columnText = [&](int column, const char*& text, int& length) {
        text = nullptr;
        length = 0;
        const int rc = api->xColumnText(fts, column, &text, &length);
        if (!text)
            length = 0;
        return rc;
    };
    int column = !matched[1].empty() || matched[2].empty() ? 1 : 2;
    const char* text = nullptr;
    int length = 0;
    int rc = columnText(column, text, length);
    if (rc == SQLITE_OK && column == 1 && matched[1].empty() && length == 0) {
        column = 2;  // no description to show: the start of the code
        rc = columnText(column, text, length);
    }
    if (rc != SQLITE_OK) {
        sqlite3_result_error_code(result, rc);
        return;
    }
    std::vector<int>& marks = matched[column];
    std::sort(marks.begin(), marks.end());
    TokenWindow window;
    window.first = marks.empty() ? 0 : std::max(0, marks.front() - kExcerptLeadTokens);
    window.last = window.first + tokens - 1;
    rc = api->xTokenize(fts, text ? text : "", length, &window, &keepToken);
    if (rc != SQLITE_OK && rc != SQLITE_DONE) {
        sqlite3_result_error_code(result, rc);
        return;
    }
    std::string out;
    if (!window.bytes.empty()) {
        if (window.first > 0)
            out += ellipsis;
        int at = window.first == 0 ? 0 : window.bytes.front().first;
        for (size_t i = 0; i < window.bytes.size(); ++i) {
            const auto [start, end] = window.bytes[i];
            const bool mark =
                std::binary_search(marks.begin(), marks.end(), window.first + static_cast<int>(i));
            out.append(text + at, static_cast<size_t>(start - at));
            if (mark)
                out += open;
            out.append(text + start, static_cast<size_t>(end - start));
            if (mark)
                out += close;
            at = end;
        }
        if (window.more) {
            out += ellipsis;
        } else {
            // The excerpt reaches the end: what follows the last word (a full stop) stays.
            out.append(text + at, static_cast<size_t>(std::min(length - at, 16)));
        }
    }
    sqlite3_result_text64(result, out.data(), out.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

// The query's terms for vantry_holds: each as "*" (a prefix) or "=", its length, ":", its text.
std::string encodeTerms(const std::vector<QueryTerm>& terms) {
    std::string out;
    for (const QueryTerm& term : terms) {
        out += term.prefix ? '*' : '=';
        out += std::to_string(term.text.size()) + ":" + term.text;
    }
    return out;
}

std::vector<QueryTerm> decodeTerms(std::string_view encoded) {
    std::vector<QueryTerm> terms;
    while (encoded.size() > 1) {
        QueryTerm term;
        term.prefix = encoded[0] == '*';
        const size_t colon = encoded.find(':');
        if (colon == std::string_view::npos)
            break;
        const size_t length =
            std::strtoul(std::string(encoded.substr(1, colon - 1)).c_str(), nullptr, 10);
        if (colon + 1 + length > encoded.size())
            break;
        term.text = std::string(encoded.substr(colon + 1, length));
        terms.push_back(std::move(term));
        encoded.remove_prefix(colon + 1 + length);
    }
    return terms;
}

int collectToken(void* context, int flags, const char* token, int size, int, int) {
    if (!(flags & FTS5_TOKEN_COLOCATED))
        static_cast<std::vector<std::string>*>(context)->emplace_back(token,
                                                                      static_cast<size_t>(size));
    return SQLITE_OK;
}

// The tokens of a column wanted at some positions, read only up to the last of them.
struct WantedTokens {
    std::map<int, std::string> tokens;  // position -> token, filled in by the tokenizer
    int seen = 0;
    int last = -1;
};

int keepWanted(void* context, int flags, const char* token, int size, int, int) {
    auto* wanted = static_cast<WantedTokens*>(context);
    if (flags & FTS5_TOKEN_COLOCATED)
        return SQLITE_OK;
    const int index = wanted->seen++;
    if (auto it = wanted->tokens.find(index); it != wanted->tokens.end())
        it->second.assign(token, static_cast<size_t>(size));
    return index >= wanted->last ? SQLITE_DONE : SQLITE_OK;
}

// vantry_holds(table, terms): 1 when the row's own text holds each of the query's terms where
// the index says it does (the first place the index gives for each), 0 when it does not: the
// index was built from other text. Reads each column only as far as those places.
void holdsFunction(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* result, int argc,
                   sqlite3_value** argv) {
    if (argc != 1) {
        sqlite3_result_error(result, "vantry_holds takes one argument", -1);
        return;
    }
    const auto* encoded = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
    const std::vector<QueryTerm> terms = decodeTerms(std::string_view(
        encoded ? encoded : "", static_cast<size_t>(sqlite3_value_bytes(argv[0]))));
    const int phrases = api->xPhraseCount(fts);
    if (static_cast<int>(terms.size()) != phrases) {
        sqlite3_result_int(result, 1);  // not a query of ours: nothing to check it against
        return;
    }
    int count = 0;
    if (api->xInstCount(fts, &count) != SQLITE_OK)
        count = 0;
    // The first place of each phrase, and what the phrase is made of.
    struct Place {
        int column = -1, offset = 0;
        std::vector<std::string> tokens;
    };
    std::vector<Place> places(static_cast<size_t>(phrases));
    for (int i = 0; i < count; ++i) {
        int phrase = 0, column = 0, offset = 0;
        if (api->xInst(fts, i, &phrase, &column, &offset) != SQLITE_OK)
            break;
        if (phrase < 0 || phrase >= phrases)
            continue;
        Place& place = places[static_cast<size_t>(phrase)];
        if (place.column < 0) {
            place.column = column;
            place.offset = offset;
        }
    }
    WantedTokens wanted[3];
    for (int p = 0; p < phrases; ++p) {
        Place& place = places[static_cast<size_t>(p)];
        const std::string& text = terms[static_cast<size_t>(p)].text;
        api->xTokenize(fts, text.data(), static_cast<int>(text.size()), &place.tokens,
                       &collectToken);
        if (place.tokens.empty())
            continue;  // nothing the index holds: nothing to check
        if (place.column < 0 || place.column > 2) {
            sqlite3_result_int(result, 0);
            return;
        }
        WantedTokens& column = wanted[place.column];
        for (size_t k = 0; k < place.tokens.size(); ++k) {
            const int position = place.offset + static_cast<int>(k);
            column.tokens.emplace(position, std::string());
            column.last = std::max(column.last, position);
        }
    }
    for (int column = 0; column < 3; ++column) {
        if (wanted[column].last < 0)
            continue;
        const char* text = nullptr;
        int length = 0;
        if (api->xColumnText(fts, column, &text, &length) != SQLITE_OK) {
            sqlite3_result_error_code(result, SQLITE_ERROR);
            return;
        }
        const int rc =
            api->xTokenize(fts, text ? text : "", text ? length : 0, &wanted[column], &keepWanted);
        if (rc != SQLITE_OK && rc != SQLITE_DONE) {
            sqlite3_result_error_code(result, rc);
            return;
        }
    }
    for (int p = 0; p < phrases; ++p) {
        const Place& place = places[static_cast<size_t>(p)];
        for (size_t k = 0; k < place.tokens.size(); ++k) {
            const std::string& found =
                wanted[place.column].tokens[place.offset + static_cast<int>(k)];
            const std::string& want = place.tokens[k];
            const bool prefix =
                terms[static_cast<size_t>(p)].prefix && k + 1 == place.tokens.size();
            if (prefix ? found.compare(0, want.size(), want) != 0 || found.size() < want.size()
                       : found != want) {
                sqlite3_result_int(result, 0);
                return;
            }
        }
    }
    sqlite3_result_int(result, 1);
}

}  // namespace

namespace searchindex {

fts5_api* fts5Of(sqlite3* db) {
    fts5_api* api = nullptr;
    Statement statement(db, "SELECT fts5(?1)", Statement::NoThrow{});
    if (statement.prepareResult() == SQLITE_OK) {
        sqlite3_bind_pointer(statement.handle(), 1, static_cast<void*>(&api), "fts5_api_ptr",
                             nullptr);
        statement.stepResult();
    }
    if (!api || api->iVersion < 2)
        throw Error(Error::InvalidArgument, "SQLite has no FTS5.");
    return api;
}

void registerExcerpt(sqlite3* db) {
    fts5_api* api = fts5Of(db);
    if (api->xCreateFunction(api, "vantry_excerpt", nullptr, &excerptFunction, nullptr) !=
            SQLITE_OK ||
        api->xCreateFunction(api, "vantry_holds", nullptr, &holdsFunction, nullptr) != SQLITE_OK) {
        throwSqlite(db, SQLITE_ERROR, "vantry_excerpt");
    }
}

}  // namespace searchindex

using searchindex::DeferredTransaction;
using searchindex::integerOf;

std::vector<QueryTerm> queryTerms(std::string_view text, bool wholeWords) {
    std::vector<QueryTerm> terms;
    auto addWords = [&](std::string_view part) {
        size_t i = 0;
        while (i < part.size() && terms.size() < kMaxQueryTerms) {
            while (i < part.size() && isSpace(static_cast<unsigned char>(part[i]))) ++i;
            size_t end = i;
            while (end < part.size() && !isSpace(static_cast<unsigned char>(part[end]))) ++end;
            const std::string_view word = part.substr(i, end - i);
            if (hasWord(word)) {
                // A prefix this short stands for most words of the index, whose lists FTS5
                // merges before the first row: such a word matches only itself.
                const auto wordBytes = std::count_if(word.begin(), word.end(), [](char c) {
                    return isWordByte(static_cast<unsigned char>(c));
                });
                terms.push_back({std::string(word),
                                 !wholeWords && wordBytes >= static_cast<long>(kMinPrefixBytes)});
            }
            i = end;
        }
    };
    std::string cleaned(text);
    // A NUL would end the query early inside SQLite; it separates words like a space.
    std::replace(cleaned.begin(), cleaned.end(), '\0', ' ');
    std::string_view rest(cleaned);
    while (!rest.empty() && terms.size() < kMaxQueryTerms) {
        const size_t open = rest.find('"');
        const size_t close = open == std::string_view::npos ? open : rest.find('"', open + 1);
        if (close == std::string_view::npos) {
            // No pair of quotes left: a lone quote is text like any other punctuation.
            std::string words(rest);
            std::replace(words.begin(), words.end(), '"', ' ');
            addWords(words);
            break;
        }
        addWords(rest.substr(0, open));
        const std::string_view phrase = rest.substr(open + 1, close - open - 1);
        if (hasWord(phrase) && terms.size() < kMaxQueryTerms)
            terms.push_back({std::string(phrase), false});
        rest.remove_prefix(close + 1);
    }
    return terms;
}

std::string ftsQuery(std::string_view text, bool wholeWords) {
    std::string query;
    for (const QueryTerm& term : queryTerms(text, wholeWords)) {
        appendString(query, term.text);
        if (term.prefix)
            query += '*';
    }
    return query;
}

LanguageFilter takeLanguageFilter(std::string_view text) {
    constexpr std::string_view kPrefix = "lang:";
    LanguageFilter filter;
    std::string named;
    bool given = false;
    size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '"') {
            // A phrase in its pair of quotes stays as it is; a lone quote is plain text.
            const size_t close = text.find('"', i + 1);
            const size_t end = close == std::string_view::npos ? i + 1 : close + 1;
            filter.words.append(text.substr(i, end - i));
            i = end;
            continue;
        }
        const bool wordStart = i == 0 || isSpace(static_cast<unsigned char>(text[i - 1]));
        if (!wordStart || !startsWithFolded(text.substr(i), kPrefix)) {
            filter.words += c;
            ++i;
            continue;
        }
        size_t at = i + kPrefix.size();
        size_t end = at;
        if (at < text.size() && text[at] == '"' &&
            text.find('"', at + 1) != std::string_view::npos) {
            end = text.find('"', at + 1);
            named = std::string(text.substr(at + 1, end - at - 1));
            ++end;
        } else {
            while (end < text.size() && !isSpace(static_cast<unsigned char>(text[end]))) ++end;
            named = std::string(text.substr(at, end - at));
        }
        given = true;
        // The spaces after the filter go with it, so the words read as the user typed them.
        while (end < text.size() && isSpace(static_cast<unsigned char>(text[end]))) ++end;
        i = end;
    }
    if (given) {
        const size_t last = filter.words.find_last_not_of(" \t\r\n");
        filter.words.erase(last == std::string::npos ? 0 : last + 1);
        const size_t first = named.find_first_not_of(" \t");
        named = first == std::string::npos
                    ? std::string()
                    : named.substr(first, named.find_last_not_of(" \t") - first + 1);
        if (!named.empty()) {
            filter.language = languageAskedFor(named);
            filter.named = named;
        }
    }
    return filter;
}

std::string languageAskedFor(std::string_view name) {
    if (std::optional<std::string> id = languageIdOf(name))
        return *id;
    return std::string(name);
}

std::optional<SearchIndex::Coverage> SearchIndex::coverage() {
    if (forceRebuild_)
        return std::nullopt;
    if (storage_ == Storage::Memory) {
        if (!memoryReady_ || memoryBuiltAtVersion_ != integerOf(db_, "PRAGMA main.data_version"))
            return std::nullopt;
        if (memoryState_.complete)
            return Coverage{};
        if (!memoryState_.progress)
            return std::nullopt;
        return Coverage{memoryState_.progress};
    }
    const State state = readState();
    const auto counter = fileChangeCounter(db_);
    if (!state.present || !counter ||
        !isExact(state, *counter, integerOf(db_, "PRAGMA main.schema_version"))) {
        return std::nullopt;
    }
    if (!state.complete && !state.progress)
        return std::nullopt;
    const std::optional<long long> upTo = state.complete ? std::nullopt : state.progress;
    if (!verified_) {
        verified_ = entriesMatchRoutines(upTo);
        if (!verified_) {
            invalidate();
            return std::nullopt;
        }
    }
    return Coverage{upTo};
}

SearchResult SearchIndex::search(std::string_view text, size_t limit,
                                 const std::function<bool(long long)>& listed,
                                 const SearchScope& scope) {
    SearchResult result;
    const std::string query = ftsQuery(text, scope.wholeWords);
    if (limit == 0 || (scope.language && !isLanguageId(*scope.language)))
        return result;
    if (query.empty())
        return scope.language ? listLanguage(*scope.language, limit, listed) : result;
    if (storage_ == Storage::Memory && !memoryReady_) {
        result.partial = true;
        return result;
    }
    // One read transaction: the index's record and the rows it answers with are of one moment.
    DeferredTransaction read(db_);
    const std::optional<Coverage> covered = coverage();
    if (!covered) {
        result.partial = true;
        read.commit();
        return result;
    }
    result.partial = covered->upTo.has_value();
    long long low = LLONG_MIN;
    if (scope.newest) {
        const long long highest = integerOf(db_, "SELECT max(Counter) FROM main.Routine");
        low = highest - *scope.newest;
        result.partial =
            result.partial || low > integerOf(db_, "SELECT min(Counter) FROM main.Routine") - 1;
    }
    const std::string table = std::string(schema()) + ".VantrySearch";
    Statement statement(
        db_,
        "SELECT rowid, highlight(VantrySearch, 0, ?2, ?3), "
        "vantry_excerpt(VantrySearch, ?2, ?3, ?4, ?5), vantry_holds(VantrySearch, ?8) FROM " +
            table +
            " WHERE VantrySearch MATCH ?1 AND rowid > ?6 AND rowid <= ?7 "
            "ORDER BY rank");
    statement.bind(1, query);
    statement.bind(2, std::string(1, kMatchStart));
    statement.bind(3, std::string(1, kMatchEnd));
    statement.bind(4, std::string("\xE2\x80\xA6"));  // an ellipsis where text is left out
    statement.bind(5, static_cast<long long>(kExcerptTokens));
    statement.bind(6, low);
    statement.bind(7, covered->upTo.value_or(LLONG_MAX));
    statement.bind(8, encodeTerms(queryTerms(text, scope.wholeWords)));
    Statement category(db_, "SELECT Category FROM main.Routine WHERE Counter = ?1");
    LanguageReader languages(db_);
    while (statement.step()) {
        const long long counter = statement.columnInt64(0);
        if (listed && !listed(counter))
            continue;
        std::string language = languages.languageOf(counter);
        if (scope.language && language != *scope.language)
            continue;
        if (statement.columnInt64(3) != 1) {
            // The index does not match the routines: this answer is left out, and the index
            // is built again, after which the search is made again.
            invalidate();
            result.partial = true;
            continue;
        }
        if (result.hits.size() == limit) {
            result.more = true;
            break;
        }
        SearchHit hit;
        hit.counter = counter;
        hit.name = statement.columnText(1).textOrEmpty();
        hit.excerpt = oneLine(statement.columnText(2).textOrEmpty());
        category.bind(1, counter);
        if (category.step())
            hit.category = category.columnText(0).textOrEmpty();
        category.reset();
        hit.language = std::move(language);
        result.hits.push_back(std::move(hit));
    }
    statement.reset();
    read.commit();
    return result;
}

SearchResult SearchIndex::listLanguage(const std::string& language, size_t limit,
                                       const std::function<bool(long long)>& listed) {
    // Excerpts are cut from this many characters of the text at most.
    constexpr long long kExcerptCharacters = 400;
    SearchResult result;
    DeferredTransaction read(db_);
    const bool visualBasic = language == kVisualBasic;
    if (!visualBasic && !languageTableExists(db_)) {
        read.commit();
        return result;
    }
    // A routine without a row of its own is Visual Basic, so those are all routines, each
    // checked; the others come from the language table.
    Statement rows(db_, visualBasic
                            ? "SELECT r.Counter, r.Routine, r.Category FROM main.Routine r "
                              "ORDER BY r.Routine COLLATE NOCASE, r.Counter"
                            : "SELECT r.Counter, r.Routine, r.Category FROM main.VantryLanguage l "
                              "JOIN main.Routine r ON r.Counter = l.Counter WHERE l.Language = ?1 "
                              "ORDER BY r.Routine COLLATE NOCASE, r.Counter");
    if (!visualBasic)
        rows.bind(1, language);
    Statement excerpt(db_,
                      "SELECT coalesce(nullif(substr(Description, 1, ?2), ''), "
                      "substr(Snippet, 1, ?2)) FROM main.Routine WHERE Counter = ?1");
    LanguageReader languages(db_);
    while (rows.step()) {
        const long long counter = rows.columnInt64(0);
        if (listed && !listed(counter))
            continue;
        if (visualBasic && languages.languageOf(counter) != language)
            continue;
        if (result.hits.size() == limit) {
            result.more = true;
            break;
        }
        SearchHit hit;
        hit.counter = counter;
        hit.name = rows.columnText(1).textOrEmpty();
        hit.category = rows.columnText(2).textOrEmpty();
        hit.language = language;
        excerpt.bind(1, counter);
        excerpt.bind(2, kExcerptCharacters);
        if (excerpt.step())
            hit.excerpt = leadingWords(excerpt.columnText(0).textOrEmpty(), kExcerptTokens);
        excerpt.reset();
        result.hits.push_back(std::move(hit));
    }
    rows.reset();
    read.commit();
    return result;
}

}  // namespace vantry
