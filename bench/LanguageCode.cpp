/*
 * Generates large source texts in five languages from short samples, so that the benchmarks have
 * code of a chosen size to show and to type into. A table ties each language id to its sample and
 * to an optional opening line. Both generators look the id up there, start with the opening line
 * and append copies of the sample numbered from 1. One stops at the first whole copy that reaches
 * a byte count, the other cuts at a line count. The output depends on the arguments alone, which
 * LanguageBench relies on when it compares the text a pane holds with a newly generated one.
 */
#include "bench/LanguageCode.h"

#include <stdexcept>

namespace {

// Each piece's names end in "{N}", which becomes the copy's number.
const char* const kPython = R"code(# ---- helpers, part {N} ----
import os
import re
from typing import Iterable, Optional

PATTERN_{N} = re.compile(r"^(\w+)\s*=\s*'([^']*)'$")
LIMIT_{N} = 0x1F4 + 3.5e2


class Reader{N}(object):
    """Reads settings from a file.

    Lines like key = 'value' are kept; '#' starts a comment, "quotes" too.
    """

    def __init__(self, path: str, encoding: str = 'utf-8') -> None:
        self.path = os.path.expanduser(path)
        self.encoding = encoding
        self.values = {}

    @property
    def count(self) -> int:
        return len(self.values)

    def read(self) -> dict:
        with open(self.path, 'r', encoding=self.encoding) as f:
            for number, line in enumerate(f, start=1):
                line = line.strip()
                if not line or line.startswith('#'):
                    continue  # a comment, or nothing
                match = PATTERN_{N}.match(line)
                if match is None:
                    raise ValueError(f"line {number}: can't read {line!r}")
                self.values[match.group(1)] = match.group(2)
        return self.values


def total_{N}(items: Iterable[float], start: Optional[float] = None) -> float:
    result = start or 0.0
    for item in items:
        result += item * 1.5 if item > LIMIT_{N} else item
    return result

)code";

// In a raw literal, escapes such as \t and \n stay as a backslash and a letter, so the generated C
// still has them inside its quotes and is not broken into extra lines.
const char* const kC = R"code(/* ---- a buffer of lines, part {N} ----
 * Reads "quoted" text; a // inside a string is not a comment.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define LINE_MAX_{N} 4096
#define IS_SPACE_{N}(c) ((c) == ' ' || (c) == '\t')

typedef struct buffer_{N} {
    char *data;
    size_t size, capacity;
} buffer_{N}_t;

static const char *url_{N} = "http://example.org/path//name";  // the string holds "//"

static int grow_{N}(buffer_{N}_t *b, size_t more)
{
    if (b->size + more <= b->capacity)
        return 0;
    size_t capacity = b->capacity ? b->capacity * 2 : 64;
    while (capacity < b->size + more)
        capacity *= 2;
    char *data = realloc(b->data, capacity);
    if (data == NULL) {
        fprintf(stderr, "out of memory: %zu bytes\n", capacity);
        return -1;
    }
    b->data = data;
    b->capacity = capacity;
    return 0;
}

int read_lines_{N}(FILE *in, buffer_{N}_t *b)
{
    char line[LINE_MAX_{N}];
    unsigned long count = 0UL;
    while (fgets(line, sizeof line, in) != NULL) {
        size_t n = strlen(line);
        if (IS_SPACE_{N}(line[0]) && n == 1)
            continue;
        if (grow_{N}(b, n) != 0)
            return -1;
        memcpy(b->data + b->size, line, n);
        b->size += n;
        count++;
    }
    return (int)(count & 0x7fffffff);
}

)code";

// The pattern holds an escaped slash and the template strings hold nested braces. In ${BASE_{N}}
// only the inner {N} is replaced, so copy 3 reads ${BASE_3}.
const char* const kJavaScript = R"code(// ---- fetch and show a list, part {N} ----
'use strict';

