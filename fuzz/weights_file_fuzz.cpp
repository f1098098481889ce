// corvane's weights file. Built twice, seeded with the layered variant and
// with the connection-list variant; the layered one is read for bunches of
// CORVANE_FUZZ_BUNCH rows, as a run with that BunchSize reads it.

#include <cstdio>
#include <string>

#include "fuzz_support.h"
#include "net/weights_file.h"

namespace {

// The header's counts I, O and W set the size of the network's buffers.
// With the weights-present flag 0 the file holds no values to bound them: it
// asks for a fresh network of that layout, as NumHidden does on the command
// line, and the trainer compares I and O with the data only afterwards.
// Allocating gigabytes for such a request is no reading fault, so those
// inputs are left out here. N is not: a connection list must hold a line
// for every neuron, so the reader itself has to refuse a count its file
// cannot back.
constexpr long long kLargestCount = 1 << 20;

bool AsksForAHugeNetwork(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  constexpr bool kBoundsBuffers[] = {true, true, false, true};  // I, O, N, W
  bool huge = false;
  long long count = 0;
  int used = 0;
  const char* p = text.c_str();
  for (int i = 0; i < 4 && std::sscanf(p, "%lld%n", &count, &used) == 1; ++i, p += used) {
    huge = huge || (kBoundsBuffers[i] && count > kLargestCount);
  }
  return huge;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (AsksForAHugeNetwork(data, size)) return -1;  // not added to the corpus
  const std::string path = WriteInput("t.wts", data, size);
  Network net;
  std::string message;
  ReadWeights(net, path, CORVANE_FUZZ_BUNCH, message);
  return 0;
}
