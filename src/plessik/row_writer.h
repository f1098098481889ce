#pragma once
// Turns the segments of one label file (a sentence) into text rows: one row
// per frame labelled by the state numbering of the phone table (three-state
// phones split at 30 % and 70 % of the segment), labels from a recognition
// file in format r, or one row of averaged features per segment.

#include <cstddef>
#include <cstdint>

#include "htk/param_file.h"
#include "plessik/label_reader.h"
#include "plessik/phone_table.h"
#include "common/block_writer.h"
#include "datafile/token_reader.h"

// The four row layouts, numbered as on the command line's l, p, c and r.
enum class OutputFormat : int {
  kLabels = 0,             // l: sentence row label
  kLabelsFeatures = 1,     // p: sentence row values... label
  kCommaSeparated = 2,     // c: values..., class (label + 1)
  kRecognisedClasses = 3,  // r: class (label + 1)
};

// Writes one row in `format` to `out` (the rows go to the output file in
// large blocks): l and p carry the label as it is, c and r write label + 1
// (1-based class numbers); l and r write no values.
void WriteRecord(BlockWriter& out, const float* values, std::int64_t count, OutputFormat format,
                 std::int64_t sentence, std::int64_t row, std::int64_t label);

// Where the recognition labels of format r stand in a sentence: the end
// frame of the current recognition segment and its phone (-1 while unknown).
struct RecCursor {
  std::int32_t EndFrame = 0;
  int PhoneIndex = -1;
  // The recognition file has no further segment; EndFrame is then -999 and
  // the last phone read labels every later frame.
  bool Exhausted = false;
};

inline constexpr std::int32_t kRecExhausted = -999;

struct SentenceState {
  // Label files completed before this one.
  std::int64_t Number = 0;
  // Rows written for this sentence so far, the row field of l and p.
  std::int64_t Rows = 0;
  // Rows left out because nothing gives them a class (an averaged segment of
  // a phone not in the table, frames without a recognised phone): a row
  // with a class below 1 is read by no trainer.
  std::int64_t Skipped = 0;
  RecCursor Cursor;
  // The recognition file, format r only.
  TokenReader* Rec = nullptr;
  // Warnings about the recognition file's names and lines, for the caller
  // to print.
  Notes Warnings;
};

struct RowLayout {
  OutputFormat Format = OutputFormat::kLabels;
  // One row of averages per segment instead of one row per frame.
  bool Average = false;
};

// Starts a sentence: no rows yet, and in format r the first recognition
// segment is read (its name looked up, and noted in sentence.Warnings when
// unknown).
void StartSentence(OutputFormat format, const ParamFile& param, const PhoneTable& table, TokenReader* rec,
                   std::int64_t number, SentenceState& sentence);

// Writes the rows of one segment and counts them in sentence.Rows; rows
// without a class are skipped with a warning and counted in sentence.Skipped.
void WriteSegmentRows(const Segment& segment, const ParamFile& param, const PhoneTable& table, RowLayout layout,
                      SentenceState& sentence, BlockWriter& out);
