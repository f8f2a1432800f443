#pragma once

#include <string>

// Libraries to measure on, made once and kept in the data folder: a program folder holding
// "vantry.mdb" with that many routines in categories of about 20. Libraries have
// descriptions of a few hundred bytes and code of one to two kilobytes, with a few routines of
// much larger code (every 997th, 64 to 256 KB), the same shape at every size. The texts are
// pseudo-random but the same on every run.
std::string benchLibrary(const std::string& dataFolder, long long routines);

// A library with the routines that load and highlight the most: category 1 holds routine 1
// (10 MB of ordinary code lines), routine 2 (code that is one line of 1 MB) and routine 3
// (code of 100,000 lines).
std::string responsivenessLibrary(const std::string& dataFolder);

// A library of code in other languages: category 1 holds, for each of measuredLanguages()
// (LanguageCode.h) in turn, a routine of 1 MB of its code in that language and the same code
// as plain text; then a routine of 100,000 lines of kTypingLanguage's code and the same as
// plain text.
inline constexpr const char* kTypingLanguage = "javascript";
std::string languageLibrary(const std::string& dataFolder);

// A library with one category of 100,000 routines of short texts, "A big category", first in
// the tree, and 20 small categories after it.
std::string bigCategoryLibrary(const std::string& dataFolder);
constexpr long long kBigCategoryRoutines = 100000;

// A library whose one routine's code is one line of 20 MB (twentyMegabyteLineCode).
std::string twentyMegabyteLineLibrary(const std::string& dataFolder);
std::string twentyMegabyteLineCode();

// The code texts of those routines, for checking what is shown.
std::string tenMegabyteCode();
std::string oneLineCode();
std::string hundredThousandLineCode();

// Texts like a routine's: a description of a few hundred bytes, code of one to two kilobytes.
std::string sampleDescription(int seed);
std::string sampleCode(int seed);

// Copies the program folder's library into a fresh working folder and returns that folder.
std::string workingCopy(const std::string& programFolder, const std::string& dataFolder,
                        const std::string& name);
