#include "trainer/run_setup.h"

#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

#include "common/printed.h"
#include "console/command_line.h"
#include "console/conventions.h"
#include "console/environment.h"
#include "console/program_info.h"
#include "datafile/class_files.h"
#include "engine/output_errors.h"
#include "engine/split_product.h"
#include "common/input_file.h"
#include "trainer/run_data.h"
#include "trainer/run_input.h"
#include "trainer/run_network.h"
#include "trainer/run_notices.h"
#include "trainer/run_options.h"
#include "trainer/rate_rules.h"
#include "trainer/stream_data.h"

namespace {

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

// What the options change of the epochs' average errors, said once, so
// that the lines of every epoch keep their form: with dropout they are the
// masked network's, with label smoothing taken against the smoothed targets.
void DescribeRegularisers(const RunParameters& params, const Network& net) {
  if (params.Dropout != 0.0f) {
    std::printf("Dropout on the hidden layers while training: %f (the average errors are those of the masked "
                "network; validation is not masked)\n",
                params.Dropout);
  }
  if (params.LabelSmoothing != 0.0f) {
    std::vector<float> target(static_cast<std::size_t>(net.NumOutputs));
    FillOneHot(target.data(), net.NumOutputs, 0, 0.0f, params.LabelSmoothing);
    std::printf("Label smoothing: %f (targets %f at the class and %f elsewhere; the average errors are half "
                "squared errors against them)\n",
                params.LabelSmoothing, target[0], net.NumOutputs > 1 ? target[1] : target[0]);
  }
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
  std::fputs(RateScheduleLines(params).c_str(), stdout);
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
  DescribeRegularisers(params, net);
  std::fflush(stdout);
}

// The program's name for its option refusals: corvane or corvane-mpi.
std::string ProgramName(char** argv) {
  const std::string path = argv[0] ? argv[0] : "corvane";
  return path.substr(path.find_last_of('/') + 1);
}

// What is wrong with a command line of other than eight arguments, in one
// line for standard error (the usage text on standard output says what is
// right): an option after the arguments, a short option, or the count.
std::string UsageErrorText(const std::string& program, int argc, char** argv, int first_positional) {
  for (int i = first_positional; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.size() > 2 && arg.compare(0, 2, "--") == 0) {
      return Printed("%s: %s comes after the arguments; options go before the eight arguments\n", program.c_str(),
                     arg.c_str());
    }
    if (arg.size() >= 2 && arg[0] == '-' && std::isalpha(static_cast<unsigned char>(arg[1]))) {
      return Printed("%s: %s is not an option; --help lists the options\n", program.c_str(), arg.c_str());
    }
  }
  const int given = argc - first_positional;
  return Printed("%s: %d argument%s given, eight needed\n", program.c_str(), given, given == 1 ? "" : "s");
}

// An option refusal: one line on standard error (from the process that
// speaks) and status 2, before anything is read; no key wait, as for the
// other programs' usage errors.
int RefuseOptions(char** argv, const RunHooks& hooks, const std::string& reason) {
  return hooks.WritesFiles ? RefuseUsage(ProgramName(argv).c_str(), reason) : 2;
}

// The options, then the eight arguments decoded into the run's parameters,
// and the names of the run's files. The options are read alike on every
// process, so their outcomes need no agreement; the arguments' do.
RunEnd ReadCommandLine(int argc, char** argv, const RunHooks& hooks, PreparedRun& prepared) {
  RunParameters& params = prepared.Params;
  const ParsedOptions options = ParseRunOptions(argc, argv, params);
  if (options.Outcome == OptionsOutcome::kHelp) {
    if (hooks.WritesFiles) std::printf("%s%s", UsageText(), OptionsText().c_str());
    return 0;
  }
  if (options.Outcome == OptionsOutcome::kVersion) {
    if (hooks.WritesFiles) PrintVersion(hooks.Program.c_str());
    return 0;
  }
  if (options.Outcome == OptionsOutcome::kRefused) return RefuseOptions(argv, hooks, options.Reason);
  if (!hooks.AllOk(argc - options.FirstPositional == 8)) {
    std::fputs(UsageText(), stdout);
    if (hooks.WritesFiles) PrintNotice(UsageErrorText(ProgramName(argv), argc, argv, options.FirstPositional));
    return EndFailedRun(hooks);
  }
  prepared.Arguments = argv + options.FirstPositional - 1;
  std::string reason;
  const bool parsed = ParseRunParameters(prepared.Arguments, params, reason);
  if (!parsed) std::printf("%s\n", reason.c_str());
  if (!hooks.AllOk(parsed && hooks.AcceptsParameters(params))) return EndFailedRun(hooks);
  if (!CheckOptionsAgainstArguments(params, reason)) return RefuseOptions(argv, hooks, reason);
  prepared.Files = MakeRunFiles(params.TrainfileStem);
  // The stem names the outputs only; the rows are the table's.
  if (!params.KaldiFeats.empty()) prepared.Files.Data = params.KaldiFeats;
  // A table's F is known once it is read: its plan is refused then.
  reason = params.KaldiFeats.empty() ? BudgetRefusal(params, prepared.Files.Data) : std::string();
  if (!reason.empty()) return RefuseOptions(argv, hooks, reason);
  return std::nullopt;
}

