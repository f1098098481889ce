#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "tests/net/net_test_support.h"
#include "net/network.h"
#include "net/neuron_types.h"

namespace {

// I = 2 inputs, 3 hidden neurons, 2 outputs: W = 3 x (2 + 2) + 1 = 13.
struct LayoutCase {
  std::int32_t bunch;
  std::size_t buffer;        // elements of Activations and of Deltas
  std::ptrdiff_t neuron_out;  // NeuronOutputs - Activations
  std::ptrdiff_t outputs;    // Outputs - Activations
  std::ptrdiff_t errors;     // Errors - Deltas
};

class SmallLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(SmallLayout, BuffersViewsAndEveryPointer) {
  const LayoutCase& c = GetParam();
  Network net;
  CreateLayeredNetwork(net, 2, 3, 2, Sigmoid, c.bunch);
  const float* A = net.Activations.data();
  const float* D = net.Deltas.data();
  const float* W = net.Weights.data();

  EXPECT_EQ(net.NumNeurons, 5);
  EXPECT_EQ(net.NumInputs, 2);
  EXPECT_EQ(net.NumOutputs, 2);
  EXPECT_EQ(net.NumWeights, 13);
  EXPECT_EQ(net.NumLayers, 3);
  EXPECT_EQ(net.BunchSize, c.bunch);
  EXPECT_EQ(net.LayerSizes, (std::vector<std::int32_t>{2, 3, 2}));
  EXPECT_EQ(net.Activations.size(), c.buffer);
  EXPECT_EQ(net.Deltas.size(), c.buffer);
  EXPECT_EQ(net.Weights.size(), 13u);
  EXPECT_EQ(net.NeuronOutputs - A, c.neuron_out);
  EXPECT_EQ(net.Outputs - A, c.outputs);
  EXPECT_EQ(net.Errors - D, c.errors);
  EXPECT_EQ(net.Weights[12], 1.0f);
  EXPECT_TRUE(net.RegularLayers);
  ASSERT_EQ(net.Neurons.size(), 5u);

