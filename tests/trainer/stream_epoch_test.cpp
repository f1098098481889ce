// The streamed epochs against the epochs over the whole file held: a buffer
// trains the rows of its blocks with their windows as the whole matrix
// holds them, so a streamed epoch is the held epoch in the stream's order
// of the rows, to the bit, with sentences and neighbours; the plan reads
// every training row once per epoch, the same for one seed and another for
// the next epoch.

#include "trainer/stream_epoch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "common/thread_team.h"
#include "datafile/row_stream.h"
#include "datafile/sentences.h"
#include "datafile/training_data.h"
#include "engine/momentum.h"
#include "net/network.h"
#include "tests/support/test_support.h"
#include "trainer/epochs.h"
#include "trainer/stream_plan.h"

namespace {

using testsupport::TempDirTest;

constexpr int kFeatures = 3;
constexpr int kRows = 230;
constexpr int kClasses = 4;

std::string MakeRows() {
  std::string text;
  for (int r = 0; r < kRows; ++r) {
    for (int f = 0; f < kFeatures; ++f) text += std::to_string(std::sin(0.7 * r + f) * (f + 1)).substr(0, 6) + ",";
    text += std::to_string((r * 5 + r / 7) % kClasses + 1) + "\n";
  }
  return text;
}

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
          if (r > 0) EXPECT_LE(buffer.Runs[r - 1].First + buffer.Runs[r - 1].Count, buffer.Runs[r].First);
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

class StreamEpochTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    Write("t.data", MakeRows());
    Write("t.sent", "37\n1\n0\n60\n50\n82\n");
  }

  // The stream of the file with blocks of lines of 300 bytes, so that the
  // buffers start reading at marks inside the file.
  // With `spill`, the rows parsed go to a scratch file too, which the
  // buffers are then read from.
  void StartStream(StreamedRows& stream, std::uint64_t budget, std::int64_t training_rows, std::int32_t neighbors,
                   bool shuffle, bool spill = false) {
    stream.Path = Path("t.data");
    ASSERT_TRUE(MeasureDataFile(stream.Path, DataLayout::kLabelled, stream.Shape).ok());
    if (spill) ASSERT_TRUE(stream.Spill.Create(dir_.string(), kRows, kFeatures).ok());
    RowStream marks;
    marks.Marks = &stream.Marks;
    marks.Take = [&stream](RowBlock& block) {
      return stream.Spill.IsOpen() ? stream.Spill.Write(block.FirstRow, block.Count, block.Values, block.Labels)
                                   : Status();
    };
    ASSERT_TRUE(StreamDataRows(stream.Path, DataLayout::kLabelled, marks, nullptr, nullptr, "", 300).Outcome().ok());
    ASSERT_GT(stream.Marks.size(), 5u);
    stream.Plan = {kRows, training_rows, kFeatures, neighbors, 16, 0, 0, 11, shuffle};
    ASSERT_EQ(PlanStream(budget, stream.Plan), "");
    ASSERT_GT(TrainingBlocks(stream.Plan), 2 * stream.Plan.BufferBlocks);
  }
};

// The stream's order of the epoch's rows, as one order over the whole file.
std::vector<std::int32_t> StreamedOrder(const StreamPlan& plan, std::int64_t epoch) {
  std::vector<std::int32_t> rows;
  const std::vector<StreamBuffer> buffers = TrainingBuffers(plan, epoch);
  std::vector<std::int64_t> buffer_rows;
  for (std::size_t j = 0; j < buffers.size(); ++j) {
    BufferTrainingRows(plan, buffers[j], epoch, static_cast<std::int64_t>(j), buffer_rows);
    for (const std::int64_t row : buffer_rows) rows.push_back(static_cast<std::int32_t>(row));
  }
  return rows;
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
          if (r > 0) EXPECT_GT(share.Runs[r].First, share.Runs[r - 1].First + share.Runs[r - 1].Count + 4);
          EXPECT_EQ(share.MatrixRows[index], matrix);
          EXPECT_EQ(share.FileRows[index], share.Runs[r].First);
          index += static_cast<std::size_t>(share.Runs[r].Count);
          matrix += share.Runs[r].Count + 4;
        }
        if (processes == 1) EXPECT_LE(share.Runs.size(), buffer.Runs.size());
      }
      std::sort(slices.begin(), slices.end());
      std::vector<std::int64_t> all = rows;
      std::sort(all.begin(), all.end());
      EXPECT_EQ(slices, all);
    }
  }
}

