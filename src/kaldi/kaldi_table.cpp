#include "kaldi/kaldi_table.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>

#include "common/atomic_file.h"
#include "common/input_file.h"
#include "common/blank.h"
#include "common/printed.h"
#include "common/same_file.h"
#include "kaldi/byte_source.h"
#include "kaldi/matrix_object.h"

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
    "with any of Kaldi's reading options (ark,s,cs:FILE)";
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
  if (ark < 0) return false;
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

// Devices and the kernel's files are written straight: there is no folder
// to stage them in (/dev/null, /dev/stdout, /proc/self/fd/N).
bool WrittenStraight(const std::string& path) {
  if (path.rfind("/dev/", 0) == 0 || path.rfind("/proc/", 0) == 0) return true;
  const FileKind kind = CheckInputFile(path);
  return kind == FileKind::kDevice || kind == FileKind::kFifo;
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

// Which rows and columns an scp entry keeps ("FILE:OFFSET[0:9,3:5]"),
// inclusive; -1 for all.
struct ScpRange {
  std::int64_t FirstRow = -1, LastRow = -1, FirstCol = -1, LastCol = -1;
};

struct KaldiMatrixReader::State {
  bool Script = false;
  ByteSource Table;          // the archive, or the scp file
  ByteSource Object;         // the file of the current scp entry
  std::int64_t Line = 0;     // of the scp file
  std::string LineText;
  ObjectScratch Scratch;
  Status Failure;
  bool Open = false;
  bool Done = false;

  Status NextInArchive(KaldiMatrix& m, bool& done);
  Status NextInScript(KaldiMatrix& m, bool& done);
  Status ReadScpLine(bool& done, std::int64_t& line_at);
  Status ApplyRange(const ScpRange& range, KaldiMatrix& m, std::int64_t line_at);
};

KaldiMatrixReader::KaldiMatrixReader() : state_(std::make_unique<State>()) {}
KaldiMatrixReader::~KaldiMatrixReader() = default;

Status KaldiMatrixReader::Open(const std::string& rspecifier) {
  state_ = std::make_unique<State>();
  ReadSpec spec;
  if (!ParseRspecifier(rspecifier, spec)) {
    return Refuse(StatusCode::kBadFormat, "Cannot read the table \"" + rspecifier + "\": " + kReadForms);
  }
  if (!spec.Path.empty() && spec.Path.back() == '|') {
    return Refuse(StatusCode::kBadFormat, "Cannot read the table \"" + rspecifier +
                                              "\": commands are not run; give a file, or pipe into ark:-");
  }
  State& s = *state_;
  s.Script = spec.Script;
  Status status = spec.Path == "-" ? s.Table.OpenStandardInput() : s.Table.Open(spec.Path);
  if (!status.ok()) return status;
  s.Open = true;
  return {};
}

Status KaldiMatrixReader::Next(KaldiMatrix& matrix, bool& done) {
  done = false;
  State& s = *state_;
  if (!s.Open) return Refuse(StatusCode::kCannotOpen, "No Kaldi table was opened");
  if (!s.Failure.ok()) return s.Failure;
  if (s.Done) {
    done = true;
    return {};
  }
  Status status = s.Script ? s.NextInScript(matrix, done) : s.NextInArchive(matrix, done);
  if (!status.ok()) {
    s.Failure = status;
  } else if (done) {
    s.Done = true;
  }
  return status;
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

Status KaldiMatrixReader::State::NextInScript(KaldiMatrix& m, bool& done) {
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
  if (place.back() == '|') return bad_line("commands are not run (\"" + place + "\")");

  ScpRange range;
  if (place.back() == ']') {
    const std::size_t open = place.rfind('[');
    if (open == std::string::npos) return bad_line("a \"]\" without \"[\" in \"" + place + "\"");
    const std::string spec = place.substr(open + 1, place.size() - open - 2);
    place.erase(open);
    // "a:b" or nothing (all), for the rows and then, after a comma, the
    // columns.
    auto parse = [](const std::string& part, std::int64_t& first, std::int64_t& last) {
      if (part.empty() || part == ":") return true;
      const std::size_t colon = part.find(':');
      if (colon == std::string::npos || colon == 0 || colon + 1 == part.size()) return false;
      for (std::size_t k = 0; k < part.size(); ++k) {
        if (k != colon && (part[k] < '0' || part[k] > '9')) return false;
      }
      if (colon > 9 || part.size() - colon - 1 > 9) return false;
      first = std::stoll(part.substr(0, colon));
      last = std::stoll(part.substr(colon + 1));
      return first <= last;
    };
    const std::size_t comma = spec.find(',');
    const bool ok = comma == std::string::npos
                        ? parse(spec, range.FirstRow, range.LastRow)
                        : parse(spec.substr(0, comma), range.FirstRow, range.LastRow) &&
                              parse(spec.substr(comma + 1), range.FirstCol, range.LastCol);
    if (!ok) return bad_line("the range \"[" + spec + "]\" is not [FIRST:LAST] or [FIRST:LAST,FIRST:LAST]");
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
  return ApplyRange(range, m, line_at);
}

Status KaldiMatrixReader::State::ApplyRange(const ScpRange& range, KaldiMatrix& m, std::int64_t line_at) {
  if (range.FirstRow < 0 && range.FirstCol < 0) return {};
  const std::int64_t r0 = range.FirstRow < 0 ? 0 : range.FirstRow;
  const std::int64_t r1 = range.FirstRow < 0 ? m.Rows - 1 : range.LastRow;
  const std::int64_t c0 = range.FirstCol < 0 ? 0 : range.FirstCol;
  const std::int64_t c1 = range.FirstCol < 0 ? m.Cols - 1 : range.LastCol;
  if (r1 >= m.Rows || c1 >= m.Cols) {
    return Damaged(Table.Path(), m.Key, line_at,
                   Printed("line %lld: the range [%lld:%lld,%lld:%lld] is outside the %lld x %lld matrix",
                           static_cast<long long>(Line), static_cast<long long>(r0), static_cast<long long>(r1),
                           static_cast<long long>(c0), static_cast<long long>(c1), static_cast<long long>(m.Rows),
                           static_cast<long long>(m.Cols)));
  }
  const std::int64_t rows = r1 - r0 + 1, cols = c1 - c0 + 1;
  // In place, front to back: each kept value moves to an index no larger
  // than its own.
  float* v = m.Values.data();
  for (std::int64_t r = 0; r < rows; ++r) {
    const float* from = v + (r0 + r) * m.Cols + c0;
    std::memmove(v + r * cols, from, static_cast<std::size_t>(cols) * sizeof(float));
  }
  m.Values.resize(static_cast<std::size_t>(rows * cols));
  m.Rows = rows;
  m.Cols = cols;
  return {};
}

// --- writing -------------------------------------------------------------

struct KaldiMatrixWriter::State {
  WriteSpec Spec;
  // The streams' buffers outlive the streams, which are closed before the
  // members declared earlier are destroyed.
  std::unique_ptr<char[]> ArchiveBuffer;
  std::unique_ptr<char[]> ScriptBuffer;
  AtomicFile ArchiveFile;
  AtomicFile ScriptFile;
  FileHandle ArchiveStraight;
  FileHandle ScriptStraight;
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

// Opens one target: staged beside it, or straight for a device. Sets
// `stream` and gives it a large buffer, so that small matrices are written
// in large blocks.
bool OpenTarget(const std::string& path, AtomicFile& staged, FileHandle& straight, std::unique_ptr<char[]>& buffer,
                FILE*& stream) {
  if (path == "-") {
    stream = stdout;
    return true;
  }
  if (WrittenStraight(path)) {
    straight.reset(std::fopen(path.c_str(), "wb"));
    stream = straight.get();
  } else {
    stream = staged.Open(path) ? staged.stream() : nullptr;
  }
  if (!stream) return false;
  // Left as it is until written: a small table touches little of it.
  constexpr std::size_t kBlock = std::size_t{1} << 20;
  buffer.reset(new char[kBlock]);
  std::setvbuf(stream, buffer.get(), _IOFBF, kBlock);
  return true;
}

}  // namespace

Status KaldiMatrixWriter::Open(const std::string& wspecifier) {
  state_ = std::make_unique<State>();
  State& s = *state_;
  if (!ParseWspecifier(wspecifier, s.Spec)) {
    return Refuse(StatusCode::kBadFormat, "Cannot write the table \"" + wspecifier + "\": " + kWriteForms +
                                              " (binary; the options b, f, nf and p are accepted)");
  }
  if (!s.Spec.Script.empty() && SameFile(s.Spec.Archive, s.Spec.Script)) {
    return Refuse(StatusCode::kBadFormat,
                  "Cannot write the table \"" + wspecifier + "\": the archive and the scp file are one file");
  }
  if (!OpenTarget(s.Spec.Archive, s.ArchiveFile, s.ArchiveStraight, s.ArchiveBuffer, s.Archive)) {
    return s.CannotWrite(s.Spec.Archive);
  }
  if (!s.Spec.Script.empty() &&
      !OpenTarget(s.Spec.Script, s.ScriptFile, s.ScriptStraight, s.ScriptBuffer, s.Script)) {
    return s.CannotWrite(s.Spec.Script);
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

Status KaldiMatrixWriter::Commit() {
  State& s = *state_;
  if (!s.Open || s.Committed) return Refuse(StatusCode::kCannotWrite, "No Kaldi table is open for writing");
  if (!s.Failure.ok()) return s.Failure;
  auto finish = [&](const std::string& path, AtomicFile& staged, FILE* stream) -> Status {
    if (!stream) return {};
    if (stream == stdout || stream != staged.stream()) {
      if (std::fflush(stream) != 0 || std::ferror(stream)) return s.CannotWrite(path);
      return {};
    }
    if (!staged.Finish()) return s.CannotWrite(path);
    return {};
  };
  // Both files are written out and synced before either replaces its
  // target, so that a failure up to here leaves both targets as they were.
  if (Status st = finish(s.Spec.Archive, s.ArchiveFile, s.Archive); !st.ok()) return s.Failure = st;
  if (Status st = finish(s.Spec.Script, s.ScriptFile, s.Script); !st.ok()) return s.Failure = st;
  const bool staged_archive = s.Archive && s.Archive == s.ArchiveFile.stream();
  const bool staged_script = s.Script && s.Script == s.ScriptFile.stream();
  // The scp file's offsets are only right for the new archive. Between the
  // two renames an old scp file would point into the new archive, so it is
  // removed first: a run cut off there leaves no scp file, never a wrong
  // one; and the new one is put in place last, when its archive is there.
  if (staged_archive && staged_script) {
    if (::unlink(s.Spec.Script.c_str()) != 0 && errno != ENOENT) return s.Failure = s.CannotWrite(s.Spec.Script);
  }
  if (staged_archive && !s.ArchiveFile.Commit()) return s.Failure = s.CannotWrite(s.Spec.Archive);
  if (staged_script && !s.ScriptFile.Commit()) return s.Failure = s.CannotWrite(s.Spec.Script);
  s.Committed = true;
  return {};
}
