#pragma once
// The row and column range of an scp entry ("feats.ark:7[300:313]",
// "one.mat[0:9,3:5]", "[:,0:12]"), inclusive at both ends, read as Kaldi's
// ParseMatrixRangeSpecifier (util/kaldi-holder.cc) reads it: an empty
// range or an empty part is refused, ":" keeps all, and the range's last
// row may lie up to kRowTolerance rows past the matrix's last row: such a
// range is cut there, with a warning. Kaldi allows this because segment
// times rounded to 10 ms and frames of 25 ms can name a row or two beyond
// the features; the columns have no such slack.

#include <cstdint>
#include <string>

#include "common/status.h"
#include "kaldi/matrix_object.h"

// Kaldi's length_tolerance: a last row below rows + 3 is taken, so on 313
// rows (0 to 312) a range may end at 313, 314 or 315.
inline constexpr std::int64_t kRowTolerance = 3;

struct ScpRange {
  bool Given = false;
  // -1: the whole extent.
  std::int64_t FirstRow = -1, LastRow = -1, FirstCol = -1, LastCol = -1;
};

// Parses the text between the brackets; refused with what is wrong with it.
Status ParseScpRange(const std::string& text, ScpRange& range);

// Keeps the range's part of `matrix`, in place (`clamped` set to a warning
// when the rows were cut at the matrix's end); refused with what does not
// fit.
Status ApplyScpRange(const ScpRange& range, KaldiMatrix& matrix, std::string& clamped);
