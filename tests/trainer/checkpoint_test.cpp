#include "trainer/checkpoint.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/content_hash.h"
#include "trainer/run_options.h"
#include "engine/optimiser.h"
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
  OptimiserState momentum_;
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
  OptimiserState velocity;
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
  OptimiserState none;
  EXPECT_EQ(CheckCheckpoint(Path("t.ckpt"), read, identity_, true, other, momentum_).Code, StatusCode::kIncompatible);
  EXPECT_EQ(CheckCheckpoint(Path("t.ckpt"), read, identity_, true, net_, none).Code, StatusCode::kIncompatible);
}

// AdamW's moments and its step count come back, and belong only to a run
// whose optimiser keeps the same state.
TEST_F(CheckpointFileTest, GivesBackAdamWsMomentsAndSteps) {
  OptimiserState adam;
  ASSERT_TRUE(StartOptimiser(adam, net_, {.Kind = OptimiserKind::kAdamW}));
  adam.Weights[3] = 0.5f;
  adam.Biases[1] = -0.25f;
  adam.SquaredWeights[4] = 0.0625f;
  adam.SquaredBiases[0] = 1e-9f;
  adam.Steps = 123456789012;
  ASSERT_TRUE(WriteCheckpoint(Path("a.ckpt"), {&identity_, &state_, 77, 88, &net_, &adam}).ok());
  Checkpoint read;
  ASSERT_TRUE(ReadCheckpoint(Path("a.ckpt"), read).ok());
  EXPECT_EQ(CheckCheckpoint(Path("a.ckpt"), read, identity_, true, net_, momentum_).Code, StatusCode::kIncompatible);
  OptimiserState restored;
  ASSERT_TRUE(StartOptimiser(restored, net_, {.Kind = OptimiserKind::kAdamW}));
  ASSERT_TRUE(CheckCheckpoint(Path("a.ckpt"), read, identity_, true, net_, restored).ok());
  RestoreCheckpoint(read, net_, restored);
  for (const auto& [got, want] : {std::pair{&restored.Weights, &adam.Weights}, {&restored.Biases, &adam.Biases},
                                  {&restored.SquaredWeights, &adam.SquaredWeights},
                                  {&restored.SquaredBiases, &adam.SquaredBiases}}) {
    ASSERT_EQ(got->size(), want->size());
    EXPECT_EQ(std::memcmp(got->data(), want->data(), want->size() * sizeof(float)), 0);
  }
  EXPECT_EQ(restored.Steps, 123456789012);
}

// A checkpoint of version 3 (without AdamW's moments and steps) left by an
// earlier corvane is still taken up: the velocities come back.
TEST_F(CheckpointFileTest, ReadsVersion3) {
  std::string bytes = Read("t.ckpt");
  // Version 4 ends in two empty runs of floats (their counts), the step
  // count, the plateau's reference error and the sum.
  constexpr std::size_t kTail = 3 * sizeof(std::uint64_t) + sizeof(float), kSum = sizeof(std::uint64_t), kHeader = 12;
  bytes.erase(bytes.size() - kSum - kTail);
  bytes[8] = 3;
  ContentHash sum;
  sum.Add(bytes.data() + kHeader, bytes.size() - kHeader);
  const std::uint64_t value = sum.Value();
  bytes.append(reinterpret_cast<const char*>(&value), sizeof value);
  Write("t.ckpt", bytes);
  Checkpoint read;
  ASSERT_TRUE(ReadCheckpoint(Path("t.ckpt"), read).ok());
  ASSERT_TRUE(CheckCheckpoint(Path("t.ckpt"), read, identity_, true, net_, momentum_).ok());
  OptimiserState velocity;
  ASSERT_TRUE(StartMomentum(velocity, net_, 0.5f));
  RestoreCheckpoint(read, net_, velocity);
  EXPECT_EQ(velocity.Weights[1], 0.125f);
  EXPECT_EQ(velocity.Biases[2], -2.0f);
  EXPECT_EQ(velocity.Steps, 0);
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

// The optimiser's options join the text only when they ask for other than
// SGD without decay, so that the text of every earlier run stays its own.
TEST(RunOptionsText, TheOptimiserJoinsOnlyWhenNotTheDefault) {
  const std::string sgd = OptionsTextOf({"--momentum", "0.9"});
  EXPECT_EQ(OptionsTextOf({"--optimizer", "sgd", "--weight-decay", "0", "--momentum", "0.9"}), sgd);
  const std::string adam = OptionsTextOf({"--optimizer", "adamw"});
  EXPECT_EQ(adam, "--hidden none --hidden-type from-output --init seed --seed default --momentum 0 --optimizer adamw "
                  "--adam-betas 0.9,0.999 --adam-eps 1e-08");
  EXPECT_EQ(OptionsTextOf({"--optimizer", "adamw", "--adam-betas", "0.9,0.999", "--adam-eps", "1e-8"}), adam);
  EXPECT_NE(OptionsTextOf({"--optimizer", "adamw", "--adam-betas", "0.9,0.99"}), adam);
  EXPECT_NE(OptionsTextOf({"--optimizer", "adamw", "--adam-eps", "1e-6"}), adam);
  EXPECT_NE(OptionsTextOf({"--optimizer", "adamw", "--weight-decay", "0.01"}), adam);
  EXPECT_NE(OptionsTextOf({"--momentum", "0.9", "--weight-decay", "0.01"}), sgd);
}

}  // namespace
