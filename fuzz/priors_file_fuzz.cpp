// The class-frequency file corvane writes (STEM.fre), as corvane-apply reads
// it for the priors of scaled likelihoods, for a network of six outputs.

#include <vector>

#include "apply/outputs.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = WriteInput("t.fre", data, size);
  std::vector<float> log_priors;
  ReadLogPriors(path, 6, log_priors);
  return 0;
}
