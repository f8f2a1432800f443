#pragma once

#include <QString>
#include <string>

// File paths as the system's bytes. A folder's name need not be valid UTF-8, and Qt decodes
// such bytes lossily, so a path kept in a QString would no longer name the file. Here the
// bytes that are not valid UTF-8 are kept in the QString as lone surrogates U+DC80..U+DCFF
// (one per byte, the way Python's file-name decoding does), and come back out unchanged.

// The path's bytes as text: valid UTF-8 decoded, every other byte kept as U+DC00 + byte.
QString fromNativePath(const std::string& bytes);
// The bytes again: the inverse of fromNativePath for every text it makes.
std::string nativePath(const QString& path);

// The folder holding the running program, from the system's own record of the executable
// (/proc/self/exe), as fromNativePath gives it.
QString programFolderPath();
