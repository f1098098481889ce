#include "engine/pointer_walk.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/net/net_test_support.h"
#include "tests/support/one_example.h"
#include "net/network.h"
#include "net/neuron_types.h"

namespace {

using nettest::SameBits;
using nettest::StepState;

using nettest::Shape;

// Sizes that reach ragged and whole panels of the layered step, several
// layers, empty and missing hidden layers.
const Shape kShapes[] = {
    {"wide", {13, 45, 11}},
    {"exact", {16, 16, 8}},
    {"no_hidden", {5, 0, 3}},
    {"four_layers", {6, 17, 9, 4}},
    {"two_layers", {7, 3}},
};

void ExpectSameBits(const std::vector<float>& a, const std::vector<float>& b, const std::string& what) {
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i) ASSERT_TRUE(SameBits(a[i], b[i])) << what << " element " << i;
}

// The flat-buffer path of a layered network must reproduce the pointer walk
// to the bit, for every output type, and a network whose buffers hold
// several rows must behave as one that holds one.
TEST(TrainOne, LayeredPathIsBitIdenticalToThePointerWalk) {
  for (const Shape& shape : kShapes) {
    for (std::int32_t type = 0; type < 5; ++type) {
      const std::string what = std::string(shape.name) + " type " + std::to_string(type);
      Network walk;
      nettest::BuildLayered(walk, shape.sizes, type, 0);
      walk.RegularLayers = false;
      Network fast, fast_rows, walk_rows;
      nettest::BuildLayered(fast, shape.sizes, type, 0);
      nettest::BuildLayered(fast_rows, shape.sizes, type, 3);
      nettest::BuildLayered(walk_rows, shape.sizes, type, 3);
      walk_rows.RegularLayers = false;
      Network* nets[] = {&walk, &fast, &fast_rows, &walk_rows};
      for (Network* n : nets) {
        nettest::Values v(42);
        nettest::FillWeights(*n, v, 1.0f);
      }
      nettest::Values data(5);
      for (int step = 0; step < 3; ++step) {
        const std::vector<float> input = data.Vector(shape.sizes.front(), 2.0f);
        const std::vector<float> target = nettest::Target(shape.sizes.back(), step, type == Tanh ? -1.0f : 0.0f);
        const float rate = 0.5f;
        const float e = TrainOne(walk, input.data(), target.data(), rate);
        const std::vector<float> expected = StepState(walk);
        for (Network* n : {&fast, &fast_rows, &walk_rows}) {
          EXPECT_TRUE(SameBits(testsupport::TrainOneExample(*n, input.data(), target.data(), rate), e)) << what;
          ExpectSameBits(StepState(*n), expected, what);
        }
      }
    }
  }
}

TEST(TrainOne, OutputErrorOfTwoOutputs) {
  Network net;
  nettest::BuildLayered(net, {2, 3, 2}, Sigmoid, 0);
  net.Outputs[0] = 0.2f;
  net.Outputs[1] = 0.8f;
  const float target[] = {0.0f, 1.0f};
  EXPECT_FLOAT_EQ(OutputError(net, target), 0.04f);
  EXPECT_FLOAT_EQ(net.Errors[0], -0.2f);
  EXPECT_FLOAT_EQ(net.Errors[1], 0.2f);
  // Sigmoid outputs: error x y x (1 - y).
  EXPECT_FLOAT_EQ(*net.Neurons[3].Delta, -0.2f * 0.2f * 0.8f);
  EXPECT_FLOAT_EQ(*net.Neurons[4].Delta, 0.2f * 0.8f * 0.2f);
}

// Which rate each layer learns with: the bias moves by RateFactor x rate x
// delta, so the factor shows in the bias step.
TEST(TrainOne, LayersLearnWithTheirRateFactors) {
  struct Case {
    std::int32_t type;
    float hidden;
    float output;
  };
  const Case cases[] = {{Sigmoid, 1.0f, 1.0f}, {Linear, 1.0f, 0.05f}, {Tanh, 0.5f, 0.5f}, {ClippedLinear, 1.0f, 1.01f}};
  for (const Case& c : cases) {
    Network net;
    nettest::BuildLayered(net, {3, 4, 2}, c.type, 0);
    nettest::Values v(9);
    nettest::FillWeights(net, v, 0.5f);
    const std::vector<float> before = nettest::Biases(net);
    const float input[] = {0.5f, -0.25f, 0.75f};
    const float target[] = {1.0f, 0.0f};
    const float rate = 0.25f;
    testsupport::TrainOneExample(net, input, target, rate);
    for (std::size_t i = 0; i < net.Neurons.size(); ++i) {
      const float factor = i < 4 ? c.hidden : c.output;
      EXPECT_TRUE(SameBits(net.Neurons[i].Bias, before[i] + (factor * rate) * *net.Neurons[i].Delta))
          << "type " << c.type << " neuron " << i;
    }
  }
}

