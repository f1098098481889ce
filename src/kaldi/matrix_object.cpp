#include "kaldi/matrix_object.h"

#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include "common/finite_scan.h"
#include "common/blank.h"
#include "common/printed.h"
#include "kaldi/compressed_matrix.h"

static_assert(std::endian::native == std::endian::little,
              "Kaldi's binary matrices are little-endian and are copied as they are");

namespace {

// A stream of unknown size (a pipe) can announce any size; its data is then
// taken in steps of this many bytes, so memory grows only with the bytes
// that really come.
constexpr std::size_t kStreamStep = std::size_t{16} << 20;

struct Reading {
  ByteSource& Src;
  const std::string& File;
  const std::string& Key;

  Status Fail(std::int64_t offset, const std::string& problem, StatusCode code = StatusCode::kBadFormat) const {
    return Damaged(File, Key, offset, problem, code);
  }
  // The end of the data where more was due: a read error, or a short file.
  Status Short(std::int64_t offset, const char* what) const {
    if (!Src.failure().ok()) return Src.failure();
    return Fail(offset, Printed("the file ends inside %s", what));
  }
};

// "\4" and a little-endian int32, as Kaldi's WriteBasicType writes it.
Status ReadInt32(const Reading& r, const char* name, std::int32_t& value) {
  const std::int64_t at = r.Src.Offset();
  const int size = r.Src.Get();
  if (size < 0) return r.Short(at, ("the " + std::string(name)).c_str());
  if (size != 4) {
    return r.Fail(at, Printed("expected the byte 4 before the %s (an int32), found %d", name, size));
  }
  unsigned char bytes[4];
  if (r.Src.Read(bytes, 4) != 4) return r.Short(at, ("the " + std::string(name)).c_str());
  std::memcpy(&value, bytes, 4);
  if (value < 0) return r.Fail(at, Printed("the %s is %ld, below 0", name, static_cast<long>(value)));
  return {};
}

// Reads `bytes` of data into `into`, sized for `count` elements of T,
// once the file is known to hold them.
template <typename T>
Status ReadData(const Reading& r, std::int64_t bytes, std::vector<T>& into, std::size_t count, const std::string& what) {
  const std::int64_t at = r.Src.Offset();
  const std::int64_t left = r.Src.Left();
  if (left >= 0 && bytes > left) {
    return r.Fail(at, Printed("%s needs %lld bytes, the file holds %lld more", what.c_str(),
                              static_cast<long long>(bytes), static_cast<long long>(left)));
  }
  try {
    if (left >= 0) {
      into.resize(count);
      if (r.Src.Read(into.data(), static_cast<std::size_t>(bytes)) != static_cast<std::size_t>(bytes)) {
        return r.Short(at, what.c_str());
      }
      return {};
    }
    into.clear();
    std::size_t done = 0;
    auto* room = static_cast<unsigned char*>(nullptr);
    while (done < static_cast<std::size_t>(bytes)) {
      const std::size_t step = std::min(kStreamStep, static_cast<std::size_t>(bytes) - done);
      const std::size_t elements = (done + step + sizeof(T) - 1) / sizeof(T);
      if (elements > into.capacity()) into.reserve(std::min(count, std::max(elements, 2 * into.capacity())));
      into.resize(elements);
      room = reinterpret_cast<unsigned char*>(into.data());
      if (r.Src.Read(room + done, step) != step) return r.Short(at, what.c_str());
      done += step;
    }
    into.resize(count);
  } catch (const std::bad_alloc&) {
    return r.Fail(at, Printed("not enough memory for %s", what.c_str()), StatusCode::kNoMemory);
  }
  return {};
}

// A value a network cannot take would spread through every frame's
// outputs; a table that holds one is refused where it was read.
Status CheckFinite(const Reading& r, std::int64_t at, const KaldiMatrix& m) {
  const std::int64_t bad = FirstNonFinite(m.Values.data(), m.Values.size());
  if (bad < 0) return {};
  const float value = m.Values[static_cast<std::size_t>(bad)];
  return r.Fail(at,
                Printed("row %lld, column %lld holds %s, which is not a finite float", static_cast<long long>(bad / m.Cols),
                        static_cast<long long>(bad % m.Cols),
                        std::isnan(value) ? "NaN" : "an infinity (or a double beyond float)"),
                StatusCode::kBadValue);
}

void SetEmpty(KaldiMatrix& m) {
  m.Rows = m.Cols = 0;
  m.Values.clear();
}

Status ReadPlain(const Reading& r, std::int64_t at, bool doubles, KaldiMatrix& m, ObjectScratch& scratch) {
  std::int32_t rows = 0, cols = 0;
  if (Status s = ReadInt32(r, "row count", rows); !s.ok()) return s;
  if (Status s = ReadInt32(r, "column count", cols); !s.ok()) return s;
  const std::int64_t count = static_cast<std::int64_t>(rows) * cols;
  // Kaldi holds an empty matrix as 0 x 0 whatever its header said.
  if (count == 0) {
    SetEmpty(m);
    return {};
  }
  const std::string what =
      Printed("a %ld x %ld %s matrix", static_cast<long>(rows), static_cast<long>(cols), doubles ? "double" : "float");
  // Two int32 sizes of doubles can pass what 64 bits count: no file holds it.
  const std::int64_t width = doubles ? 8 : 4;
  if (count > std::numeric_limits<std::int64_t>::max() / width) {
    return r.Fail(at, what + " needs more bytes than any file can hold");
  }
  const std::int64_t bytes = count * width;
  if (!doubles) {
    if (Status s = ReadData(r, bytes, m.Values, static_cast<std::size_t>(count), what); !s.ok()) return s;
  } else {
    if (Status s = ReadData(r, bytes, scratch.Bytes, static_cast<std::size_t>(bytes), what); !s.ok()) return s;
    try {
      m.Values.resize(static_cast<std::size_t>(count));
    } catch (const std::bad_alloc&) {
      return r.Fail(at, "not enough memory for " + what, StatusCode::kNoMemory);
    }
    const unsigned char* in = scratch.Bytes.data();
    float* out = m.Values.data();
    for (std::int64_t i = 0; i < count; ++i) {
      double value;
      std::memcpy(&value, in + 8 * i, 8);
      out[i] = static_cast<float>(value);
    }
  }
  m.Rows = rows;
  m.Cols = cols;
  return CheckFinite(r, at, m);
}

Status ReadCompressed(const Reading& r, std::int64_t at, CompressedLayout layout, KaldiMatrix& m,
                      ObjectScratch& scratch) {
  unsigned char header[16];
  const std::int64_t header_at = r.Src.Offset();
  if (r.Src.Read(header, 16) != 16) return r.Short(header_at, "the header of a compressed matrix");
  CompressedHeader h;
  h.Layout = layout;
  std::memcpy(&h.Min, header, 4);
  std::memcpy(&h.Range, header + 4, 4);
  std::memcpy(&h.Rows, header + 8, 4);
  std::memcpy(&h.Cols, header + 12, 4);
  if (h.Rows < 0 || h.Cols < 0) {
    return r.Fail(header_at, Printed("a compressed matrix of %ld x %ld values", static_cast<long>(h.Rows),
                                     static_cast<long>(h.Cols)));
  }
  // Kaldi stops after the header of a matrix without columns.
  if (h.Cols == 0) {
    SetEmpty(m);
    return {};
  }
  const std::int64_t bytes = CompressedDataBytes(h);
  const std::string what = Printed("a %ld x %ld compressed matrix", static_cast<long>(h.Rows), static_cast<long>(h.Cols));
  std::vector<unsigned char>& stored = scratch.KeepCompressed ? m.Compressed.Bytes : scratch.Bytes;
  if (Status s = ReadData(r, bytes, stored, static_cast<std::size_t>(bytes), what); !s.ok()) return s;
  const std::int64_t count = static_cast<std::int64_t>(h.Rows) * h.Cols;
  if (count == 0) {
    SetEmpty(m);
    return {};
  }
  try {
    m.Values.resize(static_cast<std::size_t>(count));
  } catch (const std::bad_alloc&) {
    return r.Fail(at, "not enough memory for " + what, StatusCode::kNoMemory);
  }
  DecompressMatrix(h, stored.data(), m.Values.data());
  m.Rows = h.Rows;
  m.Cols = h.Cols;
  if (scratch.KeepCompressed) {
    m.Compressed.Held = true;
    m.Compressed.Header = h;
  }
  return CheckFinite(r, at, m);
}

// The token behind "\0B": up to three characters and a space.
Status ReadBinary(const Reading& r, std::int64_t at, KaldiMatrix& m, ObjectScratch& scratch) {
  char token[4];
  std::size_t length = 0;
  const std::int64_t token_at = r.Src.Offset();
  for (;;) {
    const int c = r.Src.Get();
    if (c < 0) return r.Short(token_at, "the type of a binary object");
    if (c == ' ') break;
    token[length++] = static_cast<char>(c);
    if (length == sizeof token) break;
  }
  const std::string name(token, length);
  if (name == "FM") return ReadPlain(r, at, false, m, scratch);
  if (name == "DM") return ReadPlain(r, at, true, m, scratch);
  if (name == "CM") return ReadCompressed(r, at, CompressedLayout::kByteColumns, m, scratch);
  if (name == "CM2") return ReadCompressed(r, at, CompressedLayout::kTwoByte, m, scratch);
  if (name == "CM3") return ReadCompressed(r, at, CompressedLayout::kOneByte, m, scratch);
  const char* kind = (name == "FV" || name == "DV") ? " (a vector)" : "";
  return r.Fail(token_at, "expected a binary matrix (FM, DM, CM, CM2 or CM3 and a space), found \"" +
                              ShownBytes(token, length) + "\"" + kind);
}

// A number of a text matrix. Kaldi reads it with the stream's float
// conversion, which rounds correctly, as strtof does.
Status ParseNumber(const Reading& r, std::int64_t at, const std::string& text, float& value) {
  char* end = nullptr;
  errno = 0;
  value = std::strtof(text.c_str(), &end);
  if (end != text.c_str() + text.size() || text.empty()) {
    return r.Fail(at, "expected a number of a text matrix, found \"" + ShownBytes(text.data(), text.size()) + "\"");
  }
  if (!std::isfinite(value)) {
    return r.Fail(at, "the text matrix holds \"" + ShownBytes(text.data(), text.size()) + "\", which is not a finite float",
                  StatusCode::kBadValue);
  }
  return {};
}

// "[", rows of numbers each ended by a line end (or ";"), "]". Kaldi
// writes " [\n  1 2 \n  3 4 ]\n".
Status ReadText(const Reading& r, std::int64_t at, KaldiMatrix& m) {
  const int open = r.Src.Get();
  if (open != '[') {
    if (open < 0) return r.Short(at, "a matrix");
    const char shown = static_cast<char>(open);
    return r.Fail(at, "expected \"\\0B\" (a binary matrix) or \"[\" (a text matrix), found \"" +
                          ShownBytes(&shown, 1) + "\"");
  }
  m.Values.clear();
  std::int64_t cols = -1, rows = 0, in_row = 0;
  std::string number;
  auto end_row = [&](std::int64_t row_at) -> Status {
    if (in_row == 0) return {};
    if (cols < 0) cols = in_row;
    if (in_row != cols) {
      return r.Fail(row_at, Printed("row %lld of the text matrix holds %lld values, the first row %lld",
                                    static_cast<long long>(rows), static_cast<long long>(in_row),
                                    static_cast<long long>(cols)));
    }
    ++rows;
    in_row = 0;
    return {};
  };
  for (;;) {
    const std::int64_t here = r.Src.Offset();
    const int c = r.Src.Peek();
    if (c < 0) return r.Short(here, "a text matrix (no \"]\")");
    if (c == ']') {
      r.Src.Get();
      if (Status s = end_row(here); !s.ok()) return s;
      break;
    }
    if (c == '\n' || c == ';') {
      r.Src.Get();
      if (Status s = end_row(here); !s.ok()) return s;
      continue;
    }
    if (IsBlank(c)) {
      r.Src.Get();
      continue;
    }
    number.clear();
    for (;;) {
      const int d = r.Src.Peek();
      if (d < 0 || IsBlank(d) || d == ']' || d == ';') break;
      number.push_back(static_cast<char>(d));
      r.Src.Get();
      // No number is this long; a file that is not a text matrix stops here.
      if (number.size() > 64) break;
    }
    float value;
    if (Status s = ParseNumber(r, here, number, value); !s.ok()) return s;
    try {
      m.Values.push_back(value);
    } catch (const std::bad_alloc&) {
      return r.Fail(here, "not enough memory for a text matrix", StatusCode::kNoMemory);
    }
    ++in_row;
  }
  if (rows == 0) {
    SetEmpty(m);
    return {};
  }
  m.Rows = rows;
  m.Cols = cols;
  return {};
}

}  // namespace

