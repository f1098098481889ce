#include "plessik/label_reader.h"

#include "common/cnum.h"
#include "common/printed.h"

namespace {

std::int32_t TruncToInt32(double value) {
  if (!(value > -2147483649.0)) return INT32_MIN;
  if (value >= 2147483648.0) return INT32_MAX;
  return static_cast<std::int32_t>(value);
}

std::int32_t ClampStartFrame(std::int32_t frame, std::int32_t n_samples, Notes& notes) {
  if (frame < 0) {
    AddNote(notes, "WARNING: segment start time < 0!\n");
    return 0;
  }
  // Clamped from n_samples on, although the message says ">": a start frame
  // of n_samples has no frame to begin with.
  if (frame >= n_samples) {
    AddNote(notes, "ERROR: segment start time > nSamples!\n");
    return n_samples - 1;
  }
  return frame;
}

std::int32_t ClampEndFrame(std::int32_t frame, std::int32_t n_samples, Notes& notes) {
  if (frame < 0) {
    AddNote(notes, "ERROR: segment end time < 0!\n");
    return 0;
  }
  if (frame > n_samples) {
    AddNote(notes, "WARNING: segment end time > nSamples!\n");
    return n_samples;
  }
  return frame;
}

void ReportIncompleteSegment(int tokens, Notes& notes) {
  AddNote(notes, Printed("WARNING: the file ends inside a segment, %d token(s) ignored!\n", tokens));
}

// Reads "start end name": the times (atof rules) into *start and *end, the
// name left in reader.Token. False at the end of the file, and also when it
// ends after one or two tokens of a triple (reported).
bool ReadTriple(TokenReader& reader, double* start, double* end, Notes& notes) {
  if (!ReadToken(reader)) return false;
  *start = CAtof(reader.Token.c_str());
  if (!ReadToken(reader)) {
    ReportIncompleteSegment(1, notes);
    return false;
  }
  *end = CAtof(reader.Token.c_str());
  if (!ReadToken(reader)) {
    ReportIncompleteSegment(2, notes);
    return false;
  }
  return true;
}

}  // namespace

std::string UnknownPhoneNote(const std::string& name) { return "WARNING: unknown phoneme " + name + "\n found!\n"; }

std::int32_t FrameIndex(double time, double subtrahend, std::int32_t period) {
  return TruncToInt32((time - subtrahend) / period + 0.5);
}

bool ReadSegment(TokenReader& label, std::int32_t shift, const ParamFile& param, const PhoneTable& table,
                 Segment& segment, Notes& notes) {
  double start = 0.0, end = 0.0;
  if (!ReadTriple(label, &start, &end, notes)) return false;
  segment.StartTime = start - shift;
  segment.StartFrame = ClampStartFrame(FrameIndex(start, shift, param.SampPeriod), param.NSamples, notes);
  segment.EndTime = end - shift;
  segment.EndFrame = ClampEndFrame(FrameIndex(end, shift, param.SampPeriod), param.NSamples, notes);
  segment.PhoneIndex = FindPhone(table, label.Token.c_str(), &segment.FirstState);
  if (segment.PhoneIndex < 0) AddNote(notes, UnknownPhoneNote(label.Token));
  // Every segment covers at least one frame.
  if (segment.EndFrame == segment.StartFrame) segment.EndFrame = segment.StartFrame + 1;
  return true;
}

bool ReadRecLine(TokenReader& rec, std::int32_t period, std::int32_t* end_frame, Notes& notes) {
  double start = 0.0, end = 0.0;
  if (!ReadTriple(rec, &start, &end, notes)) return false;
  *end_frame = FrameIndex(end, kRecTimeOffset, period);
  return true;
}