const BASE_{N} = 'https://example.org/api/v1/';
const PATTERN_{N} = /^([a-z]+)\/(\d+)$/i;

/**
 * Loads the items of a page and shows them.
 * @param {string} page the page's name
 * @returns {Promise<number>} how many were shown
 */
async function showPage{N}(page, list, options = {}) {
  const url = `${BASE_{N}}${encodeURIComponent(page)}?limit=${options.limit || 50}`;
  const response = await fetch(url, { headers: { 'Accept': 'application/json' } });
  if (!response.ok) {
    throw new Error("can't load " + url + ": " + response.status);
  }
  const items = await response.json();
  let shown = 0;
  for (const item of items) {
    const match = PATTERN_{N}.exec(item.path);
    if (match === null) continue; // not one of ours
    const row = document.createElement('li');
    row.textContent = `${match[1]} #${Number(match[2]) + 1}`;
    row.dataset.id = String(item.id);
    list.appendChild(row);
    shown += 1;
  }
  return shown;
}

class Counter{N} extends EventTarget {
  constructor(start = 0) {
    super();
    this.value = start * 1.5e0;
  }

  add(n) {
    this.value += n;
    this.dispatchEvent(new CustomEvent('change', { detail: this.value }));
    return this;
  }
}

)code";

// Comment marks and quotes stand where they don't count: dashes inside a string, quotes inside a
// block comment, and a doubled quote that keeps 'O''Brien' one string.
const char* const kSql = R"code(-- ---- orders and their customers, part {N} ----
CREATE TABLE IF NOT EXISTS customer_{N} (
    id INTEGER PRIMARY KEY,
    name VARCHAR(200) NOT NULL,
    email TEXT UNIQUE,
    created DATE DEFAULT CURRENT_DATE
);

/* Orders keep the customer's id; a deleted customer's orders go too.
   'Quotes' in a comment are no string. */
CREATE TABLE IF NOT EXISTS order_{N} (
    id INTEGER PRIMARY KEY,
    customer_id INTEGER REFERENCES customer_{N}(id) ON DELETE CASCADE,
    total DECIMAL(10, 2) NOT NULL CHECK (total >= 0),
    note TEXT DEFAULT 'none -- no comment'
);

INSERT INTO customer_{N} (name, email) VALUES ('O''Brien', 'ob@example.org');
INSERT INTO customer_{N} (name, email) VALUES ('Smith & Sons', NULL);

SELECT c.name,
       COUNT(o.id) AS orders,
       COALESCE(SUM(o.total), 0) AS spent  -- every customer, with or without orders
FROM customer_{N} AS c
LEFT JOIN order_{N} AS o ON o.customer_id = c.id
WHERE c.created >= DATE('now', '-30 days')
  AND c.name LIKE 'S%'
GROUP BY c.id, c.name
HAVING COUNT(o.id) > 2
ORDER BY spent DESC, c.name ASC
LIMIT 100 OFFSET 0;

UPDATE order_{N} SET total = total * 1.2 WHERE note IS NULL OR note = '';
DELETE FROM order_{N} WHERE total = 0.00;

)code";

// The literal needs its "code" delimiter here: the script contains a closing parenthesis followed
// by a quote, as after the date format, which would end a plain raw string.
const char* const kShell = R"code(# ---- back up a folder, part {N} ----
set -euo pipefail

SOURCE_{N}="${1:-$HOME/Documents}"
TARGET_{N}="/var/backups/$(date +%Y-%m-%d)"
LOG_{N}=/tmp/backup_{N}.log

log_{N}() {
    printf '%s %s\n' "$(date '+%H:%M:%S')" "$*" >> "$LOG_{N}"
}

if [ ! -d "$SOURCE_{N}" ]; then
    echo "no such folder: $SOURCE_{N}" >&2
    exit 1
fi

