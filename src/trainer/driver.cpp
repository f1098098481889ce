#include "trainer/driver.h"

#include <algorithm>
#include <cstdio>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>

#include "common/atomic_file.h"
#include "common/input_file.h"
#include "common/thread_team.h"
#include "console/conventions.h"
#include "console/environment.h"
#include "console/program_info.h"
#include "console/progress_line.h"
#include "net/momentum.h"
#include "net/network.h"
#include "net/weights_file.h"
#include "common/printed.h"
#include "trainer/arguments.h"
#include "trainer/checkpoint.h"
#include "trainer/epochs.h"
#include "trainer/row_order.h"
#include "trainer/run_notices.h"
#include "trainer/resume.h"
#include "trainer/run_options.h"
#include "trainer/sampling.h"
#include "trainer/schedules.h"
#include "datafile/class_files.h"
#include "datafile/sentences.h"
#include "datafile/training_data.h"

namespace {

// The trainer's own words for the loader's refusals: the two fixed messages
// it has always printed, and the loader's reason for the rest. A refusal
// while reading follows "Reading trainfile..." and so starts a new line.
// "Cannot find file!" names no file and scripts match it as it is, so the
// loader's reason (the file and the system's word) goes to standard error
// beside it, from the process that speaks. `source` starts a message that
// another process met (see RunHooks).
void PrintDataRefusal(const Status& status, bool reading, const RunHooks& hooks, const std::string& source = "") {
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

void PrintClasses(const TrainingData& data) {
  std::printf("Number of classes in datafile: %i\n", data.NumClasses);
  // The highest class always has rows, so it is never reported.
  for (std::int32_t c = 0; c < data.NumClasses; ++c) {
    if (data.ClassCounts[c] == 0) std::printf("Class %i has no examples!\n", c);
  }
}

}  // namespace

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
  PrintClasses(data);
  std::printf("Number of neighboring raws used during training: %d\n", params.Neighbors);
  return true;
}

bool LoadTrainingData(const std::string& path, std::int32_t neighbors, TrainingData& data, ThreadTeam* team,
                      Progress* progress) {
  RunParameters params;
  params.Neighbors = neighbors;
  return LoadTrainingData(path, params, RunHooks(), data, team, progress);
}

