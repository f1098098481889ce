#include "trainer/stream_data.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "datafile/row_stream.h"
#include "trainer/run_data.h"

namespace {

// The pass that parses every row once, a block of lines at a time: the
// class counts, the scale of the training rows (added in file order, as
// TrainingRowStats adds them) and where each block of lines starts.
struct MarkingPass {
  std::vector<std::int32_t> Counts = std::vector<std::int32_t>(kMaxClasses, 0);
  std::int32_t Highest = 0;
  DataLoad Load;
  // Why the rows could not be kept in a scratch file; ok when they were.
  Status Spilled;
};

MarkingPass MarkRows(const std::string& path, std::int64_t training_rows, std::int64_t features,
                     StreamedRows& stream, FeatureStats& stats, ThreadTeam* team, Progress* progress) {
  MarkingPass pass;
  stats = StartFeatureStats(static_cast<std::int32_t>(features));
  pass.Spilled = stream.Spill.Create(std::filesystem::path(path).parent_path().string(), stream.Shape.NumRows,
                                     features);
  RowStream rows;
  rows.Marks = &stream.Marks;
  rows.Take = [&](RowBlock& block) {
    if (stream.Spill.IsOpen()) {
      pass.Spilled = stream.Spill.Write(block.FirstRow, block.Count, block.Values, block.Labels);
      if (!pass.Spilled.ok()) stream.Spill.Close();
    }
    for (std::int64_t k = 0; k < block.Count; ++k) {
      ++pass.Counts[block.Labels[k]];
      pass.Highest = std::max(pass.Highest, block.Labels[k]);
    }
    const std::int64_t training = std::clamp<std::int64_t>(training_rows - block.FirstRow, 0, block.Count);
    AddRowFeatures(stats, block.Values, training, 0, static_cast<std::size_t>(features));
    stats.Rows += training;
    return Status();
  };
  pass.Load = StreamDataRows(path, DataLayout::kLabelled, rows, team, progress, "Reading rows");
  return pass;
}

}  // namespace

bool LoadStreamedData(const std::string& path, const RunParameters& params, const RunHooks& hooks,
                      TrainingData& data, StreamedRows& stream, FeatureStats& stats, ThreadTeam* team,
                      Progress* progress) {
  DataShape shape;
  const Status measured = MeasureDataFile(path, DataLayout::kLabelled, shape, progress);
  // A file that cannot be loaded is refused by the loader in its own words.
  const bool fits = !measured.ok() || CheckDataShape(path, shape, params.Neighbors).Code != StatusCode::kOk ||
                    HeldDataBytes(shape.NumRows, shape.NumFeatures, params.Neighbors) <= params.MemoryBudget;
  if (hooks.AllOk(fits)) return LoadTrainingData(path, params, hooks, data, team, progress);
  // Processes that read their own copies stream the same rows.
  if (!LoadStepOk(hooks, hooks.CompareCopies(path, shape), false)) return false;
  std::printf("Number of features in trainfile: %d\n", static_cast<int>(shape.NumFeatures));
  std::printf("Number of data lines in trainfile: %d\n", static_cast<int>(shape.NumRows));
  std::fputs("Reading trainfile...", stdout);
  const std::int32_t rows = static_cast<std::int32_t>(shape.NumRows);
  const std::int64_t training_rows = TrainingRowCount(params, rows);
  stream.Shape = shape;
  const MarkingPass pass = MarkRows(path, training_rows, shape.NumFeatures, stream, stats, team, progress);
  Status read = pass.Load.Outcome();
  if (read.ok() && (pass.Load.Shape.NumRows != shape.NumRows || pass.Load.Shape.NumFeatures != shape.NumFeatures)) {
    read = ChangedWhileLoading(path);
  }
  if (!LoadStepOk(hooks, read, true)) return false;
  data = TrainingData{};
  data.NumFeatures = static_cast<std::int32_t>(shape.NumFeatures);
  data.NumRows = rows;
  data.Neighbors = params.Neighbors;
  data.WindowSize = static_cast<std::int32_t>((2 * std::int64_t{params.Neighbors} + 1) * shape.NumFeatures);
  data.FileHash = shape.Hash;
  data.NotNumbers = pass.Load.NotNumbers;
  data.NumClasses = pass.Highest + 1;
  data.ClassCounts.assign(pass.Counts.begin(), pass.Counts.begin() + data.NumClasses);
  PrintLoadedData(path, params, hooks, data);
  if (!pass.Spilled.ok() && hooks.WritesFiles) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s: warning: %s; every epoch parses the rows of %s again\n", hooks.Program.c_str(),
                 pass.Spilled.Reason.c_str(), path.c_str());
  }
  stream.Sharing = hooks.Stream;
  stream.Path = path;
  stream.Plan = {shape.NumRows, training_rows, shape.NumFeatures, params.Neighbors, params.BunchSize, 0, 0,
                 params.Seed, params.Shuffle};
  const std::string refused = PlanStream(params.MemoryBudget, stream.Plan);
  if (!refused.empty()) std::printf("%s\n", refused.c_str());
  return hooks.AllOk(refused.empty());
}

std::string BudgetRefusal(const RunParameters& params, const std::string& path) {
  std::int64_t features = 0;
  if (params.MemoryBudget == 0 || !FirstLineFeatures(path, DataLayout::kLabelled, features).ok() || features <= 0) {
    return {};
  }
  StreamPlan plan;
  plan.Features = features;
  plan.Neighbors = params.Neighbors;
  plan.BunchSize = params.BunchSize;
  return PlanStream(params.MemoryBudget, plan);
}
