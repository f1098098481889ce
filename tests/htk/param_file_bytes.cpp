#include "tests/htk/param_file_bytes.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

void AppendBytes(std::string& out, std::uint64_t value, int width, bool big_endian) {
  for (int i = 0; i < width; ++i) {
    int shift = 8 * (big_endian ? width - 1 - i : i);
    out.push_back(static_cast<char>((value >> shift) & 0xFF));
  }
}

}  // namespace

std::string ParamFileBytes(const ParamHeader& header, const std::vector<float>& values, bool big_endian) {
  std::string bytes;
  AppendBytes(bytes, static_cast<std::uint32_t>(header.NSamples), 4, big_endian);
  AppendBytes(bytes, static_cast<std::uint32_t>(header.SampPeriod), 4, big_endian);
  AppendBytes(bytes, static_cast<std::uint16_t>(header.SampSize), 2, big_endian);
  AppendBytes(bytes, static_cast<std::uint16_t>(header.ParmKind), 2, big_endian);
  for (float v : values) {
    std::uint32_t bits;
    std::memcpy(&bits, &v, 4);
    AppendBytes(bytes, bits, 4, big_endian);
  }
  return bytes;
}

namespace {

void AppendFloat(std::string& out, float v, bool big_endian) {
  std::uint32_t bits;
  std::memcpy(&bits, &v, 4);
  AppendBytes(out, bits, 4, big_endian);
}

// Any two bytes do: the reader skips the checksum.
constexpr std::uint16_t kSomeChecksum = 0xBEEF;

}  // namespace

CompressedFile CompressedParamFile(const ParamHeader& header, std::int32_t values_per_frame,
                                   const std::vector<float>& values, bool big_endian, bool checksum) {
  constexpr float kRange = 32767.0f;
  const std::size_t n = static_cast<std::size_t>(values_per_frame);
  const std::size_t frames = values.size() / n;
  CompressedFile file;
  for (std::size_t j = 0; j < n; ++j) {
    float low = values[j], high = values[j];
    for (std::size_t f = 0; f < frames; ++f) {
      low = std::min(low, values[f * n + j]);
      high = std::max(high, values[f * n + j]);
    }
    // A constant column gets a range of its own, as a scale needs one.
    if (high == low) high = low + 1.0f;
    file.Scale.push_back(2.0f * kRange / (high - low));
    file.Offset.push_back((high + low) * kRange / (high - low));
  }
  for (std::size_t i = 0; i < values.size(); ++i) {
    const float scaled = file.Scale[i % n] * values[i] - file.Offset[i % n];
    file.Packed.push_back(static_cast<std::int16_t>(std::lround(std::clamp(scaled, -kRange, kRange))));
  }
  std::string& out = file.Bytes;
  const std::uint16_t kind = static_cast<std::uint16_t>(header.ParmKind) | 02000 | (checksum ? 010000 : 0);
  AppendBytes(out, static_cast<std::uint32_t>(frames + 4), 4, big_endian);
  AppendBytes(out, static_cast<std::uint32_t>(header.SampPeriod), 4, big_endian);
  AppendBytes(out, static_cast<std::uint16_t>(2 * n), 2, big_endian);
  AppendBytes(out, kind, 2, big_endian);
  for (float a : file.Scale) AppendFloat(out, a, big_endian);
  for (float b : file.Offset) AppendFloat(out, b, big_endian);
  for (std::int16_t s : file.Packed) AppendBytes(out, static_cast<std::uint16_t>(s), 2, big_endian);
  if (checksum) AppendBytes(out, kSomeChecksum, 2, big_endian);
  return file;
}

std::string ChecksummedParamFileBytes(ParamHeader header, const std::vector<float>& values, bool big_endian) {
  header.ParmKind = static_cast<std::int16_t>(static_cast<std::uint16_t>(header.ParmKind) | 010000);
  std::string bytes = ParamFileBytes(header, values, big_endian);
  AppendBytes(bytes, kSomeChecksum, 2, big_endian);
  return bytes;
}
