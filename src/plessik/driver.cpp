#include "plessik/driver.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#include "common/output_file.h"
#include "common/block_writer.h"
#include "common/cnum.h"
#include "common/printed.h"
#include "common/progress.h"
#include "common/same_file.h"
#include "console/command_line.h"
#include "console/conventions.h"
#include "console/environment.h"
#include "console/out_of_memory.h"
#include "console/progress_line.h"
#include "datafile/class_files.h"
#include "datafile/line_reader.h"
#include "datafile/token_reader.h"
#include "htk/param_file.h"
#include "plessik/file_handle.h"
#include "plessik/label_reader.h"
#include "plessik/options.h"
#include "plessik/phone_table.h"

namespace {

constexpr int kFailure = -1;

constexpr const char* kUsageLines[] = {
    "This program converts HTK lab files to (pre-)pfile format.\n",
    "It also requires the HTK mfc files for this!\n",
    "Parameters: lab-filelist mfc-path outfile phonelist format average bigendian [shift]\n",
    "Format can be: l: pre-pfile format, only the labels get saved\n",
    "               p: pre-pfile format, labels and features are both saved\n",
    "               c: a c4.5 style data file is saved (class numbers starting from 1)\n",
    "               r: only the labels are saved, and are taken from .rec files in the mfc path\n",
    "(in the first 2 cases use pfile_create for conversion to pfile format)\n",
    "Average=0 means that each frames gets saved separately.\n",
    "Otherwise one feature vector is created per segment.\n",
    "Bigendian>0 will apply a byte order swap to the data.\n",
    "SHIFT>0 will shift the time indice of the frames. Say, 125000 will result in a\n",
    "half-frame shift if the frame size is 25ms\n",
};

void PrintUsage() {
  for (const char* line : kUsageLines) std::fputs(line, stdout);
}

// The text of --help: the usage text, then the options.
std::string HelpText() {
  std::string text;
  for (const char* line : kUsageLines) text += line;
  return text + "Format c writes the comma-separated rows that corvane trains on (STEM.data).\n" +
         ConverterOptionsText();
}

// What every sentence of the run shares.
struct RunContext {
  const ConverterOptions& Options;
  const PhoneTable& Table;
  // The rows, in blocks to OutFile.
  BlockWriter& Out;
  FILE* OutFile;
  RunTotals& Totals;
  // Files done of the list and rows written, on standard error.
  Progress& Reporter;
  // Where warnings on standard error go, around the moving line.
  ProgressLine& Line;
  // With --sentences, the rows each list line wrote, in list order.
  std::vector<std::int64_t>* SentenceRows = nullptr;
};

// The list's line count, for the moving line's total; the list is read
// again from its start afterwards. A list that cannot be read says so then.
std::int64_t CountListLines(const std::string& path) {
  LineReader list;
  if (!list.Open(path, LineReader::CarriageReturn::kKept).ok()) return 0;
  std::int64_t lines = 0;
  const char* line = nullptr;
  std::size_t length = 0;
  while (list.Next(line, length)) ++lines;
  return lines;
}

// The frame count is reported as soon as the header is known, also for a
// file whose frames are then refused.
bool ReadFrames(FILE* file, const std::string& path, bool swap_bytes, ParamFile& param, RunTotals& totals) {
  const Status status = ReadParamFile(file, path, swap_bytes, param);
  if (param.HasHeader) {
    std::printf("Number of frames: %ld\n", static_cast<long>(param.NSamples));
    totals.Processed += param.NSamples;
  }
  if (status.ok()) return true;
  // The bigendian argument to give is the other one than this run's.
  const char* hint = !param.OtherOrderFits ? ""
                     : swap_bytes ? " (it reads as a valid header in the other byte order: try bigendian 0)"
                                  : " (it reads as a valid header in the other byte order: try bigendian 1)";
  std::printf("%s%s!\n", status.Reason.c_str(), hint);
  return false;
}

// Says why an input could not be opened: a missing file gets the message
// `missing` (with the path); a directory, device or FIFO is refused with one
// line naming it. False unless `opened` is ok.
bool ReportOpening(const Status& opened, const std::string& path, const char* missing) {
  if (opened.ok()) return true;
  if (opened.Code == StatusCode::kCannotOpen) {
    std::printf(missing, path.c_str());
  } else {
    std::printf("%s\n", opened.Reason.c_str());
  }
  return false;
}

bool OpenInput(const std::string& path, const char* missing, FileHandle& file) {
  return ReportOpening(OpenInputFile(path, file), path, missing);
}

bool OpenInput(const std::string& path, const char* missing, TokenReader& tokens) {
  return ReportOpening(OpenTokens(path, tokens), path, missing);
}

// A read error met in the middle of an input, which is no end of it: the
// line naming the file and the system's reason. False after one.
bool ReadThrough(const TextFile& file) {
  if (file.failure().ok()) return true;
  std::printf("%s!\n", file.failure().Reason.c_str());
  return false;
}

// Converts one list line; false after a failure that ends the run (its
// message printed).
bool ProcessSentence(const std::string& line, RunContext& run) {
  const ConverterOptions& options = run.Options;
  std::printf("Processing file %s\n", line.c_str());
  const std::string label_path = LabelPathOf(line);
  LineTally label_lines{3};
  TokenReader label_tokens;
  label_tokens.Tally = &label_lines;
  if (!OpenInput(label_path, "Cannot open lab file %s\n!", label_tokens)) return false;
  const std::string param_path = ParamPathOf(label_path, options.MfcPath);
  FileHandle param_file;
  if (!OpenInput(param_path, "Cannot open mfc file %s\n!", param_file)) return false;
  TokenReader rec;
  if (options.Format == OutputFormat::kRecognisedClasses &&
      !OpenInput(RecPathOf(param_path), "Cannot open rec file %s\n!", rec)) {
    return false;
  }
  ParamFile param;
  if (!ReadFrames(param_file.get(), param_path, options.ByteSwap, param, run.Totals)) return false;
  param_file.reset();

  SentenceState sentence;
  // The readers' warnings are printed after each step, where they were met:
  // the rows of a step go to the output file, not among these lines.
  Notes& warnings = sentence.Warnings;
  StartSentence(options.Format, param, run.Table, &rec, run.Totals.Sentences, sentence);
  PrintNotes(warnings);
  const RowLayout layout{options.Format, options.Average};
  Segment segment;
  while (ReadSegment(label_tokens, options.Shift, param, run.Table, segment, warnings)) {
    PrintNotes(warnings);
    ++run.Totals.Segments;
    WriteSegmentRows(segment, param, run.Table, layout, sentence, run.Out);
    PrintNotes(warnings);
    run.Reporter.Advance(run.Totals.Sentences, run.Totals.Labelled + sentence.Rows);
  }
  PrintNotes(warnings);
  if (!ReadThrough(label_tokens.File) || !ReadThrough(rec.File)) return false;
  // HTK tools often add a score to each label line; read in threes, such a
  // file gives segments made of the wrong tokens. Said on standard error, so
  // that standard output stays as it always was.
  if (label_lines.OddLines > 0) {
    run.Line.PrintLine(Printed("plessik: warning: %s has %lld line%s of other than three tokens (the first is line "
                               "%lld); its tokens are read three at a time all the same",
                               label_path.c_str(), static_cast<long long>(label_lines.OddLines),
                               label_lines.OddLines == 1 ? "" : "s", static_cast<long long>(label_lines.FirstOdd)));
  }
  run.Totals.Labelled += sentence.Rows;
  run.Totals.Skipped += sentence.Skipped;
  if (run.SentenceRows) run.SentenceRows->push_back(sentence.Rows);
  ++run.Totals.Sentences;
  std::printf("Labelled frames: %ld (%ld)\n", static_cast<long>(sentence.Rows),
              static_cast<long>(sentence.Rows - param.NSamples));
  return true;
}

// Ends a failed run. The rows written so far go to the staged file, which
// is removed when the run ends without committing it (a device or FIFO
// keeps what reached it).
int Fail(BlockWriter* out) {
  if (out) static_cast<void>(out->Flush());
  WaitForKey();
  return kFailure;
}

// The system's words of an output's refusal, which says "Cannot create
// PATH: <words>" or "Cannot write PATH: <words>", for the class file's
// lines, which have always named the file their own way.
std::string SystemWords(const std::string& path, const Status& status) {
  const std::size_t after = status.Reason.find(path + ": ");
  return after == std::string::npos ? status.Reason : status.Reason.substr(after + path.size() + 2);
}

int OutputFailed(const std::string& path, const Status& status) {
  std::printf("Cannot write to output file %s!\n", path.c_str());
  PrintCause("plessik", status.Reason);
  return Fail(nullptr);
}

int ConvertList(LineReader& list, RunContext& run) {
  const std::int64_t files = run.Reporter.live() ? CountListLines(run.Options.ListPath) : 0;
  ProgressTask task(&run.Reporter, "Converting", files, ProgressUnit::kFiles, "frames");
  const char* text = nullptr;
  std::size_t length = 0;
  std::string line;
  while (list.Next(text, length)) {
    line.assign(text, length);
    if (!ProcessSentence(line, run)) {
      // The line goes before the message is let out and the key awaited.
      task.End();
      return Fail(&run.Out);
    }
    if (run.Out.Failed()) break;
    task.Advance(run.Totals.Sentences, run.Totals.Labelled);
  }
  task.End();
  if (list.failed()) {
    std::printf("%s!\n", list.status().Reason.c_str());
    return Fail(&run.Out);
  }
  if (Status flushed = run.Out.Flush(); !flushed.ok()) return OutputFailed(run.Options.OutputPath, flushed);
  const RunTotals& t = run.Totals;
  std::printf("Labelled %ld frames (%ld segments) in %ld sentences\n", static_cast<long>(t.Labelled),
              static_cast<long>(t.Segments), static_cast<long>(t.Sentences));
  std::printf("Processed %ld frames\n", static_cast<long>(t.Processed));
  if (t.Skipped > 0) std::printf("Skipped %ld rows without a class\n", static_cast<long>(t.Skipped));
  return 0;
}

ConverterOptions OptionsFrom(const std::vector<std::string>& args, OutputFormat format) {
  ConverterOptions options;
  options.ListPath = args[1];
  options.MfcPath = args[2];
  options.OutputPath = args[3];
  options.PhoneListPath = args[4];
  options.Format = format;
  options.Average = CAtoi(args[6].c_str()) != 0;
  options.ByteSwap = CAtoi(args[7].c_str()) != 0;
  options.Shift = args.size() > 8 ? CAtoi(args[8].c_str()) : 0;
  return options;
}

int LoadTable(const std::string& path, PhoneTable& table) {
  Notes notes;
  int loaded = 0;
  const Status status = LoadPhoneTable(path, table, loaded, notes);
  PrintNotes(notes);
  if (status.Code == StatusCode::kCannotOpen) {
    // Two messages with a key wait after each: the "!" of the first lands at
    // the start of the second's line, and the second is said below, as for
    // an empty list.
    std::printf("%s\n!", status.Reason.c_str());
    WaitForKey();
  } else if (!status.ok()) {
    std::printf("%s\n", status.Reason.c_str());
    return Fail(nullptr);
  }
  // corvane reads class numbers 1 to 4096; a list that numbers beyond would
  // give rows it refuses (or, past the table, drop phones without a word).
  if (loaded > kMaxPhones) {
    std::printf("Phone list %s has %d names; at most %d are allowed!\n", path.c_str(), loaded, kMaxPhones);
    return Fail(nullptr);
  }
  if (const std::int64_t classes = HighestClassNumber(table); classes > kMaxClassNumber) {
    std::printf("Phone list %s needs %lld class numbers (a three-state phone takes three); at most %d are allowed!\n",
                path.c_str(), static_cast<long long>(classes), kMaxClassNumber);
    return Fail(nullptr);
  }
  if (loaded <= 0) {
    std::printf("Cannot find phonefile! %s\n", path.c_str());
    return Fail(nullptr);
  }
  std::printf("%i phones loaded from phonetable.\n", loaded);
  return 0;
}

// Stages the class file of --classes, so that it is put in place with the
// rows, and only when they are. 0, or the failure's status (its message
// printed).
int StageClassNames(const ConverterOptions& options, const PhoneTable& table, OutputFile& file) {
  const std::string& path = options.ClassesPath;
  // One-state frames of layout r take the recognised phone's position, the
  // others their state numbers: with phones of several states the two
  // numberings overlap, and no one name fits a class number.
  if (options.Format == OutputFormat::kRecognisedClasses && !options.Average) {
    for (int i = 0; i < table.Count; ++i) {
      if (table.StateCounts[i] != 1) {
        std::fprintf(stderr,
                     "plessik: --classes: layout r numbers recognised phones by their place in the list and the "
                     "states of %s by state, so its class numbers have no one name each\n",
                     table.Names[i].data());
        return Fail(nullptr);
      }
    }
  }
  // Every state of every phone is named, also those of a count other than 1
  // or 3 that no row carries; a list corvane could not train on is refused
  // before the names are made.
  if (const std::int64_t count = ClassNameCount(table, options.Average); count > kMaxClassNumber) {
    const auto widest = std::max_element(table.StateCounts.begin(), table.StateCounts.begin() + table.Count);
    std::fprintf(stderr, "plessik: --classes: phone list %s names %lld classes (%s has %d states); at most %d are "
                 "allowed\n", options.PhoneListPath.c_str(), static_cast<long long>(count),
                 table.Names[widest - table.StateCounts.begin()].data(), *widest, kMaxClassNumber);
    return Fail(nullptr);
  }
  const std::string text = ClassNamesText(ClassNames(table, options.Average));
  Status opened = file.Open(path);
  if (opened.ok()) std::fwrite(text.data(), 1, text.size(), file.stream());
  if (opened.ok()) opened = file.Finish();
  if (!opened.ok()) {
    std::fprintf(stderr, "plessik: Cannot create the class file %s: %s\n", path.c_str(),
                 SystemWords(path, opened).c_str());
    return Fail(nullptr);
  }
  return 0;
}

// One line per list line, its rows, "0" for a file that wrote none, so that
// line k of the file belongs to line k of the list.
Status StageSentences(const std::string& path, const std::vector<std::int64_t>& rows, OutputFile& file) {
  if (Status opened = file.Open(path); !opened.ok()) return opened;
  for (std::int64_t count : rows) std::fprintf(file.stream(), "%lld\n", static_cast<long long>(count));
  return file.Finish();
}

// Puts the run's files in place. Every file is written and synced, and every
// target checked, before the first is renamed, so that a failure on the way
// leaves all of them as they were. Then the names, the rows (without names
// they would be the worse half) and the counts, which must not stand beside
// older rows. 0, or the failure's status (its message printed).
int CommitConversion(const ConverterOptions& options, OutputFile& classes, OutputFile& rows,
                     const std::vector<std::int64_t>& sentence_rows) {
  OutputFile sentences;
  const auto sentences_failed = [&](const Status& status) {
    std::printf("Cannot write the sentence file %s!\n", options.SentencesPath.c_str());
    PrintCause("plessik", status.Reason);
    return Fail(nullptr);
  };
  if (!options.SentencesPath.empty()) {
    if (Status staged = StageSentences(options.SentencesPath, sentence_rows, sentences); !staged.ok()) {
      return sentences_failed(staged);
    }
  }
  std::size_t failed = 0;
  const Status committed = CommitOutputs({&classes, &rows, &sentences}, &failed);
  if (committed.ok()) return 0;
  if (failed == 0) {
    std::fprintf(stderr, "plessik: Cannot write the class file %s: %s\n", options.ClassesPath.c_str(),
                 SystemWords(options.ClassesPath, committed).c_str());
    return Fail(nullptr);
  }
  if (failed == 1) return OutputFailed(options.OutputPath, committed);
  return sentences_failed(committed);
}

int Convert(const ConverterOptions& options) {
  // Made before the first line of standard output: the converter prints
  // while its list runs, so that output is held while the line is up.
  const RunEnvironment environment = ReadRunEnvironment();
  // The converter runs no team: of the settings only CORVANE_PROGRESS
  // concerns it.
  if (!environment.ProgressRefusal.empty()) {
    std::printf("%s!\n", environment.ProgressRefusal.c_str());
    return Fail(nullptr);
  }
  ProgressLine progress(environment.ProgressWanted, StdoutMode::kHold);
  auto table = std::make_unique<PhoneTable>();
  if (LoadTable(options.PhoneListPath, *table) != 0) return kFailure;
  OutputFile classes;
  if (!options.ClassesPath.empty()) {
    if (const int status = StageClassNames(options, *table, classes); status != 0) return status;
  }
  LineReader list;
  const Status opened = list.Open(options.ListPath, LineReader::CarriageReturn::kKept);
  if (!ReportOpening(opened, options.ListPath, "Cannot find listfile! %s\n")) return Fail(nullptr);
  // The rows are staged in a temporary file beside the output and put in
  // place by rename once all are written, so a failed run (a full disk, a
  // file of the list missing) leaves no partial output and the file it
  // started from as it was. A device, FIFO or standard output cannot be
  // replaced that way and is written as the rows come.
  OutputFile rows_file;
  if (Status opened = rows_file.Open(options.OutputPath); !opened.ok()) {
    std::printf("Cannot create output file %s\n", options.OutputPath.c_str());
    PrintCause("plessik", opened.Reason);
    return Fail(nullptr);
  }
  FILE* out_file = rows_file.stream();
  // The rows are buffered in the BlockWriter; a second buffer in the stream would
  // only copy them once more.
  std::setvbuf(out_file, nullptr, _IONBF, 0);
  BlockWriter out(out_file, options.OutputPath);
  RunTotals totals;
  std::vector<std::int64_t> sentence_rows;
  RunContext run{options, *table, out, out_file, totals, *progress.Counter(), progress};
  if (!options.SentencesPath.empty()) run.SentenceRows = &sentence_rows;
  if (const int status = ConvertList(list, run); status != 0) return status;
  return CommitConversion(options, classes, rows_file, sentence_rows);
}

}  // namespace