  for (int h = 0; h < 3; ++h) {
    SCOPED_TRACE(h);
    const Neuron& n = net.Neurons[h];
    EXPECT_EQ(n.NumIn, 2);
    EXPECT_EQ(n.NumOut, 2);
    EXPECT_EQ(n.Output, A + c.neuron_out + h);
    EXPECT_EQ(n.Delta, D + h);
    for (int j = 0; j < 2; ++j) {
      EXPECT_EQ(n.InValues[j], A + j);
      EXPECT_EQ(n.InWeights[j], W + 2 * h + j);
    }
    for (int m = 0; m < 2; ++m) {
      EXPECT_EQ(n.OutDeltas[m], D + 3 + m);
      EXPECT_EQ(n.OutWeights[m], W + 6 + h + 3 * m);
    }
  }
  for (int o = 0; o < 2; ++o) {
    SCOPED_TRACE(o);
    const Neuron& n = net.Neurons[3 + o];
    EXPECT_EQ(n.NumIn, 3);
    EXPECT_EQ(n.NumOut, 1);
    EXPECT_EQ(n.Output, A + c.outputs + o);
    EXPECT_EQ(n.Delta, D + 3 + o);
    for (int j = 0; j < 3; ++j) {
      EXPECT_EQ(n.InValues[j], A + c.neuron_out + j);
      EXPECT_EQ(n.InWeights[j], W + 6 + 3 * o + j);
    }
    EXPECT_EQ(n.OutDeltas[0], D + c.errors + o);
    EXPECT_EQ(n.OutWeights[0], W + 12);
  }
}

INSTANTIATE_TEST_SUITE_P(BunchSizes, SmallLayout,
                         ::testing::Values(LayoutCase{0, 7, 2, 5, 5}, LayoutCase{1, 7, 2, 5, 5},
                                           LayoutCase{4, 28, 8, 20, 20}));

TEST(Layout, NoHiddenNeurons) {
  Network net;
  CreateLayeredNetwork(net, 4, 0, 3, Softmax, 0);
  EXPECT_EQ(net.NumNeurons, 3);
  EXPECT_EQ(net.NumWeights, 1);
  EXPECT_EQ(net.LayerSizes, (std::vector<std::int32_t>{4, 0, 3}));
  EXPECT_EQ(net.Weights[0], 1.0f);
  for (int o = 0; o < 3; ++o) {
    const Neuron& n = net.Neurons[o];
    EXPECT_EQ(n.NumIn, 0);
    EXPECT_EQ(n.NumOut, 1);
    EXPECT_EQ(n.Output, net.Activations.data() + 4 + o);
    EXPECT_EQ(n.OutDeltas[0], net.Errors + o);
    EXPECT_EQ(n.OutWeights[0], net.Weights.data());
  }
}

// Hidden neurons are tanh exactly when the outputs are.
TEST(Layout, NeuronTypesFollowOutType) {
  const std::int32_t hidden_type[] = {Sigmoid, Sigmoid, Sigmoid, Tanh, Sigmoid};
  for (std::int32_t out = 0; out < 5; ++out) {
    Network net;
    nettest::BuildLayered(net, {2, 3, 2, 2}, out, 0);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(net.Neurons[i].Type, hidden_type[out]) << out;
    for (int i = 5; i < 7; ++i) EXPECT_EQ(net.Neurons[i].Type, out);
  }
}

// Every weight but the fixed one is the fan-in of exactly one neuron, and
// each connection between neurons is seen the same way from both ends.
void ExpectConsistentWiring(const Network& net) {
  std::vector<int> owners(net.NumWeights, 0);
  for (const Neuron& n : net.Neurons)
    for (float* w : n.InWeights) ++owners[w - net.Weights.data()];
  for (std::int32_t e = 0; e + 1 < net.NumWeights; ++e) EXPECT_EQ(owners[e], 1) << "weight " << e;
  EXPECT_EQ(owners[net.NumWeights - 1], 0);

  for (const Neuron& receiver : net.Neurons) {
    for (std::int32_t j = 0; j < receiver.NumIn; ++j) {
      if (receiver.InValues[j] < net.NeuronOutputs) continue;  // an input
      int found = 0;
      for (const Neuron& sender : net.Neurons) {
        if (sender.Output != receiver.InValues[j]) continue;
        for (std::int32_t m = 0; m < sender.NumOut; ++m) {
          if (sender.OutWeights[m] == receiver.InWeights[j]) {
            EXPECT_EQ(sender.OutDeltas[m], receiver.Delta);
            ++found;
          }
        }
      }
      EXPECT_EQ(found, 1);
    }
  }
}

TEST(Layout, FourLayersWireEveryConnectionBothWays) {
  for (std::int32_t bunch : {0, 4}) {
    Network net;
    nettest::BuildLayered(net, {2, 3, 2, 2}, Sigmoid, bunch);
    const std::int64_t rows = BufferRows(net);
    EXPECT_EQ(net.NumWeights, 17);
    ExpectConsistentWiring(net);
    // Layer 2 reads layer 1's row 0 and feeds the outputs through the third
    // weight block, which starts at 2 x 3 + 3 x 2 = 12.
    const Neuron& mid = net.Neurons[4];
    EXPECT_EQ(mid.InValues[0], net.Activations.data() + 2 * rows);
    EXPECT_EQ(mid.InWeights[0], net.Weights.data() + 6 + 3);
    EXPECT_EQ(mid.OutWeights[1], net.Weights.data() + 12 + 2 + 1);
    EXPECT_EQ(mid.OutDeltas[1], net.Deltas.data() + 6);
    EXPECT_EQ(net.Neurons[6].InValues[1], net.Activations.data() + 5 * rows + 1);
    EXPECT_EQ(net.Neurons[6].OutDeltas[0], net.Errors + 1);
  }
}

TEST(Layout, TwoLayersTakeInputsDirectly) {
  Network net;
  nettest::BuildLayered(net, {3, 2}, Linear, 0);
  EXPECT_EQ(net.NumWeights, 7);
  ExpectConsistentWiring(net);
  EXPECT_EQ(net.Neurons[1].InValues[2], net.Activations.data() + 2);
  EXPECT_EQ(net.Neurons[1].InWeights[2], net.Weights.data() + 5);
  EXPECT_EQ(net.Neurons[1].OutWeights[0], net.Weights.data() + 6);
}

// Buffers that cannot be had end the program with the fixed message and
// status 1 (standard input closed, so the key wait returns at once).
// A network too large for the memory is reported to the caller, which
// prints the message: the library neither prints nor ends the program.
TEST(Layout, NoMemoryForTheBuffersIsReported) {
  Network activations;  // (I + N) x B' floats: some eight terabytes.
  EXPECT_FALSE(CreateNetwork(activations, 10, 2000000000, 2, 1, 0, 1000));
  Network weights;  // W beyond 32 bits.
  EXPECT_FALSE(CreateLayeredNetwork(weights, 100000, 100000, 10, Sigmoid, 0));
}

// A deep network from its layer sizes: its hidden neurons take the hidden
// type it is given, or the one its output type implies; the counts follow
// from the sizes and the wiring holds in every layer.
TEST(Layout, DeepNetworkTakesItsHiddenType) {
  const struct {
    std::int32_t out;
    std::int32_t hidden;
    std::int32_t expected;
  } cases[] = {
      {Softmax, Relu, Relu}, {Tanh, Sigmoid, Sigmoid}, {Sigmoid, Tanh, Tanh},
      {Tanh, kHiddenTypeFromOutput, Tanh}, {Linear, kHiddenTypeFromOutput, Sigmoid},
  };
  for (const auto& c : cases) {
    Network net;
    ASSERT_TRUE(CreateLayeredNetwork(net, {3, 4, 5, 6, 2}, c.out, c.hidden, 4));
    EXPECT_EQ(net.NumLayers, 5);
    EXPECT_EQ(net.NumNeurons, 17);
    EXPECT_EQ(net.NumWeights, 3 * 4 + 4 * 5 + 5 * 6 + 6 * 2 + 1);
    EXPECT_EQ(HiddenTypeOf(net), c.expected);
    for (int i = 0; i < 15; ++i) EXPECT_EQ(net.Neurons[i].Type, c.expected) << c.out << " " << c.hidden;
    for (int i = 15; i < 17; ++i) EXPECT_EQ(net.Neurons[i].Type, c.out);
    ExpectConsistentWiring(net);
  }
}

// Counts are 32-bit: the sum of the blocks is checked before anything is
// allocated, however the terms come (one block, many blocks, the neurons).
TEST(Layout, LayeredCountsRefuseWhatPasses32Bits) {
  const struct {
    std::vector<std::int32_t> sizes;
    bool fits;
    std::int32_t neurons;
    std::int32_t weights;
  } cases[] = {
      {{2, 3, 2}, true, 5, 13},
      {{1, 2147483646, 0}, true, 2147483646, 2147483647},  // exactly the largest count
      {{1, 2147483647, 0}, false, 0, 0},
      {{1, 46340, 46339, 1}, true, 46340 + 46339 + 1, 46340 + 46340 * 46339 + 46339 + 1},
      {{1, 46341, 46341, 1}, false, 0, 0},
      {{2, 0, 3}, true, 3, 1},
      {{1, 2000000000, 1}, false, 0, 0},  // 4e9 weights
      {{1, 30000, 30000, 30000, 30000, 1}, false, 0, 0},
      {{0, 2147483647, 1}, false, 0, 0},  // the neurons alone pass 32 bits
  };
  for (const auto& c : cases) {
    std::int32_t neurons = 0, weights = 0;
    EXPECT_EQ(LayeredCounts(c.sizes, neurons, weights), c.fits) << c.sizes.size() << " layers, " << c.sizes[1];
    if (c.fits) {
      EXPECT_EQ(neurons, c.neurons);
      EXPECT_EQ(weights, c.weights);
    }
    Network net;
    if (!c.fits) {
      EXPECT_FALSE(CreateLayeredNetwork(net, c.sizes, Sigmoid, kHiddenTypeFromOutput, 0));
    }
  }
}

}  // namespace
