#include "kaldi/kaldi_table.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>

#include "common/output_file.h"
#include "common/input_file.h"
#include "common/blank.h"
#include "common/printed.h"
#include "common/same_file.h"
#include "kaldi/byte_source.h"
#include "kaldi/kaldi_specifiers.h"
#include "kaldi/matrix_object.h"
#include "kaldi/scp_range.h"

namespace {

// A key holds no white space (it ends there) and no control byte: a control
// byte where a key should start means the reader has lost its place in a
// damaged archive, or was given something else.
bool IsControl(int c) { return (c < 0x20 && !IsBlank(c)) || c == 0x7f; }

// The byte 255, a non-breaking space in Latin-1, which Kaldi's tools take
// for white space: no key Kaldi writes holds it, and this program's writer
// refuses it, so a key holding it is refused where it is read.
constexpr int kLatinSpace = 0xff;
constexpr const char* kLatinSpaceInKey = "the key holds the byte \"\\377\", which Kaldi takes for a space";

// No key is this long; a file that is not an archive is refused here
// rather than read whole as one key.
constexpr std::size_t kLongestKey = 65536;
constexpr std::size_t kLongestScpLine = 1 << 20;

const char* const kReadForms =
    "expected ark:FILE, ark:- (standard input), scp:FILE or scp:- (an scp list on standard input), "
    "ark:COMMAND | or scp:COMMAND |, with any of Kaldi's reading options (ark,s,cs:FILE)";
const char* const kNoOutputCommands =
    "output commands are not run; write to ark:- and pipe standard output into the command";
const char* const kWriteForms = "expected ark:FILE, ark:- (standard output) or ark,scp:FILE,SCPFILE";

// Splits "OPTIONS:REST" at the first colon into its comma-separated options.
bool SplitSpecifier(const std::string& specifier, std::vector<std::string>& options, std::string& rest) {
  const std::size_t colon = specifier.find(':');
  if (colon == std::string::npos) return false;
  rest = specifier.substr(colon + 1);
  options.clear();
  std::size_t start = 0;
  const std::string head = specifier.substr(0, colon);
  for (;;) {
    const std::size_t comma = head.find(',', start);
    options.push_back(head.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return true;
}

struct ReadSpec {
  bool Script = false;
  std::string Path;  // "-" for standard input
};

// Kaldi's reading options: "o"/"no" (each key asked for once), "s"/"ns"
// (sorted keys), "cs"/"ncs" (asked for in sorted order) and "bg" (reading
// ahead on a thread) only change how Kaldi looks keys up or how fast it
// reads, and reading a whole table in order needs none of them; "b" and
// "t" are left over from old Kaldi, which read both forms anyway. "p"
// (permissive) would let Kaldi skip what it cannot read; it is accepted
// and a damaged table is refused all the same, since a table read only in
// part would silently train on less data.
bool ParseRspecifier(const std::string& specifier, ReadSpec& spec) {
  std::vector<std::string> options;
  std::string rest;
  if (!SplitSpecifier(specifier, options, rest) || rest.empty()) return false;
  int kinds = 0;
  for (const std::string& o : options) {
    if (o == "ark" || o == "scp") {
      spec.Script = o == "scp";
      ++kinds;
    } else if (o != "o" && o != "no" && o != "s" && o != "ns" && o != "cs" && o != "ncs" && o != "bg" &&
               o != "p" && o != "b" && o != "t") {
      return false;
    }
  }
  if (kinds != 1) return false;
  spec.Path = rest;
  return true;
}

struct WriteSpec {
  std::string Archive;  // "-" for standard output
  std::string Script;   // empty without an scp file
};

// Kaldi's writing options: "b" (binary, the only form written here), "f"
// and "nf" (flush after each object or not: the files appear whole at the
// end anyway) and "p" (permissive, which only matters to Kaldi's scp
// writing) are accepted; "t" (text) is not.
bool ParseWspecifier(const std::string& specifier, WriteSpec& spec) {
  std::vector<std::string> options;
  std::string rest;
  if (!SplitSpecifier(specifier, options, rest) || rest.empty()) return false;
  int ark = -1, scp = -1, index = 0;
  for (const std::string& o : options) {
    if (o == "ark" && ark < 0) {
      ark = index++;
    } else if (o == "scp" && scp < 0) {
      scp = index++;
    } else if (o != "b" && o != "f" && o != "nf" && o != "p") {
      return false;
    }
  }
  if (ark < 0 || NamesCommand(specifier)) return false;
  if (scp < 0) {
    spec.Archive = rest;
    spec.Script.clear();
    return true;
  }
  // The two names in the order of their options: "scp,ark:S,A" is allowed.
  const std::size_t comma = rest.find(',');
  if (comma == std::string::npos) return false;
  std::string first = rest.substr(0, comma), second = rest.substr(comma + 1);
  if (first.empty() || second.empty()) return false;
  if (ark > scp) std::swap(first, second);
  spec.Archive = first;
  spec.Script = second;
  // An scp line of a stream's matrix could not say where the matrix lies.
  return spec.Archive != "-" && spec.Script != "-";
}

// A key Kaldi's writer would take: not empty, no white space and no control
// character (bytes beyond ASCII are allowed, but 255, a non-breaking space
// in Latin-1).
bool IsKaldiToken(const std::string& key) {
  if (key.empty()) return false;
  for (const char ch : key) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == 0xff) return false;
    if (c < 0x80 && (c <= 0x20 || c == 0x7f)) return false;
  }
  return true;
}

}  // namespace