bool ParseFormat(const char* text, OutputFormat* format) {
  static constexpr const char* kLetters[] = {"l", "p", "c", "r"};
  for (int i = 0; i < 4; ++i) {
    if (std::strcmp(text, kLetters[i]) == 0) {
      *format = static_cast<OutputFormat>(i);
      return true;
    }
  }
  return false;
}

std::string LabelPathOf(const std::string& line) {
  std::size_t dot = line.rfind('.');
  return (dot == std::string::npos ? line : line.substr(0, dot)) + ".lab";
}

std::string ParamPathOf(const std::string& label_path, const std::string& mfc_path) {
  std::string name = label_path.substr(0, label_path.rfind('.')) + ".mfc";
  // A '/' anywhere wins over a later backslash.
  std::size_t cut = name.rfind('/');
  if (cut == std::string::npos) cut = name.rfind('\\');
  std::string base = cut == std::string::npos ? name : name.substr(cut + 1);
  // An empty folder means the current one, not the root.
  if (mfc_path.empty()) return base;
  const char last = mfc_path.back();
  return mfc_path + (last == '/' || last == '\\' ? "" : "/") + base;
}

std::string RecPathOf(const std::string& param_path) {
  return param_path.substr(0, param_path.size() - 4) + ".rec";
}

namespace {

// The reason --classes or --sentences would write over an input, the
// output or the other's file, or empty.
std::string CheckExtrasApart(const ConverterOptions& o) {
  const struct {
    const char* Role;
    const std::string& Path;
  } files[] = {{"the list", o.ListPath},
               {"the phone list", o.PhoneListPath},
               {"the output file", o.OutputPath},
               {"--classes", o.ClassesPath},
               {"--sentences", o.SentencesPath}};
  const struct {
    const char* Option;
    const std::string& Path;
  } extras[] = {{"--classes", o.ClassesPath}, {"--sentences", o.SentencesPath}};
  for (const auto& extra : extras) {
    if (extra.Path.empty()) continue;
    for (const auto& other : files) {
      if (&other.Path == &extra.Path || other.Path.empty()) continue;
      if (SameFile(extra.Path, other.Path)) {
        return std::string(extra.Option) + " " + extra.Path + " is the same file as " + other.Role + " " +
               other.Path + ": each file needs its own name";
      }
    }
  }
  return {};
}

int RunGuarded(const std::vector<std::string>& given) {
  ConverterExtras extras;
  const ParsedOptions parsed = ParseConverterOptions(given, extras);
  // A refused option is one line on standard error and status 2, before
  // anything is read, without the key wait of the converter's failures.
  if (parsed.Outcome != OptionsOutcome::kRun) return AnswerOptions("plessik", parsed, HelpText());
  // The arguments as those of a run without options.
  std::vector<std::string> args{given[0]};
  args.insert(args.end(), parsed.Arguments.begin(), parsed.Arguments.end());
  if (args.size() != 8 && args.size() != 9) {
    PrintUsage();
    return Fail(nullptr);
  }
  OutputFormat format;
  if (!ParseFormat(args[5].c_str(), &format)) {
    std::printf("Unknown format was specified$\n");
    return kFailure;
  }
  ConverterOptions options = OptionsFrom(args, format);
  options.ClassesPath = extras.ClassesPath;
  options.SentencesPath = extras.SentencesPath;
  if (std::string reason = CheckExtrasApart(options); !reason.empty()) return RefuseUsage("plessik", reason);
  return Convert(options);
}

}  // namespace

int RunConverter(const std::vector<std::string>& args) {
  // Every buffer whose size a file sets is checked where it is made; what is
  // left ends the run here, with the converter's own message.
  return CatchOutOfMemory([&args] { return RunGuarded(args); },
                          [] {
                            std::fputs("Not enough memory!\n", stdout);
                            return Fail(nullptr);
                          });
}
