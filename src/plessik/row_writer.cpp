#include "plessik/row_writer.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "common/cnum.h"
#include "common/printed.h"
#include "datafile/row_text.h"

namespace {

// The sentence and row numbers that start a row of l and p.
void WriteSentenceAndRow(BlockWriter& out, std::int64_t sentence, std::int64_t row) {
  char* p = out.Room();
  p = std::to_chars(p, p + 24, sentence).ptr;
  *p++ = ' ';
  p = std::to_chars(p, p + 24, row).ptr;
  *p++ = ' ';
  out.Commit(p);
}

void WriteFrameRow(BlockWriter& out, const ParamFile& param, std::int64_t frame, OutputFormat format,
                   SentenceState& sentence, std::int64_t label) {
  WriteRecord(out, FrameValues(param, frame), param.ValuesPerFrame, format, sentence.Number, sentence.Rows, label);
  ++sentence.Rows;
}

void WriteFrameRange(BlockWriter& out, const ParamFile& param, std::int64_t first, std::int64_t end,
                     OutputFormat format, SentenceState& sentence, std::int64_t label) {
  for (std::int64_t f = first; f < end; ++f) WriteFrameRow(out, param, f, format, sentence, label);
}

// Looks up the name a recognition line left in rec.Token.
int RecPhone(const PhoneTable& table, const TokenReader& rec, Notes& notes) {
  std::int64_t first_state = 0;
  int index = FindPhone(table, rec.Token.c_str(), &first_state);
  if (index < 0) AddNote(notes, UnknownPhoneNote(rec.Token));
  return index;
}

// Reads the next recognition line into the cursor. False once exhausted.
bool NextRecSegment(SentenceState& sentence, const ParamFile& param, const PhoneTable& table) {
  RecCursor& cursor = sentence.Cursor;
  TokenReader& rec = *sentence.Rec;
  std::int32_t end_frame = 0;
  if (!ReadRecLine(rec, param.SampPeriod, &end_frame, sentence.Warnings)) {
    cursor.EndFrame = kRecExhausted;
    cursor.Exhausted = true;
    return false;
  }
  cursor.EndFrame = end_frame;
  cursor.PhoneIndex = RecPhone(table, rec, sentence.Warnings);
  return true;
}

// Recognition lines are consumed in file order; a recognition segment that
// ends at or before frame f is passed over.
void AdvanceRecCursor(SentenceState& sentence, std::int64_t f, const ParamFile& param, const PhoneTable& table) {
  RecCursor& cursor = sentence.Cursor;
  while (!cursor.Exhausted && f >= cursor.EndFrame) {
    if (!NextRecSegment(sentence, param, table)) break;
  }
}

void WriteRecognisedRows(const Segment& segment, const ParamFile& param, const PhoneTable& table,
                         SentenceState& sentence, BlockWriter& out) {
  std::int64_t skipped = 0;
  for (std::int64_t f = segment.StartFrame; f < segment.EndFrame; ++f) {
    AdvanceRecCursor(sentence, f, param, table);
    // No recognition line yet (an empty file) or a name not in the table.
    if (sentence.Cursor.PhoneIndex < 0) {
      ++skipped;
      continue;
    }
    WriteRecord(out, nullptr, 0, OutputFormat::kRecognisedClasses, sentence.Number, sentence.Rows,
                sentence.Cursor.PhoneIndex);
    ++sentence.Rows;
  }
  if (skipped > 0) {
    sentence.Skipped += skipped;
    AddNote(sentence.Warnings, Printed("WARNING: %lld frames have no recognised phoneme; their rows are skipped\n",
                                       static_cast<long long>(skipped)));
  }
}

// The frames at 30 % and 70 % of the segment's time span. Written as
// start + f x (end - start) on purpose: algebraically equal forms round
// differently and move exact half frames to the other side.
struct SplitFrames {
  std::int32_t U;
  std::int32_t V;
};

SplitFrames SplitPoints(const Segment& segment, std::int32_t period) {
  const double t30 = segment.StartTime + 0.3 * (segment.EndTime - segment.StartTime);
  const double t70 = segment.StartTime + 0.7 * (segment.EndTime - segment.StartTime);
  return {FrameIndex(t30, 0.0, period), FrameIndex(t70, 0.0, period)};
}

void WriteThreeStateRows(const Segment& segment, const ParamFile& param, OutputFormat format,
                         SentenceState& sentence, BlockWriter& out) {
  const std::int32_t n = param.NSamples;
  SplitFrames split = SplitPoints(segment, param.SampPeriod);
  const std::int32_t u = split.U < 0 ? 0 : (split.U >= n ? n - 1 : split.U);
  const std::int32_t v = split.V < 0 ? 0 : (split.V >= n ? n : split.V);
  const std::int64_t s = segment.FirstState;
  WriteFrameRange(out, param, segment.StartFrame, u, format, sentence, s);
  WriteFrameRange(out, param, u, v, format, sentence, s + 1);
  WriteFrameRange(out, param, v, segment.EndFrame, format, sentence, s + 2);
}

void WritePerFrameRows(const Segment& segment, const ParamFile& param, const PhoneTable& table,
                       OutputFormat format, SentenceState& sentence, BlockWriter& out) {
  // A phone outside the table has no state count, so like a phone with a
  // count other than 1 or 3 it writes nothing.
  if (segment.PhoneIndex < 0) return;
  const std::int32_t states = table.StateCounts[segment.PhoneIndex];
  if (states == 1 && format == OutputFormat::kRecognisedClasses) {
    WriteRecognisedRows(segment, param, table, sentence, out);
  } else if (states == 1) {
    WriteFrameRange(out, param, segment.StartFrame, segment.EndFrame, format, sentence, segment.FirstState);
  } else if (states == 3) {
    WriteThreeStateRows(segment, param, format, sentence, out);
  }
}

std::int64_t ClampToFrames(std::int64_t frame, std::int32_t n_samples) {
  if (frame < 0) return 0;
  if (frame >= n_samples) return n_samples - 1;
  return frame;
}

// Mean of frames k to bound - 1 (or of frame k alone when the bound is not
// ahead of it) into `mean`, summed in frame order in single precision.
// Returns the next region's first frame. A k past the last frame reads the
// last frame instead: there is no frame behind the data.
std::int64_t AverageRegion(const ParamFile& param, std::int64_t k, std::int64_t bound, float* mean) {
  const std::int32_t h = param.ValuesPerFrame;
  const float* first = FrameValues(param, std::min<std::int64_t>(k, param.NSamples - 1));
  std::copy(first, first + h, mean);
  std::int64_t count = 1;
  for (std::int64_t j = k + 1; j < bound; ++j) {
    const float* frame = FrameValues(param, j);
    for (std::int32_t e = 0; e < h; ++e) mean[e] += frame[e];
    ++count;
  }
  const float divisor = static_cast<float>(count);
  for (std::int32_t e = 0; e < h; ++e) mean[e] /= divisor;
  return std::max(k + 1, bound);
}

// One row per segment: the means of the context before it (up to four
// frames), of its first 30 %, middle 40 % and last 30 %, and of the context
// behind it, then its length in frames. Labelled by the phone index.
void WriteAveragedRow(const Segment& segment, const ParamFile& param, OutputFormat format,
                      SentenceState& sentence, BlockWriter& out) {
  // The row is labelled by the phone's place in the table, which a phone
  // outside it does not have (the reader has already warned of the name).
  if (segment.PhoneIndex < 0) {
    ++sentence.Skipped;
    AddNote(sentence.Warnings, "WARNING: the averaged row of an unknown phoneme is skipped\n");
    return;
  }
  const std::int32_t n = param.NSamples;
  SplitFrames split = SplitPoints(segment, param.SampPeriod);
  const std::int64_t w = ClampToFrames(std::int64_t{segment.StartFrame} - 4, n);
  const std::int64_t o = ClampToFrames(segment.StartFrame, n);
  const std::int64_t u = ClampToFrames(split.U, n);
  const std::int64_t v = ClampToFrames(split.V, n);
  const std::int64_t p = ClampToFrames(segment.EndFrame, n);
  const std::int64_t s = ClampToFrames(std::int64_t{segment.EndFrame} + 4, n);
  const std::int64_t bounds[kAveragedVectors] = {o, u, v, p, s};
  float* row = AveragingRow(param);
  std::int64_t k = w;
  for (int r = 0; r < kAveragedVectors; ++r) {
    k = AverageRegion(param, k, bounds[r], row + std::int64_t{r} * param.ValuesPerFrame);
  }
  const std::int64_t values = std::int64_t{kAveragedVectors} * param.ValuesPerFrame;
  // The frames are finite (the reader refuses others), but a sum of values
  // near the float range's end can overflow: such a row would reach a
  // trainer as "inf", so it is left out and said, like a row without a class.
  if (!std::all_of(row, row + values, [](float x) { return std::isfinite(x); })) {
    ++sentence.Skipped;
    AddNote(sentence.Warnings, "WARNING: an averaged row whose means overflow the float range is skipped\n");
    return;
  }
  row[values] = static_cast<float>(p - o);
  WriteRecord(out, row, values + 1, format, sentence.Number, sentence.Rows, segment.PhoneIndex);
  ++sentence.Rows;
}

}  // namespace

