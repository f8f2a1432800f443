/*
 * Answers questions about programming languages from one constant table, scanned from top to
 * bottom, so the first entry that matches wins. Exact ids serve the display names, while
 * findLanguage also takes names and aliases and is the step that languageIdOf and detectLanguage
 * build on. detectLanguage tries its signs in turn: file extension, fence word, scope list, then
 * the program in a first line starting with #!. A sign that names no known language passes control
 * to the next one.
 */
#include "library/Languages.h"

#include <algorithm>

#include "library/AsciiCase.h"

namespace vantry {

namespace {

// The result is a view into the caller's text, not a copy, so it lives only as long as that text.
// Text made up of blanks alone gives an empty view.
std::string_view trimmed(std::string_view text) {
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && space(text.front())) text.remove_prefix(1);
    while (!text.empty() && space(text.back())) text.remove_suffix(1);
    return text;
}

// Whether word is one of the space-separated words of list, letter case ignored.
bool listHolds(std::string_view list, std::string_view word) {
    while (!list.empty()) {
        // At the last word end is npos, and substr then takes the whole rest of the list. For ".c
        // .h" and ".H", end is 2, ".c" does not match, three characters are dropped and ".h"
        // matches.
        const size_t end = list.find(' ');
        if (equalsNoCase(list.substr(0, end), word))
            return true;
        if (end == std::string_view::npos)
            break;
        list.remove_prefix(end + 1);
    }
    return false;
}

// Order decides ties: ".cls" stands under both vb and latex, and a file with that extension is
// taken as vb because that entry comes first. Aliases, extensions and interpreters are split at
// single spaces, so none of their words can contain one.
const std::vector<LanguageInfo> kLanguages = {
    // The common languages, by name.
    {"shellscript", "Bash / Shell", "bash sh shell zsh ksh dash", ".sh .bash .zsh .ksh",
     "sh bash zsh ksh dash ash", true},
    {"c", "C", "h", ".c .h", "", true},
    {"csharp", "C#", "cs c# c-sharp", ".cs .csx", "", true},
    {"cpp", "C++", "c++ cxx cc hpp", ".cpp .cc .cxx .c++ .hpp .hh .hxx .h++", "", true},
    {"css", "CSS", "", ".css", "", true},
    {"go", "Go", "golang", ".go", "", true},
    {"html", "HTML", "htm xhtml", ".html .htm .xhtml", "", true},
    {"java", "Java", "", ".java", "", true},
    {"javascript", "JavaScript", "js node jsx mjs cjs", ".js .mjs .cjs .jsx", "node nodejs", true},
    {"json", "JSON", "jsonc json5", ".json .jsonc", "", true},
    {"php", "PHP", "", ".php .phtml", "php", true},
    {"powershell", "PowerShell", "ps1 pwsh posh ps", ".ps1 .psm1 .psd1", "pwsh powershell", true},
    {"python", "Python", "py python3 py3 python2", ".py .pyw .pyi", "python python3 python2", true},
    {"rust", "Rust", "rs", ".rs", "", true},
    {"sql", "SQL", "sqlite mysql postgresql psql plsql tsql", ".sql", "", true},
    {"typescript", "TypeScript", "ts tsx mts", ".ts .tsx .mts .cts", "deno ts-node", true},
    {"vb", "Visual Basic", "vb6 vbnet vb.net visualbasic visual-basic basic", ".bas .cls .frm .vb",
     "", true},
    {"xml", "XML", "xsd xsl xslt svg plist", ".xml .xsd .xsl .xslt .svg .plist", "", true},
    // The others, by name.
    {"ada", "Ada", "", ".adb .ads .ada", "", false},
    {"asm", "Assembly", "assembly nasm x86asm gas s", ".asm .s .nasm", "", false},
    {"awk", "AWK", "gawk", ".awk", "awk gawk mawk nawk", false},
    {"bat", "Batch", "batch cmd dos", ".bat .cmd", "", false},
    {"cobol", "COBOL", "cbl cob", ".cob .cbl .cpy", "", false},
    {"d", "D", "dlang", ".d", "", false},
    {"diff", "Diff", "patch udiff", ".diff .patch", "", false},
    {"erlang", "Erlang", "erl", ".erl .hrl", "escript", false},
    {"fortran", "Fortran", "f90 f95 f77 for", ".f .f90 .f95 .f03 .for", "", false},
    {"groovy", "Groovy", "gradle", ".groovy .gradle", "groovy", false},
    {"haskell", "Haskell", "hs", ".hs", "runhaskell runghc", false},
    {"ini", "INI", "conf cfg properties toml", ".ini .cfg .conf .properties", "", false},
    {"kotlin", "Kotlin", "kt kts", ".kt .kts", "", false},
    {"latex", "LaTeX", "tex", ".tex .sty .cls", "", false},
    {"lisp", "Lisp", "elisp emacs-lisp common-lisp cl", ".lisp .el .lsp", "sbcl clisp", false},
    {"lua", "Lua", "", ".lua", "lua luajit", false},
    {"makefile", "Makefile", "make mk", ".mk .mak", "make", false},
    {"markdown", "Markdown", "md mkd", ".md .markdown .mkd", "", false},
    {"ocaml", "OCaml", "ml caml", ".ml .mli", "ocaml", false},
    {"pascal", "Pascal / Delphi", "delphi objectpascal pas freepascal", ".pas .pp .dpr .lpr .dfm",
     "", false},
    {"perl", "Perl", "pl pm", ".pl .pm .t", "perl", false},
    {"plaintext", "Plain text", "text txt plain", ".txt", "", false},
    {"prolog", "Prolog", "", ".prolog", "swipl", false},
    {"r", "R", "rscript", ".r .rmd", "Rscript", false},
    {"ruby", "Ruby", "rb jruby", ".rb .rake .gemspec", "ruby jruby", false},
    {"scala", "Scala", "sc", ".scala .sc", "scala", false},
    {"scheme", "Scheme", "scm racket", ".scm .ss .rkt", "guile racket", false},
    {"swift", "Swift", "", ".swift", "swift", false},
    {"tcl", "Tcl", "tk", ".tcl .tk", "tclsh wish", false},
    {"vba", "VBA", "vb-for-applications", ".vba", "", false},
    {"vbscript", "VBScript", "vbs", ".vbs", "", false},
    {"yaml", "YAML", "yml", ".yaml .yml", "", false},
};

// The program a "#!" first line starts: "/usr/bin/env -S python3 -u" gives "python3".
std::string_view interpreterOf(std::string_view code) {
    if (code.substr(0, 2) != "#!")
        return {};
    // Without a line end, find_first_of gives npos; npos - 2 is still longer than any text, and
    // substr cuts it to what is there.
    std::string_view line = code.substr(2, code.find_first_of("\r\n") - 2);
    std::vector<std::string_view> words;
    while (!line.empty()) {
        line = trimmed(line);
        const size_t end = line.find_first_of(" \t");
        if (!line.empty())
            words.push_back(line.substr(0, end));
        if (end == std::string_view::npos)
            break;
        line.remove_prefix(end);
    }
    for (size_t i = 0; i < words.size(); ++i) {
        std::string_view word = words[i];
        const size_t slash = word.rfind('/');
        if (slash != std::string_view::npos)
            word.remove_prefix(slash + 1);
        // Options are skipped only after the first word. In "/usr/bin/env -S python3", env goes by
        // its name once the folders are cut off, and -S by its dash.
        if (word == "env" || (!word.empty() && word.front() == '-' && i > 0))
            continue;
        return word;
    }
    return {};
}

}  // namespace

