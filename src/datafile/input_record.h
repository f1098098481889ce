#pragma once
// What a network was trained on, kept beside its weights (STEM.wts.input),
// so that a program that later feeds it rows can tell rows of another shape
// or scale before they give a wrong result without a word. The weights file
// itself keeps its form: other tools read it.
//
// The record is text, one item per line:
//
//   corvane-input 1        the form and its version
//   features F             features per data row
//   neighbors N            rows either side of a window
//   sentences 0|1          whether windows stopped at sentence ends
//   rows R                 training rows the scale was taken over
//   MEAN DEV               F lines, one per feature, in order
//
// Means and deviations (population deviations) are doubles written with 17
// significant digits. A weights file without a record beside it (older, or
// written elsewhere) is used as before, unchecked.

#include <cstdint>
#include <string>
#include <vector>

#include "common/output_file.h"
#include "common/status.h"
#include "datafile/norms.h"

struct InputRecord {
  std::int32_t NumFeatures = 0;
  std::int32_t Neighbors = 0;
  bool Sentences = false;
  std::int64_t Rows = 0;
  std::vector<double> Means;
  std::vector<double> Deviations;
};

// The record's name beside a weights file.
std::string InputRecordPath(const std::string& weights_path);

// The record's text, and the text read back (kBadFormat or kBadValue with one
// line naming `name` and the line: an unknown form, a missing or repeated
// item, a count out of range, a value that is not finite, a negative
// deviation, lines missing or beyond the F features).
std::string InputRecordText(const InputRecord& record);
Status ParseInputRecord(const std::string& text, const std::string& name, InputRecord& record);

// Writes the record to `file` opened on `path` and finishes it, for the
// caller's commit (kCannotWrite with the system's reason).
Status StageInputRecord(OutputFile& file, const std::string& path, const InputRecord& record);
// Reads the record beside `weights_path`. `found` is false, and the status
// ok, when there is none.
Status ReadInputRecordBeside(const std::string& weights_path, InputRecord& record, bool& found);

// The record of rows whose statistics are `stats`.
InputRecord MakeInputRecord(const FeatureStats& stats, std::int32_t neighbors, bool sentences);

// Refuses (kFieldCount) rows of another feature count than the record's,
// with one line naming both counts, `rows_name` and `weights_path`.
Status CheckRecordedFeatures(const InputRecord& record, std::int64_t features, const std::string& rows_name,
                             const std::string& weights_path);

// The one line of warning (empty when none) when rows of statistics `seen`
// are far from the record's scale: for some feature, a mean more than
// kScaleMeanDeviations deviations (the larger of the two) from the
// training mean, or a deviation more than kScaleDeviationFactor times larger
// or smaller. Rows never normalised against a network trained on normalised
// rows, and rows normalised twice, both move every feature by far more than
// that; another sample of the same corpus moves none of them so far. The
// line names the feature that is farthest off, with both scales.
inline constexpr double kScaleMeanDeviations = 4.0;
inline constexpr double kScaleDeviationFactor = 4.0;
std::string ScaleWarning(const InputRecord& record, const FeatureStats& seen, const std::string& rows_name,
                         const std::string& weights_path);
