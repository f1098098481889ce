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

}  // namespace
