// The three ways of reading a data file must give the same rows: the whole
// file in one read (here in tiny blocks, so block ends fall everywhere),
// selected runs of rows as a process of corvane-mpi reads them (in the
// default blocks, and from the marks the stream kept, as a streamed run
// reads its buffers), and the stream of corvane-norm. The first bytes of the
// input choose the window, the block size and the runs; the rest is the
// file. Any difference traps.

#include <cstring>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "datafile/row_stream.h"
#include "datafile/selected_rows.h"
#include "datafile/training_data.h"

namespace {

constexpr std::size_t kHeader = 10;

void Require(bool agreed) {
  if (!agreed) __builtin_trap();
}

// Ascending runs that leave gaps, drawn from the header's bytes.
std::vector<RowRun> DrawRuns(const std::uint8_t* header, std::int64_t rows) {
  std::uint64_t state = 0;
  std::memcpy(&state, header, sizeof state);
  std::vector<RowRun> runs;
  for (std::int64_t r = 0; r < rows;) {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    const std::int64_t gap = static_cast<std::int64_t>(state >> 60) % 4;
    const std::int64_t count = 1 + static_cast<std::int64_t>(state >> 56) % 5;
    r += gap;
    if (r >= rows) break;
    runs.push_back({r, std::min(count, rows - r)});
    r += runs.back().Count;
  }
  return runs;
}

const float* WholeRow(const TrainingData& whole, std::int64_t position) {
  const std::int64_t clamped = std::min<std::int64_t>(std::max<std::int64_t>(position, 0), whole.NumRows - 1);
  return whole.FeatureMatrix.data() + (clamped + whole.Neighbors) * whole.NumFeatures;
}

void CompareSelected(const std::string& path, const TrainingData& whole, const std::uint8_t* header,
                     const std::vector<RowMark>* marks) {
  DataShape shape;
  Require(MeasureDataFile(path, DataLayout::kLabelled, shape).ok());
  Require(shape.NumFeatures == whole.NumFeatures && shape.NumRows == whole.NumRows);
  TrainingData part;
  const std::vector<RowRun> runs = DrawRuns(header + 2, shape.NumRows);
  Require(AllocateSelectedRows(shape, whole.Neighbors, DataLayout::kLabelled, runs, part).ok());
  Require((marks ? ReadDataRowsAt(path, DataLayout::kLabelled, *marks, part)
                 : ReadDataRows(path, DataLayout::kLabelled, part))
              .ok());
  const std::int64_t f = whole.NumFeatures;
  const float* block = part.FeatureMatrix.data();
  const std::int32_t* labels = part.RowLabels.data();
  std::vector<std::int32_t> counts(kMaxClasses, 0);
  std::int32_t highest = 0;
  for (const RowRun& run : runs) {
    for (std::int64_t k = 0; k < run.Count + 2 * whole.Neighbors; ++k) {
      Require(std::memcmp(block + k * f, WholeRow(whole, run.First - whole.Neighbors + k), sizeof(float) * f) == 0);
    }
    for (std::int64_t k = 0; k < run.Count; ++k) {
      Require(labels[k] == whole.RowLabels[run.First + k]);
      ++counts[labels[k]];
      highest = std::max(highest, labels[k]);
    }
    block += (run.Count + 2 * whole.Neighbors) * f;
    labels += run.Count;
  }
  Require(part.NumClasses == (runs.empty() ? 1 : highest + 1));
  counts.resize(part.NumClasses);
  Require(runs.empty() || part.ClassCounts == counts);
}

void CompareStream(const std::string& path, const TrainingData& whole, std::size_t block_size,
                   std::vector<RowMark>& marks) {
  std::int64_t next = 0;
  RowStream stream{nullptr, [&](RowBlock& rows) {
                     Require(rows.FirstRow == next);
                     for (std::int64_t k = 0; k < rows.Count; ++k) {
                       Require(std::memcmp(rows.Values + k * whole.NumFeatures, WholeRow(whole, next + k),
                                           sizeof(float) * whole.NumFeatures) == 0);
                       Require(rows.Labels[k] == whole.RowLabels[next + k]);
                     }
                     next += rows.Count;
                     return Status();
                   }, &marks};
  const DataLoad load = StreamDataRows(path, DataLayout::kLabelled, stream, nullptr, nullptr, "", block_size);
  Require(load.Outcome().ok() && next == whole.NumRows);
  // The fields without a number: the same count and first place, however
  // the blocks fall.
  Require(load.NotNumbers.Count == whole.NotNumbers.Count &&
          load.NotNumbers.FirstLine == whole.NotNumbers.FirstLine &&
          load.NotNumbers.FirstField == whole.NotNumbers.FirstField);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < kHeader) return 0;
  const std::int32_t neighbors = data[0] % 4;
  const std::size_t block_size = 2 + data[1] % 61;
  const std::string path = WriteInput("t.data", data + kHeader, size - kHeader);
  TrainingData whole;
  const DataLoad load = LoadDataFileOnce(path, DataLayout::kLabelled, neighbors, whole, nullptr, block_size);
  if (!load.Outcome().ok()) {
    // A file the whole read refuses for its shape is refused alike when
    // measured for a selection.
    if (load.Measured.ok() && !load.Prepared.ok()) {
      DataShape shape;
      Require(MeasureDataFile(path, DataLayout::kLabelled, shape).ok());
      Require(CheckDataShape(path, shape, neighbors).Code == load.Prepared.Code);
    }
    return 0;
  }
  CompareSelected(path, whole, data, nullptr);
  std::vector<RowMark> marks;
  CompareStream(path, whole, block_size, marks);
  CompareSelected(path, whole, data, &marks);
  return 0;
}
