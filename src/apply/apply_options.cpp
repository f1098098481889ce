#include "apply/apply_options.h"

#include <getopt.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <vector>

#include "common/same_file.h"
#include "console/program_info.h"
#include "kaldi/kaldi_specifiers.h"
#include "kaldi/kaldi_table.h"

int RefuseUsage(const std::string& reason) {
  std::fprintf(stderr, "corvane-apply: %s\n", reason.c_str());
  return 2;
}

namespace {

constexpr const char* kUsage =
    "Usage: corvane-apply [options] WEIGHTS DATA\n"
    "       corvane-apply [options] --htk LIST --out-dir DIR WEIGHTS\n"
    "       corvane-apply [options] --kaldi-in RSPECIFIER --kaldi-out WSPECIFIER WEIGHTS\n"
    "Applies a network trained by corvane (WEIGHTS, either variant of its weights\n"
    "file) to a data file in corvane's format, to HTK parameter files or to a Kaldi\n"
    "table of feature matrices. The window of neighbouring rows follows from the\n"
    "network's inputs and the feature count, clamped at the ends of the file (of each\n"
    "utterance: HTK file or matrix) as in training. For labelled data it prints the\n"
    "frame error rate (arg-max against the class number) and the error of every\n"
    "class.\n"
    "\n"
    "Options:\n"
    "  --out FILE             write the outputs, one line of comma-separated values per\n"
    "                         row, to FILE ('-' for standard output; the scores then go\n"
    "                         to standard error)\n"
    "  --output KIND          posteriors (default), log-posteriors or\n"
    "                         scaled-likelihoods (log posterior minus log prior)\n"
    "  --priors STEM.fre      the class-frequency file of the training run, for\n"
    "                         scaled-likelihoods; a class counted 0 times there gets\n"
    "                         the prior of a class counted once. Log outputs take a\n"
    "                         posterior below 1.17549435e-38 as that value.\n"
    "  --confusion FILE       write the confusion matrix (row: true class, column:\n"
    "                         arg-max class) of counts as CSV\n"
    "  --classes FILE         the class file of plessik --classes: the class lines and\n"
    "                         the confusion matrix's rows and columns get their names;\n"
    "                         it must name as many classes as the network has outputs\n"
    "  --norms FILE           normalise the features with a norms file of corvane-norm\n"
    "                         first, rounded to the six decimals of its data files\n"
    "  --train-fraction R     use only the rows after the first R x L, the validation\n"
    "                         rows of a corvane run with TrainSizeRatio R\n"
    "  --unlabelled           the rows have no class number: every field is a feature\n"
    "  --sentences FILE       the rows of each sentence of DATA, one count per line:\n"
    "                         windows are clamped at each sentence's ends, as at each\n"
    "                         HTK file's\n"
    "  --htk LIST             instead of DATA, the HTK parameter files named in LIST,\n"
    "                         one per line; each gives an HTK file of outputs (same\n"
    "                         name, same sample period, parameter kind USER, same byte\n"
    "                         order) in the folder of --out-dir\n"
    "  --big-endian           the HTK files are in HTK's own (big-endian) byte order\n"
    "  --out-dir DIR          where the HTK output files go\n"
    "  --kaldi-in RSPECIFIER  instead of DATA, a Kaldi table of feature matrices\n"
    "                         (ark:FILE, scp:FILE, ark:- for standard input, or a\n"
    "                         command's output: \"ark:COMMAND |\"), each utterance\n"
    "                         classified on its own as an HTK file is\n"
    "  --kaldi-out WSPECIFIER with --htk or --kaldi-in: one binary float matrix of\n"
    "                         outputs per utterance, under its id (an HTK file's base\n"
    "                         name without its extension, utt001 for utt001.mfc), into\n"
    "                         ark:FILE, ark,scp:FILE,SCPFILE or ark:-\n"
    "                         (standard output, for a decoder reading ark:-)\n"
    "  --bunch-size B         rows per matrix product (default 1024)\n"
    "  --help                 print this text and exit\n"
    "  --version              print the version and exit\n"
    "\n"
    "With --htk or --kaldi-in, --out writes the rows of every utterance one after\n"
    "another, in the input's order; --out and --kaldi-out are written only once\n"
    "every utterance is done.\n"
    "\n"
    "Environment: CORVANE_THREADS, the threads of the run's own work (default: the\n"
    "available cores), as for corvane; the output is the same for any number. A\n"
    "value that is not a whole number from 1 to 256 is refused with exit 2.\n";

int UsageError(const std::string& reason) {
  std::fprintf(stderr, "corvane-apply: %s\n%s", reason.c_str(), kUsage);
  return 2;
}

bool ParseOutputKind(const char* text, OutputKind& kind) {
  static const struct {
    const char* Name;
    OutputKind Kind;
  } kKinds[] = {{"posteriors", OutputKind::kPosteriors},
                {"log-posteriors", OutputKind::kLogPosteriors},
                {"scaled-likelihoods", OutputKind::kScaledLikelihoods}};
  for (const auto& k : kKinds) {
    if (std::strcmp(text, k.Name) == 0) {
      kind = k.Kind;
      return true;
    }
  }
  return false;
}

enum OptionCode {
  kOut = 1, kOutput, kPriors, kConfusion, kNorms, kFraction, kUnlabelled, kHtk, kBigEndian, kOutDir, kBunch,
  kHelp, kVersion, kClasses, kKaldiIn, kKaldiOut, kSentences
};

// Where the name given to a file option goes.
std::string& FileOption(ApplyOptions& o, int code) {
  switch (code) {
    case kOut: return o.Out;
    case kPriors: return o.Priors;
    case kConfusion: return o.Confusion;
    case kNorms: return o.Norms;
    case kHtk: return o.HtkList;
    case kClasses: return o.Classes;
    case kKaldiIn: return o.KaldiIn;
    case kKaldiOut: return o.KaldiOut;
    case kSentences: return o.Sentences;
    default: return o.OutDir;
  }
}


// The name the table writer gives standard output ("ark:-") among its
// targets.
constexpr const char* kStdoutDevice = "/dev/stdout";

// The reason an output would be written over an input or over another
// output, or empty. "-" is standard output, which no input can be; both
// outputs there would run into each other. With --htk, each output file is
// held against the inputs once the list is read (CheckHtkOutputs). A Kaldi
// table counts as the file its specifier names.
std::string CheckOutputsApart(const ApplyOptions& o) {
  if (o.Out == "-" && o.Confusion == "-") return "--out - and --confusion - cannot both write to standard output";
  if (o.Out == "-" && KaldiOutToStandardOutput(o)) {
    return "--out - and --kaldi-out " + o.KaldiOut + " cannot both write to standard output";
  }
  // Standard output is no file an input could be.
  const auto file = [](const std::string& path) { return path == "-" || path == kStdoutDevice ? "" : path; };
  std::vector<NamedFile> outputs = {{"--out", file(o.Out)}, {"--confusion", file(o.Confusion)}};
  for (const std::string& target : KaldiMatrixWriter::TargetsOf(o.KaldiOut)) {
    outputs.push_back({"--kaldi-out", file(target)});
  }
  return OutputsApart(outputs, {{"WEIGHTS", o.Weights},
                                {"DATA", o.Data},
                                {"--htk", o.HtkList},
                                {"--priors", o.Priors},
                                {"--norms", o.Norms},
                                {"--kaldi-in", TableFileOf(o.KaldiIn)},
                                {"--classes", o.Classes},
                                {"--sentences", o.Sentences}});
}

// The reason a combination of options makes no sense, or empty.
std::string CheckCombination(const ApplyOptions& o, int positional) {
  const bool htk = !o.HtkList.empty();
  const bool kaldi = !o.KaldiIn.empty();
  if (htk && kaldi) return "--htk and --kaldi-in are two inputs: give one";
  if (htk && positional != 1) return "with --htk, the only argument is WEIGHTS";
  if (kaldi && positional != 1) return "with --kaldi-in, the only argument is WEIGHTS";
  if (!htk && !kaldi && positional != 2) return "needs two arguments, WEIGHTS and DATA";
  if (htk && o.OutDir.empty() && o.KaldiOut.empty() && o.Out.empty()) {
    return "--htk needs an output: --out-dir, --kaldi-out or --out";
  }
  if (kaldi && o.KaldiOut.empty() && o.Out.empty()) return "--kaldi-in needs --kaldi-out or --out";
  if (!htk && !o.OutDir.empty()) return "--out-dir goes with --htk";
  if (!htk && o.BigEndian) return "--big-endian goes with --htk";
  if (!htk && !kaldi && !o.KaldiOut.empty()) return "--kaldi-out goes with --htk or --kaldi-in";
  if ((htk || kaldi) && (!o.Confusion.empty() || o.HasFraction || o.Unlabelled || !o.Sentences.empty())) {
    return "--confusion, --train-fraction, --unlabelled and --sentences go with a data file, not with --htk or "
           "--kaldi-in";
  }
  if (kaldi && !LooksLikeRspecifier(o.KaldiIn)) {
    return "--kaldi-in needs ark:FILE, scp:FILE, ark:- or ark:COMMAND |, not " + o.KaldiIn;
  }
  if (!o.KaldiOut.empty() && NamesCommand(o.KaldiOut)) {
    return "--kaldi-out does not run commands (" + o.KaldiOut +
           "): give ark:- and pipe corvane-apply's standard output into the command";
  }
  if (!o.KaldiOut.empty() && KaldiMatrixWriter::TargetsOf(o.KaldiOut).empty()) {
    return "--kaldi-out needs ark:FILE, ark,scp:FILE,SCPFILE or ark:-, not " + o.KaldiOut;
  }
  if (o.Unlabelled && !o.Confusion.empty()) return "--confusion needs labelled rows";
  if ((htk || kaldi || o.Unlabelled) && !o.Classes.empty()) return "--classes names the scores of labelled rows";
  if (o.Unlabelled && o.Out.empty()) return "unlabelled rows give no scores: name an --out file";
  if ((o.Output == OutputKind::kScaledLikelihoods) != !o.Priors.empty()) {
    return "--output scaled-likelihoods and --priors go together";
  }
  return {};
}

}  // namespace

