// The plan of a streamed run: every training row once per epoch within the
// budget, the same order for one seed and another for the next epoch, the
// budget's refusal, and the processes' shares of a buffer.

#include "trainer/stream_plan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace {

constexpr int kFeatures = 3;

// Every training row once per epoch, buffers within half the budget, runs
// ascending; the order follows the seed and the epoch alone.
TEST(StreamPlan, EveryEpochReadsEveryTrainingRowOnceWithinTheBudget) {
  const struct {
    std::uint64_t budget;
    std::int64_t training_rows;
    std::int32_t neighbors;
  } cases[] = {{4000, 200, 2}, {9000, 200, 0}, {20000, 203, 4}, {100000, 2000, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.budget);
    StreamPlan plan{c.training_rows + 30, c.training_rows, kFeatures, c.neighbors, 16, 0, 0, 5, false};
    ASSERT_EQ(PlanStream(c.budget, plan), "");
    EXPECT_EQ(plan.BlockRows % 16, 0);
    EXPECT_LE(plan.BufferBlocks * BlockBytes(plan.BlockRows, kFeatures, c.neighbors), c.budget / 2);
    for (std::int64_t epoch = 0; epoch < 2; ++epoch) {
      std::multiset<std::int64_t> rows;
      for (const StreamBuffer& buffer : TrainingBuffers(plan, epoch)) {
        EXPECT_LE(static_cast<std::int64_t>(buffer.Runs.size()), plan.BufferBlocks);
        for (std::size_t r = 0; r < buffer.Runs.size(); ++r) {
          if (r > 0) {
            EXPECT_LE(buffer.Runs[r - 1].First + buffer.Runs[r - 1].Count, buffer.Runs[r].First);
          }
          for (std::int64_t k = 0; k < buffer.Runs[r].Count; ++k) rows.insert(buffer.Runs[r].First + k);
        }
      }
      EXPECT_EQ(rows.size(), static_cast<std::size_t>(c.training_rows));
      EXPECT_EQ(std::set<std::int64_t>(rows.begin(), rows.end()).size(), rows.size());
    }
    if (TrainingBlocks(plan) > 3) {
      EXPECT_EQ(BlockOrder(plan, 1), BlockOrder(plan, 1));
      EXPECT_NE(BlockOrder(plan, 0), BlockOrder(plan, 1));
      StreamPlan other = plan;
      other.Seed = 6;
      EXPECT_NE(BlockOrder(plan, 1), BlockOrder(other, 1));
    }
  }
}

// A buffer must hold one bunch with its context: the budget just below two
// such buffers is refused with what it takes, the budget of two is not.
TEST(StreamPlan, RefusesABudgetBelowABunchPerBuffer) {
  StreamPlan plan{1000, 900, 40, 4, 256, 0, 0, 1, false};
  const std::uint64_t least = 2 * BlockBytes(256, 40, 4);
  EXPECT_EQ(PlanStream(least, plan), "");
  EXPECT_EQ(plan.BlockRows, 256);
  const std::string refusal = PlanStream(least - 1, plan);
  EXPECT_NE(refusal.find("holds no bunch"), std::string::npos) << refusal;
  EXPECT_NE(refusal.find("at least " + std::to_string(least)), std::string::npos) << refusal;
  EXPECT_EQ(refusal.find('\n'), std::string::npos);
}

// The processes' shares of a buffer hold every bunch's slices (as
// corvane-mpi cuts a bunch), each row's window and file row where its runs
// put it, and no row twice; one process reads the blocks with neighbouring
// ones joined.
TEST(StreamPlan, SharesHoldTheSlicesOfEveryBunch) {
  for (const bool shuffle : {false, true}) {
    StreamPlan plan{1000, 900, 3, 2, 16, 0, 0, 5, shuffle};
    ASSERT_EQ(PlanStream(2 * 6 * BlockBytes(32, 3, 2), plan), "");
    const StreamBuffer buffer = TrainingBuffers(plan, 1)[0];
    std::vector<std::int64_t> rows;
    BufferTrainingRows(plan, buffer, 1, 0, rows);
    for (const std::int32_t processes : {1, 2, 3}) {
      SCOPED_TRACE(std::to_string(processes) + (shuffle ? " shuffled" : ""));
      std::vector<std::int64_t> slices;
      for (std::int32_t rank = 0; rank < processes; ++rank) {
        BufferShare share;
        ShareOfBuffer(plan, rows, processes, rank, share);
        EXPECT_EQ(share.Rows, static_cast<std::int64_t>(rows.size()));
        std::size_t k = 0;
        for (std::size_t b = 0; b < share.Slices.size(); ++b) {
          const RowRun slice = ShareOf(std::min<std::int64_t>(16, share.Rows - 16 * static_cast<std::int64_t>(b)),
                                       processes, rank);
          ASSERT_EQ(share.Slices[b], slice.Count);
          for (std::int64_t i = 0; i < slice.Count; ++i, ++k) {
            const std::int64_t row = rows[16 * b + static_cast<std::size_t>(slice.First + i)];
            ASSERT_EQ(share.FileRows[static_cast<std::size_t>(share.Order[k])], row);
            slices.push_back(row);
          }
        }
        EXPECT_EQ(k, share.Order.size());
        // Each run's block holds its rows and 2N rows of context.
        std::size_t index = 0;
        std::int64_t matrix = 0;
        for (std::size_t r = 0; r < share.Runs.size(); ++r) {
          if (r > 0) {
            EXPECT_GT(share.Runs[r].First, share.Runs[r - 1].First + share.Runs[r - 1].Count + 4);
          }
          EXPECT_EQ(share.MatrixRows[index], matrix);
          EXPECT_EQ(share.FileRows[index], share.Runs[r].First);
          index += static_cast<std::size_t>(share.Runs[r].Count);
          matrix += share.Runs[r].Count + 4;
        }
        if (processes == 1) {
          EXPECT_LE(share.Runs.size(), buffer.Runs.size());
        }
      }
      std::sort(slices.begin(), slices.end());
      std::vector<std::int64_t> all = rows;
      std::sort(all.begin(), all.end());
      EXPECT_EQ(slices, all);
    }
  }
}

}  // namespace
