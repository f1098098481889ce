#include "datafile/selected_rows.h"

#include <algorithm>
#include <cstring>

#include "common/printed.h"
#include "datafile/row_blocks.h"

Status AllocateSelectedRows(const DataShape& shape, std::int32_t neighbors, DataLayout layout, std::vector<RowRun> runs,
                            TrainingData& data) {
  data.NumFeatures = static_cast<std::int32_t>(shape.NumFeatures);
  data.NumRows = static_cast<std::int32_t>(shape.NumRows);
  data.Neighbors = neighbors;
  data.WindowSize = static_cast<std::int32_t>((2 * std::int64_t{neighbors} + 1) * shape.NumFeatures);
  data.FileHash = shape.Hash;
  std::int64_t held = 0;
  std::int64_t owned = 0;
  for (const RowRun& run : runs) {
    held += run.Count + 2 * std::int64_t{neighbors};
    owned += run.Count;
  }
  data.Runs = std::move(runs);
  // A process may hold no rows at all (more processes than bunch rows).
  if (held == 0) return {};
  data.FeatureMatrix =
      AlignedBuffer<float>::Allocate(static_cast<std::size_t>(held) * static_cast<std::size_t>(shape.NumFeatures));
  if (!data.FeatureMatrix) return Refuse(StatusCode::kNoMemory, "Not enough memory for the data rows");
  if (layout == DataLayout::kLabelled && owned > 0) {
    data.RowLabels = AlignedBuffer<std::int32_t>::Allocate(static_cast<std::size_t>(owned));
    if (!data.RowLabels) return Refuse(StatusCode::kNoMemory, "Not enough memory for the row labels");
  }
  return {};
}

namespace {

// A run's block in the feature matrix (RunBlock) holds positions Low to
// High - 1, position p data row min(max(p, 0), L - 1); a stretch, data rows
// [First, End) that go to one place in it.
using Stretch = RowStretch;

std::vector<RunBlock> LayOutRuns(const TrainingData& data, std::vector<Stretch>& stretches) {
  std::vector<RunBlock> blocks;
  float* rows = data.FeatureMatrix.data();
  std::int32_t* labels = const_cast<std::int32_t*>(data.RowLabels.data());
  const std::int64_t n = data.Neighbors;
  const std::int64_t f = data.NumFeatures;
  const std::int64_t l = data.NumRows;
  for (const RowRun& run : data.Runs) {
    const RunBlock block{run.First - n, run.First + run.Count + n, rows};
    const auto at = [&](std::int64_t r) { return rows + (r - block.Low) * f; };
    const std::int64_t before = std::max<std::int64_t>(block.Low, 0);
    const std::int64_t after = std::min(block.High, l);
    const std::int64_t end = run.First + run.Count;
    if (before < run.First) stretches.push_back({before, run.First, at(before), nullptr});
    stretches.push_back({run.First, end, at(run.First), labels});
    if (end < after) stretches.push_back({end, after, at(end), nullptr});
    blocks.push_back(block);
    rows += (run.Count + 2 * n) * f;
    if (labels) labels += run.Count;
  }
  return blocks;
}

// Cuts the stretches (which may overlap where one run's context reaches
// into another run) into pieces that do not: every row is parsed once, into
// the first place that holds it, and copied to the others.
std::vector<RowPiece> PiecesOf(std::vector<Stretch> stretches, std::int64_t features) {
  std::vector<std::int64_t> cuts;
  for (const Stretch& s : stretches) {
    cuts.push_back(s.First);
    cuts.push_back(s.End);
  }
  std::sort(cuts.begin(), cuts.end());
  cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
  std::vector<RowPiece> pieces;
  for (std::size_t c = 0; c + 1 < cuts.size(); ++c) pieces.push_back({cuts[c], cuts[c + 1], {}, nullptr});
  for (const Stretch& s : stretches) {
    auto piece = std::lower_bound(pieces.begin(), pieces.end(), s.First,
                                  [](const RowPiece& p, std::int64_t row) { return p.FirstRow < row; });
    for (; piece != pieces.end() && piece->FirstRow < s.End; ++piece) {
      const std::int64_t offset = piece->FirstRow - s.First;
      piece->Places.push_back(s.Place + offset * features);
      if (s.Labels) piece->Labels = s.Labels + offset;
    }
  }
  std::erase_if(pieces, [](const RowPiece& p) { return p.Places.empty(); });
  return pieces;
}

// The clamped positions of each block: copies of row 0 before it and of row
// L - 1 after it.
void FillClampedEnds(const std::vector<RunBlock>& blocks, std::int64_t rows, std::int64_t features) {
  for (const RunBlock& block : blocks) {
    for (std::int64_t p = block.Low; p < 0; ++p) {
      std::memcpy(block.Rows + (p - block.Low) * features, block.Rows - block.Low * features,
                  sizeof(float) * features);
    }
    for (std::int64_t p = rows; p < block.High; ++p) {
      std::memcpy(block.Rows + (p - block.Low) * features, block.Rows + (rows - 1 - block.Low) * features,
                  sizeof(float) * features);
    }
  }
}

}  // namespace

