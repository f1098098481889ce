#pragma once
// The hooks through which a run of the trainer is one of several processes
// (corvane-mpi); the run (driver.h) and its checkpoint (resume.h) call them.

#include <cstdint>
#include <functional>
#include <string>

#include "common/progress.h"
#include "common/status.h"
#include "datafile/selected_rows.h"
#include "datafile/training_data.h"
#include "net/network.h"
#include "trainer/arguments.h"
#include "trainer/epochs.h"

// What a run does differently when it is one of several processes training
// one network (data-parallel bunches): which rows it loads, how a bunch epoch
// and the validation combine the processes' parts, whether it speaks.
// RunCorvane's default is the one process of corvane.
struct RunHooks {
  // Whether the step every process has just done succeeded on all of them.
  // Every process calls it at the same points in the same order, so a
  // failure on one ends them all together.
  std::function<bool(bool ok)> AllOk = [](bool ok) { return ok; };
  // The first refusal of any process (the loading steps, which can fail on
  // one process alone), or success.
  std::function<Status(const Status&)> Agree = [](const Status& s) { return s; };
  // Who met the failure the processes last agreed on, as the start of its
  // message ("rank 1 on node7: "), when only some of them met it and this
  // process did not; empty otherwise.
  std::function<std::string()> FailureSource = [] { return std::string(); };
  // Refuses copies of the data file that differ between processes (each
  // reads its own), from what measuring it found; the same status on every
  // process.
  std::function<Status(const std::string& path, const DataShape&)> CompareCopies =
      [](const std::string&, const DataShape&) { return Status(); };
  // Refuse a setting or a network this kind of run cannot train (printing
  // one line).
  std::function<bool(const RunParameters&)> AcceptsParameters = [](const RunParameters&) { return true; };
  std::function<bool(const Network&)> AcceptsNetwork = [](const Network&) { return true; };
  // Whether this process holds a selection of the rows (AllocateRows,
  // ReadRows), loaded step by step with an agreement after each step;
  // otherwise it reads the whole file at once.
  bool SelectsRows = false;
  // Storage for the rows this process holds, once the file's shape is known.
  std::function<Status(const RunParameters&, const DataShape&, TrainingData&)> AllocateRows =
      [](const RunParameters& params, const DataShape& shape, TrainingData& data) {
        return AllocateTrainingData(shape, params.Neighbors, DataLayout::kLabelled, data);
      };
  // Reads them; the class counts and C must be those of the whole file.
  std::function<Status(const std::string& path, TrainingData&, Progress*)> ReadRows =
      [](const std::string& path, TrainingData& data, Progress* progress) {
        return ReadDataRows(path, DataLayout::kLabelled, data, progress);
      };
  // How many of the T training rows this process trains (a shuffled order
  // permutes these).
  std::function<std::int32_t(std::int32_t training_rows)> HeldTrainingRows = [](std::int32_t rows) { return rows; };
  // The epoch in file order on the BLAS path, over the T training rows.
  BunchEpochFn TrainBunch = TrainEpochBunch;
  // The validation error of the rows from first_row.
  std::function<float(Network&, const EpochData&, std::int32_t first_row, std::int32_t rows)> Validate =
      ValidationError;
  // How the processes share a streamed run's buffers (--memory).
  StreamSharing Stream;
  // Whether this process writes the run's files.
  bool WritesFiles = true;
  // Whether a failure waits for a key (corvane's console convention).
  bool WaitsForKey = true;
  // The name on the lines the process that speaks writes to standard error.
  std::string Program = "corvane";
  // The processes that train together: a checkpoint belongs to their number.
  std::int32_t Processes = 1;
  // Process 0's value, handed to every process: before resuming, all must
  // have found the same checkpoint.
  std::function<std::uint64_t(std::uint64_t)> FirstProcessValue = [](std::uint64_t value) { return value; };
};
