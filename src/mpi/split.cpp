#include "mpi/split.h"

#include <algorithm>

RowRun SliceOf(const SplitPlan& plan, std::int64_t first) {
  const std::int64_t rows = std::min<std::int64_t>(plan.BunchSize, plan.TrainingRows - first);
  const RowRun share = ShareOf(rows, plan.Processes, plan.Rank);
  return {first + share.First, share.Count};
}

RowRun ValidationShareOf(const SplitPlan& plan) {
  const std::int64_t b = plan.BunchSize;
  const RowRun bunches = ShareOf((plan.ValidationRows + b - 1) / b, plan.Processes, plan.Rank);
  const std::int64_t first = plan.TrainingRows + bunches.First * b;
  const std::int64_t end = std::min(plan.TrainingRows + (bunches.First + bunches.Count) * b, plan.Rows);
  return {first, std::max<std::int64_t>(end - first, 0)};
}

std::vector<RowRun> RunsOf(const SplitPlan& plan) {
  std::vector<RowRun> runs;
  for (std::int64_t first = 0; first < plan.TrainingRows; first += plan.BunchSize) {
    const RowRun slice = SliceOf(plan, first);
    if (slice.Count > 0) runs.push_back(slice);
  }
  const RowRun validation = ValidationShareOf(plan);
  if (validation.Count > 0) runs.push_back(validation);
  return runs;
}
