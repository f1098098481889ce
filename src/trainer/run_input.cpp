#include "trainer/run_input.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "console/conventions.h"
#include "trainer/run_notices.h"

FeatureStats TrainingRowStats(const TrainingData& data, std::int32_t training_rows) {
  const std::int64_t f = data.NumFeatures;
  const std::int64_t n = data.Neighbors;
  FeatureStats stats = StartFeatureStats(data.NumFeatures);
  // Each run's block starts N rows before its first row (see TrainingData).
  const float* block = data.FeatureMatrix.data();
  for (const RowRun& run : data.Runs) {
    const std::int64_t count = std::clamp<std::int64_t>(training_rows - run.First, 0, run.Count);
    AddRowFeatures(stats, block + n * f, count, 0, static_cast<std::size_t>(f));
    stats.Rows += count;
    block += (run.Count + 2 * n) * f;
  }
  return stats;
}

FeatureStats HeldRowStats(const HeldFeatures& held, std::int32_t training_rows) {
  const std::int64_t f = held.NumFeatures;
  constexpr std::int64_t kBlockRows = 4096;
  FeatureStats stats = StartFeatureStats(held.NumFeatures);
  std::vector<float> block(static_cast<std::size_t>(std::min<std::int64_t>(training_rows, kBlockRows) * f));
  for (std::int64_t first = 0; first < training_rows; first += kBlockRows) {
    const std::int64_t count = std::min<std::int64_t>(kBlockRows, training_rows - first);
    CopyHeldRows(held, first, count, block.data());
    AddRowFeatures(stats, block.data(), count, 0, static_cast<std::size_t>(f));
    stats.Rows += count;
  }
  return stats;
}

bool CheckContinuedInput(const RunFiles& files, const TrainingData& data, const FeatureStats& stats,
                         const RunHooks& hooks) {
  InputRecord record;
  bool found = false;
  Status read = ReadInputRecordBeside(files.Weights, record, found);
  if (read.ok() && found) read = CheckRecordedFeatures(record, data.NumFeatures, files.Data, files.Weights);
  if (!read.ok()) {
    std::printf("%s!\n", read.Reason.c_str());
    if (hooks.WritesFiles) PrintCause(hooks.Program, read.Cause);
    return false;
  }
  if (!found || !hooks.WritesFiles) return true;
  const std::string warning = ScaleWarning(record, stats, files.Data, files.Weights);
  if (!warning.empty()) PrintNotice(hooks.Program + ": warning: " + warning + "\n");
  return true;
}
