// corvane-norm's norms file, as corvane-norm --apply and corvane-apply
// --norms read it.

#include "fuzz/fuzz_support.h"
#include "datafile/norms.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = WriteInput("t.norms", data, size);
  Norms norms;
  if (ReadNorms(path, norms).ok()) CheckNormsRange(path, norms);
  return 0;
}
