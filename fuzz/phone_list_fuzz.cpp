// plessik's phone list, which numbers the classes of the fixture's labels.

#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ConvertFuzzedSentence("phones.list", data, size, {{"c", "0", "0"}, {"l", "1", "0"}});
  return 0;
}
