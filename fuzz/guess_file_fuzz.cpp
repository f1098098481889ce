// corvane's guessed-label file (STEM.data.guess), read for a data file of
// 64 rows: shorter and longer files are both meant to be read.

#include "fuzz_support.h"
#include "datafile/training_data.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = WriteInput("t.data.guess", data, size);
  bool failed = false;
  ReadGuessedLabels(path, 64, failed);
  return 0;
}
