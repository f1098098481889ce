#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "common/generator.h"
#include "tests/net/net_test_support.h"
#include "net/network.h"
#include "net/neuron_types.h"

namespace {

// The draws of the generator seeded with 666, as initial weights.
std::vector<float> Draws(int count) {
  Generator random;
  SeedRandom(random, 666);
  std::vector<float> v;
  for (int i = 0; i < count; ++i) v.push_back(static_cast<float>(NextRandom(random) * 0.2 / 32767 - 0.1));
  return v;
}

TEST(InitWeights, FirstDrawIsPinned) {
  // 666 x 214013 + 2531011 = 145063669; >> 16 gives 2213; 2213 x 0.2 / 32767 - 0.1.
  EXPECT_FLOAT_EQ(Draws(1)[0], -0.0864925f);
}

// Each neuron's row of weights in connection order, then its bias: for a
// layered network the weight vector in element order with a bias after every
// row.
TEST(InitWeights, DrawsRowThenBiasNeuronByNeuron) {
  Network net;
  CreateLayeredNetwork(net, 2, 3, 2, Sigmoid, 0);
  const std::vector<float> d = Draws(18);
  const int hidden_bias_at[] = {2, 5, 8};
  for (int h = 0; h < 3; ++h) {
    EXPECT_EQ(net.Weights[2 * h], d[3 * h]);
    EXPECT_EQ(net.Weights[2 * h + 1], d[3 * h + 1]);
    EXPECT_EQ(net.Neurons[h].Bias, d[hidden_bias_at[h]]);
  }
  for (int o = 0; o < 2; ++o) {
    for (int j = 0; j < 3; ++j) EXPECT_EQ(net.Weights[6 + 3 * o + j], d[9 + 4 * o + j]);
    EXPECT_EQ(net.Neurons[3 + o].Bias, d[12 + 4 * o]);
  }
  EXPECT_EQ(net.Weights[12], 1.0f);
}

TEST(InitWeights, EmptyHiddenLayerDrawsOnlyBiases) {
  Network net;
  CreateLayeredNetwork(net, 5, 0, 3, Softmax, 0);
  const std::vector<float> d = Draws(3);
  for (int o = 0; o < 3; ++o) EXPECT_EQ(net.Neurons[o].Bias, d[o]);
  EXPECT_EQ(net.Weights[0], 1.0f);
}

TEST(InitWeights, ReseedsEveryTime) {
  Network net;
  CreateLayeredNetwork(net, 4, 5, 3, Tanh, 2);
  const std::vector<float> w = nettest::WeightVector(net);
  const std::vector<float> b = nettest::Biases(net);
  nettest::Values v(1);
  nettest::FillWeights(net, v, 1.0f);
  InitWeights(net);
  EXPECT_EQ(nettest::WeightVector(net), w);
  EXPECT_EQ(nettest::Biases(net), b);
  for (float x : w) {
    if (x != 1.0f) {
      EXPECT_GE(x, -0.1f);
      EXPECT_LE(x, 0.1f);
    }
  }
}

// Each layer's weights lie within its bound (Glorot's for sigmoid, tanh and
// the output types, He's for ReLU), spread over it rather than bunched, and
// the biases start at 0; the fixed last weight keeps its 1.0.
TEST(InitScaled, EachLayerWithinItsBoundBiasesZero) {
  for (std::int32_t hidden : {Sigmoid, Tanh, Relu}) {
    Network net;
    ASSERT_TRUE(CreateLayeredNetwork(net, {40, 30, 20, 10}, Softmax, hidden, 0));
    nettest::Values v(5);
    nettest::FillWeights(net, v, 9.0f);  // anything, to see every value replaced
    InitScaled(net, 1);
    const float* w = net.Weights.data();
    for (int l = 1; l < net.NumLayers; ++l) {
      const std::int32_t in = net.LayerSizes[l - 1], out = net.LayerSizes[l];
      const std::int32_t type = l == net.NumLayers - 1 ? Softmax : hidden;
      const double bound = type == Relu ? std::sqrt(6.0 / in) : std::sqrt(6.0 / (in + out));
      EXPECT_DOUBLE_EQ(ScaledBound(type, in, out), bound);
      float low = 0.0f, high = 0.0f;
      for (std::int32_t i = 0; i < in * out; ++i, ++w) {
        ASSERT_LE(std::fabs(*w), bound) << "layer " << l;
        low = std::min(low, *w);
        high = std::max(high, *w);
      }
      EXPECT_LT(low, -0.9 * bound) << "layer " << l;
      EXPECT_GT(high, 0.9 * bound) << "layer " << l;
    }
    EXPECT_EQ(*w, 1.0f);
    for (const Neuron& n : net.Neurons) EXPECT_EQ(n.Bias, 0.0f);
  }
}

TEST(InitScaled, SameSeedSameWeightsOtherSeedOthers) {
  auto weights = [](std::uint32_t seed) {
    Network net;
    CreateLayeredNetwork(net, {5, 7, 7, 3}, Sigmoid, Relu, 0);
    InitScaled(net, seed);
    return nettest::WeightVector(net);
  };
  EXPECT_EQ(weights(1), weights(1));
  EXPECT_NE(weights(1), weights(2));
  EXPECT_NE(weights(0), weights(1));
}

// A layer without weights (no hidden neurons) has no bound to divide by.
TEST(InitScaled, EmptyLayerHasNoBound) {
  EXPECT_EQ(ScaledBound(Relu, 0, 3), 0.0);
  EXPECT_EQ(ScaledBound(Sigmoid, 0, 3), 0.0);
  Network net;
  ASSERT_TRUE(CreateLayeredNetwork(net, {4, 0, 3}, Sigmoid, kHiddenTypeFromOutput, 0));
  InitScaled(net, 1);
  EXPECT_EQ(net.Weights[0], 1.0f);
}

}  // namespace
