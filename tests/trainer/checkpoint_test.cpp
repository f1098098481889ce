#include "trainer/checkpoint.h"

#include <gtest/gtest.h>

#include <string>

#include "trainer/run_options.h"
#include "engine/momentum.h"
#include "net/network.h"
#include "tests/support/test_support.h"

namespace {

using testsupport::TempDirTest;

// A small network with momentum and a cross-validation state, written as
// the run writes it after an epoch.
class CheckpointFileTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    CreateLayeredNetwork(net_, {3, 2, 2}, Softmax, Sigmoid, 0);
    for (std::int32_t i = 0; i < net_.NumWeights; ++i) net_.Weights[i] = 0.25f * static_cast<float>(i);
    for (std::int32_t i = 0; i < net_.NumNeurons; ++i) net_.Neurons[i].Bias = -0.5f * static_cast<float>(i);
    StartMomentum(momentum_, net_, 0.5f);
    momentum_.Weights[1] = 0.125f;
    momentum_.Biases[2] = -2.0f;
    identity_.Arguments = "t\n4\n2\n0.8-0.1-0.5\n0\n1\n1\n16\n";
    identity_.Options = "--hidden none";
    identity_.Data = {1234, 5, 40, 3, "/data/t.data"};
    state_.EpochsDone = 3;
    state_.LearnRate = 0.05f;
    state_.Best = 0.25f;
    state_.Counter = 1;
    state_.BestEpoch = 2;
    state_.Reference = 0.375f;
    SaveSnapshot(net_, state_.BestSnapshot);
    net_.Weights[0] = 9.0f;
    ASSERT_TRUE(WriteCheckpoint(Path("t.ckpt"), {&identity_, &state_, 77, 88, &net_, &momentum_}).ok());
  }

  Network net_;
  Momentum momentum_;
  CheckpointIdentity identity_;
  ScheduleState state_;
};

TEST_F(CheckpointFileTest, GivesBackWhatWasWritten) {
  Checkpoint read;
  ASSERT_TRUE(ReadCheckpoint(Path("t.ckpt"), read).ok());
  EXPECT_EQ(read.Identity.Arguments, identity_.Arguments);
  EXPECT_EQ(read.Identity.Options, identity_.Options);
  EXPECT_EQ(read.Identity.Data.Size, 1234u);
  EXPECT_EQ(read.Identity.Data.Features, 3);
  EXPECT_EQ(read.Schedule.EpochsDone, 3);
  EXPECT_EQ(read.Schedule.LearnRate, 0.05f);
  EXPECT_EQ(read.Schedule.Best, 0.25f);
  EXPECT_EQ(read.Schedule.Counter, 1);
  EXPECT_EQ(read.Schedule.BestSnapshot, state_.BestSnapshot);
  EXPECT_EQ(read.Schedule.BestEpoch, 2);
  EXPECT_EQ(read.Schedule.Reference, 0.375f);
  EXPECT_EQ(read.RowOrderState, 77u);
  EXPECT_EQ(read.SamplingState, 88u);
  ASSERT_TRUE(CheckCheckpoint(Path("t.ckpt"), read, identity_, true, net_, momentum_).ok());

  Network restored;
  CreateLayeredNetwork(restored, {3, 2, 2}, Softmax, Sigmoid, 0);
  Momentum velocity;
  StartMomentum(velocity, restored, 0.5f);
  RestoreCheckpoint(read, restored, velocity);
  std::vector<float> expected, got;
  SaveSnapshot(net_, expected);
  SaveSnapshot(restored, got);
  EXPECT_EQ(got, expected);
  EXPECT_EQ(velocity.Weights[1], 0.125f);
  EXPECT_EQ(velocity.Biases[2], -2.0f);
}

// Every single flipped byte and every shortened file is refused, the sum's
// zero-padded last word and the sum itself included.
TEST_F(CheckpointFileTest, RefusesEveryFlippedByteAndEveryShortenedFile) {
  const std::string whole = Read("t.ckpt");
  for (std::size_t i = 0; i < whole.size(); ++i) {
    std::string spoilt = whole;
    spoilt[i] = static_cast<char>(spoilt[i] ^ 0x10);
    Write("t.ckpt", spoilt);
    Checkpoint read;
    EXPECT_EQ(ReadCheckpoint(Path("t.ckpt"), read).Code, StatusCode::kBadFormat) << "byte " << i;
  }
  for (std::size_t size = 0; size < whole.size(); ++size) {
    Write("t.ckpt", whole.substr(0, size));
    Checkpoint read;
    const Status status = ReadCheckpoint(Path("t.ckpt"), read);
    EXPECT_EQ(status.Code, StatusCode::kBadFormat) << "size " << size;
    EXPECT_NE(status.Reason.find(Path("t.ckpt")), std::string::npos);
  }
}

