// An HTK label file, converted by plessik frame by frame and averaged per
// segment (with a shift), against the fixture's parameter file.

#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ConvertFuzzedSentence("s.lab", data, size, {{"p", "0", "0"}, {"c", "1", "0", "125000"}});
  return 0;
}