// --- reading -------------------------------------------------------------

struct KaldiMatrixReader::State {
  bool Script = false;
  ByteSource Table;          // the archive, or the scp file
  ByteSource Object;         // the file of the current scp entry
  std::int64_t Line = 0;     // of the scp file
  std::string LineText;
  ObjectScratch Scratch;
  Status Failure;
  std::string Specifier;
  bool Open = false;
  bool Done = false;

  Status NextInArchive(KaldiMatrix& m, bool& done);
  Status NextInScript(KaldiMatrix& m, bool& done, Notes* notes);
  Status ReadScpLine(bool& done, std::int64_t& line_at);
  Status EndOfCommand(const Status& refusal);
};

KaldiMatrixReader::KaldiMatrixReader() : state_(std::make_unique<State>()) {}
KaldiMatrixReader::~KaldiMatrixReader() = default;

Status KaldiMatrixReader::Open(const std::string& rspecifier, TableCommands commands) {
  state_ = std::make_unique<State>();
  ReadSpec spec;
  if (!ParseRspecifier(rspecifier, spec)) {
    return Refuse(StatusCode::kBadFormat, "Cannot read the table \"" + rspecifier + "\": " + kReadForms);
  }
  const auto refused = [&rspecifier](const char* why) {
    return Refuse(StatusCode::kBadFormat, "Cannot read the table \"" + rspecifier + "\": " + why);
  };
  // As Kaldi classifies a name: a command ends with "|", and a "|"
  // anywhere else is a mistake (an output command, or a "|" left out).
  const bool command = spec.Path.back() == '|';
  if (!command && spec.Path.find('|') != std::string::npos) {
    return refused("a \"|\" in the wrong place; a command to read from ends with it (ark:COMMAND |)");
  }
  if (command && commands == TableCommands::kRefused) {
    return refused("commands are not run here; give a file, or pipe into ark:-");
  }
  State& s = *state_;
  s.Script = spec.Script;
  s.Specifier = rspecifier;
  // The blanks before the "|" are the shell's to drop; dropped here, the
  // command is shown as it was meant.
  std::size_t command_end = spec.Path.size() - 1;
  while (command && command_end > 0 && IsBlank(static_cast<unsigned char>(spec.Path[command_end - 1]))) --command_end;
  Status status = command ? s.Table.OpenCommand(spec.Path.substr(0, command_end))
                  : spec.Path == "-" ? s.Table.OpenStandardInput()
                                     : s.Table.Open(spec.Path);
  if (!status.ok()) return status;
  s.Open = true;
  return {};
}

