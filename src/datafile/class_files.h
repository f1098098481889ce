#pragma once
// The small files of a training run besides the data: the guessed labels
// it may be given, the class frequencies it writes, and the names of the
// classes (written by plessik, read by corvane-apply).

#include <cstdint>
#include <string>
#include <vector>

#include "common/aligned.h"
#include "common/output_file.h"
#include "common/status.h"

// Reads `rows` guessed labels (whitespace-separated class numbers, minus
// one) when the file can be opened (`found` then set); entries the file does
// not have are -1. `labels` stays empty without a file; kNoMemory when the
// labels cannot be held, kReadError (with the system's reason) when the
// file could not be read to its end, kNotRegular for what is not a file.
Status ReadGuessedLabels(const std::string& path, std::int32_t rows, AlignedBuffer<std::int32_t>& labels,
                             bool& found);

// Writes C, the first C class counts and their sum, one per line, whole or
// not at all; kCannotWrite with the system's reason when the file could not
// be written. Stage... writes and finishes it for the caller's commit.
Status WriteClassFrequencies(const std::string& path, std::int32_t classes, const std::int32_t* counts);
Status StageClassFrequencies(OutputFile& file, const std::string& path, std::int32_t classes,
                             const std::int32_t* counts);

// The class file: one line per class, its number (from 1, as in the data
// rows) and its name, separated by one blank: "1 sil", "2 aa[1]".
std::string ClassNamesText(const std::vector<std::string>& names);

// Reads a class file into `names` (class k at k - 1). The name is the rest of
// the line, its blanks at either end dropped; blank lines are skipped.
// Refuses, with the file and line, a line whose number is not the next
// class's or that has no name (kBadFormat), a file without classes
// (kNoRows), and what the text reader refuses.
Status ReadClassNames(const std::string& path, std::vector<std::string>& names);
