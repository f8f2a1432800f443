#pragma once

#include <string>
#include <vector>

// Code of other languages than Visual Basic, to measure colouring on: each language's text is
// one piece of ordinary code (comments of both kinds, strings with quotes and escapes, numbers,
// keywords, a heredoc or a docstring where the language has them) repeated with its names
// numbered, in LF line breaks, the same on every run.

// The language ids measured (Languages.h), in the order of their rows.
const std::vector<std::string>& measuredLanguages();

// At least bytes of the language's code, whole lines.
std::string languageCode(const std::string& language, size_t bytes);

// Exactly lines lines of the language's code.
std::string languageLines(const std::string& language, int lines);