void KaldiMatrixReader::KeepCompressed(bool keep) { state_->Scratch.KeepCompressed = keep; }

Status KaldiMatrixReader::Next(KaldiMatrix& matrix, bool& done, Notes* notes) {
  done = false;
  State& s = *state_;
  if (!s.Open) return Refuse(StatusCode::kCannotOpen, "No Kaldi table was opened");
  if (!s.Failure.ok()) return s.Failure;
  if (s.Done) {
    done = true;
    return {};
  }
  Status status = s.Script ? s.NextInScript(matrix, done, notes) : s.NextInArchive(matrix, done);
  if (s.Table.IsCommand() && (!status.ok() || done)) status = s.EndOfCommand(status);
  if (!status.ok()) {
    s.Failure = status;
    done = false;
  } else if (done) {
    s.Done = true;
  }
  return status;
}

// The table's command has given all it will give, or its output was
// refused. Kaldi checks a command's exit status when it closes the table;
// so does this reader, since a command that failed may have written a
// table that reads well but is short. When the output was refused where it
// ended, the command's end is told too: it is most likely the cause.
Status KaldiMatrixReader::State::EndOfCommand(const Status& refusal) {
  const bool ended_there = Table.AtEnd();
  const Status ended = Table.Finish();
  if (!refusal.ok()) {
    if (!ended_there) return refusal;
    const std::string how = ended.ok() ? "the command exited with status 0" : ended.Reason;
    return Refuse(refusal.Code, refusal.Reason + "; the output ended there: " + how);
  }
  if (ended.ok()) return {};
  return Refuse(StatusCode::kReadError, "Cannot read the table \"" + Specifier + "\": " + ended.Reason);
}

Status KaldiMatrixReader::State::NextInArchive(KaldiMatrix& m, bool& done) {
  ByteSource& src = Table;
  while (IsBlank(src.Peek())) src.Get();
  const std::int64_t key_at = src.Offset();
  if (src.Peek() < 0) {
    if (!src.failure().ok()) return src.failure();
    done = true;
    return {};
  }
  m.Key.clear();
  for (;;) {
    const int c = src.Peek();
    if (c < 0 || IsBlank(c)) break;
    if (IsControl(c)) {
      const char shown = static_cast<char>(c);
      return Damaged(src.Path(), m.Key, src.Offset(),
                     "the key holds the byte \"" + ShownBytes(&shown, 1) + "\" (not a Kaldi archive, or a damaged one)");
    }
    if (c == kLatinSpace) return Damaged(src.Path(), m.Key, src.Offset(), kLatinSpaceInKey);
    if (m.Key.size() == kLongestKey) {
      return Damaged(src.Path(), "", key_at, Printed("a key of more than %zu bytes (not a Kaldi archive)", kLongestKey));
    }
    m.Key.push_back(static_cast<char>(c));
    src.Get();
  }
  const int after = src.Peek();
  if (after < 0) {
    if (!src.failure().ok()) return src.failure();
    return Damaged(src.Path(), m.Key, src.Offset(), "the archive ends after the key");
  }
  // Kaldi takes a space or a tab after the key, and leaves a line end for
  // the text matrix that may follow.
  if (after == ' ' || after == '\t') {
    src.Get();
  } else if (after != '\n') {
    return Damaged(src.Path(), m.Key, src.Offset(), "expected a space after the key");
  }
  return ReadMatrixObject(src, src.Path(), m, Scratch);
}