void WriteRecord(BlockWriter& out, const float* values, std::int64_t count, OutputFormat format,
                 std::int64_t sentence, std::int64_t row, std::int64_t label) {
  switch (format) {
    case OutputFormat::kLabels:
      WriteSentenceAndRow(out, sentence, row);
      WriteRowEnd(out, label);
      break;
    case OutputFormat::kLabelsFeatures:
      WriteSentenceAndRow(out, sentence, row);
      WriteValues(out, values, count, ' ');
      WriteRowEnd(out, label);
      break;
    case OutputFormat::kCommaSeparated:
      WriteLabelledRow(out, values, count, label + 1);
      break;
    case OutputFormat::kRecognisedClasses:
      WriteRowEnd(out, label + 1);
      break;
  }
}

void StartSentence(OutputFormat format, const ParamFile& param, const PhoneTable& table, TokenReader* rec,
                   std::int64_t number, SentenceState& sentence) {
  sentence.Number = number;
  sentence.Rows = 0;
  sentence.Skipped = 0;
  sentence.Cursor = RecCursor{};
  sentence.Rec = rec;
  if (format == OutputFormat::kRecognisedClasses) NextRecSegment(sentence, param, table);
}

void WriteSegmentRows(const Segment& segment, const ParamFile& param, const PhoneTable& table, RowLayout layout,
                      SentenceState& sentence, BlockWriter& out) {
  if (layout.Average) {
    WriteAveragedRow(segment, param, layout.Format, sentence, out);
  } else {
    WritePerFrameRows(segment, param, table, layout.Format, sentence, out);
  }
}
