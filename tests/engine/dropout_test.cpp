// Dropout of the hidden layers: the masks drawn from their place, and the
// step of a network that drops, checked against central differences of an
// independent double-precision evaluation with the same masks held fixed,
// on the bunch passes and on the one-example panels.

#include "engine/dropout.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/output_errors.h"
#include "tests/engine/paths.h"
#include "tests/net/net_test_support.h"

namespace {

// The mask of neurons [first, first + count) of a layer's row, 1 kept.
std::vector<std::uint8_t> MaskOf(const DropoutDraw& draw, std::int64_t position, int layer, std::int64_t first,
                                 std::int64_t count) {
  std::vector<float> outputs(static_cast<std::size_t>(count), 1.0f), plain(outputs.size()), factors(outputs.size());
  DropOutputs(draw, position, layer, first, count, outputs.data(), plain.data(), factors.data());
  std::vector<std::uint8_t> kept(outputs.size());
  for (std::size_t k = 0; k < kept.size(); ++k) kept[k] = factors[k] != 0.0f;
  return kept;
}

double DroppedShare(const std::vector<std::uint8_t>& kept) {
  double dropped = 0;
  for (std::uint8_t k : kept) dropped += k == 0;
  return dropped / static_cast<double>(kept.size());
}

// A share P of the neurons is dropped; the kept outputs are scaled by
// 1/(1-P) and the dropped ones are 0, the plain outputs kept beside; the
// backward pass multiplies by the same factors. Every place (epoch, position,
// layer, seed) draws a mask of its own, and a run of neurons that starts
// inside a row (a thread's part of the panels) draws the row's own values.
TEST(Dropout, DropsAShareOfPAndDrawsEachPlaceItsOwnMask) {
  for (float rate : {0.1f, 0.2f, 0.5f, 0.9f}) {
    const DropoutDraw draw = MakeDropoutDraw(rate, 1, 0);
    std::vector<std::uint8_t> all;
    for (std::int64_t position = 0; position < 200; ++position) {
      const std::vector<std::uint8_t> row = MaskOf(draw, position, 1 + position % 3, 0, 1000);
      all.insert(all.end(), row.begin(), row.end());
    }
    EXPECT_NEAR(DroppedShare(all), rate, 0.005) << rate;
  }
  EXPECT_FALSE(Drops(MakeDropoutDraw(0.0f, 1, 0)));

  const DropoutDraw draw = MakeDropoutDraw(0.25f, 7, 3);
  EXPECT_EQ(draw.Scale, 1.0f / 0.75f);
  std::vector<float> outputs = {0.5f, -1.5f, 2.0f, 0.25f, 3.0f, -0.75f, 1.0f, 4.0f};
  const std::vector<float> before = outputs;
  std::vector<float> plain(outputs.size());
  std::vector<float> factors(outputs.size());
  DropOutputs(draw, 11, 2, 0, 8, outputs.data(), plain.data(), factors.data());
  std::vector<float> sums(8, 2.0f);
  DropSums(factors.data(), sums.data(), 8);
  for (std::size_t k = 0; k < outputs.size(); ++k) {
    const bool kept = factors[k] != 0.0f;
    EXPECT_EQ(plain[k], before[k]);
    EXPECT_EQ(factors[k], kept ? draw.Scale : 0.0f) << k;
    EXPECT_EQ(outputs[k], kept ? before[k] * draw.Scale : 0.0f) << k;
    EXPECT_EQ(sums[k], kept ? 2.0f * draw.Scale : 0.0f) << k;
  }

  const std::vector<std::uint8_t> row = MaskOf(draw, 5, 1, 0, 300);
  for (std::int64_t first : {1, 32, 33, 255}) {
    const std::vector<std::uint8_t> part = MaskOf(draw, 5, 1, first, 300 - first);
    EXPECT_EQ(part, std::vector<std::uint8_t>(row.begin() + first, row.end())) << first;
  }
  const std::vector<std::uint8_t> others[] = {
      MaskOf(draw, 6, 1, 0, 300),                             // the next position
      MaskOf(draw, 5, 2, 0, 300),                             // the next layer
      MaskOf(MakeDropoutDraw(0.25f, 7, 4), 5, 1, 0, 300),     // the next epoch
      MaskOf(MakeDropoutDraw(0.25f, 8, 3), 5, 1, 0, 300),     // another seed
  };
  for (const auto& other : others) {
    std::size_t same = 0;
    for (std::size_t k = 0; k < row.size(); ++k) same += row[k] == other[k];
    // Independent masks of P = 1/4 agree on 5/8 of the neurons.
    EXPECT_LT(same, 230u);
  }
}

// The mask and the masked outputs are integer hashes and one product per
// value: every vector width gives the same bits, from any first neuron.
TEST(Dropout, EveryWidthDrawsTheSameBits) {
  const DropOutputsFn narrow = DropOutputsAt(4), wide = DropOutputsAt(8);
  ASSERT_NE(narrow, nullptr);
  if (wide == nullptr) GTEST_SKIP() << "no AVX2 on this processor";
  const DropoutDraw draw = MakeDropoutDraw(0.3f, 12, 5);
  nettest::Values v(3);
  for (std::int64_t first : {0, 1, 7, 32}) {
    const std::vector<float> outputs = v.Vector(203, 2.0f);
    std::vector<float> a = outputs, b = outputs, plain_a(203), plain_b(203), factors_a(203), factors_b(203);
    narrow(draw, 40 + first, 2, first, 203, a.data(), plain_a.data(), factors_a.data());
    wide(draw, 40 + first, 2, first, 203, b.data(), plain_b.data(), factors_b.data());
    for (std::size_t k = 0; k < a.size(); ++k) {
      ASSERT_TRUE(nettest::SameBits(a[k], b[k])) << first << " " << k;
      ASSERT_TRUE(nettest::SameBits(factors_a[k], factors_b[k])) << first << " " << k;
      ASSERT_TRUE(nettest::SameBits(plain_a[k], plain_b[k])) << first << " " << k;
    }
  }
}

double Activate(std::int32_t type, double x) {
  switch (type) {
    case Sigmoid: return 1.0 / (1.0 + std::exp(-x));
    case Tanh: return std::tanh(x);
    case Relu: return x > 0.0 ? x : 0.0;
    default: return x;
  }
}

// The masks of every hidden layer of one example, as the passes draw them.
using ExampleMasks = std::vector<std::vector<std::uint8_t>>;

ExampleMasks MasksOf(const Network& net, const DropoutDraw& draw, std::int64_t position) {
  ExampleMasks masks(static_cast<std::size_t>(net.NumLayers));
  for (int l = 1; l + 1 < net.NumLayers; ++l) masks[l] = MaskOf(draw, position, l, 0, net.LayerSizes[l]);
  return masks;
}

// The loss of one example in double, with the given weights and biases
// (biases in neuron order) and the masks held fixed: the cross-entropy of a
// softmax output layer (whose delta is target minus output), half the
// squared error otherwise.
double Loss(const Network& net, const std::vector<double>& w, const std::vector<double>& b, const float* input,
            const float* target, const ExampleMasks& masks, double scale) {
  std::vector<double> x(input, input + net.NumInputs);
  std::size_t weight = 0, neuron = 0;
  for (int l = 1; l < net.NumLayers; ++l) {
    const std::int32_t m = net.LayerSizes[l];
    std::vector<double> y(m);
    for (std::int32_t k = 0; k < m; ++k, ++neuron) {
      double s = b[neuron];
      for (double xj : x) s += xj * w[weight++];
      y[k] = net.Neurons[neuron].Type == Softmax ? s : Activate(net.Neurons[neuron].Type, s);
      if (l + 1 < net.NumLayers) y[k] *= masks[l][k] ? scale : 0.0;
    }
    x = y;
  }
  double loss = 0.0;
  if (net.OutType == Softmax) {
    double top = x[0], sum = 0.0;
    for (double v : x) top = std::max(top, v);
    for (double v : x) sum += std::exp(v - top);
    for (std::size_t o = 0; o < x.size(); ++o) loss -= target[o] * (x[o] - top - std::log(sum));
  } else {
    for (std::size_t o = 0; o < x.size(); ++o) loss += 0.5 * (target[o] - x[o]) * (target[o] - x[o]);
  }
  return loss;
}

struct DropCase {
  std::int32_t out_type;
  std::int32_t hidden;
  std::vector<std::int32_t> sizes;
};

// Each weight moves by -rate x RateFactor x dL/dw of the loss summed over
// the rows, the masks of each row's position held fixed: a mask the
// backward pass forgets, applies at the wrong place or takes from another
// row, or a derivative taken from the masked output, moves the weights
// below it another way. The softmax cases train on smoothed targets, whose
// cross-entropy has target minus output as its gradient too.
TEST(Dropout, StepIsMinusRateTimesFiniteDifferenceWithTheMasksHeld) {
  const DropCase cases[] = {
      {Softmax, Sigmoid, {3, 6, 5, 3}},
      {Softmax, Tanh, {3, 5, 6, 4, 3}},
      {Linear, Relu, {3, 6, 6, 2}},
      {Softmax, Relu, {3, 7, 5, 3}},
  };
  const float kRate = 1.0f;
  const DropoutDraw draw = MakeDropoutDraw(0.4f, 3, 2);
  for (const DropCase& c : cases) {
    for (auto path : {bunchtest::Path::kTrainOne, bunchtest::Path::kBunch}) {
      const bool bunch = path == bunchtest::Path::kBunch;
      const std::int32_t rows = bunch ? 3 : 1;
      const std::string what = std::string(bunchtest::Name(path)) + " outputs " + std::to_string(c.out_type) +
                               " hidden " + std::to_string(c.hidden) + " layers " + std::to_string(c.sizes.size());
      Network net;
      nettest::BuildLayered(net, c.sizes, c.out_type, bunch ? rows : 0, c.hidden);
      nettest::Values v(17);
      nettest::FillWeights(net, v, 0.8f);
      const std::int32_t outputs = net.NumOutputs;
      const std::vector<float> input = v.Vector(static_cast<std::size_t>(rows) * 3, 1.0f);
      std::vector<float> targets(static_cast<std::size_t>(rows) * outputs);
      for (std::int32_t r = 0; r < rows; ++r) {
        FillOneHot(targets.data() + r * outputs, outputs, r % outputs, 0.0f, c.out_type == Softmax ? 0.2f : 0.0f);
      }
      std::vector<ExampleMasks> masks;
      std::size_t dropped = 0, kept = 0;
      for (std::int32_t r = 0; r < rows; ++r) {
        masks.push_back(MasksOf(net, draw, r));
        for (const auto& layer : masks.back()) {
          for (std::uint8_t k : layer) (k ? kept : dropped) += 1;
        }
      }
      // Otherwise the case would not test dropout.
      ASSERT_GT(dropped, 0u) << what;
      ASSERT_GT(kept, 0u) << what;

      std::vector<double> w(net.Weights.data(), net.Weights.data() + net.NumWeights - 1);
      std::vector<double> b;
      for (const Neuron& n : net.Neurons) b.push_back(n.Bias);
      const std::vector<float> w_before = nettest::WeightVector(net);
      const std::vector<float> b_before = nettest::Biases(net);
      bunchtest::Step(path, net, input.data(), 3, targets.data(), rows, kRate, nullptr, draw);

      const auto loss = [&] {
        double total = 0.0;
        for (std::int32_t r = 0; r < rows; ++r) {
          total += Loss(net, w, b, input.data() + r * 3, targets.data() + r * outputs, masks[r], draw.Scale);
        }
        return total;
      };
      auto check = [&](std::vector<double>& params, std::size_t i, double moved, float factor, const char* kind) {
        const double h = 1e-5;
        const double keep = params[i];
        params[i] = keep + h;
        const double up = loss();
        params[i] = keep - h;
        const double down = loss();
        params[i] = keep;
        const double expected = -kRate * factor * (up - down) / (2 * h);
        EXPECT_NEAR(moved, expected, 3e-6 + 1e-3 * std::fabs(expected)) << what << " " << kind << " " << i;
      };
      std::size_t weight = 0;
      for (std::size_t i = 0; i < net.Neurons.size(); ++i) {
        const Neuron& n = net.Neurons[i];
        for (std::int32_t j = 0; j < n.NumIn; ++j, ++weight) {
          check(w, weight, net.Weights[weight] - w_before[weight], n.RateFactor, "weight");
        }
        check(b, i, n.Bias - b_before[i], n.RateFactor, "bias");
      }
    }
  }
}

// In the full database order the bunch epoch and the one-example epoch
// (BunchSize 0) number the examples alike, so the example at one position
// of an epoch loses the same neurons on either path. (The sampling orders
// number their draws, which no bunch epoch has.) Sigmoid outputs are never
// exactly 0 unmasked, so the zeros are the mask.
TEST(Dropout, BunchAndOneExamplePathsDropTheSameNeuronsAtAPosition) {
  const std::vector<std::int32_t> sizes = {5, 40, 70, 4};
  const DropoutDraw draw = MakeDropoutDraw(0.3f, 9, 1);
  constexpr std::int32_t kRows = 4;
  nettest::Values v(23);
  const std::vector<float> input = v.Vector(static_cast<std::size_t>(kRows) * 5, 1.0f);
  const std::vector<float> target(4, 0.25f);
  Network bunch;
  nettest::BuildLayered(bunch, sizes, Sigmoid, kRows);
  nettest::Values fill(31);
  nettest::FillWeights(bunch, fill, 0.5f);
  BunchDropout masks;
  StartBunchDropout(masks, bunch, draw);
  ForwardBunch(input.data(), 5, bunch, kRows, nullptr, &masks);
  for (std::int32_t position = 0; position < kRows; ++position) {
    Network one;
    nettest::BuildLayered(one, sizes, Sigmoid, 0);
    nettest::Values same(31);
    nettest::FillWeights(one, same, 0.5f);
    // Rate 0: the examples before leave the weights as they were, and the
    // last one's hidden outputs are written back.
    OneExampleTrainer steps(one, nullptr, nullptr, draw);
    for (std::int32_t r = 0; r <= position; ++r) steps.Train(input.data() + r * 5, target.data(), 0.0f);
    steps.Finish();
    const std::vector<float> got = bunchtest::RowOf(one, false, 0);
    const std::vector<float> expected = bunchtest::RowOf(bunch, false, position);
    ASSERT_EQ(got.size(), expected.size());
    std::size_t zeros = 0;
    for (std::size_t k = 0; k + 4 < got.size(); ++k) {
      EXPECT_EQ(got[k] == 0.0f, expected[k] == 0.0f) << "position " << position << " unit " << k;
      EXPECT_NEAR(got[k], expected[k], 1e-5) << "position " << position << " unit " << k;
      zeros += got[k] == 0.0f;
    }
    EXPECT_GT(zeros, 10u) << position;
  }
}

}  // namespace
