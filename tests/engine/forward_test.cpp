#include "engine/bunch_forward.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "tests/engine/paths.h"
#include "net/neuron_types.h"
#include "tests/net/net_test_support.h"

namespace {

TEST(MaxShift, FirstLargestIsSubtractedAndNaNNeverWins) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    std::vector<float> in;
    std::vector<float> out;
  };
  const Case cases[] = {
      {{1.0f, 3.0f, 2.0f}, {-2.0f, 0.0f, -1.0f}},
      {{5.0f}, {0.0f}},
      {{1.0f, nan, 3.0f}, {-2.0f, nan, 0.0f}},
      {{-4.0f, -4.0f, -9.0f}, {0.0f, 0.0f, -5.0f}},
      {{1000.0f, 0.0f}, {0.0f, -1000.0f}},
  };
  for (const Case& c : cases) {
    std::vector<float> v = c.in;
    MaxShift(v.data(), static_cast<std::int32_t>(v.size()));
    for (std::size_t i = 0; i < v.size(); ++i) {
      if (std::isnan(c.out[i])) EXPECT_TRUE(std::isnan(v[i]));
      else EXPECT_EQ(v[i], c.out[i]);
    }
  }
  // A leading NaN stays the maximum and makes every value NaN.
  std::vector<float> v = {nan, 1.0f, 2.0f};
  MaxShift(v.data(), 3);
  for (float x : v) EXPECT_TRUE(std::isnan(x));
}

// The row forms work on several rows at once; each row must come out as the
// single-row operations leave it, NaN and zero-sum rows included.
TEST(MaxShift, RowFormsMatchTheSingleRowOnes) {
  const std::int32_t kRows = 11, kWidth = 7;
  nettest::Values v(21);
  std::vector<float> block = v.Vector(kRows * kWidth, 50.0f);
  block[3 * kWidth + 2] = std::numeric_limits<float>::quiet_NaN();
  block[5 * kWidth] = std::numeric_limits<float>::quiet_NaN();
  for (int k = 0; k < kWidth; ++k) block[9 * kWidth + k] = k < kWidth - 1 ? (k % 2 ? 1.0f : -1.0f) : 0.0f;

  std::vector<float> shifted = block, expected_shift = block;
  MaxShiftRows(shifted.data(), kRows, kWidth);
  std::vector<float> normalised = block, expected_norm = block;
  NormaliseRows(normalised.data(), kRows, kWidth);
  for (int r = 0; r < kRows; ++r) {
    MaxShift(expected_shift.data() + r * kWidth, kWidth);
    NormaliseRow(expected_norm.data() + r * kWidth, kWidth);
  }
  auto same = [](float a, float b) { return nettest::SameBits(a, b) || (std::isnan(a) && std::isnan(b)); };
  for (std::size_t i = 0; i < block.size(); ++i) {
    EXPECT_TRUE(same(shifted[i], expected_shift[i])) << i;
    EXPECT_TRUE(same(normalised[i], expected_norm[i])) << i;
  }
  EXPECT_EQ(normalised[9 * kWidth + 1], 1.0f);  // the zero-sum row stays undivided
}

// Net inputs 1000 and 0 (the output biases of a network without hidden
// neurons) give exactly 1 and 0, without overflow, on both BLAS forward
// passes; the unshifted exponential would give infinity / infinity.
TEST(ForwardBunch, SoftmaxOfLargeNetInputsIsExact) {
  const float input[] = {0.5f, -0.5f, 2.0f};
  for (std::int32_t bunch : {0, 2}) {
    Network net;
    nettest::BuildLayered(net, {3, 0, 2}, Softmax, bunch);
    net.Neurons[0].Bias = 1000.0f;
    net.Neurons[1].Bias = 0.0f;
    const std::int32_t rows = BufferRows(net);
    const float* out = ForwardBunch(input, 0, net, rows);
    EXPECT_EQ(out, net.Outputs);
    for (std::int32_t r = 0; r < rows; ++r) {
      EXPECT_EQ(out[2 * r], 1.0f);
      EXPECT_EQ(out[2 * r + 1], 0.0f);
    }
    if (bunch == 0) {
      ForwardOneBlas(input, net);
      EXPECT_EQ(net.Outputs[0], 1.0f);
      EXPECT_EQ(net.Outputs[1], 0.0f);
    }
  }
}

