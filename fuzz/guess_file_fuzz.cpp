// corvane's guessed-label file (STEM.data.guess), read for a data file of
// 64 rows: shorter and longer files are both meant to be read.

#include "fuzz/fuzz_support.h"
#include "datafile/class_files.h"
#include "datafile/training_data.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = WriteInput("t.data.guess", data, size);
  AlignedBuffer<std::int32_t> labels;
  bool found = false;
  ReadGuessedLabels(path, 64, labels, found);
  return 0;
}