const std::vector<LanguageInfo>& knownLanguages() {
    return kLanguages;
}

const LanguageInfo* languageById(std::string_view id) {
    for (const LanguageInfo& language : kLanguages) {
        if (language.id == id)
            return &language;
    }
    return nullptr;
}

const LanguageInfo* findLanguage(std::string_view text) {
    text = trimmed(text);
    if (text.empty())
        return nullptr;
    for (const LanguageInfo& language : kLanguages) {
        if (equalsNoCase(language.id, text) || equalsNoCase(language.name, text) ||
            listHolds(language.aliases, text))
            return &language;
    }
    return nullptr;
}

bool isLanguageId(std::string_view text) {
    if (text.empty() || text.size() > kMaxLanguageId || text.front() == '.')
        return false;
    // Upper case letters and bytes outside ASCII fail here, so text from outside must be lowered
    // first, as languageIdOf does.
    return std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               std::string_view("+#._-").find(c) != std::string_view::npos;
    });
}

std::optional<std::string> languageIdOf(std::string_view text) {
    if (const LanguageInfo* known = findLanguage(text))
        return std::string(known->id);
    // A known alias has already become its id by now: "golang" gives "go". Otherwise "Zig" is kept
    // as "zig", while "my lang" is refused for its space.
    const std::string id = toLowerAscii(trimmed(text));
    if (!isLanguageId(id))
        return std::nullopt;
    return id;
}

