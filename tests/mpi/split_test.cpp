// The plan by which K processes share the rows: every training row is owned
// by exactly one process, in slices of each bunch that differ by at most one
// row; the validation rows go out in whole bunches.

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "mpi/split.h"

namespace {

TEST(SplitPlan, EveryRowBelongsToExactlyOneProcess) {
  const struct {
    std::int64_t rows, training;
    std::int32_t bunch, processes;
  } cases[] = {
      {100, 89, 8, 2},  // last bunch short (1 row): one process gets nothing
      {12, 12, 1, 3},   // bunches smaller than the processes
      {50, 40, 7, 4},   // validation of 2 bunches for 4 processes
      {9, 8, 256, 2},   // one bunch, one validation row
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rows << " rows, bunch " << c.bunch << ", " << c.processes << " processes");
    std::vector<int> owners(c.rows, 0);
    for (std::int32_t rank = 0; rank < c.processes; ++rank) {
      const SplitPlan plan{c.rows, c.training, c.rows - c.training, c.bunch, c.processes, rank};
      std::int64_t last_end = 0;
      for (const RowRun& run : RunsOf(plan)) {
        EXPECT_GT(run.Count, 0);
        EXPECT_GE(run.First, last_end) << "runs ascend without overlap";
        last_end = run.First + run.Count;
        for (std::int64_t r = run.First; r < last_end; ++r) ++owners[r];
      }
      // Validation shares start at a bunch boundary, as one process's bunches.
      const RowRun validation = ValidationShareOf(plan);
      if (validation.Count > 0) {
        EXPECT_EQ((validation.First - c.training) % c.bunch, 0);
      }
    }
    EXPECT_TRUE(std::all_of(owners.begin(), owners.end(), [](int n) { return n == 1; }));
    // Slice sizes of every bunch differ by at most one.
    for (std::int64_t first = 0; first < c.training; first += c.bunch) {
      std::int64_t low = c.bunch, high = 0;
      for (std::int32_t rank = 0; rank < c.processes; ++rank) {
        const std::int64_t n = SliceOf({c.rows, c.training, 0, c.bunch, c.processes, rank}, first).Count;
        low = std::min(low, n);
        high = std::max(high, n);
      }
      EXPECT_LE(high - low, 1) << "bunch at " << first;
    }
  }
}

}  // namespace