Status Damaged(const std::string& file, const std::string& key, std::int64_t offset, const std::string& problem,
               StatusCode code) {
  return Refuse(code, Printed("%s: utterance %s at byte %lld: %s", file.c_str(),
                              key.empty() ? "(none)" : ShownBytes(key.data(), key.size(), 64).c_str(),
                              static_cast<long long>(offset), problem.c_str()));
}

std::string ShownBytes(const char* bytes, std::size_t size, std::size_t limit) {
  std::string shown;
  for (std::size_t i = 0; i < size && i < limit; ++i) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') {
      shown.push_back(static_cast<char>(c));
    } else {
      shown += Printed("\\%03o", c);
    }
  }
  if (size > limit) shown += "...";
  return shown;
}

Status ReadMatrixObject(ByteSource& src, const std::string& file, KaldiMatrix& matrix, ObjectScratch& scratch) {
  matrix.Compressed.Held = false;
  matrix.Compressed.FirstRow = matrix.Compressed.FirstCol = 0;
  const Reading r{src, file, matrix.Key};
  const std::int64_t at = src.Offset();
  const int first = src.Peek();
  if (first < 0) return r.Short(at, "a matrix");
  if (first == '\0') {
    src.Get();
    const int b = src.Get();
    if (b < 0) return r.Short(at, "a matrix");
    if (b != 'B') {
      const char shown = static_cast<char>(b);
      return r.Fail(at, "expected \"\\0B\" (a binary object), found \"\\000" + ShownBytes(&shown, 1) + "\"");
    }
    return ReadBinary(r, at, matrix, scratch);
  }
  // Kaldi's text reader passes over white space before the "[".
  while (IsBlank(src.Peek())) src.Get();
  return ReadText(r, src.Offset(), matrix);
}
