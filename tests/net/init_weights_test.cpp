#include <gtest/gtest.h>

#include <vector>

#include "common/generator.h"
#include "net/net_test_support.h"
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

}  // namespace
