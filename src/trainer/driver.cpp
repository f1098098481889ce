#include "trainer/driver.h"

#include <cstdio>

#include "common/console.h"
#include "trainer/arguments.h"
#include "trainer/training_data.h"

namespace {

int Fail() {
  WaitForKey();
  return 1;
}

// Every accepted TrainSizeRatio must leave at least one training row and one
// validation row; otherwise validation divides by zero or reads past the data.
bool CheckRowSplit(const RunParameters& params, std::int32_t rows, std::int32_t training_rows) {
  if (!params.CrossValidation || (training_rows >= 1 && training_rows < rows)) return true;
  std::printf("TrainSizeRatio %f leaves %d of %d rows for training; cross-validation needs at least one training and "
              "one validation row!\n",
              params.LearnRate[0], training_rows, rows);
  return false;
}

}  // namespace

int RunCorvane(int argc, char** argv) {
  if (argc != 9) {
    PrintUsage();
    return Fail();
  }
  RunParameters params;
  if (!ParseRunParameters(argv, params)) return Fail();
  const RunFiles files = MakeRunFiles(params.TrainfileStem);

  TrainingData data;
  if (!LoadTrainingData(files.Data, params.Neighbors, data)) return Fail();
  bool guesses_failed = false;
  AlignedBuffer<std::int32_t> guessed_labels = ReadGuessedLabels(files.Guesses, data.NumRows, guesses_failed);
  if (guesses_failed) return Fail();

  const std::int32_t training_rows = TrainingRowCount(params, data.NumRows);
  if (!CheckRowSplit(params, data.NumRows, training_rows)) return Fail();

  if (!WriteClassFrequencies(files.Frequencies, data.NumClasses, ClassCounts)) {
    std::printf("Cannot write the class-frequency file %s!\n", files.Frequencies.c_str());
    return Fail();
  }
  return 0;
}
