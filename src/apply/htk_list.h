#pragma once
// The list of HTK parameter files that corvane-apply runs a network on: one
// path per line; blanks and carriage returns at a line's end are dropped and
// empty lines skipped. Every file's outputs go to a file of the same base
// name in one folder.

#include <string>
#include <vector>

#include "common/status.h"

// The file's base name: what its output file is called.
std::string BaseName(const std::string& path);
// The file's utterance id, its base name without its extension ("utt001"
// for "feat/utt001.mfc"): what Kaldi's tables of the same corpus call it.
std::string UtteranceId(const std::string& path);

// Appends the list's paths to `paths`. Refuses, with the one line to print,
// a list that is not a regular file (kNotRegular), cannot be opened
// (kCannotOpen) or read (kReadError), names no file (kNoRows), or names two
// files of the same base name (kBadFormat: both would write the same
// output).
Status ReadHtkList(const std::string& list, std::vector<std::string>& paths);
