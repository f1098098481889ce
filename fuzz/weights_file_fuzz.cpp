// corvane's weights file, as the trainer reads it for data of
// CORVANE_FUZZ_INPUTS inputs and at least one class. Built twice, seeded
// with the layered variant (read for bunches of four rows, as a run with
// BunchSize 4 reads it) and with the connection-list variant.

#include <string>

#include "fuzz/fuzz_support.h"
#include "net/weights_file.h"

// Fresh networks beyond a million neurons or weights are left out.
constexpr long long kLargestFreshCount = 1 << 20;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (AsksForAHugeFreshNetwork(data, size, kLargestFreshCount)) return -1;  // not added to the corpus
  const std::string path = WriteInput("t.wts", data, size);
  Network net;
  const NetworkFit fit{CORVANE_FUZZ_INPUTS, 1};
  ReadWeights(net, path, CORVANE_FUZZ_BUNCH, &fit);
  return 0;
}
