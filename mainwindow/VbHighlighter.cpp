/*
 * Splits each line of Visual Basic text into coloured spans with a single-pass scanner and applies
 * them through QSyntaxHighlighter. Qt calls highlightBlock for a line; it hands the previous
 * line's state to spans, which walks the characters from left to right, tries the token forms in a
 * fixed order and leaves the details to the small matchers in the anonymous namespace. Between
 * lines only the block state is carried, which tells whether a comment runs on. The formats are
 * worked out per scheme beforehand, so colouring a line only looks them up by kind.
 */
#include "mainwindow/VbHighlighter.h"

#include <cmath>
#include <string_view>
#include <unordered_set>

namespace {

// Reserved words of Visual Basic 6 and VBA, lowercased. `Rem` is not here: it starts a comment.
constexpr std::string_view kKeywords[] = {
    "access",     "addressof",  "alias",      "and",       "any",      "append",  "as",
    "base",       "binary",     "boolean",    "byref",     "byte",     "byval",   "call",
    "case",       "close",      "compare",    "const",     "currency", "date",    "decimal",
    "declare",    "defbool",    "defbyte",    "defcur",    "defdate",  "defdbl",  "defdec",
    "defint",     "deflng",     "deflnglng",  "deflngptr", "defobj",   "defsng",  "defstr",
    "defvar",     "dim",        "do",         "doevents",  "double",   "each",    "else",
    "elseif",     "empty",      "end",        "enum",      "eqv",      "erase",   "error",
    "event",      "exit",       "explicit",   "false",     "for",      "friend",  "function",
    "get",        "global",     "gosub",      "goto",      "if",       "imp",     "implements",
    "in",         "input",      "integer",    "is",        "let",      "lib",     "like",
    "line",       "lock",       "long",       "longlong",  "longptr",  "loop",    "lset",
    "me",         "mod",        "new",        "next",      "not",      "nothing", "null",
    "object",     "on",         "open",       "option",    "optional", "or",      "output",
    "paramarray", "preserve",   "print",      "private",   "property", "ptrsafe", "public",
    "put",        "raiseevent", "random",     "read",      "redim",    "resume",  "return",
    "rset",       "seek",       "select",     "set",       "shared",   "single",  "static",
    "step",       "stop",       "string",     "sub",       "text",     "then",    "to",
    "true",       "type",       "typeof",     "unlock",    "until",    "variant", "wend",
    "while",      "with",       "withevents", "write",     "xor",
};

// The length of the longest entries, such as `implements`. isKeyword sizes its buffer by it and
// rejects longer words, so a longer keyword added to the table needs this raised or it never
// matches.
constexpr int kLongestKeyword = 10;

// Built once, on first use. The views point at string literals, which live as long as the program,
// so no text is copied.
const std::unordered_set<std::string_view>& keywordSet() {
    static const std::unordered_set<std::string_view> set(std::begin(kKeywords),
                                                          std::end(kKeywords));
    return set;
}

// Setting bit 0x20 maps A-Z onto a-z. A code unit of 0x80 or more keeps its high bits and so stays
// outside the range.
bool isAsciiLetter(char16_t c) {
    return (c | 0x20) >= u'a' && (c | 0x20) <= u'z';
}
bool isDigit(char16_t c) {
    return c >= u'0' && c <= u'9';
}
bool isHexDigit(char16_t c) {
    return isDigit(c) || ((c | 0x20) >= u'a' && (c | 0x20) <= u'f');
}
bool isOctalDigit(char16_t c) {
    return c >= u'0' && c <= u'7';
}
bool isBlank(char16_t c) {
    return c == u' ' || c == u'\t';
}

// Neither a digit nor an underscore starts a name, so a lone `_` is left for the continuation
// check in spans.
bool isIdentifierStart(char16_t c) {
    return isAsciiLetter(c) || (c >= 0x80 && QChar(c).isLetter());
}

bool isIdentifierChar(char16_t c) {
    return isAsciiLetter(c) || isDigit(c) || c == u'_' ||
           (c >= 0x80 && QChar(c).isLetterOrNumber());
}

// Matches without regard to case. The length test comes first because it also bounds the writes
// into the buffer; a digit, underscore or non-ASCII letter rules the word out before the lookup,
// since the table holds ASCII letters only.
bool isKeyword(const char16_t* word, qsizetype length) {
    if (length < 2 || length > kLongestKeyword) {
        return false;
    }
    char lowered[kLongestKeyword];
    for (qsizetype k = 0; k < length; ++k) {
        if (!isAsciiLetter(word[k])) {
            return false;
        }
        lowered[k] = static_cast<char>(word[k] | 0x20);
    }
    return keywordSet().contains(std::string_view(lowered, static_cast<size_t>(length)));
}

bool isRem(const char16_t* word, qsizetype length) {
    return length == 3 && (word[0] | 0x20) == u'r' && (word[1] | 0x20) == u'e' &&
           (word[2] | 0x20) == u'm';
}

// The underscore of a line continuation: a blank before it and nothing but blanks after it.
qsizetype continuationAt(const char16_t* s, qsizetype from, qsizetype n) {
    qsizetype end = n;
    // With `x _` and two more blanks, n is 5, end drops to 3 and the underscore is found at 2.
    while (end > from && isBlank(s[end - 1])) {
        --end;
    }
    // Asking for two characters keeps s[end - 2] from reaching before `from`. The blank is what
    // tells a continuation from a name that ends in an underscore, such as `a_`.
    if (end - from >= 2 && s[end - 1] == u'_' && isBlank(s[end - 2])) {
        return end - 1;
    }
    return -1;
}

// A date literal such as #1/31/2024# or #12:30:00 PM#; `#` is otherwise a file number or the
// start of a conditional-compilation line. Returns the length including both `#`, or 0.
qsizetype dateLiteralLength(const char16_t* s, qsizetype i, qsizetype n) {
    bool digit = false;
    bool separator = false;
    for (qsizetype j = i + 1; j < n; ++j) {
        const char16_t c = s[j];
        if (c == u'#') {
            // `#1/31/2024#` has digits and a separator and gives 11. In `Print #1, #2` the text
            // between the two `#` has a digit but no separator, so the result is 0 and both stay
            // file numbers.
            return digit && separator ? j - i + 1 : 0;
        }
        if (isDigit(c)) {
            digit = true;
        } else if (c == u'/' || c == u'-' || c == u':') {
            separator = true;
        } else if (!(isBlank(c) || c == u'.' || c == u',' || (c | 0x20) == u'a' ||
                     (c | 0x20) == u'p' || (c | 0x20) == u'm')) {
            return 0;
        }
    }
    return 0;
}

bool isNumberSuffix(char16_t c) {
    return c == u'%' || c == u'&' || c == u'!' || c == u'#' || c == u'@' || c == u'^';
}

// A decimal literal starting at i: digits, an optional fraction, an optional exponent (E or D)
// and an optional type suffix. Returns its end.
qsizetype decimalEnd(const char16_t* s, qsizetype i, qsizetype n) {
    qsizetype j = i;
    while (j < n && isDigit(s[j])) {
        ++j;
    }
    if (j < n && s[j] == u'.') {
        ++j;
        while (j < n && isDigit(s[j])) {
            ++j;
        }
    }
    // The exponent is taken only when a digit follows the letter and optional sign; otherwise j
    // stays before the letter. `1.5E+3#` ends at 7, suffix included, while `1.5E` ends at 3.
    if (j < n && ((s[j] | 0x20) == u'e' || (s[j] | 0x20) == u'd')) {
        qsizetype k = j + 1;
        if (k < n && (s[k] == u'+' || s[k] == u'-')) {
            ++k;
        }
        if (k < n && isDigit(s[k])) {
            j = k;
            while (j < n && isDigit(s[j])) {
                ++j;
            }
        }
    }
    if (j < n && isNumberSuffix(s[j])) {
        ++j;
    }
    return j;
}

// A &H hex or &O octal literal starting at the `&`, with an optional & or % suffix. Returns its
// end, or i when there is no such literal.
qsizetype radixEnd(const char16_t* s, qsizetype i, qsizetype n) {
    // A literal needs the `&`, the radix letter and at least one digit. A `&` that joins strings
    // fails here or at the digit test below, and the caller then treats it as plain text.
    if (i + 2 >= n) {
        return i;
    }
    const char16_t radix = s[i + 1] | 0x20;
    bool (*digitTest)(char16_t) = radix == u'h'   ? isHexDigit
                                  : radix == u'o' ? isOctalDigit
                                                  : nullptr;
    if (!digitTest || !digitTest(s[i + 2])) {
        return i;
    }
    // The first digit is already checked. For `&HFF&` the scan starts at 3, passes the second F
    // and takes the closing `&`, ending at 5.
    qsizetype j = i + 3;
    while (j < n && digitTest(s[j])) {
        ++j;
    }
    if (j < n && (s[j] == u'&' || s[j] == u'%')) {
        ++j;
    }
    return j;
}

// Colours everything from `from` to the line's end as a comment, with a closing continuation
// underscore as a span of its own: `' note _` gives a comment of 7 characters and a continuation
// at 7. The state is written only when the comment goes on, so the caller must have reset it to
// NormalState.
void appendComment(QList<VbHighlighter::Span>& out, const char16_t* s, qsizetype from, qsizetype n,
                   int& state) {
    const qsizetype underscore = continuationAt(s, from, n);
    if (underscore < 0) {
        out.append({int(from), int(n - from), VbHighlighter::Kind::Comment});
        return;
    }
    if (underscore > from) {
        out.append({int(from), int(underscore - from), VbHighlighter::Kind::Comment});
    }
    out.append({int(underscore), 1, VbHighlighter::Kind::Continuation});
    state = VbHighlighter::CommentContinuesState;
}

}  // namespace

