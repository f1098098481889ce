#include "datafile/training_data.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "common/content_hash.h"
#include "common/printed.h"
#include "datafile/row_blocks.h"
#include "datafile/selected_rows.h"

Status MeasureDataFile(const std::string& path, DataLayout layout, DataShape& shape, Progress* progress) {
  shape = DataShape();
  RowBlockReader reader;
  if (Status opened = reader.Open(path, kLoadBlockSize); !opened.ok()) return opened;
  if (!reader.failure().ok()) return reader.failure();
  const std::int64_t features = reader.FirstLineFeatures(layout);
  ContentHash hash;
  const BlockRead read = reader.Read(layout, 0, nullptr, progress, "Counting rows", false, nullptr, nullptr, &hash);
  if (!read.Failure.ok()) return read.Failure;
  shape = {features, read.Rows, read.BytesRead, hash.Value()};
  return {};
}

Status CheckDataShape(const std::string& path, const DataShape& shape, std::int32_t neighbors) {
  const std::int64_t window = (2 * static_cast<std::int64_t>(neighbors) + 1) * shape.NumFeatures;
  if (shape.NumRows > INT_MAX || shape.NumFeatures > INT_MAX) {
    return Refuse(StatusCode::kTooLarge, Printed("%s is too large: %lld rows of %lld features", path.c_str(),
                                                 static_cast<long long>(shape.NumRows),
                                                 static_cast<long long>(shape.NumFeatures)));
  }
  // The file is fine; the window is what does not fit, and the number of
  // neighbours is what the user can change.
  if (window > INT_MAX) {
    return Refuse(StatusCode::kTooLarge,
                  Printed("Neighbors %d is too large for %s: a window of %lld rows of %lld features is %lld "
                          "values, more than %d",
                          neighbors, path.c_str(), 2 * static_cast<long long>(neighbors) + 1,
                          static_cast<long long>(shape.NumFeatures), static_cast<long long>(window), INT_MAX));
  }
  if (shape.NumRows == 0) return Refuse(StatusCode::kNoRows, Printed("%s is empty: it holds no data rows", path.c_str()));
  if (shape.NumFeatures == 0) {
    return Refuse(StatusCode::kNoFeatures,
                  Printed("The first line of %s holds no features: every row needs its values before the class "
                          "number, separated by commas",
                          path.c_str()));
  }
  return {};
}

Status AllocateTrainingData(const DataShape& shape, std::int32_t neighbors, DataLayout layout, TrainingData& data) {
  return AllocateSelectedRows(shape, neighbors, layout, {RowRun{0, shape.NumRows}}, data);
}

float* AppendRowCopies(float* end, std::int64_t features, std::int32_t copies) {
  std::int64_t count = features * copies;
  for (std::int64_t i = 0; i < count; ++i) end[i] = end[i - features];
  return end + count;
}

namespace {

// The steps one after the other, reading the file twice.
DataLoad LoadStepwise(const std::string& path, DataLayout layout, std::int32_t neighbors, TrainingData& data,
                      Progress* progress) {
  DataLoad load;
  load.Measured = MeasureDataFile(path, layout, load.Shape, progress);
  if (!load.Measured.ok()) return load;
  load.Prepared = CheckDataShape(path, load.Shape, neighbors);
  if (load.Prepared.ok()) load.Prepared = AllocateTrainingData(load.Shape, neighbors, layout, data);
  if (load.Prepared.ok()) load.Read = ReadDataRows(path, layout, data, progress);
  return load;
}

}  // namespace