Status KaldiMatrixReader::State::ReadScpLine(bool& done, std::int64_t& line_at) {
  ByteSource& src = Table;
  for (;;) {
    LineText.clear();
    line_at = src.Offset();
    int c;
    while ((c = src.Get()) >= 0 && c != '\n') {
      if (LineText.size() == kLongestScpLine) {
        return Damaged(src.Path(), "", line_at,
                       Printed("line %lld is longer than %zu bytes (not an scp file)", static_cast<long long>(Line + 1),
                               kLongestScpLine));
      }
      LineText.push_back(static_cast<char>(c));
    }
    if (!src.failure().ok()) return src.failure();
    if (c < 0 && LineText.empty()) {
      done = true;
      return {};
    }
    ++Line;
    // A blank line (the end of a file written by hand) says nothing.
    bool blank = true;
    for (const char ch : LineText) blank = blank && IsBlank(static_cast<unsigned char>(ch));
    if (!blank) return {};
  }
}

Status KaldiMatrixReader::State::NextInScript(KaldiMatrix& m, bool& done, Notes* notes) {
  std::int64_t line_at = 0;
  if (Status status = ReadScpLine(done, line_at); !status.ok() || done) return status;
  const std::string& scp = Table.Path();
  const std::string& text = LineText;
  std::size_t i = 0;
  while (i < text.size() && IsBlank(static_cast<unsigned char>(text[i]))) ++i;
  const std::size_t key_start = i;
  while (i < text.size() && !IsBlank(static_cast<unsigned char>(text[i]))) ++i;
  m.Key.assign(text, key_start, i - key_start);
  while (i < text.size() && IsBlank(static_cast<unsigned char>(text[i]))) ++i;
  std::size_t end = text.size();
  while (end > i && IsBlank(static_cast<unsigned char>(text[end - 1]))) --end;
  std::string place = text.substr(i, end - i);
  auto bad_line = [&](const std::string& problem) {
    return Damaged(scp, m.Key, line_at, Printed("line %lld: ", static_cast<long long>(Line)) + problem);
  };
  for (const char ch : text) {
    if (IsControl(static_cast<unsigned char>(ch))) return bad_line("a control character (not an scp file)");
  }
  if (m.Key.find(static_cast<char>(kLatinSpace)) != std::string::npos) return bad_line(kLatinSpaceInKey);
  if (place.empty()) return bad_line("no file after the key");
  // Never run, whatever the table was opened with: an scp file is data,
  // and a command in it is a step the user's own command line can take.
  if (place.back() == '|') {
    return bad_line("commands inside scp files are not run (\"" + place +
                    "\"); read the table through a command instead: \"ark:copy-feats " + Specifier + " ark:- |\"");
  }

  ScpRange range;
  if (place.back() == ']') {
    const std::size_t open = place.rfind('[');
    if (open == std::string::npos) return bad_line("a \"]\" without \"[\" in \"" + place + "\"");
    const std::string spec = place.substr(open + 1, place.size() - open - 2);
    place.erase(open);
    if (Status parsed = ParseScpRange(spec, range); !parsed.ok()) return bad_line(parsed.Reason);
  }

  std::string path = place;
  std::int64_t offset = 0;
  const std::size_t colon = place.rfind(':');
  if (colon != std::string::npos && colon + 1 < place.size()) {
    bool digits = place.size() - colon - 1 <= 18;
    for (std::size_t k = colon + 1; k < place.size() && digits; ++k) digits = place[k] >= '0' && place[k] <= '9';
    if (digits) {
      path = place.substr(0, colon);
      offset = std::stoll(place.substr(colon + 1));
    }
  }
  if (path.empty() || path == "-") return bad_line("\"" + place + "\" names no file that can be read at an offset");

  if (!Object.IsOpen() || Object.Path() != path) {
    // The code stays the opening's: a missing file is not a damaged table.
    if (Status status = Object.Open(path); !status.ok()) {
      return Damaged(scp, m.Key, line_at, Printed("line %lld: ", static_cast<long long>(Line)) + status.Reason,
                     status.Code);
    }
  }
  // How the object's file is named in a refusal.
  const std::string label = path + Printed(" (%s line %lld)", scp.c_str(), static_cast<long long>(Line));
  if (Object.Left() >= 0 && offset > Object.Offset() + Object.Left()) {
    return Damaged(label, m.Key, offset,
                   Printed("the offset is beyond the end of the file (%lld bytes)",
                           static_cast<long long>(Object.Offset() + Object.Left())));
  }
  if (!Object.Seek(offset)) {
    return Damaged(label, m.Key, offset, std::string("cannot move to the offset: ") + std::strerror(errno));
  }
  if (Status status = ReadMatrixObject(Object, label, m, Scratch); !status.ok()) return status;
  std::string clamped;
  if (Status fits = ApplyScpRange(range, m, clamped); !fits.ok()) return bad_line(fits.Reason);
  if (!clamped.empty() && notes) {
    AddNote(*notes, Printed("%s line %lld: utterance %s: ", scp.c_str(), static_cast<long long>(Line),
                            ShownBytes(m.Key.data(), m.Key.size(), 64).c_str()) +
                        clamped + "\n");
  }
  return {};
}

