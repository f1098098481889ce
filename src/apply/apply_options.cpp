#include "apply/apply_options.h"

#include <utility>
#include <vector>

#include "common/same_file.h"
#include "console/option_values.h"
#include "kaldi/kaldi_specifiers.h"
#include "kaldi/kaldi_table.h"

namespace {

constexpr const char* kProgram = "corvane-apply";

constexpr const char* kUsageHead =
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
    "Options:\n";

constexpr const char* kUsageTail =
    "\n"
    "With --htk or --kaldi-in, --out writes the rows of every utterance one after\n"
    "another, in the input's order; --out and --kaldi-out are written only once\n"
    "every utterance is done.\n"
    "\n"
    "Environment: CORVANE_THREADS, the threads of the run's own work (default: the\n"
    "available cores), as for corvane; the output is the same for any number. A\n"
    "value that is not a whole number from 1 to 256 is refused with exit 2.\n";

// An empty specifier would read as the option left out.
constexpr const char* kEmptySpecifier = "needs a table specifier, not an empty one";

// The options that name what the run reads and writes.
std::vector<OptionSpec> FileOptions(ApplyOptions& o) {
  return {
      {"out", "FILE", NameInto(o.Out),
       "write the outputs, one line of comma-separated values per\n"
       "row, to FILE ('-' for standard output; the scores then go\n"
       "to standard error)"},
      {"output", "KIND",
       ChoiceInto(o.Output, {{"posteriors", OutputKind::kPosteriors},
                             {"log-posteriors", OutputKind::kLogPosteriors},
                             {"scaled-likelihoods", OutputKind::kScaledLikelihoods}}),
       "posteriors (default), log-posteriors or\n"
       "scaled-likelihoods (log posterior minus log prior)"},
      {"priors", "STEM.fre", NameInto(o.Priors),
       "the class-frequency file of the training run, for\n"
       "scaled-likelihoods; a class counted 0 times there gets\n"
       "the prior of a class counted once. Log outputs take a\n"
       "posterior below 1.17549435e-38 as that value."},
      {"confusion", "FILE", NameInto(o.Confusion),
       "write the confusion matrix (row: true class, column:\n"
       "arg-max class) of counts as CSV"},
      ClassesOption(o.Classes,
                    "the class file of plessik --classes: the class lines and\n"
                    "the confusion matrix's rows and columns get their names;\n"
                    "it must name as many classes as the network has outputs"),
      {"norms", "FILE", NameInto(o.Norms),
       "normalise the features with a norms file of corvane-norm\n"
       "first, rounded to the six decimals of its data files"},
  };
}

// The options of the input's form and of the passes.
std::vector<OptionSpec> InputOptions(ApplyOptions& o) {
  return {
      TrainFractionOption(o.TrainFraction, o.HasFraction, false,
                          "use only the rows after the first R x L, the validation\n"
                          "rows of a corvane run with TrainSizeRatio R"),
      UnlabelledOption(o.Unlabelled, "the rows have no class number: every field is a feature"),
      SentencesOption(o.Sentences,
                      "the rows of each sentence of DATA, one count per line:\n"
                      "windows are clamped at each sentence's ends, as at each\n"
                      "HTK file's"),
      {"htk", "LIST", NameInto(o.HtkList),
       "instead of DATA, the HTK parameter files named in LIST,\n"
       "one per line; each gives an HTK file of outputs (same\n"
       "name, same sample period, parameter kind USER, same byte\n"
       "order) in the folder of --out-dir"},
      {"big-endian", nullptr, FlagInto(o.BigEndian), "the HTK files are in HTK's own (big-endian) byte order"},
      {"out-dir", "DIR", NameInto(o.OutDir, "needs a folder name, not an empty one"),
       "where the HTK output files go"},
      {"kaldi-in", "RSPECIFIER", NameInto(o.KaldiIn, kEmptySpecifier),
       "instead of DATA, a Kaldi table of feature matrices\n"
       "(ark:FILE, scp:FILE, ark:- for standard input, or a\n"
       "command's output: \"ark:COMMAND |\"), each utterance\n"
       "classified on its own as an HTK file is"},
      {"kaldi-out", "WSPECIFIER", NameInto(o.KaldiOut, kEmptySpecifier),
       "with --htk or --kaldi-in: one binary float matrix of\n"
       "outputs per utterance, under its id (an HTK file's base\n"
       "name without its extension, utt001 for utt001.mfc), into\n"
       "ark:FILE, ark,scp:FILE,SCPFILE or ark:-\n"
       "(standard output, for a decoder reading ark:-)"},
      {"bunch-size", "B", WholeNumberInto(o.BunchSize, 1, 1 << 20), "rows per matrix product (default 1024)"},
  };
}

OptionTable ApplyOptionTable(ApplyOptions& o) {
  OptionTable table;
  table.Options = FileOptions(o);
  for (OptionSpec& option : InputOptions(o)) table.Options.push_back(std::move(option));
  return table;
}

// The name the table writer gives standard output ("ark:-") among its
// targets.
constexpr const char* kStdoutDevice = "/dev/stdout";

}  // namespace

// Refuses an output that would be written over an input or over another
// output. "-" is standard output, which no input can be; both
// outputs there would run into each other. With --htk, each output file is
// held against the inputs once the list is read (CheckHtkOutputs). A Kaldi
// table counts as the file its specifier names.
Status CheckOutputsApart(const ApplyOptions& o) {
  if (o.Out == "-" && o.Confusion == "-") {
    return Refuse(StatusCode::kSameFile, "--out - and --confusion - cannot both write to standard output");
  }
  if (o.Out == "-" && KaldiOutToStandardOutput(o)) {
    return Refuse(StatusCode::kSameFile,
                  "--out - and --kaldi-out " + o.KaldiOut + " cannot both write to standard output");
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

namespace {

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

int RefuseUsage(const std::string& reason) { return RefuseUsage(kProgram, reason); }

std::string ApplyHelpText() {
  ApplyOptions scratch;
  return kUsageHead + OptionHelp(ApplyOptionTable(scratch)) + kUsageTail;
}

ParsedOptions ParseApplyOptions(int argc, char** argv, ApplyOptions& o) {
  ParsedOptions parsed = ParseOptions(ApplyOptionTable(o), argc, argv);
  if (parsed.Outcome != OptionsOutcome::kRun) return parsed;
  const int positional = static_cast<int>(parsed.Arguments.size());
  if (std::string reason = CheckCombination(o, positional); !reason.empty()) return RefusedCommandLine(reason);
  o.Weights = parsed.Arguments[0];
  if (positional == 2) o.Data = parsed.Arguments[1];
  if (o.Weights.empty() || (positional == 2 && o.Data.empty())) {
    return RefusedCommandLine(std::string(o.Weights.empty() ? "WEIGHTS" : "DATA") + " needs a name, not an empty one");
  }
  return parsed;
}