mkdir -p "$TARGET_{N}"
count=0
for file in "$SOURCE_{N}"/*.txt; do
    [[ -f $file ]] || continue   # no match: the pattern itself
    cp -- "$file" "$TARGET_{N}/" && count=$((count + 1))
done
log_{N} "copied $count files from '$SOURCE_{N}'"

cat > "$TARGET_{N}/README" <<EOF
Backup of $SOURCE_{N} made on $(hostname).
It holds $count files; "restore" copies them back.
EOF

case "${2:-}" in
    --verbose|-v) cat "$LOG_{N}" ;;
    '') ;;
    *) echo "unknown option: $2" >&2; exit 2 ;;
esac

)code";

// A language's sample. The code must be non-empty, or languageCode would never reach its size, and
// must end in a newline, so that copies join at a line's start and languageLines can count them.
struct Piece {
    const char* language;
    // Written once, before the first copy. It is empty rather than null where there is none,
    // because a std::string is built from it, and otherwise ends in a newline, as languageLines
    // counts it as one line.
    const char* first;  // the text's first line, where the language has one
    const char* code;
};

// The order matters: LanguageBench walks the languages in it and takes two routine counters for
// each, highlighted then plain. Python is shown from 1 and 2, C from 3 and 4, shellscript from 9
// and 10, and the typing test follows with 11 and 12. Adding or moving an entry shifts these
// pairs.
const Piece kPieces[] = {
    {"python", "#!/usr/bin/env python3\n", kPython},
    {"c", "", kC},
    {"javascript", "", kJavaScript},
    {"sql", "", kSql},
    {"shellscript", "#!/usr/bin/env bash\n", kShell},
};

// Ids match exactly, case included, and an unknown one throws instead of giving an empty text. The
// reference stays valid, since the table lives as long as the program.
const Piece& pieceOf(const std::string& language) {
    for (const Piece& piece : kPieces) {
        if (language == piece.language)
            return piece;
    }
    throw std::invalid_argument("no code of the language " + language);
}

std::string numbered(const char* code, int copy) {
    std::string out(code);
    const std::string number = std::to_string(copy);
    // The search resumes at the number just put in, which can't contain the mark itself. With copy
    // 12, LIMIT_{N} becomes LIMIT_12; other braces, such as {number}, are left alone.
    for (size_t at = out.find("{N}"); at != std::string::npos; at = out.find("{N}", at))
        out.replace(at, 3, number);
    return out;
}

}  // namespace

const std::vector<std::string>& measuredLanguages() {
    // Filled from the table on the first call and kept, so callers may hold the reference.
    static const std::vector<std::string> languages = [] {
        std::vector<std::string> ids;
        for (const Piece& piece : kPieces) ids.emplace_back(piece.language);
        return ids;
    }();
    return languages;
}

std::string languageCode(const std::string& language, size_t bytes) {
    const Piece& piece = pieceOf(language);
    std::string out = piece.first;
    // Only whole copies are added, so the text ends where a sample ends, never inside a string or
    // comment. It can exceed the wanted size by less than one copy; a size the opening line
    // already covers adds none.
    for (int copy = 1; out.size() < bytes; ++copy) out += numbered(piece.code, copy);
    return out;
}

// Unlike languageCode this may stop in the middle of a sample: two lines of C end inside its
// opening comment. Three lines of Python are the opening line and the first two of copy 1. The
// opening line is kept even when no lines are asked for.
std::string languageLines(const std::string& language, int lines) {
    const Piece& piece = pieceOf(language);
    std::string out = piece.first;
    int count = out.empty() ? 0 : 1;
    for (int copy = 1; count < lines; ++copy) {
        const std::string text = numbered(piece.code, copy);
        size_t at = 0;
        while (count < lines && at < text.size()) {
            // Relies on the sample's final newline. Without it, find would give npos, end + 1
            // would wrap to 0 and the same copy would start over.
            const size_t end = text.find('\n', at);
            out.append(text, at, end - at + 1);
            at = end + 1;
            ++count;
        }
    }
    return out;
}
