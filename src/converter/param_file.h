#pragma once
// HTK parameter files: a 12-byte header (nSamples, sampPeriod, sampSize,
// parmKind) followed by nSamples frames of 4-byte floats. HTK writes them
// big-endian, so on a little-endian host real files need the byte swap.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "common/aligned.h"

// Vectors of context and segment averages behind the frames (see the
// averaging row below).
inline constexpr int kAveragedVectors = 5;

struct ParamFile {
  std::int32_t NSamples = 0;
  // In 100 ns units, the units of label times.
  std::int32_t SampPeriod = 0;
  // Bytes per frame.
  std::int16_t SampSize = 0;
  // Read but never interpreted: only files of plain 4-byte floats are meant.
  std::int16_t ParmKind = 0;
  // SampSize / 4.
  std::int32_t ValuesPerFrame = 0;
  // NSamples frames row-major, then the averaging row: kAveragedVectors
  // vectors of ValuesPerFrame floats and one more float for a segment length.
  // One block per file, so that averaging a segment allocates nothing.
  AlignedBuffer<float> Store;
};

enum class ParamStatus {
  kOk,
  kShortHeader,     // fewer than 12 bytes
  kNoFrames,        // nSamples <= 0
  kBadPeriod,       // sampPeriod <= 0: times cannot become frames
  kBadSampleSize,   // sampSize <= 0 or not a multiple of 4
  kTruncated,       // fewer data bytes than the header announces
  kNoMemory,        // the frame store cannot be allocated
};

// Reverses n bytes in place.
void ReverseBytes(void* bytes, std::size_t n);

// Reads the header and, when it is usable, all frames (one read, then the
// byte swap in place when `swapBytes` is set). The header fields are filled
// whenever the result is not kShortHeader, even if the frames are refused.
ParamStatus ReadParamFile(FILE* file, bool swapBytes, ParamFile& param);

// The refusal for a status other than kOk as one sentence naming the file at
// `path`, without closing mark or line end; empty for kOk.
std::string DescribeParamStatus(ParamStatus status, const char* path, const ParamFile& param);
// Prints that sentence as the converter reports it, followed by "!".
void PrintParamStatus(ParamStatus status, const char* path, const ParamFile& param);

inline const float* FrameValues(const ParamFile& param, std::int64_t frame) {
  return param.Store.data() + frame * param.ValuesPerFrame;
}
inline float* AveragingRow(const ParamFile& param) {
  return param.Store.data() + static_cast<std::int64_t>(param.NSamples) * param.ValuesPerFrame;
}