bool KaldiOutToStandardOutput(const ApplyOptions& o) {
  const std::vector<std::string> targets = KaldiMatrixWriter::TargetsOf(o.KaldiOut);
  return !targets.empty() && targets[0] == kStdoutDevice;
}

ParseResult ParseApplyOptions(int argc, char** argv, ApplyOptions& o, int& status) {
  static const option kLongOptions[] = {
      {"out", required_argument, nullptr, kOut},
      {"output", required_argument, nullptr, kOutput},
      {"priors", required_argument, nullptr, kPriors},
      {"confusion", required_argument, nullptr, kConfusion},
      {"norms", required_argument, nullptr, kNorms},
      {"train-fraction", required_argument, nullptr, kFraction},
      {"unlabelled", no_argument, nullptr, kUnlabelled},
      {"htk", required_argument, nullptr, kHtk},
      {"big-endian", no_argument, nullptr, kBigEndian},
      {"out-dir", required_argument, nullptr, kOutDir},
      {"kaldi-in", required_argument, nullptr, kKaldiIn},
      {"kaldi-out", required_argument, nullptr, kKaldiOut},
      {"bunch-size", required_argument, nullptr, kBunch},
      {"classes", required_argument, nullptr, kClasses},
      {"help", no_argument, nullptr, kHelp},
      {"version", no_argument, nullptr, kVersion},
      {"sentences", required_argument, nullptr, kSentences},
      {nullptr, 0, nullptr, 0},
  };
  opterr = 0;
  optind = 1;
  int c;
  while ((c = getopt_long(argc, argv, "", kLongOptions, nullptr)) != -1) {
    char* end = nullptr;
    switch (c) {
      case kOut:
      case kPriors:
      case kConfusion:
      case kNorms:
      case kHtk:
      case kClasses:
      case kOutDir:
      case kKaldiIn:
      case kKaldiOut:
      case kSentences:
        // An empty name would read as the option not given (or name no
        // file at all), so the run would quietly do something else.
        if (*optarg == '\0') {
          const option* given = std::find_if(std::begin(kLongOptions), std::end(kLongOptions),
                                             [c](const option& known) { return known.val == c; });
          status = UsageError(std::string("--") + given->name + " needs a name, not an empty one");
          return ParseResult::kUsageError;
        }
        FileOption(o, c) = optarg;
        break;
      case kUnlabelled: o.Unlabelled = true; break;
      case kBigEndian: o.BigEndian = true; break;
      case kOutput:
        if (!ParseOutputKind(optarg, o.Output)) {
          status = UsageError(std::string("unknown --output ") + optarg);
          return ParseResult::kUsageError;
        }
        break;
      case kFraction: {
        const double value = std::strtod(optarg, &end);
        if (end == optarg || *end != '\0' || !(value > 0.0 && value < 1.0)) {
          status = UsageError(std::string("--train-fraction needs a number between 0 and 1, not ") + optarg);
          return ParseResult::kUsageError;
        }
        // A float, as the trainer holds its TrainSizeRatio.
        o.TrainFraction = static_cast<float>(value);
        o.HasFraction = true;
        break;
      }
      case kBunch: {
        const long value = std::strtol(optarg, &end, 10);
        if (end == optarg || *end != '\0' || value < 1 || value > 1 << 20) {
          status = UsageError(std::string("--bunch-size needs a whole number from 1 to 1048576, not ") + optarg);
          return ParseResult::kUsageError;
        }
        o.BunchSize = static_cast<std::int32_t>(value);
        break;
      }
      case kHelp:
        std::fputs(kUsage, stdout);
        status = 0;
        return ParseResult::kExit;
      case kVersion:
        PrintVersion("corvane-apply");
        status = 0;
        return ParseResult::kExit;
      default:
        status = UsageError(std::string("unknown or incomplete option ") + argv[optind - 1]);
        return ParseResult::kUsageError;
    }
  }
  const int positional = argc - optind;
  if (std::string reason = CheckCombination(o, positional); !reason.empty()) {
    status = UsageError(reason);
    return ParseResult::kUsageError;
  }
  o.Weights = argv[optind];
  if (positional == 2) o.Data = argv[optind + 1];
  if (o.Weights.empty() || (positional == 2 && o.Data.empty())) {
    status = UsageError(std::string(o.Weights.empty() ? "WEIGHTS" : "DATA") + " needs a name, not an empty one");
    return ParseResult::kUsageError;
  }
  if (std::string reason = CheckOutputsApart(o); !reason.empty()) {
    status = RefuseUsage(reason);
    return ParseResult::kUsageError;
  }
  return ParseResult::kRun;
}
