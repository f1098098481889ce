#include "trainer/run_data.h"

#include <cstdio>
#include <string>

#include "common/input_file.h"
#include "console/conventions.h"
#include "datafile/selected_rows.h"

void PrintDataRefusal(const Status& status, bool reading, const RunHooks& hooks, const std::string& source) {
  if (reading) std::fputs("\n", stdout);
  std::fputs(source.c_str(), stdout);
  if (status.Code == StatusCode::kCannotOpen) {
    std::fputs("Cannot find file!\n", stdout);
    if (hooks.WritesFiles) {
      std::fflush(stdout);
      std::fprintf(stderr, "%s: %s\n", hooks.Program.c_str(), status.Reason.c_str());
    }
  } else if (status.Code == StatusCode::kNoMemory) {
    std::fputs("Not enough memory!\n", stdout);
  } else {
    std::printf("%s\n", status.Reason.c_str());
  }
}

void PrintClassesAndNeighbors(const TrainingData& data, std::int32_t neighbors) {
  std::printf("Number of classes in datafile: %i\n", data.NumClasses);
  // The highest class always has rows, so it is never reported.
  for (std::int32_t c = 0; c < data.NumClasses; ++c) {
    if (data.ClassCounts[c] == 0) std::printf("Class %i has no examples!\n", c);
  }
  std::printf("Number of neighboring raws used during training: %d\n", neighbors);
}

namespace {

// The run's outcome of a loading step: this process's refusal is printed
// before the processes agree; one that failed only elsewhere is printed as
// agreed (by the one process that speaks).
bool LoadStepOk(const RunHooks& hooks, const Status& mine, bool reading) {
  if (!mine.ok()) PrintDataRefusal(mine, reading, hooks);
  const Status run = hooks.Agree(mine);
  if (mine.ok() && !run.ok()) PrintDataRefusal(run, reading, hooks, hooks.FailureSource());
  return run.ok();
}

// A process that holds a selection of the rows loads them step by step, and
// the processes agree after each step, so that all of them stop at the same
// one (a later step takes part in collective operations).
bool LoadSelectedRows(const std::string& path, const RunParameters& params, const RunHooks& hooks,
                      TrainingData& data, Progress* progress) {
  DataShape shape;
  if (!LoadStepOk(hooks, MeasureDataFile(path, DataLayout::kLabelled, shape, progress), false)) return false;
  if (!LoadStepOk(hooks, hooks.CompareCopies(path, shape), false)) return false;
  std::printf("Number of features in trainfile: %d\n", static_cast<int>(shape.NumFeatures));
  std::printf("Number of data lines in trainfile: %d\n", static_cast<int>(shape.NumRows));
  Status status = CheckDataShape(path, shape, params.Neighbors);
  if (status.ok()) status = hooks.AllocateRows(params, shape, data);
  if (!LoadStepOk(hooks, status, false)) return false;
  // The line stays open while the rows are read; the moving line never
  // flushes it (see console/progress_line.h), so "done" still completes it.
  std::fputs("Reading trainfile...", stdout);
  return LoadStepOk(hooks, hooks.ReadRows(path, data, progress), true);
}

// The whole file in one read; the messages come in the order of the steps.
bool LoadWholeFile(const std::string& path, const RunParameters& params, const RunHooks& hooks, TrainingData& data,
                   ThreadTeam* team, Progress* progress) {
  const DataLoad load =
      LoadDataFileOnce(path, DataLayout::kLabelled, params.Neighbors, data, team, kLoadBlockSize, progress);
  if (!load.Measured.ok()) {
    PrintDataRefusal(load.Measured, false, hooks);
    return false;
  }
  std::printf("Number of features in trainfile: %d\n", static_cast<int>(load.Shape.NumFeatures));
  std::printf("Number of data lines in trainfile: %d\n", static_cast<int>(load.Shape.NumRows));
  if (!load.Prepared.ok()) {
    PrintDataRefusal(load.Prepared, false, hooks);
    return false;
  }
  std::fputs("Reading trainfile...", stdout);
  if (!load.Read.ok()) {
    PrintDataRefusal(load.Read, true, hooks);
    return false;
  }
  return true;
}

}  // namespace

bool LoadTrainingData(const std::string& path, const RunParameters& params, const RunHooks& hooks,
                      TrainingData& data, ThreadTeam* team, Progress* progress) {
  const bool loaded = hooks.SelectsRows ? LoadSelectedRows(path, params, hooks, data, progress)
                                        : LoadWholeFile(path, params, hooks, data, team, progress);
  if (!loaded) return false;
  std::fputs("done\n", stdout);
  // On standard error, so that the trainer's own lines stay as they were.
  if (hooks.WritesFiles && data.NotNumbers.Count > 0) {
    std::fflush(stdout);
    std::fprintf(stderr, "warning: %s\n", NotNumbersWarning(path, data.NotNumbers).c_str());
  }
  PrintClassesAndNeighbors(data, params.Neighbors);
  return true;
}

bool LoadTrainingData(const std::string& path, std::int32_t neighbors, TrainingData& data, ThreadTeam* team,
                      Progress* progress) {
  RunParameters params;
  params.Neighbors = neighbors;
  return LoadTrainingData(path, params, RunHooks(), data, team, progress);
}

bool CheckRowSplit(const RunParameters& params, std::int32_t rows, std::int32_t training_rows) {
  if (!ValidatesEpochs(params) || (training_rows >= 1 && training_rows < rows)) return true;
  if (const CrossValidation* validation = CrossValidationOf(params)) {
    std::printf("TrainSizeRatio %f leaves %d of %d rows for training; cross-validation needs at least one training "
                "and one validation row!\n",
                validation->TrainFraction, training_rows, rows);
  } else {
    std::printf("--train-fraction %f leaves %d of %d rows for training; validation needs at least one training and "
                "one validation row!\n",
                params.Rates.TrainFraction, training_rows, rows);
  }
  return false;
}

bool CheckExistingInput(const std::string& path) {
  const FileKind kind = CheckInputFile(path);
  if (kind == FileKind::kRegular || kind == FileKind::kMissing) return true;
  std::printf("%s\n", NotRegularMessage(path, kind).c_str());
  return false;
}

bool ReadSentences(const RunParameters& params, const RunHooks& hooks, std::int32_t rows, SentenceBounds& bounds) {
  const Status read = ReadSentenceFile(params.SentencesFile, rows, bounds);
  if (!read.ok()) std::printf("%s\n", read.Reason.c_str());
  if (!read.ok() && hooks.WritesFiles) PrintCause(hooks.Program, read.Cause);
  if (!hooks.AllOk(read.ok())) return false;
  const bool same = hooks.FirstProcessValue(bounds.Hash) == bounds.Hash;
  if (!same) std::printf("The sentence file %s differs from the first process's copy\n", params.SentencesFile.c_str());
  return hooks.AllOk(same);
}
