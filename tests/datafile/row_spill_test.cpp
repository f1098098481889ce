// The scratch file of parsed rows gives back selected runs as the whole
// file's matrix holds them: each run's rows with their context, clamped at
// the file's ends, and their labels, however the rows were written.

#include "datafile/row_spill.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "datafile/training_data.h"
#include "tests/support/test_support.h"

namespace {

using testsupport::TempDirTest;

class RowSpillTest : public TempDirTest {};

TEST_F(RowSpillTest, ReadsRunsAsTheWholeMatrixHoldsThem) {
  std::string text;
  for (int r = 0; r < 40; ++r) {
    text += std::to_string(r) + ".5," + std::to_string(-r) + ",7," + std::to_string(r % 3 + 1) + "\n";
  }
  Write("t.data", text);
  constexpr std::int32_t kNeighbors = 2;
  TrainingData whole;
  ASSERT_TRUE(LoadDataFile(Path("t.data"), DataLayout::kLabelled, kNeighbors, whole).ok());
  const std::int64_t f = whole.NumFeatures;
  RowSpill spill;
  ASSERT_TRUE(spill.Create(dir_.string(), whole.NumRows, f).ok());
  // Written in pieces of 7 rows, the last one from the end backwards.
  for (std::int64_t first = 35; first >= 0; first -= 7) {
    const std::int64_t count = std::min<std::int64_t>(7, whole.NumRows - first);
    ASSERT_TRUE(spill.Write(first, count, whole.FeatureMatrix.data() + (first + kNeighbors) * f,
                            whole.RowLabels.data() + first)
                    .ok());
  }
  const std::vector<RowRun> runs = {{0, 1}, {3, 4}, {8, 1}, {20, 10}, {38, 2}};
  DataShape shape{f, whole.NumRows};
  TrainingData part;
  ASSERT_TRUE(AllocateSelectedRows(shape, kNeighbors, DataLayout::kLabelled, runs, part).ok());
  ASSERT_TRUE(spill.Read(part).ok());
  const float* block = part.FeatureMatrix.data();
  const std::int32_t* labels = part.RowLabels.data();
  for (const RowRun& run : runs) {
    SCOPED_TRACE(run.First);
    for (std::int64_t k = 0; k < run.Count + 2 * kNeighbors; ++k) {
      const std::int64_t row = std::clamp<std::int64_t>(run.First - kNeighbors + k, 0, whole.NumRows - 1);
      EXPECT_EQ(std::memcmp(block + k * f, whole.FeatureMatrix.data() + (row + kNeighbors) * f, sizeof(float) * f), 0)
          << k;
    }
    for (std::int64_t k = 0; k < run.Count; ++k) EXPECT_EQ(labels[k], whole.RowLabels[run.First + k]);
    block += (run.Count + 2 * kNeighbors) * f;
    labels += run.Count;
  }
}

TEST_F(RowSpillTest, AFolderThatCannotTakeItIsSaid) {
  RowSpill spill;
  const Status made = spill.Create(Path("missing"), 10, 3);
  EXPECT_EQ(made.Code, StatusCode::kCannotWrite);
  EXPECT_NE(made.Reason.find(Path("missing")), std::string::npos) << made.Reason;
  EXPECT_FALSE(spill.IsOpen());
}

}  // namespace