// The threads of the run and its moving line, as the environment sets them.
bool StartThreads(const RunHooks& hooks, PreparedRun& prepared) {
  const RunEnvironment environment = ReadRunEnvironment();
  if (environment.Threads == 0) std::printf("%s!\n", environment.Refusal.c_str());
  if (!hooks.AllOk(environment.Threads != 0)) return false;
  KeepBlasOnCallingThread();
  prepared.Team.emplace(environment.Threads);
  prepared.Progress.emplace(environment.ProgressWanted && hooks.WritesFiles);
  return true;
}

// The data file, the guessed labels (announced, never used), the split into
// training and validation rows, the sentences and the sampling orders'
// index of the training rows.
// The rows of a Kaldi table, each utterance a sentence; no guesses file.
bool LoadTable(const RunHooks& hooks, PreparedRun& prepared) {
  const RunParameters& params = prepared.Params;
  TrainingData& data = prepared.Data;
  Progress* progress = prepared.Progress->Counter();
  const bool loaded = params.MemoryBudget != 0
                          ? LoadStreamedTable(params, hooks, data, prepared.SentencesRead, prepared.Table,
                                              prepared.Stream, prepared.InputStats, progress)
                          : LoadTrainingTable(params, hooks, data, prepared.SentencesRead, prepared.Table, progress);
  if (!loaded) return false;
  prepared.Sentences = &prepared.SentencesRead;
  prepared.TrainingRows = TrainingRowCount(params, data.NumRows);
  if (!hooks.AllOk(CheckRowSplit(params, data.NumRows, prepared.TrainingRows))) return false;
  // A streamed table's scale was taken from its scratch file.
  if (!Streams(prepared.Stream)) {
    prepared.InputStats = prepared.Table.FeaturesHeld ? HeldRowStats(prepared.Table.Held, prepared.TrainingRows)
                                                      : TrainingRowStats(data, prepared.TrainingRows);
  }
  if (params.Order.Kind != OrderKind::kFullDatabase) {
    prepared.Classes = BuildClassIndex(data.RowLabels.data(), prepared.TrainingRows, data.NumClasses);
  }
  return true;
}

bool LoadData(const RunHooks& hooks, PreparedRun& prepared) {
  const RunParameters& params = prepared.Params;
  const RunFiles& files = prepared.Files;
  TrainingData& data = prepared.Data;
  if (!params.KaldiFeats.empty()) return LoadTable(hooks, prepared);
  if (!hooks.AllOk(CheckExistingInput(files.Data))) return false;
  const bool loaded = params.MemoryBudget != 0
                          ? LoadStreamedData(files.Data, params, hooks, data, prepared.Stream, prepared.InputStats,
                                             &*prepared.Team, prepared.Progress->Counter())
                          : LoadTrainingData(files.Data, params, hooks, data, &*prepared.Team, prepared.Progress->Counter());
  if (!loaded) return false;
  if (!hooks.AllOk(CheckExistingInput(files.Guesses))) return false;
  bool guesses_found = false;
  const Status guesses = ReadGuessedLabels(files.Guesses, data.NumRows, prepared.GuessedLabels, guesses_found);
  if (guesses_found) std::fputs("Guessed labels found, loading!\n", stdout);
  if (!guesses.ok()) PrintDataRefusal(guesses, false, hooks);
  if (!hooks.AllOk(guesses.ok())) return false;

  prepared.TrainingRows = TrainingRowCount(params, data.NumRows);
  if (!hooks.AllOk(CheckRowSplit(params, data.NumRows, prepared.TrainingRows))) return false;
  if (!params.SentencesFile.empty()) {
    if (!ReadSentences(params, hooks, data.NumRows, prepared.SentencesRead)) return false;
    prepared.Sentences = &prepared.SentencesRead;
  }
  // A streamed run's marking pass took the scale of the training rows.
  if (!Streams(prepared.Stream)) prepared.InputStats = TrainingRowStats(data, prepared.TrainingRows);
  if (params.Order.Kind != OrderKind::kFullDatabase) {
    prepared.Classes = BuildClassIndex(data.RowLabels.data(), prepared.TrainingRows, data.NumClasses);
  }
  return true;
}

// The network, the sampling orders' class distribution, and what the run is
// about to do.
bool MakeNetwork(const RunHooks& hooks, PreparedRun& prepared) {
  const RunParameters& params = prepared.Params;
  const TrainingData& data = prepared.Data;
  Network& net = prepared.Net;
  const bool continued = CheckInputFile(prepared.Files.Weights) != FileKind::kMissing;
  if (!hooks.AllOk(ObtainNetwork(net, params, prepared.Files, data, hooks) && hooks.AcceptsNetwork(net))) {
    return false;
  }
  if (continued && !hooks.AllOk(CheckContinuedInput(prepared.Files, data, prepared.InputStats, hooks))) return false;
  PrintOutputLayer(net.OutType);
  prepared.Distribution =
      BuildClassDistribution(ClassWeights(data.ClassCounts.data(), data.NumClasses, params.Order.Factor));
  DescribeTraining(params, net);
  return true;
}