// With a hidden layer too: large weights drive the output net inputs apart.
TEST(ForwardBunch, SoftmaxRowsSumToOne) {
  Network net;
  nettest::BuildLayered(net, {4, 6, 5}, Softmax, 3);
  nettest::Values v(8);
  nettest::FillWeights(net, v, 40.0f);
  const std::vector<float> input = v.Vector(6, 3.0f);
  ForwardBunch(input.data(), 1, net, 3);
  for (int r = 0; r < 3; ++r) {
    float sum = 0.0f;
    for (int o = 0; o < 5; ++o) {
      ASSERT_TRUE(std::isfinite(net.Outputs[5 * r + o]));
      sum += net.Outputs[5 * r + o];
    }
    EXPECT_NEAR(sum, 1.0f, 1e-6f);
  }
}

std::vector<unsigned char> Snapshot(const Network& net) {
  std::vector<unsigned char> s;
  auto add = [&s](const void* p, std::size_t bytes) {
    const auto* b = static_cast<const unsigned char*>(p);
    s.insert(s.end(), b, b + bytes);
  };
  add(net.Activations.data(), net.Activations.size() * sizeof(float));
  add(net.Deltas.data(), net.Deltas.size() * sizeof(float));
  add(net.Weights.data(), net.Weights.size() * sizeof(float));
  for (const Neuron& n : net.Neurons) add(&n.Bias, sizeof n.Bias);
  return s;
}

TEST(BunchPasses, NoRowsChangeNothing) {
  Network net;
  nettest::BuildLayered(net, {4, 6, 3}, Softmax, 4);
  nettest::Values v(2);
  nettest::FillWeights(net, v, 1.0f);
  const std::vector<float> input = v.Vector(4 * 4, 1.0f);
  std::vector<float> targets(4 * 3, 0.0f);
  bunchtest::Step(bunchtest::Path::kBunch, net, input.data(), 4, targets.data(), 4, 0.5f);
  const std::vector<unsigned char> before = Snapshot(net);
  EXPECT_EQ(ForwardBunch(input.data(), 4, net, 0), net.Outputs);
  BackwardBunch(net, 0);
  UpdateBunch(net, 0.5f, 0);
  EXPECT_TRUE(Snapshot(net) == before);
}

TEST(BunchPasses, RateZeroKeepsWeightsAndBiases) {
  for (auto path : {bunchtest::Path::kOneBlas, bunchtest::Path::kBunch}) {
    Network net;
    nettest::BuildLayered(net, {4, 6, 3}, Sigmoid, path == bunchtest::Path::kBunch ? 2 : 0);
    nettest::Values v(2);
    nettest::FillWeights(net, v, 1.0f);
    const std::vector<float> w = nettest::WeightVector(net);
    const std::vector<float> b = nettest::Biases(net);
    const std::vector<float> input = v.Vector(8, 1.0f);
    const std::vector<float> targets = {1, 0, 0, 0, 1, 0};
    bunchtest::Step(path, net, input.data(), 4, targets.data(), 2, 0.0f);
    EXPECT_EQ(nettest::WeightVector(net), w) << bunchtest::Name(path);
    EXPECT_EQ(nettest::Biases(net), b) << bunchtest::Name(path);
  }
}

