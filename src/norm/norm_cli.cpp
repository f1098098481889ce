#include "norm/norm_cli.h"

#include <getopt.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/cnum.h"
#include "common/same_file.h"
#include "common/progress.h"
#include "common/thread_team.h"
#include "console/environment.h"
#include "console/program_info.h"
#include "console/progress_line.h"
#include "norm/normalise_file.h"
#include "datafile/norms.h"
#include "datafile/row_split.h"
#include "datafile/training_data.h"

namespace {

constexpr const char* kProgram = "corvane-norm";

constexpr const char* kUsage =
    "Usage: corvane-norm [options] DATA OUT\n"
    "Normalises the features of a data file in corvane's format: each value becomes\n"
    "(x - mean) / deviation, the mean and the (population) standard deviation of its\n"
    "feature over the training rows, computed in double precision. OUT is the\n"
    "normalised data file (values as plessik writes them, class numbers unchanged);\n"
    "the norms are written to a norms file for the test and development sets and for\n"
    "corvane-apply --norms. A constant feature (deviation 0) is centred, not divided.\n"
    "\n"
    "Options:\n"
    "  --norms FILE           where to write the norms (default OUT.norms)\n"
    "  --apply FILE           normalise with these norms instead of computing them\n"
    "  --train-fraction R     compute the norms on the first R x L rows only, the\n"
    "                         training rows of corvane's cross-validation with\n"
    "                         TrainSizeRatio R, so no validation row leaks into them\n"
    "  --unlabelled           the rows have no class number: every field is a feature\n"
    "  --help                 print this text and exit\n"
    "  --version              print the version and exit\n"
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
  DataLayout Layout = DataLayout::kLabelled;
};

int UsageError(const std::string& reason) {
  std::fprintf(stderr, "%s: %s\n%s", kProgram, reason.c_str(), kUsage);
  return 2;
}

int Failure(const std::string& reason) {
  std::fprintf(stderr, "%s: %s\n", kProgram, reason.c_str());
  return 1;
}

// A ratio as the trainer reads its TrainSizeRatio (a float), but strictly:
// the whole text must be a number between 0 and 1.
bool ParseFraction(const char* text, float& fraction) {
  char* end = nullptr;
  const double value = std::strtod(text, &end);
  if (end == text || *end != '\0' || !(value > 0.0 && value <= 1.0)) return false;
  fraction = static_cast<float>(value);
  return true;
}

// Refuses an output that would be written over an input or over the other
// output (a refusal of one line, without the usage text). OUT on
// DATA would be replaced while it is read; two outputs on one file would
// leave one of them, and their temporary files lock each other out.
Status CheckOutputsApart(const NormOptions& o) {
  return OutputsApart({{"OUT", o.Out}, {"--norms", o.NormsPath}}, {{"DATA", o.Data}, {"--apply", o.ApplyPath}});
}

enum class Parsed { kRun, kExit, kUsageError };

Parsed ParseOptions(int argc, char** argv, NormOptions& options, int& status) {
  enum { kNorms = 1, kApply, kFraction, kUnlabelled, kHelp, kVersion };
  static const option kLongOptions[] = {
      {"norms", required_argument, nullptr, kNorms},       {"apply", required_argument, nullptr, kApply},
      {"train-fraction", required_argument, nullptr, kFraction},
      {"unlabelled", no_argument, nullptr, kUnlabelled},  {"help", no_argument, nullptr, kHelp},
      {"version", no_argument, nullptr, kVersion},         {nullptr, 0, nullptr, 0},
  };
  opterr = 0;
  optind = 1;
  int c;
  while ((c = getopt_long(argc, argv, "", kLongOptions, nullptr)) != -1) {
    switch (c) {
      case kNorms:
      case kApply:
        // An empty --norms would read as not given (OUT.norms), an empty
        // --apply as computing new norms.
        if (*optarg == '\0') {
          status = UsageError(std::string(c == kNorms ? "--norms" : "--apply") + " needs a name, not an empty one");
          return Parsed::kUsageError;
        }
        (c == kNorms ? options.NormsPath : options.ApplyPath) = optarg;
        break;
      case kFraction:
        if (!ParseFraction(optarg, options.TrainFraction)) {
          status = UsageError(std::string("--train-fraction needs a number above 0 and at most 1, not ") + optarg);
          return Parsed::kUsageError;
        }
        options.HasFraction = true;
        break;
      case kUnlabelled:
        options.Layout = DataLayout::kUnlabelled;
        break;
      case kHelp:
        std::fputs(kUsage, stdout);
        status = 0;
        return Parsed::kExit;
      case kVersion:
        PrintVersion(kProgram);
        status = 0;
        return Parsed::kExit;
      default:
        status = UsageError(std::string("unknown or incomplete option ") + argv[optind - 1]);
        return Parsed::kUsageError;
    }
  }
  if (argc - optind != 2) {
    status = UsageError("needs two arguments, DATA and OUT");
    return Parsed::kUsageError;
  }
  options.Data = argv[optind];
  options.Out = argv[optind + 1];
  if (options.Data.empty() || options.Out.empty()) {
    status = UsageError(std::string(options.Data.empty() ? "DATA" : "OUT") + " needs a name, not an empty one");
    return Parsed::kUsageError;
  }
  if (!options.ApplyPath.empty() && (!options.NormsPath.empty() || options.HasFraction)) {
    status = UsageError("--apply uses existing norms: it takes neither --norms nor --train-fraction");
    return Parsed::kUsageError;
  }
  if (options.NormsPath.empty() && options.ApplyPath.empty()) options.NormsPath = options.Out + ".norms";
  if (const Status apart = CheckOutputsApart(options); !apart.ok()) {
    std::fprintf(stderr, "%s: %s\n", kProgram, apart.Reason.c_str());
    status = 2;
    return Parsed::kUsageError;
  }
  return Parsed::kRun;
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

}  // namespace

int RunNorm(int argc, char** argv) {
  NormOptions options;
  int status = 0;
  if (ParseOptions(argc, argv, options, status) != Parsed::kRun) return status;
  const RunEnvironment environment = ReadRunEnvironment();
  // Like a bad option, before any file is touched; the usage text would not
  // help with an environment variable.
  if (environment.Threads == 0) {
    std::fprintf(stderr, "%s: %s\n", kProgram, environment.Refusal.c_str());
    return 2;
  }
  ThreadTeam team(environment.Threads);

  ProgressLine progress(environment.ProgressWanted);
  NotNumberFields not_numbers;
  OutputFile out;
  const NormPass pass{options.Data, options.Layout, options.Out, &out, &team, progress.Counter(), &not_numbers};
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
