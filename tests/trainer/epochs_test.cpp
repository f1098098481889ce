#include "trainer/epochs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numeric>
#include <vector>

#include "common/thread_team.h"
#include "trainer/sampling.h"
#include "engine/optimiser.h"
#include "net/network.h"
#include "tests/support/test_support.h"
#include "engine/pointer_walk.h"

namespace {

TEST(FillTarget, TanhOutputsGetMinusOneForTheOtherClasses) {
  float target[3];
  FillTarget(target, 3, Tanh, 1, 0.0f);
  EXPECT_EQ(std::vector<float>(target, target + 3), (std::vector<float>{-1, 1, -1}));
  for (int type : {Sigmoid, Softmax, Linear, ClippedLinear}) {
    FillTarget(target, 3, type, 2, 0.0f);
    EXPECT_EQ(std::vector<float>(target, target + 3), (std::vector<float>{0, 0, 1})) << type;
  }
}

// Rows of a small data set laid out as the loader does: F features per row,
// N copies of the first and last row at the ends.
struct Fixture {
  static constexpr int F = 3, N = 1, L = 10, C = 3, H = 4;
  std::vector<float> matrix;
  std::vector<std::int32_t> labels;
  Fixture() {
    std::vector<float> rows;
    for (int r = 0; r < L; ++r)
      for (int f = 0; f < F; ++f) rows.push_back(std::sin(1.7f * r + 0.3f * f) * (f + 1));
    for (int r = 0; r < L; ++r) labels.push_back((r * 7 + 1) % C);
    for (int i = 0; i < N; ++i) matrix.insert(matrix.end(), rows.begin(), rows.begin() + F);
    matrix.insert(matrix.end(), rows.begin(), rows.end());
    for (int i = 0; i < N; ++i) matrix.insert(matrix.end(), rows.end() - F, rows.end());
  }
  EpochData Data() const { return {matrix.data(), labels.data(), F}; }
  static constexpr int W = (2 * N + 1) * F;
};

// The reference: the neuron-by-neuron step, row after row.
float ReferenceEpoch(Network& net, const Fixture& fx, int rows, float rate) {
  std::vector<float> target(net.NumOutputs);
  float total = 0.0f;
  for (int i = 0; i < rows; ++i) {
    FillTarget(target.data(), net.NumOutputs, net.OutType, fx.labels[i], 0.0f);
    total += TrainOne(net, fx.matrix.data() + i * Fixture::F, target.data(), rate);
  }
  return total / rows;
}

// Weights, biases and the optimiser's velocities or moments, for comparing
// bits.
std::vector<float> StateWithVelocities(const Network& net, const OptimiserState& momentum) {
  std::vector<float> v(net.Weights.data(), net.Weights.data() + net.NumWeights);
  for (const Neuron& n : net.Neurons) v.push_back(n.Bias);
  for (const AlignedBuffer<float>* b :
       {&momentum.Weights, &momentum.Biases, &momentum.SquaredWeights, &momentum.SquaredBiases}) {
    v.insert(v.end(), b->data(), b->data() + b->size());
  }
  return v;
}

void ExpectSameWeights(const Network& a, const Network& b, float tolerance) {
  for (int i = 0; i < a.NumWeights; ++i) EXPECT_NEAR(a.Weights[i], b.Weights[i], tolerance) << "weight " << i;
  for (int i = 0; i < a.NumNeurons; ++i) EXPECT_NEAR(a.Neurons[i].Bias, b.Neurons[i].Bias, tolerance) << "bias " << i;
}

// The full-database on-line epoch reads each row's window at its stride and
// trains towards its own class through the one-example step: on the flat
// buffers of a layered network and on the pointer walk alike, it takes
// exactly the reference's steps, for every output type.
TEST(FullDatabaseEpochs, OnlineMatchesTheNeuronStepRowByRow) {
  Fixture fx;
  for (int type : {Sigmoid, Softmax, Linear, Tanh, ClippedLinear}) {
    for (bool regular : {true, false}) {
      Network net, reference;
      CreateLayeredNetwork(net, Fixture::W, Fixture::H, Fixture::C, type, 0);
      CreateLayeredNetwork(reference, Fixture::W, Fixture::H, Fixture::C, type, 0);
      net.RegularLayers = regular;
      const float expected = ReferenceEpoch(reference, fx, 8, 0.3f);
      float got = 0;
      std::string out = testsupport::CaptureOutput([&] { got = TrainEpochOnline(net, fx.Data(), 8, 0.3f); });
      EXPECT_EQ(got, expected) << type << (regular ? " flat buffers" : " pointer walk");
      ExpectSameWeights(net, reference, 0.0f);
      EXPECT_EQ(out.rfind("Time: ", 0), 0u) << out;
    }
  }
}

// Bunches of one row take the same steps as on-line training; bunches of
// four with a short last bunch cover every row exactly once.
TEST(FullDatabaseEpochs, BunchesCoverEveryRowOnce) {
  Fixture fx;
  Network one, online;
  CreateLayeredNetwork(one, Fixture::W, Fixture::H, Fixture::C, Softmax, 1);
  CreateLayeredNetwork(online, Fixture::W, Fixture::H, Fixture::C, Softmax, 0);
  float a = 0, b = 0;
  std::string out = testsupport::CaptureOutput([&] {
    a = TrainEpochBunch(one, fx.Data(), 10, 0.2f);
    b = TrainEpochOnline(online, fx.Data(), 10, 0.2f);
  });
  EXPECT_NEAR(a, b, 1e-5);
  ExpectSameWeights(one, online, 1e-5f);
  EXPECT_EQ(out.rfind("Seconds taken: ", 0), 0u) << out;

  // With rate 0 nothing moves, so the epoch error is the mean over all rows
  // whatever the bunching.
  Network four, single;
  CreateLayeredNetwork(four, Fixture::W, Fixture::H, Fixture::C, Sigmoid, 4);
  CreateLayeredNetwork(single, Fixture::W, Fixture::H, Fixture::C, Sigmoid, 0);
  testsupport::CaptureOutput([&] {
    a = TrainEpochBunch(four, fx.Data(), 10, 0.0f);
    b = TrainEpochOnline(single, fx.Data(), 10, 0.0f);
  });
  EXPECT_NEAR(a, b, 1e-6);
}

// A shuffled order presents each training row once, in the order given: the
// on-line epoch takes exactly the reference's steps over the rows in that
// order, and the bunch epoch, which gathers each bunch's windows into a
// block, takes exactly the steps of the same epoch over a matrix that holds
// those windows one after the other in that order.
TEST(FullDatabaseEpochs, ShuffledOrderTrainsTheRowsInThatOrder) {
  Fixture fx;
  const std::vector<std::int32_t> order = {7, 2, 9, 0, 4, 1, 8, 3, 6, 5};
  // The windows in the given order, each a row of its own, and their labels.
  std::vector<float> windows;
  std::vector<std::int32_t> labels;
  for (std::int32_t r : order) {
    windows.insert(windows.end(), fx.matrix.begin() + r * Fixture::F, fx.matrix.begin() + r * Fixture::F + Fixture::W);
    labels.push_back(fx.labels[r]);
  }
  for (int type : {Sigmoid, Softmax, Tanh}) {
    Network online, reference;
    CreateLayeredNetwork(online, Fixture::W, Fixture::H, Fixture::C, type, 0);
    CreateLayeredNetwork(reference, Fixture::W, Fixture::H, Fixture::C, type, 0);
    EpochData shuffled = fx.Data();
    shuffled.Order = order.data();
    float got = 0.0f, expected = 0.0f;
    testsupport::CaptureOutput([&] {
      got = TrainEpochOnline(online, shuffled, Fixture::L, 0.3f);
      expected = TrainEpochOnline(reference, {windows.data(), labels.data(), Fixture::W}, Fixture::L, 0.3f);
    });
    EXPECT_EQ(got, expected) << type;
    ExpectSameWeights(online, reference, 0.0f);

    Network bunch, bunch_reference;
    CreateLayeredNetwork(bunch, Fixture::W, Fixture::H, Fixture::C, type, 4);
    CreateLayeredNetwork(bunch_reference, Fixture::W, Fixture::H, Fixture::C, type, 4);
    testsupport::CaptureOutput([&] {
      got = TrainEpochBunch(bunch, shuffled, Fixture::L, 0.3f);
      expected = TrainEpochBunch(bunch_reference, {windows.data(), labels.data(), Fixture::W}, Fixture::L, 0.3f);
    });
    EXPECT_EQ(got, expected) << type;
    ExpectSameWeights(bunch, bunch_reference, 0.0f);
  }
}

// The steps of `rule` and a shuffled order, in every order that trains and
// for every output type, give the same bits on one thread and on a team of
// two that splits even these small layers.
void ExpectTheSameBitsOnAnyTeam(const OptimiserSettings& rule) {
  Fixture fx;
  const std::vector<std::int32_t> order = {3, 8, 1, 6, 0, 9, 4, 7, 2, 5};
  const ClassIndex index = BuildClassIndex(fx.labels.data(), Fixture::L, Fixture::C);
  const std::vector<std::int32_t> counts = {4, 3, 3};
  const ClassDistribution distribution = BuildClassDistribution(ClassWeights(counts.data(), Fixture::C, 0.5f));
  ThreadTeam two(2, 0);
  for (int type : {Sigmoid, Softmax, Linear, Tanh, ClippedLinear}) {
    for (int epoch_kind = 0; epoch_kind < 4; ++epoch_kind) {
      std::vector<float> results[2];
      for (int t = 0; t < 2; ++t) {
        ThreadTeam* team = t == 0 ? nullptr : &two;
        Network net;
        CreateLayeredNetwork(net, Fixture::W, Fixture::H, Fixture::C, type, epoch_kind == 1 ? 4 : 0);
        OptimiserState momentum;
        ASSERT_TRUE(StartOptimiser(momentum, net, rule));
        EpochData data = fx.Data();
        data.Team = team;
        data.Optimiser = &momentum;
        data.Order = order.data();
        const SamplingData sampling{fx.matrix.data(), Fixture::F, &index, nullptr, team, &momentum};
        // The sampling orders' clock is fixed, so both runs draw alike.
        SamplingRandom random{[] { return std::time_t{5}; }, {}};
        testsupport::CaptureOutput([&] {
          for (int e = 0; e < 3; ++e) {
            if (epoch_kind == 0) TrainEpochOnline(net, data, Fixture::L, 0.3f);
            if (epoch_kind == 1) TrainEpochBunch(net, data, Fixture::L, 0.3f);
            if (epoch_kind == 2) TrainEpochClassUniform(net, sampling, 3, 0.3f, random);
            if (epoch_kind == 3) TrainEpochFrequencyBalanced(net, sampling, Fixture::L, 0.3f, distribution, random);
          }
        });
        results[t] = StateWithVelocities(net, momentum);
      }
      ASSERT_EQ(results[0].size(), results[1].size());
      EXPECT_EQ(0, std::memcmp(results[0].data(), results[1].data(), results[0].size() * sizeof(float)))
          << "type " << type << " epoch kind " << epoch_kind << " rule " << static_cast<int>(rule.Kind)
          << " decay " << rule.WeightDecay;
    }
  }
}

TEST(FullDatabaseEpochs, MomentumAndShufflingGiveTheSameBitsOnAnyTeam) {
  ExpectTheSameBitsOnAnyTeam({.Momentum = 0.9f});
}

TEST(FullDatabaseEpochs, AdamWAndDecayGiveTheSameBitsOnAnyTeam) {
  ExpectTheSameBitsOnAnyTeam({.Kind = OptimiserKind::kAdamW});
  ExpectTheSameBitsOnAnyTeam({.Kind = OptimiserKind::kAdamW, .WeightDecay = 0.05f});
  ExpectTheSameBitsOnAnyTeam({.WeightDecay = 0.05f});
  ExpectTheSameBitsOnAnyTeam({.Momentum = 0.9f, .WeightDecay = 0.05f});
}

// Validation in bunches of 4, 4 and 2 rows (and row by row) classifies each
// validation row by its own window.
TEST(ValidationError, CountsMisclassifiedRowsWhateverTheBunching) {
  Fixture fx;
  Network reference;
  CreateLayeredNetwork(reference, Fixture::W, Fixture::H, Fixture::C, Softmax, 0);
  testsupport::CaptureOutput([&] { ReferenceEpoch(reference, fx, 10, 2.0f); });
  int wrong = 0;
  for (int r = 0; r < Fixture::L; ++r) {
    float* out = ForwardOne(reference, fx.matrix.data() + r * Fixture::F);
    wrong += ArgMax(out, Fixture::C) != fx.labels[r];
  }
  ASSERT_GT(wrong, 0);
  ASSERT_LT(wrong, Fixture::L);
  for (int bunch : {0, 1, 4, 16}) {
    Network net;
    CreateLayeredNetwork(net, Fixture::W, Fixture::H, Fixture::C, Softmax, bunch);
    std::copy(reference.Weights.data(), reference.Weights.data() + reference.NumWeights, net.Weights.data());
    for (int i = 0; i < net.NumNeurons; ++i) net.Neurons[i].Bias = reference.Neurons[i].Bias;
    EXPECT_EQ(ValidationError(net, fx.Data(), 0, Fixture::L), static_cast<float>(wrong) / Fixture::L) << bunch;
    // The tail alone: rows 6 to 9.
    int wrong_tail = 0;
    for (int r = 6; r < Fixture::L; ++r) {
      wrong_tail += ArgMax(ForwardOne(reference, fx.matrix.data() + r * Fixture::F), Fixture::C) != fx.labels[r];
    }
    EXPECT_EQ(ValidationError(net, fx.Data(), 6, 4), static_cast<float>(wrong_tail) / 4) << bunch;
  }
}

}  // namespace
