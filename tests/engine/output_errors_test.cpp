#include "engine/output_errors.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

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

// Smoothed targets against the hand computation (1 - E) x one-hot + E / K,
// as PyTorch smooths them; E = 0 is the plain row, tanh's -1 included.
TEST(FillOneHot, SmoothsTowardsTheUniformTargetAndZeroIsThePlainRow) {
  const struct {
    std::int32_t outputs, hot;
    float rest, smoothing;
    std::vector<float> expected;
  } cases[] = {
      {4, 2, 0.0f, 0.1f, {0.025f, 0.025f, 0.925f, 0.025f}},
      {2, 0, 0.0f, 0.5f, {0.75f, 0.25f}},
      {5, 4, 0.0f, 0.2f, {0.04f, 0.04f, 0.04f, 0.04f, 0.84f}},
      {3, 1, 0.0f, 0.0f, {0.0f, 1.0f, 0.0f}},
      {3, 0, -1.0f, 0.0f, {1.0f, -1.0f, -1.0f}},
  };
  for (const auto& c : cases) {
    std::vector<float> target(static_cast<std::size_t>(c.outputs), 7.0f);
    FillOneHot(target.data(), c.outputs, c.hot, c.rest, c.smoothing);
    for (std::int32_t o = 0; o < c.outputs; ++o) {
      EXPECT_NEAR(target[o], c.expected[o], 1e-7) << c.outputs << " outputs, E " << c.smoothing << ", output " << o;
      if (c.smoothing == 0.0f) {
        EXPECT_EQ(target[o], c.expected[o]);
      }
    }
  }
}

}  // namespace
