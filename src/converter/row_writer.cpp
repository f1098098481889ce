#include "converter/row_writer.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "common/cnum.h"

namespace {

constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Below this magnitude the scaled value is an integer a double holds exactly,
// so the integer path below is exact.
constexpr double kExactScaledLimit = 9007199254740992.0;  // 2^53

char* WritePair(char* out, unsigned pair) {
  std::memcpy(out, kDigitPairs + 2 * pair, 2);
  return out + 2;
}

char* WriteInt(char* out, std::int64_t value) {
  return std::to_chars(out, out + 24, value).ptr;
}

char* Room(RowOutput& out, std::size_t chars) {
  if (out.Buffer.size() - out.Used < chars) FlushRows(out);
  return out.Buffer.data() + out.Used;
}

void Commit(RowOutput& out, const char* end) { out.Used = static_cast<std::size_t>(end - out.Buffer.data()); }

// One value and its separator.
void WriteValue(RowOutput& out, float value, char separator) {
  char* p = FormatFixed6(Room(out, kMaxValueChars), value);
  *p++ = separator;
  Commit(out, p);
}

// The label at the end of a row, then the line break.
void WriteLabel(RowOutput& out, std::int64_t label) {
  char* p = WriteInt(Room(out, 32), label);
  *p++ = '\n';
  Commit(out, p);
}

void WriteSentenceAndRow(RowOutput& out, std::int64_t sentence, std::int64_t row) {
  char* p = WriteInt(Room(out, 64), sentence);
  *p++ = ' ';
  p = WriteInt(p, row);
  *p++ = ' ';
  Commit(out, p);
}

void WriteFrameRow(RowOutput& out, const ParamFile& param, std::int64_t frame, OutputFormat format,
                   SentenceState& sentence, std::int64_t label) {
  WriteRecord(out, FrameValues(param, frame), param.ValuesPerFrame, format, sentence.Number, sentence.Rows, label);
  ++sentence.Rows;
}

void WriteFrameRange(RowOutput& out, const ParamFile& param, std::int64_t first, std::int64_t end,
                     OutputFormat format, SentenceState& sentence, std::int64_t label) {
  for (std::int64_t f = first; f < end; ++f) WriteFrameRow(out, param, f, format, sentence, label);
}

// Looks up the name a recognition line left in rec.Token.
int RecPhone(const PhoneTable& table, const TokenReader& rec) {
  std::int64_t firstState = 0;
  int index = FindPhone(table, rec.Token.c_str(), &firstState);
  if (index < 0) std::printf("WARNING: unknown phoneme %s\n found!\n", rec.Token.c_str());
  return index;
}

// Reads the next recognition line into the cursor. False once exhausted.
bool NextRecSegment(RecCursor& cursor, TokenReader& rec, const ParamFile& param, const PhoneTable& table) {
  std::int32_t endFrame = 0;
  if (!ReadRecLine(rec, param.SampPeriod, &endFrame)) {
    cursor.EndFrame = kRecExhausted;
    cursor.Exhausted = true;
    return false;
  }
  cursor.EndFrame = endFrame;
  cursor.PhoneIndex = RecPhone(table, rec);
  return true;
}

// Recognition lines are consumed in file order; a recognition segment that
// ends at or before frame f is passed over.
void AdvanceRecCursor(SentenceState& sentence, std::int64_t f, const ParamFile& param, const PhoneTable& table) {
  RecCursor& cursor = sentence.Cursor;
  while (!cursor.Exhausted && f >= cursor.EndFrame) {
    if (!NextRecSegment(cursor, *sentence.Rec, param, table)) break;
  }
}

void WriteRecognisedRows(const Segment& segment, const ParamFile& param, const PhoneTable& table,
                         SentenceState& sentence, RowOutput& out) {
  for (std::int64_t f = segment.StartFrame; f < segment.EndFrame; ++f) {
    AdvanceRecCursor(sentence, f, param, table);
    WriteRecord(out, nullptr, 0, OutputFormat::kRecognisedClasses, sentence.Number, sentence.Rows,
                sentence.Cursor.PhoneIndex);
    ++sentence.Rows;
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
                         SentenceState& sentence, RowOutput& out) {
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
                       OutputFormat format, SentenceState& sentence, RowOutput& out) {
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

std::int64_t ClampToFrames(std::int64_t frame, std::int32_t nSamples) {
  if (frame < 0) return 0;
  if (frame >= nSamples) return nSamples - 1;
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
                      SentenceState& sentence, RowOutput& out) {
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
  row[values] = static_cast<float>(p - o);
  WriteRecord(out, row, values + 1, format, sentence.Number, sentence.Rows, segment.PhoneIndex);
  ++sentence.Rows;
}

}  // namespace

RowOutput MakeRowOutput(FILE* file, std::size_t bufferBytes) {
  RowOutput out;
  out.File = file;
  out.Buffer.resize(std::max(bufferBytes, std::size_t{4096}));
  return out;
}

bool FlushRows(RowOutput& out) {
  if (out.Used > 0 && std::fwrite(out.Buffer.data(), 1, out.Used, out.File) != out.Used) out.Failed = true;
  out.Used = 0;
  return !out.Failed;
}

char* FormatFixed6(char* out, float value) {
  const double x = value;
  if (!std::isfinite(x)) return out + std::snprintf(out, kMaxValueChars, "%f", x);
  // x has a 24-bit significand and 10^6 < 2^20, so x * 10^6 is exact in a
  // double; rounding it to an integer in the current rounding mode is then
  // exactly the rounding printf applies to the sixth decimal (ties to even).
  const double scaled = std::nearbyint(x * 1e6);
  if (!(std::fabs(scaled) < kExactScaledLimit)) {
    return std::to_chars(out, out + kMaxValueChars, x, std::chars_format::fixed, 6).ptr;
  }
  if (std::signbit(x)) *out++ = '-';
  const auto units = static_cast<std::uint64_t>(std::fabs(scaled));
  out = std::to_chars(out, out + 24, units / 1000000).ptr;
  *out++ = '.';
  const auto fraction = static_cast<unsigned>(units % 1000000);
  out = WritePair(out, fraction / 10000);
  out = WritePair(out, fraction / 100 % 100);
  return WritePair(out, fraction % 100);
}

float ReadBackFixed6(float value) {
  const double x = value;
  const double scaled = std::nearbyint(x * 1e6);
  if (std::fabs(scaled) < kExactScaledLimit) {
    // The text is |scaled| / 10^6 exactly; one division of two exact doubles
    // rounds correctly, as the reader's conversion of that text does.
    return static_cast<float>(std::copysign(std::fabs(scaled) / 1e6, x));
  }
  char text[kMaxValueChars];
  return CAtofRangeToFloat(text, FormatFixed6(text, value));
}

void WriteRecord(RowOutput& out, const float* values, std::int64_t count, OutputFormat format,
                 std::int64_t sentence, std::int64_t row, std::int64_t label) {
  switch (format) {
    case OutputFormat::kLabels:
      WriteSentenceAndRow(out, sentence, row);
      WriteLabel(out, label);
      break;
    case OutputFormat::kLabelsFeatures:
      WriteSentenceAndRow(out, sentence, row);
      for (std::int64_t i = 0; i < count; ++i) WriteValue(out, values[i], ' ');
      WriteLabel(out, label);
      break;
    case OutputFormat::kCommaSeparated:
      for (std::int64_t i = 0; i < count; ++i) WriteValue(out, values[i], ',');
      WriteLabel(out, label + 1);
      break;
    case OutputFormat::kRecognisedClasses:
      WriteLabel(out, label + 1);
      break;
  }
}

void StartSentence(OutputFormat format, const ParamFile& param, const PhoneTable& table, TokenReader* rec,
                   std::int64_t number, SentenceState& sentence) {
  sentence.Number = number;
  sentence.Rows = 0;
  sentence.Cursor = RecCursor{};
  sentence.Rec = rec;
  if (format == OutputFormat::kRecognisedClasses) NextRecSegment(sentence.Cursor, *rec, param, table);
}

void WriteSegmentRows(const Segment& segment, const ParamFile& param, const PhoneTable& table, RowLayout layout,
                      SentenceState& sentence, RowOutput& out) {
  if (layout.Average) {
    WriteAveragedRow(segment, param, layout.Format, sentence, out);
  } else {
    WritePerFrameRows(segment, param, table, layout.Format, sentence, out);
  }
}
