#include "norm/norm_cli.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/cnum.h"
#include "common/same_file.h"
#include "common/progress.h"
#include "common/thread_team.h"
#include "console/command_line.h"
#include "console/environment.h"
#include "console/out_of_memory.h"
#include "console/option_values.h"
#include "console/progress_line.h"
#include "norm/normalise_file.h"
#include "norm/table_norms.h"
#include "datafile/norms.h"
#include "datafile/row_split.h"
#include "datafile/training_data.h"

namespace {

constexpr const char* kProgram = "corvane-norm";

constexpr const char* kUsageHead =
    "Usage: corvane-norm [options] DATA OUT\n"
    "       corvane-norm --kaldi-feats TABLE --alignments FILE --norms FILE [options]\n"
    "Normalises the features of a data file in corvane's format: each value becomes\n"
    "(x - mean) / deviation, the mean and the (population) standard deviation of its\n"
    "feature over the training rows, computed in double precision. OUT is the\n"
    "normalised data file (values as plessik writes them, class numbers unchanged);\n"
    "the norms are written to a norms file for the test and development sets and for\n"
    "corvane-apply --norms. A constant feature (deviation 0) is centred, not divided.\n"
    "The second form computes the norms of a Kaldi table's frames, those corvane\n"
    "--kaldi-feats trains on (the utterances its alignments pair with), for corvane\n"
    "--norms; it writes the norms file only.\n"
    "\n"
    "Options:\n";

constexpr const char* kUsageTail =
    "\n"
    "Environment: CORVANE_THREADS, the threads of the run's own work (default: the\n"
    "available cores), as for corvane; the output is the same for any number. A\n"
    "value that is not a whole number from 1 to 256 is refused with exit 2.\n"
    "\n"
    "Norms file: the feature count F on the first line, then F means, then F\n"
    "deviations, one number per line with 17 significant digits.\n";

struct NormOptions {
  std::string Data;
  std::string Out;
  std::string NormsPath;
  std::string ApplyPath;
  bool HasFraction = false;
  float TrainFraction = 1.0f;
  bool Unlabelled = false;
  std::string KaldiFeats;
  std::string Alignments;
};

OptionTable NormOptionTable(NormOptions& o) {
  return {{
      {"norms", "FILE", NameInto(o.NormsPath), "where to write the norms (default OUT.norms)"},
      {"apply", "FILE", NameInto(o.ApplyPath), "normalise with these norms instead of computing them"},
      TrainFractionOption(o.TrainFraction, o.HasFraction, true,
                          "compute the norms on the first R x L rows only, the\n"
                          "training rows of corvane's cross-validation with\n"
                          "TrainSizeRatio R, so no validation row leaks into them"),
      UnlabelledOption(o.Unlabelled, "the rows have no class number: every field is a feature"),
      {"kaldi-feats", "TABLE", NameInto(o.KaldiFeats),
       "compute the norms of this Kaldi table, an rspecifier\n"
       "(ark:FILE, scp:FILE, ...), instead of a data file; needs\n"
       "--alignments and --norms"},
      {"alignments", "FILE", NameInto(o.Alignments),
       "the table's frame alignments (ali-to-pdf's text): the utterances\n"
       "they pair with are the rows"},
  }};
}

std::string HelpText() {
  NormOptions scratch;
  return kUsageHead + OptionHelp(NormOptionTable(scratch)) + kUsageTail;
}

int Failure(const std::string& reason) {
  std::fprintf(stderr, "%s: %s\n", kProgram, reason.c_str());
  return 1;
}

// Refuses an output that would be written over an input or over the other
// output (a refusal of one line, without the usage text). OUT on
// DATA would be replaced while it is read; two outputs on one file would
// leave one of them, and their temporary files lock each other out.
Status CheckOutputsApart(const NormOptions& o) {
  return OutputsApart({{"OUT", o.Out}, {"--norms", o.NormsPath}}, {{"DATA", o.Data}, {"--apply", o.ApplyPath}});
}

// The command line read into `options`; a refusal shows the help text.
// The table's form: the options alone, each of its three given.
ParsedOptions CheckTableForm(ParsedOptions parsed, const NormOptions& options) {
  if (!parsed.Arguments.empty()) {
    return RefusedCommandLine("--kaldi-feats takes no DATA or OUT: it writes --norms only");
  }
  if (options.Alignments.empty() || options.NormsPath.empty()) {
    return RefusedCommandLine("--kaldi-feats needs --alignments and --norms");
  }
  if (!options.ApplyPath.empty() || options.Unlabelled) {
    return RefusedCommandLine("--kaldi-feats computes norms: it takes neither --apply nor --unlabelled");
  }
  return parsed;
}

ParsedOptions ParseNormOptions(int argc, char** argv, NormOptions& options) {
  ParsedOptions parsed = ParseOptions(NormOptionTable(options), argc, argv);
  if (parsed.Outcome != OptionsOutcome::kRun) return parsed;
  if (!options.KaldiFeats.empty()) return CheckTableForm(std::move(parsed), options);
  if (!options.Alignments.empty()) return RefusedCommandLine("--alignments goes with --kaldi-feats");
  if (parsed.Arguments.size() != 2) return RefusedCommandLine("needs two arguments, DATA and OUT");
  options.Data = parsed.Arguments[0];
  options.Out = parsed.Arguments[1];
  if (options.Data.empty() || options.Out.empty()) {
    return RefusedCommandLine(std::string(options.Data.empty() ? "DATA" : "OUT") + " needs a name, not an empty one");
  }
  if (!options.ApplyPath.empty() && (!options.NormsPath.empty() || options.HasFraction)) {
    return RefusedCommandLine("--apply uses existing norms: it takes neither --norms nor --train-fraction");
  }
  if (options.NormsPath.empty() && options.ApplyPath.empty()) options.NormsPath = options.Out + ".norms";
  return parsed;
}

// The training rows as corvane counts them for TrainSizeRatio R.
std::int64_t TrainingRows(const NormOptions& options, std::int32_t rows) {
  if (!options.HasFraction) return rows;
  return TrainingRowCount(options.TrainFraction, rows);
}

void WarnNotNumbers(const std::string& path, const NotNumberFields& found) {
  if (found.Count > 0) std::fprintf(stderr, "%s: warning: %s\n", kProgram, NotNumbersWarning(path, found).c_str());
}

void WarnConstantColumns(const Norms& norms) {
  for (std::int32_t f = 0; f < norms.NumFeatures; ++f) {
    if (norms.Deviations[f] == 0.0) {
      std::fprintf(stderr, "%s: warning: feature %d is constant (%.17g) over the training rows: centred, not divided\n",
                   kProgram, f + 1, norms.Means[f]);
    }
  }
}

// The norms of a table's training rows, written whole or not at all.
int RunTable(const NormOptions& options, ProgressLine& progress) {
  const TableNormsRequest request{options.KaldiFeats, options.Alignments, options.HasFraction, options.TrainFraction};
  const auto warn = [&progress](const std::string& text) {
    progress.PrintLine(std::string(kProgram) + ": warning: " + text);
  };
  Norms norms;
  PairingSummary summary;
  if (Status computed = ComputeTableNorms(request, warn, norms, summary, progress.Counter()); !computed.ok()) {
    return Failure(computed.Reason);
  }
  if (Status written = WriteNorms(options.NormsPath, norms); !written.ok()) return Failure(written.Reason);
  WarnConstantColumns(norms);
  return 0;
}

int RunGuarded(int argc, char** argv) {
  NormOptions options;
  const ParsedOptions parsed = ParseNormOptions(argc, argv, options);
  if (parsed.Outcome != OptionsOutcome::kRun) return AnswerOptions(kProgram, parsed, HelpText(), HelpText());
  if (!options.KaldiFeats.empty()) {
    // The threads' setting is held to the same rules, though one thread
    // reads the table.
    const RunEnvironment environment = ReadRunEnvironment();
    if (environment.Threads == 0) return RefuseUsage(kProgram, environment.Refusal);
    ProgressLine progress(environment.ProgressWanted);
    return RunTable(options, progress);
  }
  if (const Status apart = CheckOutputsApart(options); !apart.ok()) return RefuseUsage(kProgram, apart.Reason);
  const RunEnvironment environment = ReadRunEnvironment();
  // Like a bad option, before any file is touched; the usage text would not
  // help with an environment variable.
  if (environment.Threads == 0) return RefuseUsage(kProgram, environment.Refusal);
  ThreadTeam team(environment.Threads);

  ProgressLine progress(environment.ProgressWanted);
  NotNumberFields not_numbers;
  const DataLayout layout = options.Unlabelled ? DataLayout::kUnlabelled : DataLayout::kLabelled;
  OutputFile out;
  const NormPass pass{options.Data, layout, options.Out, &out, &team, progress.Counter(), &not_numbers};
  if (!options.ApplyPath.empty()) {
    const Status applied = NormaliseWithNorms(pass, [&](std::int64_t features, Norms& norms) -> Status {
      if (Status read = ReadNorms(options.ApplyPath, norms); !read.ok()) return read;
      if (Status range = CheckNormsRange(options.ApplyPath, norms); !range.ok()) return range;
      if (norms.NumFeatures != features) {
        return {StatusCode::kFieldCount, "Norms file " + options.ApplyPath + " holds " +
                                            std::to_string(norms.NumFeatures) + " features, " + options.Data +
                                            " has " + std::to_string(features)};
      }
      return {};
    });
    if (!applied.ok()) return Failure(applied.Reason);
    if (Status committed = out.Commit(); !committed.ok()) return Failure(committed.Reason);
    WarnNotNumbers(options.Data, not_numbers);
    return 0;
  }
  // Both files are written and synced, and both targets checked, before
  // either is put in place: the normalised rows first, then the norms they
  // were made with, so that a run that fails leaves the pair as it was.
  Norms norms;
  OutputFile norms_file;
  const Status computed = NormaliseWithNewNorms(
      pass,
      [&](std::int64_t rows, std::int64_t& training) -> Status {
        training = TrainingRows(options, static_cast<std::int32_t>(rows));
        if (training >= 1) return {};
        return {StatusCode::kNoRows, "--train-fraction leaves no training row of the " + std::to_string(rows) +
                                        " in " + options.Data};
      },
      [&](const Norms& computed_norms) -> Status {
        if (StageNorms(norms_file, options.NormsPath, computed_norms).ok()) return {};
        return {StatusCode::kCannotWrite, "Cannot write the norms file " + options.NormsPath};
      },
      norms);
  if (!computed.ok()) return Failure(computed.Reason);
  if (Status committed = CommitOutputs({&out, &norms_file}); !committed.ok()) return Failure(committed.Reason);
  WarnNotNumbers(options.Data, not_numbers);
  WarnConstantColumns(norms);
  return 0;
}

}  // namespace

int RunNorm(int argc, char** argv) {
  return CatchOutOfMemory([&] { return RunGuarded(argc, argv); }, [] { return NotEnoughMemory(kProgram); });
}