// A sound checkpoint of another run names what differs.
TEST_F(CheckpointFileTest, NamesWhatDoesNotBelongToTheRun) {
  Checkpoint read;
  ASSERT_TRUE(ReadCheckpoint(Path("t.ckpt"), read).ok());
  const struct {
    const char* name;
    void (*change)(CheckpointIdentity&);
    bool compare_time;
    const char* reason;  // empty: belongs
  } cases[] = {
      {"arguments", [](CheckpointIdentity& i) { i.Arguments[2] = '5'; }, true, "it belongs to the arguments t 4 2 "},
      {"options", [](CheckpointIdentity& i) { i.Options += " --shuffle"; }, true, "it belongs to the options --hidden"},
      {"processes", [](CheckpointIdentity& i) { i.Processes = 2; }, true, "on 1 process(es), this one runs on 2"},
      {"size", [](CheckpointIdentity& i) { i.Data.Size = 99; }, true, "had 1234 bytes, this one has 99"},
      {"rows", [](CheckpointIdentity& i) { i.Data.Rows = 41; }, true, "had 40 rows of 3 features, this one 41 of 3"},
      {"content", [](CheckpointIdentity& i) { i.Data.Hash = 6; }, true, "the data file's content changed since"},
      {"file", [](CheckpointIdentity& i) { i.Data.File = "/other/t.data"; }, true,
       "its data file was /data/t.data, this run's is /other/t.data"},
      // A process with a copy of its own keeps it where it likes.
      {"file of another copy", [](CheckpointIdentity& i) { i.Data.File = "/other/t.data"; }, false, ""},
      {"sentences added", [](CheckpointIdentity& i) { i.Options += " --sentences 00000000000000ab"; }, true,
       "it belongs to the options --hidden none, without --sentences"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CheckpointIdentity run = identity_;
    c.change(run);
    const Status status = CheckCheckpoint(Path("t.ckpt"), read, run, c.compare_time, net_, momentum_);
    if (*c.reason == '\0') {
      EXPECT_TRUE(status.ok()) << status.Reason;
      continue;
    }
    EXPECT_EQ(status.Code, StatusCode::kIncompatible);
    EXPECT_NE(status.Reason.find(Path("t.ckpt") + " does not belong to this run"), std::string::npos);
    EXPECT_NE(status.Reason.find(c.reason), std::string::npos) << status.Reason;
  }
  Network other;
  CreateLayeredNetwork(other, {3, 3, 2}, Softmax, Sigmoid, 0);
  Momentum none;
  EXPECT_EQ(CheckCheckpoint(Path("t.ckpt"), read, identity_, true, other, momentum_).Code, StatusCode::kIncompatible);
  EXPECT_EQ(CheckCheckpoint(Path("t.ckpt"), read, identity_, true, net_, none).Code, StatusCode::kIncompatible);
}

std::string OptionsTextOf(std::vector<const char*> options) {
  options.insert(options.begin(), "corvane");
  RunParameters params;
  ParseRunOptions(static_cast<int>(options.size()), const_cast<char**>(options.data()), params);
  return RunOptionsText(params);
}

// The options a checkpoint belongs to are the training they give, however
// spelt: a resumed run may write them otherwise, but not ask for another.
TEST(RunOptionsText, SameTrainingSameTextOtherwiseNot) {
  const std::string base = OptionsTextOf({"--seed", "3", "--momentum", "0.9", "--shuffle"});
  EXPECT_EQ(base, "--hidden none --hidden-type from-output --init seed --seed 3 --momentum 0.9 --shuffle");
  const struct {
    std::vector<const char*> options;
    bool same;
  } cases[] = {
      {{"--shuffle", "--momentum=0.90", "--seed=3"}, true},
      {{"--seed", "3", "--momentum", "0.9", "--shuffle", "--restart"}, true},
      {{"--seed", "3", "--momentum", "0.9", "--shuffle", "--init", "seed"}, true},
      {{"--seed", "3", "--momentum", "0.90000004", "--shuffle"}, false},
      {{"--momentum", "0.9", "--shuffle"}, false},
      {{"--seed", "1", "--momentum", "0.9", "--shuffle"}, false},
      {{"--seed", "3", "--momentum", "0.9"}, false},
      {{"--seed", "3", "--momentum", "0.9", "--shuffle", "--hidden-type", "sigmoid"}, false},
  };
  for (const auto& c : cases) {
    const std::string text = OptionsTextOf(c.options);
    EXPECT_EQ(text == base, c.same) << text;
  }
  EXPECT_NE(OptionsTextOf({"--hidden", "4,3"}), OptionsTextOf({"--hidden", "43"}));
}

}  // namespace
