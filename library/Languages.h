#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantry {

// The languages the program knows by name. A routine's language is kept as its id: the
// language identifier Visual Studio Code uses where it has one (so it is also the name of that
// editor's snippet file for the language), lower case ASCII.
struct LanguageInfo {
    std::string_view id;
    std::string_view name;          // as shown: "C#", "Pascal / Delphi"
    std::string_view aliases;       // other names, space-separated: fence info strings, lang:
    std::string_view extensions;    // file extensions, space-separated, with their dot
    std::string_view interpreters;  // programs a "#!" line names, space-separated
    bool common = false;            // listed first where a language is chosen
};

// The language of a routine that has none stored: the language of the libraries this program
// has always kept.
inline constexpr std::string_view kVisualBasic = "vb";
inline constexpr size_t kMaxLanguageId = 40;

// Every known language, the common ones first, each group in the order of its names.
const std::vector<LanguageInfo>& knownLanguages();

// The known language with this id (exactly), if any.
const LanguageInfo* languageById(std::string_view id);

// The known language named by text: its id, its name or one of its aliases, with ASCII letter
// case and surrounding spaces ignored.
const LanguageInfo* findLanguage(std::string_view text);

// Whether text can be kept as a language id: 1 to kMaxLanguageId characters of a-z, 0-9 and
// "+#._-", not starting with "." (ids become file names when snippets are exported).
bool isLanguageId(std::string_view text);

// A language given by a format or a user, as the id to keep: a known language's id, else the
// text in lower case when it can be an id (a language of a newer program, kept as it is), else
// nothing.
std::optional<std::string> languageIdOf(std::string_view text);

// What a language is shown as: a known language's name, else its id.
std::string languageName(std::string_view id);

// The word a Markdown code fence names the language with, as other tools read it ("bash" for
// shell scripts): findLanguage gives the id back.
std::string fenceWord(std::string_view id);

// Explicit signs of a routine's language, for an import that brings none. Only these are
// looked at, never the words of the code.
struct LanguageSigns {
    std::string_view fileName;   // a file name whose extension names the language
    std::string_view fenceInfo;  // a Markdown fence's info string ("python", "js title=x")
    std::string_view scope;      // a VS Code snippet scope ("python,javascript")
    std::string_view code;       // looked at for a "#!" first line only
};

// The language the signs name, the first that names a known one in the order above, else
// nothing.
std::optional<std::string> detectLanguage(const LanguageSigns& signs);

}  // namespace vantry