// Each bias adds rate x RateFactor x delta(r, k) row after row, each product
// rounded first: a layer wide enough for the blocked loop and a leftover.
TEST(UpdateBunch, BiasesAddTheRowsInOrder) {
  const std::int32_t kRows = 5;
  Network net;
  nettest::BuildLayered(net, {6, 75, 4}, Linear, kRows);
  nettest::Values v(4);
  nettest::FillWeights(net, v, 1.0f);
  const std::vector<float> input = v.Vector(6 + 3 * (kRows - 1), 1.0f);
  std::vector<float> targets = v.Vector(4 * kRows, 1.0f);
  ForwardBunch(input.data(), 3, net, kRows);
  bunchtest::FillErrors(net, targets.data(), 4 * kRows);
  BackwardBunch(net, kRows);
  std::vector<float> expected = nettest::Biases(net);
  const float rate = 0.37f;
  for (int l = 1; l <= 2; ++l) {
    const std::int32_t m = net.LayerSizes[l];
    const std::int64_t first = FirstNeuronOf(net, l);
    const float b = rate * net.Neurons[first].RateFactor;
    for (std::int32_t k = 0; k < m; ++k) {
      for (std::int32_t r = 0; r < kRows; ++r) expected[first + k] = expected[first + k] + b * DeltaBlockOf(net, l)[r * m + k];
    }
  }
  UpdateBunch(net, rate, kRows);
  const std::vector<float> biases = nettest::Biases(net);
  for (std::size_t i = 0; i < biases.size(); ++i) EXPECT_TRUE(nettest::SameBits(biases[i], expected[i])) << i;
}

// The bias step at every lane width the processor runs adds the rows in
// order, as the scalar loop does, over whole blocks and a ragged tail, with
// a -0 rate and -0 biases among the values whose sign a broadcast by
// addition would lose.
TEST(UpdateBunch, BiasRunGivesTheScalarSumsAtEveryWidth) {
  const std::int64_t count = 2 * kBiasSplitNeurons + 3;
  const std::int32_t m = static_cast<std::int32_t>(count) + 5;
  for (std::int32_t rows : {0, 1, 9}) {
    for (float b : {0.37f, -0.0f}) {
      nettest::Values v(6);
      const std::vector<float> deltas = v.Vector(static_cast<std::size_t>(rows) * m + 1, 1.0f);
      std::vector<float> start = v.Vector(count, 1.0f);
      start[5] = -0.0f;
      std::vector<float> expected = start;
      for (std::int32_t r = 0; r < rows; ++r) {
        for (std::int64_t k = 0; k < count; ++k) expected[k] = expected[k] + b * deltas[r * m + k];
      }
      for (int lanes : {4, 8, 16}) {
        const BiasRunFn run = BiasRunAt(lanes);
        if (run == nullptr) continue;  // not run by this processor
        std::vector<float> got = start;
        run(got.data(), b, deltas.data(), m, count, rows);
        for (std::int64_t k = 0; k < count; ++k) {
          ASSERT_TRUE(nettest::SameBits(got[k], expected[k])) << lanes << " lanes, " << rows << " rows, b " << b << ", bias " << k;
        }
      }
    }
  }
}

// One example through a sigmoid hidden neuron of output 0.5 whose
// back-propagated sum is 0.2: its delta is 0.05.
TEST(BackwardOneBlas, HiddenSigmoidDelta) {
  Network net;
  nettest::BuildLayered(net, {1, 1, 1}, Linear, 0);
  net.Weights[0] = 0.0f;    // input -> hidden: hidden output is sigmoid(bias 0) = 0.5
  net.Weights[1] = 0.5f;    // hidden -> output
  net.Neurons[0].Bias = 0.0f;
  net.Neurons[1].Bias = 0.0f;
  const float input = 3.0f;
  ForwardOneBlas(&input, net);
  EXPECT_EQ(net.NeuronOutputs[0], 0.5f);
  net.Errors[0] = 0.4f;     // linear output: delta 0.4, sum at the hidden neuron 0.2
  BackwardOneBlas(net);
  EXPECT_FLOAT_EQ(net.Deltas[1], 0.4f);
  EXPECT_FLOAT_EQ(net.Deltas[0], 0.05f);
}

}  // namespace
