#include "net/neuron_types.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

#include "tests/net/net_test_support.h"

namespace {

using nettest::SameBits;

Neuron Typed(std::int32_t type) {
  Neuron n;
  MakeNeuron(type, n, 0, 0);
  return n;
}

struct ActivationCase {
  std::int32_t type;
  float x;
  float y;
};

TEST(NeuronTypes, ActivationTable) {
  const ActivationCase cases[] = {
      {Sigmoid, 0.0f, 0.5f},         {Softmax, 0.0f, 1.0f},        {Linear, 0.0f, 0.0f},
      {Tanh, 0.0f, 0.0f},            {ClippedLinear, 0.0f, 0.0f},  {ClippedLinear, -0.5f, 0.0f},
      {ClippedLinear, 0.3f, 0.3f},   {ClippedLinear, 2.0f, 1.0f},  {ClippedLinear, 1.0f, 1.0f},
      {Linear, -3.25f, -3.25f},      {Sigmoid, 200.0f, 1.0f},      {Sigmoid, -200.0f, 0.0f},
      {Tanh, 50.0f, 1.0f},           {Tanh, -50.0f, -1.0f},        {Softmax, 1.0f, ExpFloat(1.0f)},
      {Relu, 0.0f, 0.0f},            {Relu, -0.5f, 0.0f},          {Relu, 0.3f, 0.3f},
      {Relu, 1e30f, 1e30f},          {Relu, -1e30f, 0.0f},
  };
  for (const ActivationCase& c : cases) {
    EXPECT_EQ(Typed(c.type).Activation(c.x), c.y) << "type " << c.type << " at " << c.x;
  }
}

// The formulas in their stated single-precision order, on arguments where a
// different grouping or a double intermediate changes the last bit.
TEST(NeuronTypes, ActivationsRoundInTheStatedOrder) {
  nettest::Values v(7);
  for (int i = 0; i < 2000; ++i) {
    const float x = v.Next(6.0f);
    const float e1 = ExpFloat(-x);
    EXPECT_TRUE(SameBits(Typed(Sigmoid).Activation(x), 1.0f / (1.0f + e1)));
    const float e2 = ExpFloat(x * -2.0f);
    EXPECT_TRUE(SameBits(Typed(Tanh).Activation(x), 2.0f / (1.0f + e2) - 1.0f));
  }
}

struct DerivativeCase {
  std::int32_t type;
  float s;
  float y;
  float d;
};

TEST(NeuronTypes, DerivativeTable) {
  const DerivativeCase cases[] = {
      {Sigmoid, 0.7f, 0.0f, 0.0f},     {Sigmoid, 0.7f, 1.0f, 0.0f},    {Sigmoid, 0.2f, 0.5f, 0.05f},
      {Softmax, 0.3f, 0.9f, 0.3f},     {Linear, -0.4f, 5.0f, -0.4f},   {Tanh, 0.7f, 1.0f, 0.0f},
      {Tanh, 0.7f, -1.0f, 0.0f},       {Tanh, 0.7f, 0.0f, 0.7f},       {ClippedLinear, 0.5f, 0.3f, 0.15f},
      {ClippedLinear, 0.5f, 1.0f, 0.5f}, {ClippedLinear, 0.5f, 0.0f, 0.0f}, {ClippedLinear, 0.5f, 1.5f, 0.5f},
      {ClippedLinear, 0.5f, -0.5f, 0.0f},
      // ReLU from its output: s above 0, nothing at 0 (the sum was not above 0).
      {Relu, 0.7f, 0.3f, 0.7f},        {Relu, -0.7f, 2.0f, -0.7f},     {Relu, 0.7f, 0.0f, 0.0f},
      {Relu, 0.7f, 1e-38f, 0.7f},
  };
  for (const DerivativeCase& c : cases) {
    EXPECT_FLOAT_EQ(Typed(c.type).Derivative(c.s, c.y), c.d) << "type " << c.type << " s " << c.s << " y " << c.y;
  }
}

TEST(NeuronTypes, DerivativesRoundInTheStatedOrder) {
  nettest::Values v(11);
  int sigmoid_groupings_differ = 0;
  for (int i = 0; i < 5000; ++i) {
    const float s = v.Next(2.0f);
    const float y = 0.5f + v.Next(0.5f);
    const float stated = s * y * (1.0f - y);
    sigmoid_groupings_differ += !SameBits(stated, s * (y * (1.0f - y)));
    EXPECT_TRUE(SameBits(Typed(Sigmoid).Derivative(s, y), stated));
    EXPECT_TRUE(SameBits(Typed(Tanh).Derivative(s, y), s * (1.0f - y * y)));
    EXPECT_TRUE(SameBits(Typed(ClippedLinear).Derivative(s, y), y * s));
  }
  // Otherwise the sigmoid check above could not tell the groupings apart.
  EXPECT_GT(sigmoid_groupings_differ, 0);
}

TEST(NeuronTypes, RateFactorsAndMakeNeuron) {
  const float factors[] = {1.0f, 1.0f, 0.05f, 0.5f, 1.01f, 1.0f};
  for (std::int32_t type = 0; type < kNumNeuronTypes; ++type) {
    Neuron n;
    MakeNeuron(type, n, 3, 4);
    EXPECT_EQ(n.RateFactor, factors[type]);
    EXPECT_EQ(n.Type, type);
    EXPECT_EQ(n.NumIn, 4);
    EXPECT_EQ(n.NumOut, 3);
    EXPECT_EQ(n.InValues.size(), 4u);
    EXPECT_EQ(n.InWeights.size(), 4u);
    EXPECT_EQ(n.OutDeltas.size(), 3u);
    EXPECT_EQ(n.OutWeights.size(), 3u);
    EXPECT_NE(n.Activation, nullptr);
    EXPECT_NE(n.DeriveArray, nullptr);
  }
  Neuron unknown;
  MakeNeuron(7, unknown, 1, 1);
  EXPECT_EQ(unknown.Activation, nullptr);
  EXPECT_FALSE(IsNeuronType(7));
  EXPECT_FALSE(IsNeuronType(-1));
}

// ReLU is a neuron type but never an output type (on the command line or in
// a file's OutType); hidden layers take only sigmoid, tanh and ReLU.
TEST(NeuronTypes, WhichCodesOutputAndHiddenLayersTake) {
  for (std::int32_t code = -1; code <= kNumNeuronTypes; ++code) {
    EXPECT_EQ(IsOutputType(code), code >= 0 && code <= 4) << code;
    EXPECT_EQ(IsHiddenType(code), code == Sigmoid || code == Tanh || code == Relu) << code;
  }
}

// The lane widths whose array forms run on this processor: 4 always (the
// x86-64 baseline), 8 where it has AVX2, 16 where it has the 512-bit
// instructions.
std::vector<int> LaneWidths() {
  std::vector<int> widths;
  for (int lanes : {4, 8, 16}) {
    if (ArrayFormsOf(Sigmoid, lanes).Activate != nullptr) widths.push_back(lanes);
  }
  return widths;
}

TEST(NeuronTypes, WiderFormsExactlyWhereTheProcessorRunsThem) {
  for (std::int32_t type = 0; type < kNumNeuronTypes; ++type) {
    EXPECT_NE(ArrayFormsOf(type, 4).Activate, nullptr);
    EXPECT_EQ(ArrayFormsOf(type, 8).Derive != nullptr, HasAvx2Lanes());
    EXPECT_EQ(ArrayFormsOf(type, 16).Derive != nullptr, HasWideLanes());
    EXPECT_EQ(Typed(type).ActivateArray, ArrayFormsOf(type, WidestLanes()).Activate);
  }
  EXPECT_EQ(WidestLanes(), LaneWidths().back());
  EXPECT_EQ(ArrayFormsOf(7, 4).Activate, nullptr);
  EXPECT_EQ(ArrayFormsOf(Sigmoid, 2).Activate, nullptr);
  EXPECT_EQ(ArrayFormsOf(Sigmoid, 32).Activate, nullptr);
  std::printf("lane widths checked here:");
  for (int lanes : LaneWidths()) std::printf(" %d", lanes);
  std::printf("\n");
}

// The layer passes use the array forms; value for value, at every lane
// width, they must be the scalar functions, in place too. The length leaves
// a tail for the scalar loop after the vector steps.
TEST(NeuronTypes, ArrayFormsMatchScalarBits) {
  nettest::Values v(3);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  std::vector<float> x = v.Vector(100003, 8.0f);
  std::vector<float> s = v.Vector(100003, 2.0f);
  std::vector<float> y = v.Vector(100003, 1.5f);
  // Arguments far out, where the exponential clamps, flushes or overflows.
  for (std::size_t i = 0; i < 2000; ++i) x[i] = x[i] * 16.0f;
  x.insert(x.begin(), {nan, 0.0f, -0.0f, 1.0f, 100.0f, -100.0f, inf, -inf, 89.0f, -87.0f, -104.5f, 1e-30f});
  s.insert(s.begin(), {1.0f, nan, 0.5f, -0.0f, 2.0f, 1.0f, inf, -inf, 0.0f, 1.0f, 1.0f, 1.0f});
  y.insert(y.begin(), {0.5f, 0.5f, nan, 1.0f, 0.0f, -0.0f, 1.0f, -1.0f, inf, 2.0f, -2.0f, 1.0f});
  for (int lanes : LaneWidths()) {
    for (std::int32_t type = 0; type < kNumNeuronTypes; ++type) {
      const Neuron n = Typed(type);
      const ArrayForms forms = ArrayFormsOf(type, lanes);
      std::vector<float> a = x;
      forms.Activate(a.data(), static_cast<std::int64_t>(a.size()));
      std::vector<float> d(s.size());
      forms.Derive(s.data(), y.data(), d.data(), static_cast<std::int64_t>(s.size()));
      std::vector<float> in_place = s;
      forms.Derive(in_place.data(), y.data(), in_place.data(), static_cast<std::int64_t>(s.size()));
      for (std::size_t i = 0; i < x.size(); ++i) {
        ASSERT_TRUE(SameBits(a[i], n.Activation(x[i]))) << lanes << " lanes, type " << type << " x " << x[i];
        ASSERT_TRUE(SameBits(d[i], n.Derivative(s[i], y[i]))) << lanes << " lanes, type " << type << " i " << i;
        ASSERT_TRUE(SameBits(in_place[i], d[i])) << lanes << " lanes, type " << type << " i " << i;
      }
    }
  }
}

TEST(NormaliseOutputs, DividesBySumUnlessZero) {
  struct Case {
    std::vector<float> in;
    std::vector<float> out;
    float sum;
  };
  const Case cases[] = {
      {{1.0f, 1.0f, 2.0f}, {0.25f, 0.25f, 0.5f}, 4.0f},
      {{0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}, 0.0f},
      {{1.0f, -1.0f}, {1.0f, -1.0f}, 0.0f},
      {{3.0f}, {1.0f}, 3.0f},
  };
  for (const Case& c : cases) {
    std::vector<float> v = c.in;
    EXPECT_EQ(NormaliseRow(v.data(), static_cast<std::int32_t>(v.size())), c.sum);
    EXPECT_EQ(v, c.out);
  }
  // A NaN sum is not 0: every output becomes NaN.
  std::vector<float> v = {1.0f, std::numeric_limits<float>::quiet_NaN()};
  NormaliseRow(v.data(), 2);
  EXPECT_TRUE(std::isnan(v[0]));
}

TEST(NormaliseOutputs, WorksOnTheOutputLayer) {
  Network net;
  nettest::BuildLayered(net, {2, 3, 3}, Softmax, 0);
  net.Outputs[0] = 1.0f;
  net.Outputs[1] = 1.0f;
  net.Outputs[2] = 2.0f;
  net.NeuronOutputs[0] = 7.0f;  // a hidden output, not part of the layer
  EXPECT_EQ(NormaliseOutputs(net), 4.0f);
  EXPECT_EQ(net.Outputs[2], 0.5f);
  EXPECT_EQ(net.NeuronOutputs[0], 7.0f);
}

}  // namespace
