// An HTK parameter file, read in the host's byte order and swapped, and
// converted against the fixture's labels.

#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ConvertFuzzedSentence("mfc/s.mfc", data, size, {{"p", "0", "0"}, {"c", "1", "1"}});
  return 0;
}
