// corvane's data file, through the loader, with a window of two rows on
// each side so that the copies at both ends are made too. Built twice: the
// labelled layout of training data and, with CORVANE_FUZZ_UNLABELLED, the
// rows of features alone that corvane-apply and corvane-norm read.

#include "fuzz/fuzz_support.h"
#include "datafile/training_data.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = WriteInput("t.data", data, size);
  TrainingData loaded;
  LoadDataFile(path, CORVANE_FUZZ_UNLABELLED ? DataLayout::kUnlabelled : DataLayout::kLabelled, 2, loaded);
  return 0;
}