DataLoad LoadDataFileOnce(const std::string& path, DataLayout layout, std::int32_t neighbors, TrainingData& data,
                          ThreadTeam* team, std::size_t block_size, Progress* progress) {
  DataLoad load;
  RowBlockReader reader;
  load.Measured = reader.Open(path, block_size);
  if (!load.Measured.ok()) return load;
  const std::int64_t f = reader.FirstLineFeatures(layout);
  const bool labelled = layout == DataLayout::kLabelled;
  // A valid row holds F (+ 1) fields of at least one character with a comma
  // or line end after each but the file's last, so the file's size bounds
  // the rows. Beyond a window the shape check refuses, the steps say why.
  const std::int64_t fields = f + (labelled ? 1 : 0);
  if (!reader.failure().ok() || f == 0 || (2 * std::int64_t{neighbors} + 1) * f > INT_MAX) {
    reader.Close();
    return LoadStepwise(path, layout, neighbors, data, progress);
  }
  const std::int64_t capacity = std::min<std::int64_t>((reader.size() + 1) / (2 * fields) + 1, INT_MAX);
  auto matrix = AlignedBuffer<float>::Allocate(static_cast<std::size_t>((capacity + 2 * std::int64_t{neighbors}) * f));
  AlignedBuffer<std::int32_t> labels;
  if (labelled) labels = AlignedBuffer<std::int32_t>::Allocate(static_cast<std::size_t>(capacity));
  if (!matrix || (labelled && !labels)) {
    reader.Close();
    return LoadStepwise(path, layout, neighbors, data, progress);
  }
  RowPlan plan{{path, f, layout}, {}};
  plan.Pieces.push_back({0, capacity, {matrix.data() + std::int64_t{neighbors} * f}, labelled ? labels.data() : nullptr});
  ContentHash hash;
  BlockRead read = reader.Read(
      layout, f, team, progress, "Reading rows", false, [&](std::int64_t, std::int64_t) { return &plan; },
      [](std::int64_t, std::int64_t) { return Status(); }, &hash);
  if (!read.Failure.ok()) {
    load.Measured = std::move(read.Failure);
    return load;
  }
  const std::int64_t rows = read.Rows;
  // The capacity counts rows of the first line's field count, so a file of
  // rows with fewer fields holds more rows than it allows without having
  // grown. The two passes then name the first row whose field count is
  // wrong, rather than the file taken for one that grew.
  if (rows > capacity && read.BytesRead == reader.size()) {
    reader.Close();
    return LoadStepwise(path, layout, neighbors, data, progress);
  }
  load.Shape = {f, rows};
  load.Prepared = CheckDataShape(path, load.Shape, neighbors);
  if (!load.Prepared.ok()) return load;
  if (read.BytesRead > reader.size() || rows > capacity) {
    load.Read = ChangedWhileLoading(path);
    return load;
  }
  if (!read.Refusal.ok()) {
    load.Read = std::move(read.Refusal);
    return load;
  }
  // The copies of the first row above it and of the last row below it.
  float* first = matrix.data() + std::int64_t{neighbors} * f;
  for (std::int32_t k = 0; k < neighbors; ++k) std::memcpy(matrix.data() + k * f, first, sizeof(float) * f);
  AppendRowCopies(first + rows * f, f, neighbors);
  matrix.ShrinkTo(static_cast<std::size_t>((rows + 2 * std::int64_t{neighbors}) * f));
  if (labelled) labels.ShrinkTo(static_cast<std::size_t>(rows));
  data.FeatureMatrix = std::move(matrix);
  data.RowLabels = std::move(labels);
  data.Runs = {RowRun{0, rows}};
  data.NumFeatures = static_cast<std::int32_t>(f);
  data.NumRows = static_cast<std::int32_t>(rows);
  data.Neighbors = neighbors;
  data.WindowSize = static_cast<std::int32_t>((2 * std::int64_t{neighbors} + 1) * f);
  data.NotNumbers = read.NotNumbers;
  data.FileHash = hash.Value();
  load.Shape.Bytes = read.BytesRead;
  load.Shape.Hash = data.FileHash;
  if (labelled) {
    data.NumClasses = read.Highest + 1;
    data.ClassCounts.assign(read.Counts.begin(), read.Counts.begin() + data.NumClasses);
  }
  return load;
}

Status FirstLineFeatures(const std::string& path, DataLayout layout, std::int64_t& features) {
  RowBlockReader reader;
  if (Status opened = reader.Open(path, kLoadBlockSize); !opened.ok()) return opened;
  features = reader.FirstLineFeatures(layout);
  return reader.failure();
}

Status LoadDataFile(const std::string& path, DataLayout layout, std::int32_t neighbors, TrainingData& data,
                    Progress* progress) {
  return LoadDataFileOnce(path, layout, neighbors, data, nullptr, kLoadBlockSize, progress).Outcome();
}
