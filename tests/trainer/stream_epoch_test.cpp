// The streamed epochs against the epochs over the whole file held: a buffer
// trains the rows of its blocks with their windows as the whole matrix
// holds them, so a streamed epoch is the held epoch in the stream's order
// of the rows, to the bit, with sentences and neighbours, read from the
// text or from the scratch file.

#include "trainer/stream_epoch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "common/thread_team.h"
#include "datafile/row_stream.h"
#include "datafile/sentences.h"
#include "datafile/training_data.h"
#include "engine/dropout.h"
#include "engine/optimiser.h"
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
    if (spill) {
      ASSERT_TRUE(stream.Spill.Create(dir_.string(), kRows, kFeatures).ok());
    }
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
          // Momentum in file order, AdamW (whose step takes the bunch's rows)
          // shuffled.
          OptimiserSettings settings;
          settings.Kind = shuffle ? OptimiserKind::kAdamW : OptimiserKind::kSgd;
          settings.Momentum = shuffle ? 0.0f : 0.5f;
          OptimiserState moving_streamed, moving_held;
          ASSERT_TRUE(StartOptimiser(moving_streamed, streamed, settings) &&
                      StartOptimiser(moving_held, held, settings));
          EpochData rows{nullptr, nullptr, kFeatures, nullptr, &team};
          rows.Optimiser = &moving_streamed;
          if (clamped) rows.Sentences = &sentences;
          EpochData all{whole.FeatureMatrix.data(), whole.RowLabels.data(), kFeatures, nullptr, &team};
          all.Optimiser = &moving_held;
          all.Sentences = rows.Sentences;
          testsupport::CaptureOutput([&] {
            for (std::int64_t epoch = 0; epoch < 2; ++epoch) {
              const std::vector<std::int32_t> order = StreamedOrder(stream.Plan, epoch);
              ASSERT_EQ(order.size(), 192u);
              all.Order = order.data();
            // Shuffled, with dropout too: each row's masks are drawn for its
            // place in the epoch, which the stream keeps over its buffers.
            if (shuffle) rows.Dropout = all.Dropout = MakeDropoutDraw(0.2f, 5, epoch);
              const float want = TrainEpochBunch(held, all, 192, 0.1f);
              EXPECT_EQ(TrainStreamedEpoch(stream, streamed, rows, epoch, 0.1f), want);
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
  testsupport::CaptureOutput([&] { error = TrainStreamedEpoch(stream, net, rows, 0, 0.1f); });
  EXPECT_TRUE(std::isnan(error));
  EXPECT_EQ(stream.Failure.Code, StatusCode::kChanged) << stream.Failure.Reason;
}

}  // namespace