std::vector<float> Weights(const Network& net) {
  std::vector<float> v(net.Weights.data(), net.Weights.data() + net.NumWeights);
  for (const Neuron& n : net.Neurons) v.push_back(n.Bias);
  return v;
}

TEST_F(StreamEpochTest, EqualsTheHeldEpochInTheStreamsOrder) {
  SentenceBounds sentences;
  ASSERT_TRUE(ReadSentenceFile(Path("t.sent"), kRows, sentences).ok());
  ThreadTeam team(2, 0);
  for (const bool spill : {false, true}) {
    for (const bool shuffle : {false, true}) {
      for (const std::int32_t neighbors : {0, 2}) {
        for (const bool clamped : {false, true}) {
          SCOPED_TRACE(std::string(spill ? "from the scratch file, " : "from the text, ") +
                       (shuffle ? "shuffled" : "blocks in order") + ", N " + std::to_string(neighbors) +
                       (clamped ? ", sentences" : ""));
          StreamedRows stream;
          // 192 training rows: whole bunches, as the held order cuts them.
          StartStream(stream, 2 * 4 * BlockBytes(16, kFeatures, neighbors), 192, neighbors, shuffle, spill);
          ASSERT_EQ(stream.Plan.BufferBlocks, 4);
          TrainingData whole;
          ASSERT_TRUE(LoadDataFile(Path("t.data"), DataLayout::kLabelled, neighbors, whole).ok());
          const std::int32_t w = (2 * neighbors + 1) * kFeatures;
          Network streamed, held;
          for (Network* net : {&streamed, &held}) {
            ASSERT_TRUE(CreateLayeredNetwork(*net, {w, 7, kClasses}, Softmax, Sigmoid, 16));
            InitScaled(*net, 3);
          }
          Momentum moving_streamed, moving_held;
          ASSERT_TRUE(StartMomentum(moving_streamed, streamed, 0.5f) && StartMomentum(moving_held, held, 0.5f));
          EpochData rows{nullptr, nullptr, kFeatures, nullptr, &team};
          rows.Velocity = &moving_streamed;
          if (clamped) rows.Sentences = &sentences;
          EpochData all{whole.FeatureMatrix.data(), whole.RowLabels.data(), kFeatures, nullptr, &team};
          all.Velocity = &moving_held;
          all.Sentences = rows.Sentences;
          testsupport::CaptureOutput([&] {
            for (std::int64_t epoch = 0; epoch < 2; ++epoch) {
              const std::vector<std::int32_t> order = StreamedOrder(stream.Plan, epoch);
              ASSERT_EQ(order.size(), 192u);
              all.Order = order.data();
              const float want = TrainEpochBunch(held, all, 192, 0.1f);
              EXPECT_EQ(TrainStreamedEpoch(stream, streamed, rows, 0.1f), want);
            }
          });
          EXPECT_TRUE(stream.Failure.ok());
          EXPECT_EQ(Weights(streamed), Weights(held));
          EXPECT_EQ(StreamedValidationError(stream, streamed, rows), ValidationError(held, all, 192, kRows - 192));
        }
      }
    }
  }
}

// A file cut short after it was marked: the epoch is not finite and the
// stream says why; the buffers before the failure trained.
TEST_F(StreamEpochTest, AFileCutShortEndsTheEpoch) {
  StreamedRows stream;
  StartStream(stream, 2 * BlockBytes(32, kFeatures, 1), 192, 1, false);
  std::filesystem::resize_file(Path("t.data"), 400);
  Network net;
  ASSERT_TRUE(CreateLayeredNetwork(net, {3 * kFeatures, 5, kClasses}, Softmax, Sigmoid, 16));
  EpochData rows{nullptr, nullptr, kFeatures};
  float error = 0;
  testsupport::CaptureOutput([&] { error = TrainStreamedEpoch(stream, net, rows, 0.1f); });
  EXPECT_TRUE(std::isnan(error));
  EXPECT_EQ(stream.Failure.Code, StatusCode::kChanged) << stream.Failure.Reason;
}

}  // namespace