// --- writing -------------------------------------------------------------

struct KaldiMatrixWriter::State {
  WriteSpec Spec;
  // The streams' buffers outlive the streams, which are closed before the
  // members declared earlier are destroyed.
  std::unique_ptr<char[]> ArchiveBuffer;
  std::unique_ptr<char[]> ScriptBuffer;
  OutputFile ArchiveFile;
  OutputFile ScriptFile;
  FILE* Archive = nullptr;
  FILE* Script = nullptr;
  std::int64_t Offset = 0;
  std::string Header;
  Status Failure;
  bool Open = false;
  bool Committed = false;

  Status CannotWrite(const std::string& path) const {
    return Refuse(StatusCode::kCannotWrite,
                  "Cannot write " + (path == "-" ? std::string("standard output") : path) + ": " + std::strerror(errno));
  }
};

KaldiMatrixWriter::KaldiMatrixWriter() : state_(std::make_unique<State>()) {}
KaldiMatrixWriter::~KaldiMatrixWriter() = default;

std::vector<std::string> KaldiMatrixWriter::TargetsOf(const std::string& wspecifier) {
  WriteSpec spec;
  if (!ParseWspecifier(wspecifier, spec)) return {};
  std::vector<std::string> targets{spec.Archive == "-" ? std::string("/dev/stdout") : spec.Archive};
  if (!spec.Script.empty()) targets.push_back(spec.Script);
  return targets;
}

namespace {

// Opens one target as its kind asks ("-" is standard output). Sets `stream`
// and gives a file of its own a large buffer, so that small matrices are
// written in large blocks.
Status OpenTarget(const std::string& path, OutputFile& file, std::unique_ptr<char[]>& buffer, FILE*& stream) {
  if (path == "-") {
    file.OpenStandardOutput("standard output");
    stream = stdout;
    return {};
  }
  if (Status opened = file.Open(path); !opened.ok()) return opened;
  stream = file.stream();
  // Left as it is until written: a small table touches little of it.
  constexpr std::size_t kBlock = std::size_t{1} << 20;
  buffer.reset(new char[kBlock]);
  std::setvbuf(stream, buffer.get(), _IOFBF, kBlock);
  return {};
}

}  // namespace

Status KaldiMatrixWriter::Open(const std::string& wspecifier) {
  state_ = std::make_unique<State>();
  State& s = *state_;
  if (NamesCommand(wspecifier)) {
    return Refuse(StatusCode::kBadFormat, "Cannot write the table \"" + wspecifier + "\": " + kNoOutputCommands);
  }
  if (!ParseWspecifier(wspecifier, s.Spec)) {
    return Refuse(StatusCode::kBadFormat, "Cannot write the table \"" + wspecifier + "\": " + kWriteForms +
                                              " (binary; the options b, f, nf and p are accepted)");
  }
  if (!s.Spec.Script.empty() && SameFile(s.Spec.Archive, s.Spec.Script)) {
    return Refuse(StatusCode::kBadFormat,
                  "Cannot write the table \"" + wspecifier + "\": the archive and the scp file are one file");
  }
  if (Status opened = OpenTarget(s.Spec.Archive, s.ArchiveFile, s.ArchiveBuffer, s.Archive); !opened.ok()) {
    return opened;
  }
  if (!s.Spec.Script.empty()) {
    if (Status opened = OpenTarget(s.Spec.Script, s.ScriptFile, s.ScriptBuffer, s.Script); !opened.ok()) {
      return opened;
    }
  }
  s.Open = true;
  return {};
}