TEST(TrainOne, SoftmaxOutputsSumToOneAndDeltasAreErrors) {
  Network net;
  nettest::BuildLayered(net, {4, 6, 5}, Softmax, 0);
  nettest::Values v(3);
  nettest::FillWeights(net, v, 1.0f);
  const std::vector<float> input = v.Vector(4, 1.0f);
  const std::vector<float> target = nettest::Target(5, 2, 0.0f);
  testsupport::TrainOneExample(net, input.data(), target.data(), 0.1f);
  float sum = 0.0f;
  for (int o = 0; o < 5; ++o) {
    sum += net.Outputs[o];
    EXPECT_EQ(*net.Neurons[6 + o].Delta, net.Errors[o]);
  }
  EXPECT_NEAR(sum, 1.0f, 1e-6f);
}

// A softmax layer is shifted by its maximum before the exponential, so net
// inputs far beyond the float range of e^x give the softmax, not NaN: the
// largest output e^0 / sum, the others e^(x - max) / sum.
TEST(TrainOne, SoftmaxOfLargeNetInputsDoesNotOverflow) {
  const struct {
    float a, b;
    float expected_a;
  } cases[] = {{1000.0f, 0.0f, 1.0f}, {89.0f, 89.0f, 0.5f}, {-5.0f, 500.0f, 0.0f}};
  for (const auto& c : cases) {
    for (bool regular : {true, false}) {
      Network net;
      nettest::BuildLayered(net, {1, 0, 2}, Softmax, 0);
      net.RegularLayers = regular;
      net.Neurons[0].Bias = c.a;
      net.Neurons[1].Bias = c.b;
      const float input[] = {0.0f};
      const float target[] = {1.0f, 0.0f};
      const float error = testsupport::TrainOneExample(net, input, target, 0.0f);
      EXPECT_EQ(net.Outputs[0], c.expected_a) << c.a << " " << c.b << (regular ? " flat" : " walk");
      EXPECT_EQ(net.Outputs[1], 1.0f - c.expected_a) << c.a << " " << c.b << (regular ? " flat" : " walk");
      EXPECT_FALSE(std::isnan(error));
    }
  }
}

TEST(TrainOne, RateZeroChangesNothingButReportsTheError) {
  for (bool regular : {true, false}) {
    Network net;
    CreateLayeredNetwork(net, 3, 4, 2, Sigmoid, 0);
    net.RegularLayers = regular;
    const std::vector<float> w = nettest::WeightVector(net);
    const std::vector<float> b = nettest::Biases(net);
    const float input[] = {1.0f, 2.0f, 3.0f};
    const float target[] = {1.0f, 0.0f};
    EXPECT_GT(testsupport::TrainOneExample(net, input, target, 0.0f), 0.0f);
    EXPECT_EQ(nettest::WeightVector(net), w);
    EXPECT_EQ(nettest::Biases(net), b);
  }
}

TEST(TrainOne, NeuronWithoutInputsLearnsOnlyItsBias) {
  for (bool regular : {true, false}) {
    Network net;
    nettest::BuildLayered(net, {2, 0, 2}, Linear, 0);
    net.RegularLayers = regular;
    net.Neurons[0].Bias = 0.25f;
    net.Neurons[1].Bias = -0.5f;
    const float input[] = {9.0f, 9.0f};
    const float target[] = {1.0f, 0.0f};
    testsupport::TrainOneExample(net, input, target, 1.0f);
    EXPECT_EQ(net.Outputs[0], 0.25f);
    EXPECT_EQ(net.Outputs[1], -0.5f);
    EXPECT_FLOAT_EQ(net.Neurons[0].Bias, 0.25f + 0.05f * 0.75f);
    EXPECT_FLOAT_EQ(net.Neurons[1].Bias, -0.5f + 0.05f * 0.5f);
    EXPECT_EQ(net.Weights[0], 1.0f);
  }
}

}  // namespace
