// An HTK recognition file, in plessik's layout r, frame by frame and per
// segment.

#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ConvertFuzzedSentence("mfc/s.rec", data, size, {{"r", "0", "0"}, {"r", "1", "0", "50000"}});
  return 0;
}