VbHighlighter::VbHighlighter(QTextDocument* document, Scheme scheme)
    : QSyntaxHighlighter(document), scheme_(scheme) {
    makeFormats();
}

// The array is indexed by the value of Kind, so it must have room for each enumerator. Plain keeps
// its default format, as spans never reports it.
void VbHighlighter::makeFormats() {
    for (Kind kind :
         {Kind::Keyword, Kind::String, Kind::Comment, Kind::Number, Kind::Continuation}) {
        formats_[int(kind)] = formatFor(kind, scheme_);
    }
}

void VbHighlighter::setScheme(Scheme scheme) {
    if (scheme == scheme_)
        return;
    scheme_ = scheme;
    // The formats must be replaced before rehighlight, which runs highlightBlock over the document
    // and reads them.
    makeFormats();
    rehighlight();
}

VbHighlighter::Scheme VbHighlighter::schemeFor(const QColor& base) {
    // Below this relative luminance black text has less contrast than white text.
    auto channel = [](double c) {
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    const double luminance = 0.2126 * channel(base.redF()) + 0.7152 * channel(base.greenF()) +
                             0.0722 * channel(base.blueF());
    // Contrast with white is 1.05 / (L + 0.05) and with black (L + 0.05) / 0.05; they are equal at
    // L of about 0.179. #3C3C3C has about 0.045 and counts as dark, #C0C0C0 about 0.53 and counts
    // as light.
    return luminance < 0.179 ? Scheme::Dark : Scheme::Light;
}

QColor VbHighlighter::colorFor(Kind kind, Scheme scheme) {
    if (scheme == Scheme::Dark) {
        // Each keeps a contrast of at least 4.5:1 on black and on a dark grey base (#3C3C3C).
        switch (kind) {
            case Kind::Plain:
                return {};
            case Kind::Keyword:
                return QColor(0x8C, 0xB4, 0xFF);
            case Kind::String:
                return QColor(0xF0, 0xA8, 0x78);
            case Kind::Comment:
                return QColor(0x8C, 0xD0, 0x8C);
            case Kind::Number:
                return QColor(0xDC, 0xAA, 0xFF);
            case Kind::Continuation:
                return QColor(0xB8, 0xB8, 0xB8);
        }
        return {};
    }
    // Each keeps a contrast of at least 4.5:1 on white and on light grey (#C0C0C0).
    switch (kind) {
        case Kind::Plain:
            return {};
        case Kind::Keyword:
            return QColor(0x00, 0x00, 0x7F);
        case Kind::String:
            return QColor(0x7F, 0x00, 0x00);
        case Kind::Comment:
            return QColor(0x00, 0x55, 0x00);
        case Kind::Number:
            return QColor(0x80, 0x00, 0x80);
        case Kind::Continuation:
            return QColor(0x48, 0x48, 0x48);
    }
    return {};
}

QTextCharFormat VbHighlighter::formatFor(Kind kind, Scheme scheme) {
    QTextCharFormat format;
    const QColor color = colorFor(kind, scheme);
    // Plain has an invalid colour; leaving the foreground unset keeps the editor's own text
    // colour.
    if (color.isValid()) {
        format.setForeground(color);
    }
    return format;
}

QList<VbHighlighter::Span> VbHighlighter::spans(QStringView line, int& state) {
    QList<Span> out;
    const bool commentGoesOn = state == CommentContinuesState;
    state = NormalState;
    const qsizetype n = line.size();
    // The state is already reset here, so an empty or overlong line ends a comment carried into
    // it.
    if (n == 0 || n > kMaxLineLength) {
        return out;
    }
    const char16_t* s = line.utf16();
    if (commentGoesOn) {
        appendComment(out, s, 0, n, state);
        return out;
    }

    // Rem is a comment only where a statement starts: at the line start (after an optional line
    // number) or after a `:` separator.
    bool statementStart = true;
    bool firstToken = true;
    qsizetype i = 0;
    while (i < n) {
        const char16_t c = s[i];
        if (isBlank(c)) {
            ++i;
            continue;
        }
        const bool wasFirstToken = firstToken;
        firstToken = false;
        if (c == u'\'') {
            appendComment(out, s, i, n, state);
            return out;
        }
        if (c == u'"') {
            qsizetype j = i + 1;
            while (j < n) {
                if (s[j] == u'"') {
                    // A doubled quote is a quote inside the literal, so `"a""b"` is one span of 6
                    // characters. A string that is never closed runs to the end of the line.
                    if (j + 1 < n && s[j + 1] == u'"') {
                        j += 2;
                        continue;
                    }
                    ++j;
                    break;
                }
                ++j;
            }
            out.append({int(i), int(j - i), Kind::String});
            statementStart = false;
            i = j;
            continue;
        }
        if (isIdentifierStart(c)) {
            qsizetype j = i + 1;
            while (j < n && isIdentifierChar(s[j])) {
                ++j;
            }
            if (statementStart && isRem(s + i, j - i)) {
                appendComment(out, s, i, n, state);
                return out;
            }
            // A member after `.` or `!` is a name, and Date$, String$, Error$ are functions.
            const bool member = i > 0 && (s[i - 1] == u'.' || s[i - 1] == u'!');
            const bool dollar = j < n && s[j] == u'$';
            if (!member && !dollar && isKeyword(s + i, j - i)) {
                out.append({int(i), int(j - i), Kind::Keyword});
            }
            statementStart = false;
            // The `$` is skipped together with the name it belongs to.
            i = dollar ? j + 1 : j;
            continue;
        }
        // Right after a name or a closing parenthesis, `.` is member access and `#` a type suffix,
        // as in `x#`, so neither may open a number or a date there.
        const bool afterName = i > 0 && (isIdentifierChar(s[i - 1]) || s[i - 1] == u')');
        if (isDigit(c) || (c == u'.' && i + 1 < n && isDigit(s[i + 1]) && !afterName)) {
            const qsizetype j = decimalEnd(s, i, n);
            out.append({int(i), int(j - i), Kind::Number});
            // Only a first token made purely of digits is a line number. In `10 Rem note` it keeps
            // the statement start, so Rem opens a comment; `10%` would not.
            bool lineNumber = wasFirstToken;
            for (qsizetype k = i; lineNumber && k < j; ++k) {
                lineNumber = isDigit(s[k]);
            }
            statementStart = lineNumber;
            i = j;
            continue;
        }
        if (c == u'&') {
            const qsizetype j = radixEnd(s, i, n);
            if (j > i) {
                out.append({int(i), int(j - i), Kind::Number});
                statementStart = false;
                i = j;
                continue;
            }
        }
        if (c == u'#' && !afterName) {
            const qsizetype length = dateLiteralLength(s, i, n);
            if (length > 0) {
                out.append({int(i), int(length), Kind::Number});
                statementStart = false;
                i += length;
                continue;
            }
        }
        // The search starts one character back so that it sees the blank before the underscore.
        // The state stays NormalState, because continued code needs nothing carried over.
        if (c == u'_' && i > 0 && isBlank(s[i - 1]) && continuationAt(s, i - 1, n) == i) {
            out.append({int(i), 1, Kind::Continuation});
            return out;
        }
        // A `:` separates statements; in `:=` the `=` ends the statement start again.
        statementStart = c == u':';
        ++i;
    }
    return out;
}

void VbHighlighter::highlightBlock(const QString& text) {
    int state = previousBlockState();
    for (const Span& span : spans(text, state)) {
        setFormat(span.start, span.length, formats_[int(span.kind)]);
    }
    // Qt goes on to the next line when this value changes, so adding ` _` to a comment recolours
    // the line below too.
    setCurrentBlockState(state);
}
