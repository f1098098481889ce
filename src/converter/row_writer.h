#pragma once
// Turns the segments of one label file (a sentence) into text rows: one row
// per frame labelled by the state numbering of the phone table (three-state
// phones split at 30 % and 70 % of the segment), labels from a recognition
// file in format r, or one row of averaged features per segment.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "converter/label_reader.h"
#include "converter/param_file.h"
#include "converter/phone_table.h"
#include "converter/token_reader.h"

// The four row layouts, numbered as on the command line's l, p, c and r.
enum class OutputFormat : int {
  kLabels = 0,             // l: sentence row label
  kLabelsFeatures = 1,     // p: sentence row values... label
  kCommaSeparated = 2,     // c: values..., class (label + 1)
  kRecognisedClasses = 3,  // r: class (label + 1)
};

// Rows go through one large buffer to the output file: the run writes tens
// of millions of numbers, and per-call stream overhead would dominate.
struct RowOutput {
  FILE* File = nullptr;
  std::vector<char> Buffer;
  std::size_t Used = 0;
  // Set when the file refused bytes; the driver reports it.
  bool Failed = false;
};

// Room reserved per value: the longest "%f" text of a float is 47 characters
// (sign, 39 digits, point, 6 decimals), plus its separator.
inline constexpr std::size_t kMaxValueChars = 64;

RowOutput MakeRowOutput(FILE* file, std::size_t bufferBytes = std::size_t{1} << 20);
// Hands the buffered text to the file. False (and Failed set) on a short write.
bool FlushRows(RowOutput& out);

// Writes `value` widened to double exactly as printf's "%f" does (six
// decimals, no exponent, "-0.000000" for negative zero, printf's texts for
// infinities and NaNs) and returns the end of the text. `out` needs room for
// kMaxValueChars characters.
char* FormatFixed6(char* out, float value);

// The float a data-file reader gets back from the text FormatFixed6 writes
// for `value`: the value rounded to six decimals, then to float.
float ReadBackFixed6(float value);

// Writes one row in `format`: l and p carry the label as it is, c and r
// write label + 1 (1-based class numbers); l and r write no values.
void WriteRecord(RowOutput& out, const float* values, std::int64_t count, OutputFormat format,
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
  RecCursor Cursor;
  // The recognition file, format r only.
  TokenReader* Rec = nullptr;
};

struct RowLayout {
  OutputFormat Format = OutputFormat::kLabels;
  // One row of averages per segment instead of one row per frame.
  bool Average = false;
};

// Starts a sentence: no rows yet, and in format r the first recognition
// segment is read (its name looked up and warned about when unknown).
void StartSentence(OutputFormat format, const ParamFile& param, const PhoneTable& table, TokenReader* rec,
                   std::int64_t number, SentenceState& sentence);

// Writes the rows of one segment and counts them in sentence.Rows.
void WriteSegmentRows(const Segment& segment, const ParamFile& param, const PhoneTable& table, RowLayout layout,
                      SentenceState& sentence, RowOutput& out);
