#include "converter/param_file.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "common/printed.h"

namespace {

constexpr std::size_t kHeaderBytes = 12;

template <typename T>
T HeaderField(const unsigned char* header, std::size_t offset, bool swapBytes) {
  unsigned char bytes[sizeof(T)];
  std::memcpy(bytes, header + offset, sizeof(T));
  if (swapBytes) ReverseBytes(bytes, sizeof(T));
  T value;
  std::memcpy(&value, bytes, sizeof(T));
  return value;
}

ParamStatus CheckHeader(const ParamFile& param) {
  if (param.NSamples <= 0) return ParamStatus::kNoFrames;
  if (param.SampPeriod <= 0) return ParamStatus::kBadPeriod;
  if (param.SampSize <= 0 || param.SampSize % 4 != 0) return ParamStatus::kBadSampleSize;
  return ParamStatus::kOk;
}

// Bytes left behind the current position of a regular file, or -1 when the
// stream does not tell (a pipe); then only the read itself can find out.
long long BytesLeft(FILE* file) {
  struct stat info;
  if (fstat(fileno(file), &info) != 0 || !S_ISREG(info.st_mode)) return -1;
  long position = std::ftell(file);
  if (position < 0) return -1;
  return static_cast<long long>(info.st_size) - position;
}

void SwapEveryWord(float* values, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    std::uint32_t word;
    std::memcpy(&word, values + i, 4);
    word = __builtin_bswap32(word);
    std::memcpy(values + i, &word, 4);
  }
}

}  // namespace

void ReverseBytes(void* bytes, std::size_t n) {
  auto* b = static_cast<unsigned char*>(bytes);
  for (std::size_t i = 0; i < n / 2; ++i) std::swap(b[i], b[n - 1 - i]);
}

ParamStatus ReadParamFile(FILE* file, bool swapBytes, ParamFile& param) {
  unsigned char header[kHeaderBytes];
  if (std::fread(header, 1, kHeaderBytes, file) != kHeaderBytes) return ParamStatus::kShortHeader;
  param.NSamples = HeaderField<std::int32_t>(header, 0, swapBytes);
  param.SampPeriod = HeaderField<std::int32_t>(header, 4, swapBytes);
  param.SampSize = HeaderField<std::int16_t>(header, 8, swapBytes);
  param.ParmKind = HeaderField<std::int16_t>(header, 10, swapBytes);
  param.ValuesPerFrame = param.SampSize / 4;
  if (ParamStatus status = CheckHeader(param); status != ParamStatus::kOk) return status;

  const std::size_t values = static_cast<std::size_t>(param.NSamples) * param.ValuesPerFrame;
  const std::size_t dataBytes = values * 4;
  long long left = BytesLeft(file);
  if (left >= 0 && static_cast<unsigned long long>(left) < dataBytes) return ParamStatus::kTruncated;
  param.Store = AlignedBuffer<float>::Allocate(values + kAveragedVectors * param.ValuesPerFrame + 1);
  if (!param.Store) return ParamStatus::kNoMemory;
  if (std::fread(param.Store.data(), 1, dataBytes, file) != dataBytes) return ParamStatus::kTruncated;
  if (swapBytes) SwapEveryWord(param.Store.data(), values);
  return ParamStatus::kOk;
}

std::string DescribeParamStatus(ParamStatus status, const char* path, const ParamFile& param) {
  const long frames = param.NSamples;
  switch (status) {
    case ParamStatus::kOk:
      return {};
    case ParamStatus::kShortHeader:
      return Printed("Parameter file %s is shorter than its 12-byte header", path);
    case ParamStatus::kNoFrames:
      return Printed("Parameter file %s holds no frames (nSamples %ld)", path, frames);
    case ParamStatus::kBadPeriod:
      return Printed("Parameter file %s has a sample period of %ld, which is not above 0", path,
                    static_cast<long>(param.SampPeriod));
    case ParamStatus::kBadSampleSize:
      return Printed("Parameter file %s has a sample size of %ld bytes, which is not a positive multiple of 4", path,
                    static_cast<long>(param.SampSize));
    case ParamStatus::kTruncated:
      return Printed("Parameter file %s is shorter than its header announces (%ld frames of %ld bytes)",
                    path, frames, static_cast<long>(param.SampSize));
    case ParamStatus::kNoMemory:
      return Printed("Not enough memory for the %ld frames of %s", frames, path);
  }
  return {};
}

void PrintParamStatus(ParamStatus status, const char* path, const ParamFile& param) {
  if (status != ParamStatus::kOk) std::printf("%s!\n", DescribeParamStatus(status, path, param).c_str());
}
