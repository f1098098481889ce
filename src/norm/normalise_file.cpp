#include "norm/normalise_file.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <vector>

#include "common/atomic_file.h"
#include "common/block_writer.h"
#include "common/printed.h"
#include "converter/row_writer.h"
#include "trainer/line_reader.h"

namespace {

DataStatus CannotOpen(const std::string& path) {
  return {DataError::kCannotOpen, Printed("Cannot open %s: %s", path.c_str(), std::strerror(errno))};
}

DataStatus CannotRead(const std::string& path) {
  return {DataError::kChanged, Printed("Cannot read %s", path.c_str())};
}

// One normalised row in the converter's data layout.
void WriteRow(BlockWriter& out, const float* values, std::int64_t count, bool labelled, std::int32_t class_index) {
  for (std::int64_t i = 0; i < count; ++i) {
    char* p = FormatFixed6(out.Room(), values[i]);
    *p++ = ',';
    out.Commit(p);
  }
  char* p = out.Room();
  if (labelled) {
    p = std::to_chars(p, p + 16, class_index + 1).ptr;
  } else {
    --p;  // the last value's comma becomes the line end
  }
  *p++ = '\n';
  out.Commit(p);
}

}  // namespace

DataStatus ComputeNorms(const RowParser& parser, std::int64_t rows, Norms& norms) {
  LineReader reader;
  if (!reader.Open(parser.Path)) return CannotOpen(parser.Path);
  std::vector<float> row(static_cast<std::size_t>(parser.NumFeatures));
  FeatureStats stats = StartFeatureStats(static_cast<std::int32_t>(parser.NumFeatures));
  const char* line;
  std::size_t length;
  while (stats.Rows < rows && reader.Next(line, length)) {
    if (length == 0) continue;
    std::int32_t class_index = 0;
    DataStatus status = ParseDataRow(parser, line, length, reader.line_number(), row.data(), class_index);
    if (!status.ok()) return status;
    AddRow(stats, row.data());
  }
  if (reader.failed() || stats.Rows < rows) return CannotRead(parser.Path);
  norms = FinishNorms(stats);
  return {};
}

DataStatus WriteNormalisedFile(const RowParser& parser, const Norms& norms, const std::string& out_path) {
  LineReader reader;
  if (!reader.Open(parser.Path)) return CannotOpen(parser.Path);
  AtomicFile file;
  if (!file.Open(out_path)) {
    return {DataError::kCannotOpen, Printed("Cannot create %s: %s", out_path.c_str(), std::strerror(errno))};
  }
  const bool labelled = parser.Layout == DataLayout::kLabelled;
  std::vector<float> row(static_cast<std::size_t>(parser.NumFeatures));
  BlockWriter out(file.stream());
  const char* line;
  std::size_t length;
  while (reader.Next(line, length)) {
    if (length == 0) continue;
    std::int32_t class_index = 0;
    DataStatus status = ParseDataRow(parser, line, length, reader.line_number(), row.data(), class_index);
    if (!status.ok()) return status;
    NormaliseRow(row.data(), norms);
    WriteRow(out, row.data(), parser.NumFeatures, labelled, class_index);
  }
  if (reader.failed()) return CannotRead(parser.Path);
  if (!out.Flush() || !file.Commit()) {
    return {DataError::kChanged, Printed("Cannot write %s: %s", out_path.c_str(), std::strerror(errno))};
  }
  return {};
}