Status ReadDataRows(const std::string& path, DataLayout layout, TrainingData& data, Progress* progress) {
  const bool labelled = layout == DataLayout::kLabelled;
  std::vector<Stretch> stretches;
  const std::vector<RunBlock> blocks = LayOutRuns(data, stretches);
  RowPlan plan{{path, data.NumFeatures, layout}, PiecesOf(std::move(stretches), data.NumFeatures)};
  RowBlockReader reader;
  if (Status opened = reader.Open(path, kLoadBlockSize); !opened.ok()) return opened;
  BlockRead read = reader.Read(
      layout, data.NumFeatures, nullptr, progress, "Reading rows", false,
      [&](std::int64_t, std::int64_t) { return &plan; },
      [](std::int64_t, std::int64_t) { return Status(); });
  if (!read.Refusal.ok()) return std::move(read.Refusal);
  if (!read.Failure.ok()) return std::move(read.Failure);
  if (read.Rows != data.NumRows) return ChangedWhileLoading(path);
  FillClampedEnds(blocks, data.NumRows, data.NumFeatures);
  data.NotNumbers = read.NotNumbers;
  if (labelled) {
    data.NumClasses = read.Highest + 1;
    data.ClassCounts.assign(read.Counts.begin(), read.Counts.begin() + data.NumClasses);
  }
  return {};
}

RowPlaces PlacesOf(TrainingData& data) {
  RowPlaces places;
  places.Blocks = LayOutRuns(data, places.Stretches);
  // Rows come in file order: the stretches by their ends, and the longest,
  // bound the ones a run of rows can reach.
  std::sort(places.Stretches.begin(), places.Stretches.end(),
            [](const Stretch& a, const Stretch& b) { return a.End < b.End; });
  for (const Stretch& s : places.Stretches) places.Longest = std::max(places.Longest, s.End - s.First);
  places.Features = data.NumFeatures;
  places.Rows = data.NumRows;
  return places;
}

void PlaceRows(const RowPlaces& places, std::int64_t first, std::int64_t count, const float* rows,
               const std::int32_t* labels) {
  const std::int64_t f = places.Features;
  const auto reached = std::upper_bound(places.Stretches.begin(), places.Stretches.end(), first,
                                        [](std::int64_t row, const Stretch& s) { return row < s.End; });
  for (auto it = reached; it != places.Stretches.end() && it->End - places.Longest < first + count; ++it) {
    const Stretch& s = *it;
    const std::int64_t from = std::max(first, s.First), to = std::min(first + count, s.End);
    if (from >= to) continue;
    std::memcpy(s.Place + (from - s.First) * f, rows + (from - first) * f,
                sizeof(float) * static_cast<std::size_t>((to - from) * f));
    if (s.Labels) std::copy(labels + (from - first), labels + (to - first), s.Labels + (from - s.First));
  }
}

void FinishPlacedRows(const RowPlaces& places) { FillClampedEnds(places.Blocks, places.Rows, places.Features); }
