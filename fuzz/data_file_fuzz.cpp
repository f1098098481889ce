// corvane's data file, through the loader, with a window of two rows on
// each side so that the copies at both ends are made too.

#include <algorithm>
#include <iterator>

#include "fuzz_support.h"
#include "datafile/training_data.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = WriteInput("t.data", data, size);
  // The class counts of the run live in one table; every input is a run.
  std::fill(std::begin(ClassCounts), std::end(ClassCounts), 0);
  TrainingData loaded;
  LoadTrainingData(path, 2, loaded);
  return 0;
}
