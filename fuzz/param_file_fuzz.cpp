// An HTK parameter file: read as corvane-apply reads it (the reader itself,
// in the host's byte order and swapped), holding the reader to what its
// callers rely on, then converted by plessik against the fixture's labels.

#include <cstdio>
#include <cstdlib>

#include "fuzz/fuzz_support.h"
#include "htk/param_file.h"

namespace {

// plessik prints the frame count whenever HasHeader is set, and both
// programs print the reason of a refusal as it is.
void ReadDirectly(const std::string& path, std::size_t size, bool swap_bytes) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return;
  ParamFile param;
  const Status status = ReadParamFile(file, path, swap_bytes, param);
  std::fclose(file);
  if (param.HasHeader != (size >= 12)) std::abort();
  if (status.ok() != status.Reason.empty()) std::abort();
  // The byte-order hint belongs to refusals only.
  if (status.ok() && param.OtherOrderFits) std::abort();
  if (!status.ok()) return;
  const std::size_t frames = static_cast<std::size_t>(param.NSamples) * param.ValuesPerFrame;
  if (param.NSamples <= 0 || param.ValuesPerFrame <= 0 ||
      param.Store.size() < frames + kAveragedVectors * static_cast<std::size_t>(param.ValuesPerFrame) + 1) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = WriteInput("t.mfc", data, size);
  ReadDirectly(path, size, false);
  ReadDirectly(path, size, true);
  ConvertFuzzedSentence("mfc/s.mfc", data, size, {{"p", "0", "0"}, {"c", "1", "1"}});
  return 0;
}
