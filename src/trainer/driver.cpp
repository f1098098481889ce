#include "trainer/driver.h"

#include <cstdio>
#include <string>
#include <utility>

#include "common/output_file.h"
#include "console/conventions.h"
#include "console/out_of_memory.h"
#include "datafile/class_files.h"
#include "datafile/input_record.h"
#include "engine/engine.h"
#include "engine/optimiser.h"
#include "net/weights_file.h"
#include "trainer/epochs.h"
#include "trainer/resume.h"
#include "trainer/row_order.h"
#include "trainer/run_epoch.h"
#include "trainer/run_notices.h"
#include "trainer/run_setup.h"
#include "trainer/sampling.h"
#include "trainer/schedules.h"

// A run in its steps: the set-up (run_setup), the epoch chosen once, the
// schedule that runs it, the files.

namespace {

// What every epoch operation reads of the set-up's data and state.
EpochData EpochRows(PreparedRun& prepared) {
  const TrainingData& data = prepared.Data;
  const std::int32_t stride = data.NumFeatures != 0 ? data.NumFeatures : prepared.Net.NumInputs;
  EpochData rows{data.FeatureMatrix.data(), data.RowLabels.data(), stride, prepared.Progress->Counter(),
                 &*prepared.Team};
  rows.Optimiser = prepared.OptimiserInUse;
  if (prepared.Shuffled) rows.Order = prepared.Order.Rows.data();
  rows.Sentences = prepared.Sentences;
  if (prepared.Table.FeaturesHeld) rows.HeldRows = &prepared.Table.HeldRows;
  rows.LabelSmoothing = prepared.Params.LabelSmoothing;
  return rows;
}

// The run's epoch, chosen once (ChooseEpoch) and filled from the set-up:
// the rows and sampling data its operation reads, in a fresh shuffled order
// every epoch when the run shuffles, followed by the speed line on the
// process that speaks.
RunEpoch ChooseRunEpoch(PreparedRun& prepared, const RunHooks& hooks, const EpochData& rows, SamplingRandom& random) {
  const TrainingData& data = prepared.Data;
  RunEpoch chosen = ChooseEpoch(prepared.Params, prepared.Net, prepared.TrainingRows, data.NumClasses);
  chosen.Rows = rows;
  chosen.Sampling = SamplingData{data.FeatureMatrix.data(), rows.Stride,       &prepared.Classes,
                                 prepared.Progress->Counter(), &*prepared.Team, prepared.OptimiserInUse,
                                 prepared.Sentences,          prepared.Params.Neighbors};
  chosen.Sampling.HeldRows = rows.HeldRows;
  chosen.Sampling.LabelSmoothing = prepared.Params.LabelSmoothing;
  chosen.Dropout = prepared.Params.Dropout;
  chosen.Seed = prepared.Params.Seed;
  chosen.Distribution = &prepared.Distribution;
  chosen.Random = &random;
  chosen.Bunch = &hooks.TrainBunch;
  if (prepared.Shuffled) chosen.Shuffle = &prepared.Order;
  if (hooks.WritesFiles) chosen.SpeedLines = &*prepared.Progress;
  return chosen;
}

// The schedule of the arguments under the rate rule of the options, from the
// state the checkpoint left when the run resumed; a checkpoint is committed
// after every finite epoch. `kept` gets the validated epoch the run keeps,
// told once the files hold it.
ScheduleOutcome TrainSchedule(PreparedRun& prepared, const RunHooks& hooks, SamplingRandom& sampling,
                              const EpochData& rows, const EpochFn& epoch, std::string& kept) {
  Network& net = prepared.Net;
  const RunFiles& files = prepared.Files;
  const RunParameters& params = prepared.Params;
  const EpochEndFn ended = CommitEveryEpoch({files.Checkpoint, &prepared.Identity, &prepared.Order, &sampling, &net,
                                             prepared.OptimiserInUse, hooks.WritesFiles, TestStopEpoch()});
  const bool resumed = prepared.Resume == ResumeOutcome::kResume;
  const std::int32_t training_rows = prepared.TrainingRows;
  const std::int32_t validation_rows = prepared.Data.NumRows - training_rows;
  const ValidateFn validate = [&] { return hooks.Validate(net, rows, training_rows, validation_rows); };
  ScheduleOutcome outcome;
  ScheduleState state;
  if (const CrossValidation* validation = CrossValidationOf(params)) {
    state = resumed ? std::move(prepared.Resumed.Schedule) : StartCrossValidation(*validation, params.Rates);
    outcome = RunCrossValidation(net, *validation, params.Rates, epoch, validate, state, ended);
  } else {
    if (ElmRequested(params, net)) std::fputs("Sorry, ELM optimization is not implemented\n", stdout);
    const bool validates = ValidatesEpochs(params);
    state = resumed ? std::move(prepared.Resumed.Schedule) : StartFixedSchedule(validates);
    outcome = RunFixedSchedule(net, std::get<FixedSchedule>(params.Schedule), params.Rates, epoch,
                               validates ? validate : ValidateFn(), state, ended);
  }
  if (ValidatesEpochs(params)) {
    kept = KeptEpochText(state, files);
    // The best epoch's weights are back, but not the velocities or moments
    // they moved with: whatever trains on from here starts them at zero
    // (and AdamW's step count at 0).
    RestartOptimiser(prepared.Optimiser);
  }
  return outcome;
}

// A run file that could not be written: the fixed line on standard output,
// the system's reason on standard error.
bool RunFileFailed(const char* what, const std::string& path, const Status& status, const RunHooks& hooks) {
  std::printf("Cannot write the %s file %s!\n", what, path.c_str());
  PrintCause(hooks.Program, status.Reason);
  return false;
}

// Writes the weights and the class-frequency file as one commit: both are
// written and synced to their temporary files, and both targets checked,
// before either is renamed, the weights (the file a later run starts from)
// last. A failure on the way leaves both targets as they were.
bool WriteRunFiles(const PreparedRun& prepared, const RunHooks& hooks) {
  const RunFiles& files = prepared.Files;
  const Network& net = prepared.Net;
  const TrainingData& data = prepared.Data;
  OutputFile weights;
  const Status staged = EngineOf(net).StageWeights(weights, files.Weights, net);
  if (!staged.ok()) return RunFileFailed("weights", files.Weights, staged, hooks);
  OutputFile frequencies;
  const Status counted = StageClassFrequencies(frequencies, files.Frequencies, data.NumClasses, data.ClassCounts.data());
  if (!counted.ok()) return RunFileFailed("class-frequency", files.Frequencies, counted, hooks);
  // What the network was trained on, beside the weights, so that the rows
  // later fed to it can be held against it (the weights file keeps its form).
  OutputFile input;
  const std::string input_path = InputRecordPath(files.Weights);
  const InputRecord record =
      MakeInputRecord(prepared.InputStats, prepared.Params.Neighbors, prepared.Sentences != nullptr);
  const Status staged_input = record.Rows > 0 ? StageInputRecord(input, input_path, record) : Status{};
  if (!staged_input.ok()) {
    return RunFileFailed("input record", input_path, staged_input, hooks);
  }
  std::size_t failed = 0;
  if (const Status committed = CommitOutputs({&frequencies, &input, &weights}, &failed); !committed.ok()) {
    if (failed == 1) return RunFileFailed("input record", input_path, committed, hooks);
    const bool weights_failed = failed == 2;
    return RunFileFailed(weights_failed ? "weights" : "class-frequency",
                         weights_failed ? files.Weights : files.Frequencies, committed, hooks);
  }
  return true;
}

// The end of a trained run: the files written back, the checkpoint removed
// and cross-validation's choice told; nothing is written after an epoch
// that was not finite.
int FinishRun(const PreparedRun& prepared, const RunHooks& hooks, const ScheduleOutcome& outcome,
              const std::string& kept) {
  if (!hooks.AllOk(outcome.Finite)) {
    std::printf("ISNAN found after iteration %i: training stopped, no file written!\n", outcome.Iteration);
    if (hooks.WritesFiles) PrintNotice(DivergedAdvice(hooks.Program, prepared.Params, prepared.Net, outcome));
    return EndFailedRun(hooks);
  }
  const RunFiles& files = prepared.Files;
  if (!hooks.AllOk(!hooks.WritesFiles || WriteRunFiles(prepared, hooks))) {
    return EndFailedRun(hooks);
  }
  // The files hold the run's end now: the checkpoint has nothing to add.
  if (hooks.WritesFiles) std::remove(files.Checkpoint.c_str());
  // The validation lines show every epoch's error but not which epoch the
  // files now hold; a resumed run may even keep one it never printed.
  if (hooks.WritesFiles) PrintNotice(kept);
  return 0;
}

int RunGuarded(int argc, char** argv, CorvaneRun& run, const RunHooks& hooks) {
  PreparedRun prepared;
  if (const RunEnd end = SetUpRun(argc, argv, hooks, run.Sampling, prepared)) return *end;
  const EpochData rows = EpochRows(prepared);
  const RunEpoch chosen = ChooseRunEpoch(prepared, hooks, rows, run.Sampling);
  // Epochs are numbered over the whole run, so that a resumed run's go on
  // where the checkpoint's stopped (their dropout masks are drawn for them).
  std::int32_t next = prepared.Resume == ResumeOutcome::kResume ? prepared.Resumed.Schedule.EpochsDone : 0;
  const EpochFn epoch = [&chosen, &next](float learn_rate) { return TrainEpoch(chosen, next++, learn_rate); };
  std::string kept;
  const ScheduleOutcome outcome = TrainSchedule(prepared, hooks, run.Sampling, rows, epoch, kept);
  return FinishRun(prepared, hooks, outcome, kept);
}

}  // namespace

int RunCorvane(int argc, char** argv, const RunHooks& hooks) {
  CorvaneRun run;
  return RunCorvane(argc, argv, run, hooks);
}

int RunCorvane(int argc, char** argv, CorvaneRun& run, const RunHooks& hooks) {
  // Every buffer whose size a file or an argument sets is checked where it is
  // made; what is left ends the run here, with corvane's own message.
  return CatchOutOfMemory([&] { return RunGuarded(argc, argv, run, hooks); },
                          [&hooks] {
                            std::fputs("Not enough memory!\n", stdout);
                            return EndFailedRun(hooks);
                          });
}
