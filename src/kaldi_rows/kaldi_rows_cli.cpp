#include "kaldi_rows/kaldi_rows_cli.h"

#include <cstdint>
#include <cstdio>
#include <string>

#include "common/same_file.h"
#include "console/command_line.h"
#include "console/environment.h"
#include "console/out_of_memory.h"
#include "console/option_values.h"
#include "console/progress_line.h"
#include "kaldi/kaldi_specifiers.h"
#include "kaldi_rows/convert.h"

namespace {

constexpr const char* kProgram = "corvane-kaldi-rows";

constexpr const char* kUsageHead =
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
    "Options:\n";

constexpr const char* kUsageTail =
    "\n"
    "Environment: CORVANE_PROGRESS, 1 or 0 for the moving progress line on standard\n"
    "error (default: when standard error is a terminal).\n";

OptionTable KaldiRowsOptionTable(KaldiRowsRequest& r) {
  return {{
      {"one-based", nullptr, FlagInto(r.OneBased),
       "the indices are 1-based already (per-frame phone ids):\n"
       "each is the class itself"},
      SentencesOption(r.Sentences,
                      "also write one line per utterance with its number of\n"
                      "rows, in the order of the rows"),
  }};
}

std::string HelpText() {
  KaldiRowsRequest scratch;
  return kUsageHead + OptionHelp(KaldiRowsOptionTable(scratch)) + kUsageTail;
}

// Refuses an output that would replace an input or the other output. The
// features' table counts as the file its specifier names.
Status CheckOutputsApart(const KaldiRowsRequest& r) {
  return OutputsApart({{"OUTPUT.data", r.Output}, {"--sentences", r.Sentences}},
                      {{"FEATS-RSPECIFIER", TableFileOf(r.Features)}, {"ALIGNMENTS", r.Alignments}});
}

// The command line read into `request`; a refusal shows the help text.
ParsedOptions ParseKaldiRowsOptions(int argc, char** argv, KaldiRowsRequest& request) {
  ParsedOptions parsed = ParseOptions(KaldiRowsOptionTable(request), argc, argv);
  if (parsed.Outcome != OptionsOutcome::kRun) return parsed;
  if (parsed.Arguments.size() != 3) {
    return RefusedCommandLine("needs three arguments: FEATS-RSPECIFIER ALIGNMENTS OUTPUT.data");
  }
  request.Features = parsed.Arguments[0];
  request.Alignments = parsed.Arguments[1];
  request.Output = parsed.Arguments[2];
  for (const auto& [name, value] : {std::pair<const char*, const std::string&>{"FEATS-RSPECIFIER", request.Features},
                                    {"ALIGNMENTS", request.Alignments},
                                    {"OUTPUT.data", request.Output}}) {
    if (value.empty()) return RefusedCommandLine(std::string(name) + " needs a name, not an empty one");
  }
  return parsed;
}

void PrintSummary(const KaldiRowsRequest& request, const PairingSummary& s) {
  std::printf("Wrote %lld rows of %lld utterances to %s\n", static_cast<long long>(s.Rows),
              static_cast<long long>(s.Utterances), request.Output.c_str());
  if (s.LeftOut() > 0) std::printf("%s\n", LeftOutText(s).c_str());
}

int RunGuarded(int argc, char** argv) {
  KaldiRowsRequest request;
  const ParsedOptions parsed = ParseKaldiRowsOptions(argc, argv, request);
  if (parsed.Outcome != OptionsOutcome::kRun) return AnswerOptions(kProgram, parsed, HelpText(), HelpText());
  if (const Status apart = CheckOutputsApart(request); !apart.ok()) return RefuseUsage(kProgram, apart.Reason);
  // Only the progress line's setting: the conversion runs no threads.
  const RunEnvironment environment = ReadRunEnvironment();
  if (!environment.ProgressRefusal.empty()) return RefuseUsage(kProgram, environment.ProgressRefusal);
  ProgressLine progress(environment.ProgressWanted);
  PairingSummary summary;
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

}  // namespace

int RunKaldiRows(int argc, char** argv) {
  return CatchOutOfMemory([&] { return RunGuarded(argc, argv); }, [] { return NotEnoughMemory(kProgram); });
}