Status KaldiMatrixWriter::Write(const std::string& key, const float* values, std::int64_t rows, std::int64_t cols) {
  State& s = *state_;
  if (!s.Open || s.Committed) return Refuse(StatusCode::kCannotWrite, "No Kaldi table is open for writing");
  if (!s.Failure.ok()) return s.Failure;
  if (!IsKaldiToken(key)) {
    return Refuse(StatusCode::kBadFormat, "Cannot write the key \"" + ShownBytes(key.data(), key.size(), 64) +
                                              "\" to " + s.Spec.Archive +
                                              ": a key is not empty and holds no white space or control character");
  }
  constexpr std::int64_t kMost = std::numeric_limits<std::int32_t>::max();
  if (rows < 0 || cols < 0 || rows > kMost || cols > kMost) {
    return Refuse(StatusCode::kTooLarge, Printed("Cannot write %s to %s: a matrix of %lld x %lld values", key.c_str(),
                                                 s.Spec.Archive.c_str(), static_cast<long long>(rows),
                                                 static_cast<long long>(cols)));
  }
  // Kaldi writes an empty matrix as 0 x 0.
  if (rows == 0 || cols == 0) rows = cols = 0;
  const auto r32 = static_cast<std::int32_t>(rows), c32 = static_cast<std::int32_t>(cols);
  s.Header.assign(key);
  s.Header.push_back(' ');
  const std::int64_t object_at = s.Offset + static_cast<std::int64_t>(s.Header.size());
  s.Header.append("\0BFM \4", 6);
  s.Header.append(reinterpret_cast<const char*>(&r32), 4);
  s.Header.push_back('\4');
  s.Header.append(reinterpret_cast<const char*>(&c32), 4);
  const std::size_t data_bytes = static_cast<std::size_t>(rows * cols) * sizeof(float);
  if (std::fwrite(s.Header.data(), 1, s.Header.size(), s.Archive) != s.Header.size() ||
      (data_bytes > 0 && std::fwrite(values, 1, data_bytes, s.Archive) != data_bytes)) {
    s.Failure = s.CannotWrite(s.Spec.Archive);
    return s.Failure;
  }
  s.Offset += static_cast<std::int64_t>(s.Header.size() + data_bytes);
  if (s.Script) {
    // Kaldi's scp entry points behind "key ", at the "\0B".
    if (std::fprintf(s.Script, "%s %s:%lld\n", key.c_str(), s.Spec.Archive.c_str(),
                     static_cast<long long>(object_at)) < 0) {
      s.Failure = s.CannotWrite(s.Spec.Script);
      return s.Failure;
    }
  }
  return {};
}

Status KaldiMatrixWriter::Failure() const {
  const State& s = *state_;
  if (!s.Open || s.Committed) return Refuse(StatusCode::kCannotWrite, "No Kaldi table is open for writing");
  return s.Failure;
}

// The archive before its scp file: a reader of the scp file finds its
// archive in place whenever the scp file is there. Between the two renames
// the old scp file stands beside the new archive; both targets are checked
// before either is renamed, so that window is the two calls' and no more.
std::vector<OutputFile*> KaldiMatrixWriter::Outputs() {
  State& s = *state_;
  return {&s.ArchiveFile, &s.ScriptFile};
}

Status KaldiMatrixWriter::Commit() {
  if (Status failed = Failure(); !failed.ok()) return failed;
  State& s = *state_;
  if (Status committed = CommitOutputs(Outputs()); !committed.ok()) return s.Failure = committed;
  s.Committed = true;
  return {};
}
