#include "apply/apply_run.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "apply/apply_options.h"
#include "apply/apply_passes.h"
#include "apply/frame_scores.h"
#include "apply/outputs.h"
#include "apply/utterances.h"
#include "common/block_writer.h"
#include "common/printed.h"
#include "common/progress.h"
#include "common/thread_team.h"
#include "engine/split_product.h"
#include "console/environment.h"
#include "console/out_of_memory.h"
#include "console/progress_line.h"
#include "datafile/class_files.h"
#include "datafile/row_split.h"
#include "datafile/sentences.h"
#include "datafile/training_data.h"
#include "net/network.h"
#include "net/weights_file.h"
#include "datafile/norms.h"

namespace {

Status LoadNetwork(Run& run) {
  bool trained = false;
  if (Status read = ReadWeights(run.Net, run.Options.Weights, run.Options.BunchSize, nullptr, &trained); !read.ok()) {
    return read;
  }
  if (!trained) {
    return Refuse(StatusCode::kIncompatible, "The weights file " + run.Options.Weights + " holds no trained weights");
  }
  if (Status read = ReadInputRecordBeside(run.Options.Weights, run.Record, run.HasRecord); !read.ok()) return read;
  const bool log_output = run.Options.Output != OutputKind::kPosteriors;
  if (log_output && run.Net.OutType != Softmax && run.Net.OutType != Sigmoid) {
    return Refuse(StatusCode::kIncompatible,
                  Printed("The network of %s has output type %d; log outputs need softmax (1) or sigmoid (0) outputs",
                          run.Options.Weights.c_str(), run.Net.OutType));
  }
  return {};
}

Status LoadNormsAndPriors(Run& run) {
  if (!run.Options.Norms.empty()) {
    if (Status read = ReadNorms(run.Options.Norms, run.FeatureNorms); !read.ok()) return read;
    if (Status range = CheckNormsRange(run.Options.Norms, run.FeatureNorms); !range.ok()) return range;
    run.HasNorms = true;
  }
  if (!run.Options.Priors.empty()) {
    if (Status read = ReadLogPriors(run.Options.Priors, run.Net.NumOutputs, run.LogPriors); !read.ok()) return read;
  }
  if (!run.Options.Classes.empty()) {
    if (Status read = ReadClassNames(run.Options.Classes, run.ClassNames); !read.ok()) return read;
    // Names that do not match the outputs one to one belong to another
    // network (a list of one-state phones for a network of three-state
    // classes, say) and would put wrong names on every line.
    if (run.ClassNames.size() != static_cast<std::size_t>(run.Net.NumOutputs)) {
      return Refuse(StatusCode::kIncompatible,
                    Printed("Class file %s names %zu classes, the network in %s has %d outputs",
                            run.Options.Classes.c_str(), run.ClassNames.size(), run.Options.Weights.c_str(),
                            run.Net.NumOutputs));
    }
  }
  return {};
}

void PrintScores(FILE* report, const FrameScores& scores, const std::vector<std::string>& names, std::int64_t first,
                 std::int64_t total) {
  const std::int64_t rows = ScoredRows(scores);
  std::int64_t errors = 0;
  for (std::int32_t c = 0; c < scores.NumClasses; ++c) errors += ClassErrors(scores, c);
  std::fprintf(report, "Rows: %lld (rows %lld to %lld of %lld)\n", static_cast<long long>(rows),
               static_cast<long long>(first + 1), static_cast<long long>(total), static_cast<long long>(total));
  std::fprintf(report, "Frame error: %f (%lld of %lld rows)\n", ErrorRate(errors, rows),
               static_cast<long long>(errors), static_cast<long long>(rows));
  for (std::int32_t c = 0; c < scores.NumClasses; ++c) {
    const std::int64_t n = ClassRows(scores, c);
    if (n == 0) continue;
    const std::int64_t e = ClassErrors(scores, c);
    // The name goes after the number, which scripts read the lines by.
    const std::string name = names.empty() ? "" : " " + names[static_cast<std::size_t>(c)];
    std::fprintf(report, "Class %d%s: %f (%lld of %lld rows)\n", c + 1, name.c_str(), ErrorRate(e, n),
                 static_cast<long long>(e), static_cast<long long>(n));
  }
}

Status LoadData(Run& run, TrainingData& data) {
  const std::string& path = run.Options.Data;
  const DataLayout layout = run.Options.Unlabelled ? DataLayout::kUnlabelled : DataLayout::kLabelled;
  // The window comes from the network and F, before the matrix is laid out;
  // a first line without features is left to the loader to refuse.
  std::int64_t features = 0;
  if (Status status = FirstLineFeatures(path, layout, features); !status.ok()) return status;
  std::int32_t neighbors = 0;
  if (features > 0) {
    if (Status counted = CheckInputFeatures(run, features, path); !counted.ok()) return counted;
    if (Status window = WindowNeighbors(run.Net, features, path, neighbors); !window.ok()) return window;
  }
  const DataLoad load = LoadDataFileOnce(path, layout, neighbors, data, run.Team, kLoadBlockSize, run.Reporter);
  if (!load.Outcome().ok()) return load.Outcome();
  if (data.NotNumbers.Count > 0) {
    std::fprintf(stderr, "corvane-apply: warning: %s\n", NotNumbersWarning(path, data.NotNumbers).c_str());
  }
  if (data.NumClasses > run.Net.NumOutputs) {
    return Refuse(StatusCode::kClassRange, Printed("%s has class number %d, above the %d outputs of the network in %s",
                                                   path.c_str(), data.NumClasses, run.Net.NumOutputs,
                                                   run.Options.Weights.c_str()));
  }
  if (Status normalised = NormaliseMatrix(run, data.FeatureMatrix.data(), data.NumRows + 2 * std::int64_t{neighbors},
                                          data.NumFeatures, path);
      !normalised.ok()) {
    return normalised;
  }
  AddSeenRows(run, data.FeatureMatrix.data() + std::int64_t{neighbors} * data.NumFeatures, data.NumRows);
  WarnInputScale(run, path);
  return {};
}

// The first row applied: after the training rows of a cross-validation run
// with --train-fraction, counted as corvane counts them.
std::int64_t FirstRow(const ApplyOptions& options, std::int32_t rows) {
  if (!options.HasFraction) return 0;
  return TrainingRowCount(options.TrainFraction, rows);
}

int ApplyToDataFile(Run& run) {
  const ApplyOptions& o = run.Options;
  TrainingData data;
  if (Status loaded = LoadData(run, data); !loaded.ok()) return Failure(loaded.Reason);
  SentenceBounds sentences;
  if (!o.Sentences.empty()) {
    if (Status read = ReadSentenceFile(o.Sentences, data.NumRows, sentences); !read.ok()) return Failure(read.Reason);
  }
  const std::int64_t first = FirstRow(o, data.NumRows);
  if (first >= data.NumRows) {
    return Failure(Printed("--train-fraction leaves no row of the %d in %s", data.NumRows, o.Data.c_str()));
  }
  OutputText text;
  if (Status opened = OpenOutput(o.Out, text); !opened.ok()) return Failure(opened.Reason);
  const bool labelled = !o.Unlabelled;
  FrameScores scores = StartFrameScores(run.Net.NumOutputs);
  BlockWriter writer(text.Stream ? text.Stream : stdout, o.Out);
  const std::int64_t bad = ApplyRows(run, data.FeatureMatrix.data(), data.NumFeatures, first, data.NumRows - first,
            labelled ? data.RowLabels.data() : nullptr, labelled ? &scores : nullptr, run.Reporter,
            [&](const float* out, std::int32_t m) {
              if (text.Stream) WriteOutputRows(writer, out, m, run.Net.NumOutputs);
            },
            o.Sentences.empty() ? nullptr : &sentences);
  if (bad >= 0) {
    // Rows before it that went to standard output stay there, ended by
    // this message; a file is not put in place.
    if (text.Stream && !text.File.staged()) static_cast<void>(writer.Flush());
    return Failure(NonFiniteOutputs(run, o.Data, "row", first + bad + 1));
  }
  if (text.Stream) {
    if (Status flushed = writer.Flush(); !flushed.ok()) return OutputFailure(flushed, text.Stream);
  }
  // The rows and the confusion matrix are put in place together: both
  // written and synced, both targets checked, the rows renamed first.
  OutputFile confusion;
  if (!o.Confusion.empty()) {
    if (Status staged = StageConfusion(confusion, o.Confusion, scores, run.ClassNames); !staged.ok()) {
      return OutputFailure(staged, confusion.stream());
    }
  }
  if (Status committed = CommitOutputs({&text.File, &confusion}); !committed.ok()) {
    return OutputFailure(committed, o.Confusion == "-" ? stdout : text.Stream);
  }
  // Standard output that carries a file's text keeps only that text.
  const bool stdout_taken = o.Out == "-" || o.Confusion == "-";
  if (labelled) PrintScores(stdout_taken ? stderr : stdout, scores, run.ClassNames, first, data.NumRows);
  return 0;
}

int RunGuarded(int argc, char** argv) {
  ApplyOptions options;
  const ParsedOptions parsed = ParseApplyOptions(argc, argv, options);
  if (parsed.Outcome != OptionsOutcome::kRun) {
    return AnswerOptions("corvane-apply", parsed, ApplyHelpText(), ApplyHelpText());
  }
  if (const Status apart = CheckOutputsApart(options); !apart.ok()) return RefuseUsage(apart.Reason);
  // Outputs written to standard output on the terminal would run through
  // the moving line, so it stays off then.
  const RunEnvironment environment = ReadRunEnvironment();
  const bool stdout_written = options.Out == "-" || options.Confusion == "-" || KaldiOutToStandardOutput(options);
  ProgressLine progress(environment.ProgressWanted && !(stdout_written && StdoutSharesTerminal()));
  // Like a bad option, before any file is touched; the usage text would not
  // help with an environment variable.
  if (environment.Threads == 0) return RefuseUsage(environment.Refusal);
  KeepBlasOnCallingThread();
  ThreadTeam team(environment.Threads);
  Run run{options, {}, false, {}, {}, {}, progress.Counter(), &team, false, {}, {}};
  if (Status loaded = LoadNetwork(run); !loaded.ok()) return Failure(loaded.Reason);
  if (Status loaded = LoadNormsAndPriors(run); !loaded.ok()) return Failure(loaded.Reason);
  if (!options.HtkList.empty()) return ApplyToHtkList(run);
  if (!options.KaldiIn.empty()) return ApplyToKaldiTable(run);
  return ApplyToDataFile(run);
}

}  // namespace

int RunApply(int argc, char** argv) {
  return CatchOutOfMemory([&] { return RunGuarded(argc, argv); }, [] { return NotEnoughMemory("corvane-apply"); });
}
