#include "corvane/epochs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "net/network.h"
#include "support/test_support.h"
#include "net/pointer_walk.h"

namespace {

TEST(ArgMax, FirstOfEqualMaximaWinsAndNaNNeverDoes) {
  const struct {
    std::vector<float> values;
    int expected;
  } cases[] = {
      {{0.4f, 0.4f, 0.2f}, 0}, {{0.1f, 0.7f, 0.7f}, 1}, {{NAN, 0.9f, 0.1f}, 0},
      {{0.1f, NAN, 0.3f}, 2},  {{0.5f}, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(ArgMax(c.values.data(), static_cast<int>(c.values.size())), c.expected);
}

TEST(FillTarget, TanhOutputsGetMinusOneForTheOtherClasses) {
  float target[3];
  FillTarget(target, 3, Tanh, 1);
  EXPECT_EQ(std::vector<float>(target, target + 3), (std::vector<float>{-1, 1, -1}));
  for (int type : {Sigmoid, Softmax, Linear, ClippedLinear}) {
    FillTarget(target, 3, type, 2);
    EXPECT_EQ(std::vector<float>(target, target + 3), (std::vector<float>{0, 0, 1})) << type;
  }
}

// Rows of a small data set laid out as the loader does: F features per row,
// N copies of the first and last row at the ends.
struct Fixture {
  static constexpr int F = 3, N = 1, L = 10, C = 3, H = 4;
  std::vector<float> matrix;
  std::vector<int> labels;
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
    FillTarget(target.data(), net.NumOutputs, net.OutType, fx.labels[i]);
    total += TrainOne(net, fx.matrix.data() + i * Fixture::F, target.data(), rate);
  }
  return total / rows;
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
