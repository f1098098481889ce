#pragma once
// Frame classification scores of labelled rows: the confusion counts of the
// true class against the arg-max output, counted as the trainer's
// validation counts them.

#include <cstdint>
#include <cstdio>
#include <string>

#include "common/output_file.h"
#include "common/status.h"
#include <vector>

struct FrameScores {
  std::int32_t NumClasses = 0;
  // NumClasses x NumClasses counts, row = true class, column = arg-max class.
  std::vector<std::int64_t> Confusion;
};

FrameScores StartFrameScores(std::int32_t classes);

// Scores `rows` rows of `outputs` values against their class indices. The
// arg-max is the trainer's: the first of equal maxima wins, a NaN never does.
void ScoreRows(FrameScores& scores, const float* outputs, std::int32_t rows, std::int32_t num_outputs,
               const std::int32_t* class_indices);

std::int64_t ScoredRows(const FrameScores& scores);
std::int64_t ClassRows(const FrameScores& scores, std::int32_t c);
std::int64_t ClassErrors(const FrameScores& scores, std::int32_t c);
// Misclassified rows over all rows, as a float the way the trainer divides
// its error count by the row count.
float ErrorRate(std::int64_t errors, std::int64_t rows);

// The matrix as CSV, one line per true class, to `file` opened on `path`
// ("-" for standard output) and finished for the caller's commit; kCannotWrite with the system's
// reason when it could not be written. With `names` (one per class) a first
// line ("class" and the names) heads the columns and each line starts with
// its class's name; a name holding a comma or a quote is quoted as CSV
// quotes.
Status StageConfusion(OutputFile& file, const std::string& path, const FrameScores& scores,
                      const std::vector<std::string>& names);
// The same CSV on a stream; a write that fails is the stream's error.
void PrintConfusion(FILE* out, const FrameScores& scores, const std::vector<std::string>& names);