// The rule of the steps as the options chose it.
OptimiserSettings OptimiserOf(const RunParameters& params) {
  return {.Kind = params.AdamW ? OptimiserKind::kAdamW : OptimiserKind::kSgd,
          .Momentum = params.Momentum,
          .Beta1 = params.AdamBeta1,
          .Beta2 = params.AdamBeta2,
          .Eps = params.AdamEps,
          .WeightDecay = params.WeightDecay};
}

// The optimiser's state, the shuffled order, and the sampling orders'
// generator seeded by --seed.
bool StartTrainingState(const RunHooks& hooks, SamplingRandom& sampling, PreparedRun& prepared) {
  const RunParameters& params = prepared.Params;
  // A streamed run shuffles each buffer's rows itself (stream_plan).
  prepared.Shuffled = params.Shuffle && params.Order.Kind == OrderKind::kFullDatabase && !Streams(prepared.Stream);
  const OptimiserSettings settings = OptimiserOf(params);
  const bool made =
      StartOptimiser(prepared.Optimiser, prepared.Net, settings) &&
      (!prepared.Shuffled || StartRowOrder(prepared.Order, hooks.HeldTrainingRows(prepared.TrainingRows), params.Seed));
  if (!made) std::fputs("Not enough memory!\n", stdout);
  if (!hooks.AllOk(made)) return false;
  // The plain step is today's code path, untouched by any rule.
  prepared.OptimiserInUse = IsPlainStep(settings) ? nullptr : &prepared.Optimiser;
  // With --seed the sampling orders draw from it, once, instead of the clock.
  if (params.SeedGiven) {
    SeedRandom(sampling.Random, params.Seed);
    sampling.Reseeds = false;
  }
  return true;
}

// The checkpoint an interrupted run of the same training left, if any, taken
// up: the network, the optimiser state, the generators and the schedule's state
// go on from it.
bool TakeUpCheckpoint(const RunHooks& hooks, SamplingRandom& sampling, PreparedRun& prepared) {
  const RunFiles& files = prepared.Files;
  const TrainingData& data = prepared.Data;
  CheckpointIdentity& identity = prepared.Identity;
  const bool table = !prepared.Params.KaldiFeats.empty();
  // A table's utterances, its sentences, are part of what was read.
  identity = {RunArgumentsText(prepared.Arguments + 1),
              RunOptionsText(prepared.Params, table ? nullptr : prepared.Sentences), hooks.Processes, {}};
  if (table) {
    // A table is known by what was read and the names it was read by.
    identity.Options += TableOptionsText(prepared.Table);
    identity.Data = DataIdentity{0, prepared.Table.Hash, data.NumRows, data.NumFeatures, prepared.Table.Name};
  } else {
    // The rows are loaded already: a data file that vanished since costs
    // this run nothing, and only makes its checkpoint one no later run
    // takes up.
    static_cast<void>(ReadDataIdentity(files.Data, data.NumRows, data.NumFeatures, data.FileHash, identity.Data));
  }
  prepared.Resume = FindCheckpoint(files.Checkpoint, prepared.Params, hooks, identity, prepared.Net,
                                   prepared.Optimiser, prepared.Resumed);
  if (prepared.Resume == ResumeOutcome::kRefused) return false;
  if (prepared.Resume == ResumeOutcome::kResume) {
    ResumeRun(prepared.Resumed, prepared.Net, prepared.Optimiser, sampling,
              prepared.Shuffled ? &prepared.Order : nullptr);
    std::printf("Resuming from %s after epoch %d\n", files.Checkpoint.c_str(), prepared.Resumed.Schedule.EpochsDone);
  }
  return true;
}

}  // namespace

int EndFailedRun(const RunHooks& hooks) {
  if (hooks.WaitsForKey) {
    WaitForKey();
  } else {
    std::fflush(stdout);
  }
  return 1;
}

bool ElmRequested(const RunParameters& params, const Network& net) {
  return FirstIterationNum(params.Schedule) == 0 && net.OutType == Linear;
}

RunEnd SetUpRun(int argc, char** argv, const RunHooks& hooks, SamplingRandom& sampling, PreparedRun& prepared) {
  // Every check goes through AllOk, so that all processes of a run stop at
  // the same step.
  if (const RunEnd end = ReadCommandLine(argc, argv, hooks, prepared)) return end;
  const bool ready = StartThreads(hooks, prepared) && LoadData(hooks, prepared) && MakeNetwork(hooks, prepared) &&
                     StartTrainingState(hooks, sampling, prepared) && TakeUpCheckpoint(hooks, sampling, prepared);
  if (!ready) return EndFailedRun(hooks);
  return std::nullopt;
}
