#include "net/exp_float.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "net/neuron_types.h"

namespace {

// Distance in units in the last place between two non-negative floats
// (subnormals and infinity included: their bit patterns are consecutive).
std::int64_t UlpDistance(float a, float b) {
  return std::abs(static_cast<std::int64_t>(std::bit_cast<std::uint32_t>(a)) -
                  static_cast<std::int64_t>(std::bit_cast<std::uint32_t>(b)));
}

// Every 257th float pattern between -105 and 90: the whole range in which the
// result is neither exactly 0 nor infinity, through the subnormal results.
std::vector<float> SweepArguments() {
  std::vector<float> xs;
  for (std::uint64_t u = 0; u <= 0xFFFFFFFFu; u += 257) {
    float x = std::bit_cast<float>(static_cast<std::uint32_t>(u));
    if (x >= -105.0f && x <= 90.0f) xs.push_back(x);
  }
  return xs;
}

TEST(ExpFloat, IsWithinOneUlpOfTheCorrectlyRoundedValue) {
  std::int64_t worst = 0;
  float worst_x = 0.0f;
  for (float x : SweepArguments()) {
    float reference = static_cast<float>(std::exp(static_cast<double>(x)));
    std::int64_t d = UlpDistance(ExpFloat(x), reference);
    if (d > worst) {
      worst = d;
      worst_x = x;
    }
  }
  EXPECT_LE(worst, 1) << "at x = " << worst_x;
}

TEST(ExpFloat, SpecialArguments) {
  const float inf = std::numeric_limits<float>::infinity();
  EXPECT_EQ(ExpFloat(0.0f), 1.0f);
  EXPECT_EQ(ExpFloat(-0.0f), 1.0f);
  EXPECT_EQ(ExpFloat(inf), inf);
  EXPECT_EQ(ExpFloat(-inf), 0.0f);
  EXPECT_EQ(ExpFloat(88.8f), inf);
  EXPECT_EQ(ExpFloat(1000.0f), inf);
  EXPECT_EQ(ExpFloat(-104.0f), 0.0f);
  EXPECT_EQ(ExpFloat(-1000.0f), 0.0f);
  EXPECT_GT(ExpFloat(-100.0f), 0.0f);  // subnormal, not flushed
  EXPECT_TRUE(std::isnan(ExpFloat(std::numeric_limits<float>::quiet_NaN())));
}

// The layer passes run the vectorised loops, four lanes wide or, where the
// processor has AVX2 or the 512-bit instructions, eight or sixteen; each must
// give the scalar bits, and so must the sigmoid and tanh built on ExpOrTiny.
TEST(ExpFloat, ArrayFormsAreBitIdenticalToScalar) {
  std::vector<float> xs = SweepArguments();
  xs.push_back(std::numeric_limits<float>::infinity());
  xs.push_back(-std::numeric_limits<float>::infinity());
  xs.push_back(std::numeric_limits<float>::quiet_NaN());
  const std::int32_t types[] = {Softmax, Sigmoid, Tanh};
  for (int lanes : {4, 8, 16}) {
    for (std::int32_t type : types) {
      const ArrayForms forms = ArrayFormsOf(type, lanes);
      if (forms.Activate == nullptr) continue;  // not run by this processor
      Neuron n;
      MakeNeuron(type, n, 0, 0);
      std::vector<float> ys = xs;
      forms.Activate(ys.data(), static_cast<std::int64_t>(ys.size()));
      for (std::size_t i = 0; i < xs.size(); ++i) {
        ASSERT_EQ(std::bit_cast<std::uint32_t>(ys[i]), std::bit_cast<std::uint32_t>(n.Activation(xs[i])))
            << lanes << " lanes, type " << type << " x " << xs[i];
      }
    }
  }
}

// The cheaper form behind the sigmoid and tanh: equal to ExpFloat down to
// -86.5, and below that still giving the activations ExpFloat gives.
TEST(ExpOrTiny, GivesTheActivationsOfExpFloat) {
  auto same = [](float a, float b) {
    return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b) || (std::isnan(a) && std::isnan(b));
  };
  for (std::uint64_t u = 0; u <= 0xFFFFFFFFu; u += 4099) {
    const float x = std::bit_cast<float>(static_cast<std::uint32_t>(u));
    if (x >= -86.5f) {
      ASSERT_TRUE(same(ExpOrTiny(x), ExpFloat(x))) << x;
    }
    ASSERT_TRUE(same(SigmoidActivation(x), 1.0f / (1.0f + ExpFloat(-x)))) << x;
    ASSERT_TRUE(same(TanhActivation(x), 2.0f / (1.0f + ExpFloat(x * -2.0f)) - 1.0f)) << x;
  }
}

}  // namespace
