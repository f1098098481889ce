#include "kaldi_rows/kaldi_rows_cli.h"

#include <getopt.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "common/same_file.h"
#include "console/environment.h"
#include "console/program_info.h"
#include "console/progress_line.h"
#include "kaldi/kaldi_specifiers.h"
#include "kaldi_rows/convert.h"

namespace {

constexpr const char* kProgram = "corvane-kaldi-rows";

constexpr const char* kUsage =
    "Usage: corvane-kaldi-rows [options] FEATS-RSPECIFIER ALIGNMENTS OUTPUT.data\n"
    "Turns Kaldi features and their frame alignments into training rows of\n"
    "corvane's data file (layout c: the features of a frame, then its class).\n"
    "FEATS-RSPECIFIER is a table of feature matrices: ark:FILE, scp:FILE (such as\n"
    "scp:data/train/feats.scp), ark:- for standard input, or the output of a\n"
    "command run by the shell, as Kaldi runs it (\"ark:apply-cmvn ... ark:- |\");\n"
    "the command must exit with status 0. ALIGNMENTS is a text\n"
    "file as ali-to-pdf prints it with ark,t: (\"utt-id i1 i2 ...\", one 0-based\n"
    "index per frame); the class of a frame is its index + 1. Utterances whose\n"
    "frame counts disagree, or that one side lacks, are left out with a warning\n"
    "each and counted at the end. OUTPUT.data is written whole or not at all.\n"
    "\n"
    "Options:\n"
    "  --one-based            the indices are 1-based already (per-frame phone ids):\n"
    "                         each is the class itself\n"
    "  --sentences FILE       also write one line per utterance with its number of\n"
    "                         rows, in the order of the rows\n"
    "  --help                 print this text and exit\n"
    "  --version              print the version and exit\n"
    "\n"
    "Environment: CORVANE_PROGRESS, 1 or 0 for the moving progress line on standard\n"
    "error (default: when standard error is a terminal).\n";

int UsageError(const std::string& reason) {
  std::fprintf(stderr, "%s: %s\n%s", kProgram, reason.c_str(), kUsage);
  return 2;
}

// The reason an output would replace an input or the other output, or
// empty. The features' table counts as the file its specifier names.
std::string CheckOutputsApart(const KaldiRowsRequest& r) {
  return OutputsApart({{"OUTPUT.data", r.Output}, {"--sentences", r.Sentences}},
                      {{"FEATS-RSPECIFIER", TableFileOf(r.Features)}, {"ALIGNMENTS", r.Alignments}});
}

enum class Parsed { kRun, kExit, kUsageError };

Parsed ParseOptions(int argc, char** argv, KaldiRowsRequest& request, int& status) {
  enum { kOneBased = 1, kSentences, kHelp, kVersion };
  static const option kLongOptions[] = {
      {"one-based", no_argument, nullptr, kOneBased}, {"sentences", required_argument, nullptr, kSentences},
      {"help", no_argument, nullptr, kHelp},          {"version", no_argument, nullptr, kVersion},
      {nullptr, 0, nullptr, 0},
  };
  opterr = 0;
  optind = 1;
  int c;
  while ((c = getopt_long(argc, argv, "", kLongOptions, nullptr)) != -1) {
    switch (c) {
      case kOneBased:
        request.OneBased = true;
        break;
      case kSentences:
        // An empty name would read as the option left out.
        if (*optarg == '\0') {
          status = UsageError("--sentences needs a name, not an empty one");
          return Parsed::kUsageError;
        }
        request.Sentences = optarg;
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
  if (argc - optind != 3) {
    status = UsageError("needs three arguments: FEATS-RSPECIFIER ALIGNMENTS OUTPUT.data");
    return Parsed::kUsageError;
  }
  request.Features = argv[optind];
  request.Alignments = argv[optind + 1];
  request.Output = argv[optind + 2];
  for (const auto& [name, value] : {std::pair<const char*, const std::string&>{"FEATS-RSPECIFIER", request.Features},
                                    {"ALIGNMENTS", request.Alignments},
                                    {"OUTPUT.data", request.Output}}) {
    if (value.empty()) {
      status = UsageError(std::string(name) + " needs a name, not an empty one");
      return Parsed::kUsageError;
    }
  }
  if (std::string reason = CheckOutputsApart(request); !reason.empty()) {
    std::fprintf(stderr, "%s: %s\n", kProgram, reason.c_str());
    status = 2;
    return Parsed::kUsageError;
  }
  return Parsed::kRun;
}

void PrintSummary(const KaldiRowsRequest& request, const KaldiRowsSummary& s) {
  std::printf("Wrote %lld rows of %lld utterances to %s\n", static_cast<long long>(s.Rows),
              static_cast<long long>(s.Utterances), request.Output.c_str());
  if (s.LeftOut() == 0) return;
  const struct {
    std::int64_t Count;
    const char* Why;
  } reasons[] = {{s.CountsDiffer, "with frame counts that disagree"},
                 {s.NoAlignment, "without alignment"},
                 {s.NoFeatures, "without features"},
                 {s.NoFrames, "without frames"},
                 {s.Repeated, "repeated in the features"}};
  std::string parts;
  for (const auto& r : reasons) {
    if (r.Count == 0) continue;
    parts += (parts.empty() ? "" : ", ") + std::to_string(r.Count) + " " + r.Why;
  }
  std::printf("Left out %lld utterances (%s)\n", static_cast<long long>(s.LeftOut()), parts.c_str());
}

}  // namespace

int RunKaldiRows(int argc, char** argv) {
  KaldiRowsRequest request;
  int status = 0;
  if (ParseOptions(argc, argv, request, status) != Parsed::kRun) return status;
  // Only the progress line's setting: the conversion runs no threads.
  const RunEnvironment environment = ReadRunEnvironment();
  if (!environment.ProgressRefusal.empty()) {
    std::fprintf(stderr, "%s: %s\n", kProgram, environment.ProgressRefusal.c_str());
    return 2;
  }
  ProgressLine progress(environment.ProgressWanted);
  KaldiRowsSummary summary;
  // Warnings clear the moving line, which comes back with the next redraw.
  const auto warn = [&progress](const std::string& text) {
    progress.PrintLine(std::string(kProgram) + ": warning: " + text);
  };
  if (Status done = ConvertKaldiRows(request, warn, summary, progress.Counter()); !done.ok()) {
    std::fprintf(stderr, "%s: %s\n", kProgram, done.Reason.c_str());
    return 1;
  }
  PrintSummary(request, summary);
  return 0;
}
