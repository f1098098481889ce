// plessik's list of label files: each line names a label file (and through
// it a parameter file); the fixture's sentence is s.lab with mfc/s.mfc.

#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ConvertFuzzedSentence("labs.list", data, size, {{"l", "0", "0"}});
  return 0;
}
