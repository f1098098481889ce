#pragma once
// HTK label and recognition files: segments of "start end name", times in
// 100 ns units, and the one rule by which a time becomes a frame index.

#include <cstdint>
#include <string>

#include "common/notes.h"

#include "htk/param_file.h"
#include "plessik/phone_table.h"
#include "datafile/token_reader.h"

// Recognition end times are taken as the middle of a 10 ms frame's first
// half: 50000 units are subtracted whatever the shift of the run.
inline constexpr double kRecTimeOffset = 50000.0;

struct Segment {
  // Label times minus the shift, not clamped: the state split points are
  // derived from these, not from the frames.
  double StartTime = 0.0;
  double EndTime = 0.0;
  // O and P: the frames [StartFrame, EndFrame) after clamping to the data.
  std::int32_t StartFrame = 0;
  std::int32_t EndFrame = 0;
  // -1 when the name is not in the phone table; FirstState is then unused.
  int PhoneIndex = -1;
  std::int64_t FirstState = 0;
};

// trunc((time - subtrahend) / period + 0.5) in double precision, so half
// frames round up for times at or after the subtrahend. Out-of-range results
// saturate to the int32 range and NaN gives the lowest value, so absurd times
// end up in the clamping rules instead of undefined conversions.
std::int32_t FrameIndex(double time, double subtrahend, std::int32_t period);

// Reads the next start-end-name triple, clamps its frames to the data with
// the warnings of each case (added to `notes`), and looks the name up. False
// when the label file holds no further complete segment (a trailing one or
// two tokens are noted and ignored).
bool ReadSegment(TokenReader& label, std::int32_t shift, const ParamFile& param, const PhoneTable& table,
                 Segment& segment, Notes& notes);

// Reads the next recognition triple: *end_frame receives its end frame and
// rec.Token its name. False when the file is exhausted (a trailing one or
// two tokens count as exhausted, and are noted).
bool ReadRecLine(TokenReader& rec, std::int32_t period, std::int32_t* end_frame, Notes& notes);

// The warning about a name the phone table does not hold. Its line break
// stands before "found!", as it always has.
std::string UnknownPhoneNote(const std::string& name);