std::string languageName(std::string_view id) {
    if (const LanguageInfo* known = languageById(id))
        return std::string(known->name);
    return std::string(id);
}

// Both special words are aliases in the table, which is what lets findLanguage turn them back into
// the ids; an alias removed there breaks the way back.
std::string fenceWord(std::string_view id) {
    if (id == "shellscript")
        return "bash";
    if (id == "plaintext")
        return "text";
    return std::string(id);
}

std::optional<std::string> detectLanguage(const LanguageSigns& signs) {
    // Only the last dot counts, it must not open the name, and no slash may follow it. In
    // "lib.d/run" the dot belongs to the folder, so the file is not taken for D.
    const size_t dot = signs.fileName.rfind('.');
    if (dot != std::string_view::npos && dot > 0 &&
        signs.fileName.find('/', dot) == std::string_view::npos) {
        const std::string_view extension = signs.fileName.substr(dot);
        for (const LanguageInfo& language : kLanguages) {
            if (listHolds(language.extensions, extension))
                return std::string(language.id);
        }
    }
    // An info string's first word names the language; the rest are attributes.
    std::string_view info = trimmed(signs.fenceInfo);
    info = info.substr(0, info.find_first_of(" \t{,"));
    if (!info.empty() && info.front() == '.')
        info.remove_prefix(1);  // "{.python}" style, once the brace is gone
    if (const LanguageInfo* known = findLanguage(info))
        return std::string(known->id);
    std::string_view scope = signs.scope;
    while (!scope.empty()) {
        // Entries are tried from left to right and unknown ones passed over: "foo,python" gives
        // python. findLanguage trims the blanks around each entry.
        const size_t comma = scope.find(',');
        if (const LanguageInfo* known = findLanguage(scope.substr(0, comma)))
            return std::string(known->id);
        if (comma == std::string_view::npos)
            break;
        scope.remove_prefix(comma + 1);
    }
    std::string_view interpreter = interpreterOf(signs.code);
    // "python3.11" is a python3, "perl5.36" a perl.
    for (int pass = 0; pass < 2 && !interpreter.empty(); ++pass) {
        for (const LanguageInfo& language : kLanguages) {
            if (listHolds(language.interpreters, interpreter))
                return std::string(language.id);
        }
        // The second pass runs without the trailing version: "python3.11" is in no list as it
        // stands, its last character that is neither digit nor dot is the n at index 5, and
        // "python" is then found. A word of digits and dots alone leaves nothing to look up.
        const size_t version = interpreter.find_last_not_of("0123456789.");
        if (version == std::string_view::npos)
            break;
        interpreter = interpreter.substr(0, version + 1);
    }
    return std::nullopt;
}

}  // namespace vantry
