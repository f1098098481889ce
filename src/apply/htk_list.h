#pragma once
// The list of HTK parameter files that corvane-apply runs a network on: one
// path per line; blanks and carriage returns at a line's end are dropped and
// empty lines skipped. Every file's outputs go to a file of the same base
// name in one folder.

#include <string>
#include <vector>

// The file's base name: what its output file is called.
std::string BaseName(const std::string& path);

// Appends the list's paths to `paths`. Returns an empty string, or the one
// line to print: the list cannot be opened or read, is not a regular file,
// names no file, or names two files of the same base name (both would write
// the same output).
std::string ReadHtkList(const std::string& list, std::vector<std::string>& paths);
