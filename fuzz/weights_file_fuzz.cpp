// corvane's weights file. Built twice, seeded with the layered variant and
// with the connection-list variant; the layered one is read for bunches of
// CORVANE_FUZZ_BUNCH rows, as a run with that BunchSize reads it.

#include "fuzz_support.h"
#include "net/weights_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = WriteInput("t.wts", data, size);
  Network net;
  std::string message;
  ReadWeights(net, path, CORVANE_FUZZ_BUNCH, message);
  return 0;
}