namespace {

int Fail(const RunHooks& hooks) {
  if (hooks.WaitsForKey) {
    WaitForKey();
  } else {
    std::fflush(stdout);
  }
  return 1;
}

// Every accepted TrainSizeRatio must leave at least one training row and one
// validation row; otherwise validation divides by zero or reads past the data.
bool CheckRowSplit(const RunParameters& params, std::int32_t rows, std::int32_t training_rows) {
  const CrossValidation* validation = CrossValidationOf(params);
  if (!validation || (training_rows >= 1 && training_rows < rows)) return true;
  std::printf("TrainSizeRatio %f leaves %d of %d rows for training; cross-validation needs at least one training and "
              "one validation row!\n",
              validation->TrainFraction, training_rows, rows);
  return false;
}

// An input file that exists must be a regular file: a directory, device or
// FIFO is refused with one line naming it. A missing file passes (whether
// that is an error is the caller's business).
bool CheckExistingInput(const std::string& path) {
  const FileKind kind = CheckInputFile(path);
  if (kind == FileKind::kRegular || kind == FileKind::kMissing) return true;
  std::printf("%s\n", NotRegularMessage(path, kind).c_str());
  return false;
}

// The sentences of --sentences, held against the loaded rows. Processes
// that each read their own copy must hold the same counts, or their
// replicas would clamp different windows. False after a refusal (printed).
bool ReadSentences(const RunParameters& params, const RunHooks& hooks, std::int32_t rows, SentenceBounds& bounds) {
  const Status read = ReadSentenceFile(params.SentencesFile, rows, bounds);
  if (!read.ok()) std::printf("%s\n", read.Reason.c_str());
  if (!hooks.AllOk(read.ok())) return false;
  const bool same = hooks.FirstProcessValue(bounds.Hash) == bounds.Hash;
  if (!same) std::printf("The sentence file %s differs from the first process's copy\n", params.SentencesFile.c_str());
  return hooks.AllOk(same);
}

void PrintOutputLayer(std::int32_t out_type) {
  static const char* const kNames[] = {"Sigmoid", "Softmax", "Linear", "Tanh"};
  std::fputs("Output layer: ", stdout);
  if (out_type >= 0 && out_type < 4) std::printf("%s\n", kNames[out_type]);
}

void Initialise(Network& net, const RunParameters& params) {
  if (params.Init == InitKind::kScaled) {
    InitScaled(net, params.Seed);
  } else {
    InitWeights(net);
  }
}

// A loaded network keeps its layers, its types and its values: an option
// that asks for others is refused rather than quietly ignored. Empty when
// none disagrees.
std::string LoadedNetworkConflict(const Network& net, const RunParameters& params, const std::string& path,
                                  bool weights_present) {
  const bool type_given = params.HiddenType != kHiddenTypeFromOutput;
  if (!IsLayered(net) && (type_given || !params.HiddenSizes.empty())) {
    return Printed("%s holds a connection list, whose hidden neurons stay as listed and sigmoid: %s cannot apply!",
                   path.c_str(), type_given ? "--hidden-type" : "--hidden");
  }
  if (type_given && net.NumLayers > 2 && HiddenTypeOf(net) != params.HiddenType) {
    return Printed("--hidden-type %s disagrees with %s, whose hidden neurons are %s!",
                   HiddenTypeName(params.HiddenType), path.c_str(), HiddenTypeName(HiddenTypeOf(net)));
  }
  if (!params.HiddenSizes.empty()) {
    // Layered here: a connection list with --hidden was refused above.
    const std::vector<std::int32_t> hidden(net.LayerSizes.begin() + 1, net.LayerSizes.end() - 1);
    if (hidden != params.HiddenSizes) {
      return Printed("--hidden %s disagrees with %s, whose hidden layers are %s!",
                     JoinSizes(params.HiddenSizes).c_str(), path.c_str(),
                     hidden.empty() ? "none" : JoinSizes(hidden).c_str());
    }
  }
  if (params.InitGiven && weights_present) {
    return Printed("--init applies to a new network; %s holds trained weights!", path.c_str());
  }
  if (params.InitGiven && !IsLayered(net)) {
    return Printed("--init applies to a layered network; %s holds a connection list!", path.c_str());
  }
  return {};
}

// The network of the weights file, checked against the options; a file
// without values (its topology only) gets the run's initialisation.
bool LoadNetwork(Network& net, const RunParameters& params, const RunFiles& files, const TrainingData& data,
                 const RunHooks& hooks) {
  // The reader prints nothing when it succeeds, so the size line can wait
  // until the file proved readable: a refusal (also of a directory, device
  // or FIFO in its place) then stands on its own line. The header is held
  // against the data before any buffer is allocated.
  const NetworkFit fit{data.WindowSize, data.NumClasses};
  bool weights_present = true;
  const Status read = ReadWeights(net, files.Weights, params.BunchSize, &fit, &weights_present);
  const bool incompatible = read.Code == StatusCode::kIncompatible;
  if (!read.ok() && !incompatible) {
    std::printf("%s\n", read.Reason.c_str());
    return false;
  }
  std::fputs("Loading ANN from weightsfile with size of ", stdout);
  std::printf("%i ", net.NumInputs);
  for (std::int32_t l = 1; l + 1 < net.NumLayers; ++l) std::printf("%i ", net.LayerSizes[l]);
  std::printf("%i\n", net.NumOutputs);
  if (incompatible) {
    PrintOutputLayer(net.OutType);
    std::fputs("Incompatible datafile and weightsfile!!\n", stdout);
    // The fixed message names neither file nor size.
    if (hooks.WritesFiles) PrintNotice(IncompatibilityText(hooks.Program, net, files, data));
    return false;
  }
  const std::string conflict = LoadedNetworkConflict(net, params, files.Weights, weights_present);
  if (!conflict.empty()) {
    std::printf("%s\n", conflict.c_str());
    return false;
  }
  // NumHidden and OutType reshape nothing here: a user who meant a new
  // network would otherwise learn it only from the "Loading ANN" line.
  if (hooks.WritesFiles) PrintNotice(ContinuedNetworkText(net, params, files));
  // The reader drew a topology file's weights from seed 666 already.
  if (!weights_present && params.Init == InitKind::kScaled) InitScaled(net, params.Seed);
  return true;
}

// The layer sizes of a new network: the data's window, the hidden layers of
// --hidden (or the one of NumHidden), the classes.
std::vector<std::int32_t> NewLayerSizes(const RunParameters& params, const TrainingData& data) {
  std::vector<std::int32_t> sizes{data.WindowSize};
  if (params.HiddenSizes.empty()) {
    sizes.push_back(params.NumHidden);
  } else {
    sizes.insert(sizes.end(), params.HiddenSizes.begin(), params.HiddenSizes.end());
  }
  sizes.push_back(data.NumClasses);
  return sizes;
}

// Counts beyond 32 bits end the run as a lack of memory: such a network
// could not be held either.
bool CreateNewNetwork(Network& net, const RunParameters& params, const TrainingData& data) {
  const std::vector<std::int32_t> sizes = NewLayerSizes(params, data);
  std::fputs("Creating ANN of size ", stdout);
  for (std::size_t l = 0; l + 1 < sizes.size(); ++l) std::printf("%i, ", sizes[l]);
  std::printf("%i\n", sizes.back());
  if (!CreateLayeredNetwork(net, sizes, params.OutType, params.HiddenType, params.BunchSize)) {
    std::fputs("Not enough memory!\n", stdout);
    return false;
  }
  Initialise(net, params);
  return true;
}

// Reads the network from the weights file, or creates and initialises a new
// one. False when the file was refused or does not fit the data or the
// options (the message printed).
bool ObtainNetwork(Network& net, const RunParameters& params, const RunFiles& files, const TrainingData& data,
                   const RunHooks& hooks) {
  if (CheckInputFile(files.Weights) != FileKind::kMissing) return LoadNetwork(net, params, files, data, hooks);
  return CreateNewNetwork(net, params, data);
}

// The first number of IterationNum and of LearnRate, whatever they mean in
// the run's schedule: the request for ELM has always been read from them, so
// zero patience with linear outputs asks for it in cross-validation too.
std::int32_t FirstIterationNum(const RunSchedule& schedule) {
  if (const auto* validation = std::get_if<CrossValidation>(&schedule)) return validation->Patience;
  return std::get<FixedSchedule>(schedule).Iterations[0];
}

float FirstLearnRate(const RunSchedule& schedule) {
  if (const auto* validation = std::get_if<CrossValidation>(&schedule)) return validation->TrainFraction;
  return std::get<FixedSchedule>(schedule).LearnRates[0];
}

bool ElmRequested(const RunParameters& params, const Network& net) {
  return FirstIterationNum(params.Schedule) == 0 && net.OutType == Linear;
}

void DescribeTraining(const RunParameters& params, const Network& net) {
  if (params.BunchSize != 0) {
    std::printf("Training on bunches of %i data lines\n", params.BunchSize);
  } else {
    std::fputs("Training mode: On-line\n", stdout);
  }
  const CrossValidation* validation = CrossValidationOf(params);
  if (ElmRequested(params, net)) {
    std::fputs("Optimizing the Output Weights with the Extreme Learning Machine\n", stdout);
    const float first_rate = FirstLearnRate(params.Schedule);
    if (first_rate > 0) std::printf("Discarding Output Weights Smaller Than %f\n", first_rate);
  } else if (validation) {
    std::printf("Training on %.2f percent of the data with cross-validation on the rest\n",
                validation->TrainFraction * 100);
    std::printf("LearnRate start value and decay factor: %f, %f\n", validation->LearnRate, validation->DecayFactor);
    std::printf("Max. number of iterations with increasing error: %i\n", validation->Patience);
  } else {
    std::fputs("Training a fixed number of iterations\n", stdout);
  }
  switch (params.Order.Kind) {
    case OrderKind::kClassUniform:
      std::fputs("Training order: Uniform Class Sampling\n", stdout);
      break;
    case OrderKind::kFullDatabase:
      std::fputs("Training order: Full Database Sampling\n", stdout);
      break;
    case OrderKind::kFrequencyBalanced:
      std::printf("Training order: Frequency-Balanced Sampling with Interpolation Factor %f\n", params.Order.Factor);
      break;
  }
  // Class sampling (factor 1) and a positive factor; a negative factor
  // samples without the warning.
  if (params.Order.Factor > 0) std::fputs("THIS SAMPLING METHOD CANNOT USE BLAS SPEEDUP!\n", stdout);
  std::fflush(stdout);
}

// The epoch operation for this run's order and bunch size. A network read
// from a connection list has no layers for the BLAS passes, so in the full
// database order it trains on-line whatever the bunch size.
EpochFn ChooseEpoch(Network& net, const RunParameters& params, const RunHooks& hooks, const EpochData& rows,
                    const SamplingData& sampling, std::int32_t training_rows, const ClassDistribution& distribution,
                    std::int32_t classes, SamplingRandom& random) {
  if (params.Order.Kind == OrderKind::kClassUniform) {
    const std::int32_t passes = training_rows / classes;
    return [&net, sampling, passes, &random](float rate) {
      return TrainEpochClassUniform(net, sampling, passes, rate, random);
    };
  }
  if (params.Order.Kind == OrderKind::kFrequencyBalanced) {
    return [&net, sampling, training_rows, &distribution, &random](float rate) {
      return TrainEpochFrequencyBalanced(net, sampling, training_rows, rate, distribution, random);
    };
  }
  if (params.BunchSize == 0 || !IsLayered(net)) {
    return [&net, rows, training_rows](float rate) { return TrainEpochOnline(net, rows, training_rows, rate); };
  }
  return [&net, &hooks, rows, training_rows](float rate) { return hooks.TrainBunch(net, rows, training_rows, rate); };
}

// Writes the weights and the class-frequency file as one commit: both are
// written and flushed to their temporary files before either is renamed, the
// weights (the file a later run starts from) last. A failure on the way
// leaves both targets as they were.
bool WriteRunFiles(const RunFiles& files, const Network& net, const TrainingData& data) {
  AtomicFile weights;
  const bool staged = IsLayered(net) ? StageWeightsLayered(weights, files.Weights, net)
                                     : StageWeightsConnections(weights, files.Weights, net);
  if (!staged) {
    std::printf("Cannot write the weights file %s!\n", files.Weights.c_str());
    return false;
  }
  if (!WriteClassFrequencies(files.Frequencies, data.NumClasses, data.ClassCounts.data())) {
    std::printf("Cannot write the class-frequency file %s!\n", files.Frequencies.c_str());
    return false;
  }
  if (!weights.Commit()) {
    std::printf("Cannot write the weights file %s!\n", files.Weights.c_str());
    return false;
  }
  return true;
}

// The program's name for its option refusals: corvane or corvane-mpi.
std::string ProgramName(char** argv) {
  const std::string path = argv[0] ? argv[0] : "corvane";
  return path.substr(path.find_last_of('/') + 1);
}

// An option refusal: one line on standard error (from the process that
// speaks) and status 2, before anything is read; no key wait, as for the
// other programs' usage errors.
int RefuseOptions(char** argv, const RunHooks& hooks, const std::string& reason) {
  if (hooks.WritesFiles) std::fprintf(stderr, "%s: %s\n", ProgramName(argv).c_str(), reason.c_str());
  return 2;
}

int RunGuarded(int argc, char** argv, CorvaneRun& run, const RunHooks& hooks) {
  // Every check goes through AllOk, so that all processes of a run stop at
  // the same step. The options are read alike on every process, so their
  // outcomes need no agreement.
  const auto failed = [&hooks](bool ok) { return !hooks.AllOk(ok); };
  RunParameters params;
  const ParsedOptions options = ParseRunOptions(argc, argv, params);
  if (options.Outcome == OptionsOutcome::kHelp) {
    if (hooks.WritesFiles) std::printf("%s%s", UsageText(), OptionsText());
    return 0;
  }
  if (options.Outcome == OptionsOutcome::kVersion) {
    if (hooks.WritesFiles) PrintVersion(hooks.Program.c_str());
    return 0;
  }
  if (options.Outcome == OptionsOutcome::kRefused) return RefuseOptions(argv, hooks, options.Reason);
  if (failed(argc - options.FirstPositional == 8)) {
    std::fputs(UsageText(), stdout);
    return Fail(hooks);
  }
  // The eight arguments as argv[1..8] of a run without options.
  char** arguments = argv + options.FirstPositional - 1;
  std::string reason;
  const bool parsed = ParseRunParameters(arguments, params, reason);
  if (!parsed) std::printf("%s\n", reason.c_str());
  if (failed(parsed && hooks.AcceptsParameters(params))) return Fail(hooks);
  if (!CheckOptionsAgainstArguments(params, reason)) return RefuseOptions(argv, hooks, reason);
  const RunFiles files = MakeRunFiles(params.TrainfileStem);
  const RunEnvironment environment = ReadRunEnvironment();
  if (environment.Threads == 0) std::printf("%s!\n", environment.Refusal.c_str());
  if (failed(environment.Threads != 0)) return Fail(hooks);
  ThreadTeam team(environment.Threads);

  // Only the process that speaks draws the moving line and the speed lines.
  ProgressLine progress(environment.ProgressWanted && hooks.WritesFiles);
  TrainingData data;
  if (failed(CheckExistingInput(files.Data))) return Fail(hooks);
  if (!LoadTrainingData(files.Data, params, hooks, data, &team, progress.Counter())) return Fail(hooks);
  if (failed(CheckExistingInput(files.Guesses))) return Fail(hooks);
  AlignedBuffer<std::int32_t> guessed_labels;
  bool guesses_found = false;
  const Status guesses = ReadGuessedLabels(files.Guesses, data.NumRows, guessed_labels, guesses_found);
  if (guesses_found) std::fputs("Guessed labels found, loading!\n", stdout);
  if (!guesses.ok()) PrintDataRefusal(guesses, false, hooks);
  if (failed(guesses.ok())) return Fail(hooks);

  const std::int32_t training_rows = TrainingRowCount(params, data.NumRows);
  if (failed(CheckRowSplit(params, data.NumRows, training_rows))) return Fail(hooks);
  SentenceBounds sentence_bounds;
  const bool has_sentences = !params.SentencesFile.empty();
  if (has_sentences && !ReadSentences(params, hooks, data.NumRows, sentence_bounds)) return Fail(hooks);
  const SentenceBounds* sentences = has_sentences ? &sentence_bounds : nullptr;
  ClassIndex class_index;
  if (params.Order.Kind != OrderKind::kFullDatabase) class_index = BuildClassIndex(data.RowLabels.data(), training_rows, data.NumClasses);

  Network net;
  if (failed(ObtainNetwork(net, params, files, data, hooks) && hooks.AcceptsNetwork(net))) return Fail(hooks);
  PrintOutputLayer(net.OutType);
  const ClassDistribution distribution =
      BuildClassDistribution(ClassWeights(data.ClassCounts.data(), data.NumClasses, params.Order.Factor));
  DescribeTraining(params, net);

  // The velocities of momentum and the shuffled order belong to the run,
  // like the network: they carry over from one epoch to the next.
  Momentum momentum;
  RowOrder order;
  const bool shuffled = params.Shuffle && params.Order.Kind == OrderKind::kFullDatabase;
  const bool made = StartMomentum(momentum, net, params.Momentum) &&
                    (!shuffled || StartRowOrder(order, hooks.HeldTrainingRows(training_rows), params.Seed));
  if (!made) std::fputs("Not enough memory!\n", stdout);
  if (failed(made)) return Fail(hooks);
  Momentum* velocity = MovesWithMomentum(&momentum) ? &momentum : nullptr;
  // With --seed the sampling orders draw from it, once, instead of the clock.
  if (params.SeedGiven) {
    SeedRandom(run.Sampling.Random, params.Seed);
    run.Sampling.Reseeds = false;
  }

  CheckpointIdentity identity{RunArgumentsText(arguments + 1), RunOptionsText(params, sentences), hooks.Processes,
                              {}};
  // The rows are loaded already: a data file that vanished since costs this
  // run nothing, and only makes its checkpoint one no later run takes up.
  static_cast<void>(ReadDataIdentity(files.Data, data.NumRows, data.NumFeatures, identity.Data));
  Checkpoint checkpoint;
  const ResumeOutcome resume = FindCheckpoint(files.Checkpoint, params, hooks, identity, net, momentum, checkpoint);
  if (resume == ResumeOutcome::kRefused) return Fail(hooks);
  if (resume == ResumeOutcome::kResume) {
    ResumeRun(checkpoint, net, momentum, run.Sampling, shuffled ? &order : nullptr);
    std::printf("Resuming from %s after epoch %d\n", files.Checkpoint.c_str(), checkpoint.Schedule.EpochsDone);
  }

  const std::int32_t stride = data.NumFeatures != 0 ? data.NumFeatures : net.NumInputs;
  EpochData rows{data.FeatureMatrix.data(), data.RowLabels.data(), stride, progress.Counter(), &team};
  rows.Velocity = velocity;
  if (shuffled) rows.Order = order.Rows.data();
  rows.Sentences = sentences;
  const SamplingData sampling{data.FeatureMatrix.data(), stride, &class_index, progress.Counter(), &team, velocity,
                              sentences, params.Neighbors};
  EpochFn epoch =
      ChooseEpoch(net, params, hooks, rows, sampling, training_rows, distribution, data.NumClasses, run.Sampling);
  if (shuffled) {
    epoch = [inner = std::move(epoch), &order](float rate) {
      ShuffleRows(order);
      return inner(rate);
    };
  }
  if (hooks.WritesFiles) epoch = WithSpeedLine(std::move(epoch), net, progress);
  const EpochEndFn ended = CommitEveryEpoch(
      {files.Checkpoint, &identity, &order, &run.Sampling, &net, velocity, hooks.WritesFiles, TestStopEpoch()});
  ScheduleOutcome outcome;
  // Cross-validation's choice, told once the files hold it.
  std::string kept;
  if (const CrossValidation* validation = CrossValidationOf(params)) {
    const std::int32_t validation_rows = data.NumRows - training_rows;
    ScheduleState state =
        resume == ResumeOutcome::kResume ? std::move(checkpoint.Schedule) : StartCrossValidation(*validation);
    outcome = RunCrossValidation(
        net, *validation, epoch, [&] { return hooks.Validate(net, rows, training_rows, validation_rows); }, state,
        ended);
    kept = KeptEpochText(state, files);
    // The best epoch's weights are back, but not the velocities they moved
    // with: whatever trains on from here starts them at zero.
    RestartMomentum(momentum);
  } else {
    if (ElmRequested(params, net)) std::fputs("Sorry, ELM optimization is not implemented\n", stdout);
    const FixedSchedule& fixed = std::get<FixedSchedule>(params.Schedule);
    ScheduleState state = resume == ResumeOutcome::kResume ? std::move(checkpoint.Schedule) : ScheduleState{};
    outcome = RunFixedSchedule(net, fixed.Iterations, fixed.LearnRates, epoch, state, ended);
  }
  if (failed(outcome.Finite)) {
    std::printf("ISNAN found after iteration %i: training stopped, no file written!\n", outcome.Iteration);
    return Fail(hooks);
  }

  if (failed(!hooks.WritesFiles || WriteRunFiles(files, net, data))) return Fail(hooks);
  // The files hold the run's end now: the checkpoint has nothing to add.
  if (hooks.WritesFiles) std::remove(files.Checkpoint.c_str());
  // The validation lines show every epoch's error but not which epoch the
  // files now hold; a resumed run may even keep one it never printed.
  if (hooks.WritesFiles) PrintNotice(kept);
  return 0;
}

}  // namespace

int RunCorvane(int argc, char** argv, const RunHooks& hooks) {
  CorvaneRun run;
  return RunCorvane(argc, argv, run, hooks);
}

int RunCorvane(int argc, char** argv, CorvaneRun& run, const RunHooks& hooks) {
  // Every buffer whose size a file or an argument sets is checked where it is
  // made; this catches what is left (a vector or text grown past the memory),
  // so that the run ends with its own message instead of an abort. Output
  // files are only ever replaced by rename, so nothing is lost here.
  try {
    return RunGuarded(argc, argv, run, hooks);
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  std::fputs("Not enough memory!\n", stdout);
  return Fail(hooks);
}
