#include "kaldi/scp_range.h"

#include <cstring>

#include "common/printed.h"

namespace {

// "FIRST:LAST" in digits, or ":" for all. Kaldi takes int32 values; nine
// digits always fit.
bool ParsePart(const std::string& part, std::int64_t& first, std::int64_t& last) {
  if (part == ":") return true;
  const std::size_t colon = part.find(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == part.size()) return false;
  for (std::size_t k = 0; k < part.size(); ++k) {
    if (k != colon && (part[k] < '0' || part[k] > '9')) return false;
  }
  if (colon > 9 || part.size() - colon - 1 > 9) return false;
  first = std::stoll(part.substr(0, colon));
  last = std::stoll(part.substr(colon + 1));
  return first <= last;
}

long long L(std::int64_t v) { return static_cast<long long>(v); }

}  // namespace

Status ParseScpRange(const std::string& text, ScpRange& range) {
  range = ScpRange{};
  range.Given = true;
  if (text.empty()) {
    return Refuse(StatusCode::kBadFormat, "the range \"[]\" is empty (leave the brackets out for the whole matrix)");
  }
  const std::size_t comma = text.find(',');
  const bool ok = comma == std::string::npos
                      ? ParsePart(text, range.FirstRow, range.LastRow)
                      : ParsePart(text.substr(0, comma), range.FirstRow, range.LastRow) &&
                            ParsePart(text.substr(comma + 1), range.FirstCol, range.LastCol);
  if (!ok) {
    return Refuse(StatusCode::kBadFormat,
                  "the range \"[" + text + "]\" is not [FIRST:LAST] or [FIRST:LAST,FIRST:LAST]");
  }
  return {};
}

Status ApplyScpRange(const ScpRange& range, KaldiMatrix& m, std::string& clamped) {
  clamped.clear();
  if (!range.Given) return {};
  const bool all_rows = range.FirstRow < 0, all_cols = range.FirstCol < 0;
  const std::int64_t r0 = all_rows ? 0 : range.FirstRow, c0 = all_cols ? 0 : range.FirstCol;
  std::int64_t r1 = all_rows ? m.Rows - 1 : range.LastRow;
  const std::int64_t c1 = all_cols ? m.Cols - 1 : range.LastCol;
  // Kaldi's test, and beyond it a first row that must lie in the matrix:
  // Kaldi would stop on an assertion there.
  if (m.Rows == 0 || r0 >= m.Rows || r1 >= m.Rows + kRowTolerance || c1 >= m.Cols) {
    return Refuse(StatusCode::kBadFormat,
                  Printed("the range [%lld:%lld,%lld:%lld] is outside the %lld x %lld matrix (its last row may be up "
                          "to %lld past the matrix's last, its columns none)",
                          L(r0), L(r1), L(c0), L(c1), L(m.Rows), L(m.Cols), L(kRowTolerance)));
  }
  if (r1 >= m.Rows) {
    clamped = Printed("the rows %lld:%lld end past the matrix's %lld rows; read as %lld:%lld, as Kaldi reads them",
                      L(r0), L(r1), L(m.Rows), L(r0), L(m.Rows - 1));
    r1 = m.Rows - 1;
  }
  const std::int64_t rows = r1 - r0 + 1, cols = c1 - c0 + 1;
  // In place, front to back: each kept value moves to an index no larger
  // than its own.
  float* v = m.Values.data();
  for (std::int64_t r = 0; r < rows; ++r) {
    std::memmove(v + r * cols, v + (r0 + r) * m.Cols + c0, static_cast<std::size_t>(cols) * sizeof(float));
  }
  m.Values.resize(static_cast<std::size_t>(rows * cols));
  m.Compressed.FirstRow += r0;
  m.Compressed.FirstCol += c0;
  m.Rows = rows;
  m.Cols = cols;
  return {};
}
