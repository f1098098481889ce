#include "trainer/sampling.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "common/generator.h"
#include "net/network.h"

namespace {

TEST(BuildClassIndex, GroupsTrainingRowsByClassInRowOrder) {
  const std::int32_t labels[] = {2, 0, 2, 1, 0, 2, 1, 1};
  // Only the first 6 rows train: class 1's rows 6 and 7 lie in the tail.
  ClassIndex index = BuildClassIndex(labels, 6, 4);
  EXPECT_EQ(index.Rows, (std::vector<int>{1, 4, 3, 0, 2, 5}));
  EXPECT_EQ(index.Sizes, (std::vector<int>{2, 1, 3, 0}));
  EXPECT_EQ(index.Starts, (std::vector<int>{0, 2, 3, 6}));
  const std::int32_t tail_only[] = {0, 0, 1};
  EXPECT_EQ(BuildClassIndex(tail_only, 2, 2).Sizes, (std::vector<int>{2, 0}));
}

TEST(ClassWeights, InterpolatesBetweenUniformAndFrequencies) {
  const std::int32_t counts[] = {30, 10};
  const struct {
    float s;
    std::vector<float> weights;
  } cases[] = {
      {0.0f, {0.75f, 0.25f}}, {1.0f, {0.5f, 0.5f}}, {0.5f, {0.625f, 0.375f}},
      {2.0f, {0.25f, 0.75f}}, {-1.0f, {1.0f, 0.0f}},
  };
  for (const auto& c : cases) EXPECT_EQ(ClassWeights(counts, 2, c.s), c.weights) << c.s;
  EXPECT_EQ(BuildClassDistribution({0.625f, 0.375f}).Cumulative, (std::vector<float>{0.625f, 1.0f}));
  EXPECT_EQ(BuildClassDistribution({0.2f, 0.2f, 0.4f}).Cumulative.back(), 1.0f);
}

// The seed whose first draw is `value`: seed x 214013 + 2531011 must be
// value << 16, so seed = (value << 16 - 2531011) x 214013^-1 (mod 2^32).
std::uint32_t Seed(int value) {
  std::uint32_t inverse = 214013u;  // Newton's iteration for the inverse mod 2^32
  for (int i = 0; i < 5; ++i) inverse *= 2u - 214013u * inverse;
  return ((static_cast<std::uint32_t>(value) << 16) - 2531011u) * inverse;
}

TEST(DrawClass, ExtremeValuesGoToTheFirstMatchingClass) {
  ClassDistribution d = BuildClassDistribution({0.0f, 0.5f, 0.5f});
  Generator random;
  SeedRandom(random, Seed(0));
  EXPECT_EQ(DrawClass(d, random), 0);  // x = 0 matches class 0 even with weight 0
  SeedRandom(random, Seed(32767));
  EXPECT_EQ(DrawClass(d, random), 2);  // x = 1 needs the cumulative value 1
  SeedRandom(random, Seed(16383));
  EXPECT_EQ(DrawClass(d, random), 1);  // x just below 0.5
}

// Over many draws each class comes up with its probability, within five
// standard deviations of the binomial count.
TEST(DrawClass, FollowsTheDistribution) {
  const std::vector<float> weights = {0.1f, 0.0f, 0.6f, 0.3f};
  ClassDistribution d = BuildClassDistribution(weights);
  const int draws = 200000;
  std::vector<int> seen(4, 0);
  Generator random;
  SeedRandom(random, 12345);
  for (int i = 0; i < draws; ++i) ++seen[DrawClass(d, random)];
  for (int c = 0; c < 4; ++c) {
    double p = weights[c];
    double sigma = std::sqrt(draws * p * (1 - p));
    EXPECT_NEAR(seen[c], draws * p, 5 * sigma + 1) << "class " << c;
  }
}

std::time_t FixedClock() { return 1700000000; }

// A network whose every output is 0 whatever the input (no hidden neurons,
// linear outputs, zero biases), trained at rate 0: each example then has the
// half squared error 0.5, so the average tells how many examples trained.
class SamplingEpochTest : public ::testing::Test {
 protected:
  void Make(int classes, int out_type) {
    CreateLayeredNetwork(net_, 1, 0, classes, out_type, 0);
    for (auto& n : net_.Neurons) n.Bias = 0.0f;
  }
  Network net_;
  SamplingRandom random_{FixedClock, {}};
  std::vector<float> matrix_ = std::vector<float>(10, 0.5f);
};

TEST_F(SamplingEpochTest, UniformOrderDividesByPassesTimesClasses) {
  Make(3, Linear);
  const std::int32_t labels[] = {0, 1, 2, 0, 1, 2, 0, 1, 2, 0};
  ClassIndex full = BuildClassIndex(labels, 10, 3);
  EXPECT_FLOAT_EQ(TrainEpochClassUniform(net_, {matrix_.data(), 1, &full}, 10 / 3, 0.0f, random_), 0.5f);
  const std::int32_t no_class_one[] = {0, 2, 2, 0, 0, 2, 0, 0, 2, 0};
  ClassIndex gap = BuildClassIndex(no_class_one, 10, 3);
  EXPECT_FLOAT_EQ(TrainEpochClassUniform(net_, {matrix_.data(), 1, &gap}, 10 / 3, 0.0f, random_), 0.5f * 6 / 9);
  EXPECT_EQ(TrainEpochClassUniform(net_, {matrix_.data(), 1, &gap}, 0, 0.0f, random_), 0.0f);
}

TEST_F(SamplingEpochTest, FrequencyBalancedDrawsOfEmptyClassesStillCount) {
  Make(2, Linear);
  const std::int32_t labels[] = {1, 1, 1, 1};
  ClassIndex index = BuildClassIndex(labels, 4, 2);
  ClassDistribution half = BuildClassDistribution({0.5f, 0.5f});
  float average = TrainEpochFrequencyBalanced(net_, {matrix_.data(), 1, &index}, 1000, 0.0f, half, random_);
  // Only the draws of class 1 trained: about half of them.
  EXPECT_GT(average, 0.5f * 0.4f);
  EXPECT_LT(average, 0.5f * 0.6f);
}

TEST_F(SamplingEpochTest, TargetsAreZeroForTheOtherClassesEvenForTanh) {
  Make(3, Tanh);
  const std::int32_t labels[] = {2};
  ClassIndex index = BuildClassIndex(labels, 1, 3);
  TrainEpochClassUniform(net_, {matrix_.data(), 1, &index}, 1, 0.0f, random_);
  // Outputs are tanh(0) = 0, so the errors are the target itself.
  EXPECT_EQ(std::vector<float>(net_.Errors, net_.Errors + 3), (std::vector<float>{0, 0, 1}));
}

// The row within a class comes from the class's own stream: uniform over the
// class's rows, within five standard deviations of the expected count.
TEST(ClassStream, PicksRowsUniformly) {
  for (std::uint32_t size : {1u, 3u, 7u, 10u}) {
    std::uint32_t state = 4242;
    const int draws = 70000;
    std::vector<int> seen(size, 0);
    for (int i = 0; i < draws; ++i) ++seen[NextStreamPosition(state, size)];
    const double p = 1.0 / size;
    const double sigma = std::sqrt(draws * p * (1 - p));
    for (std::uint32_t k = 0; k < size; ++k) EXPECT_NEAR(seen[k], draws * p, 5 * sigma + 1) << size << " " << k;
  }
  std::uint32_t state = 0;
  EXPECT_EQ(NextStreamPosition(state, 1000000000u), 907633515u % 1000000000u);
}

// Same clock, same epoch; another second, another epoch.
TEST_F(SamplingEpochTest, EpochsAreReproducibleForTheSameClock) {
  const std::int32_t labels[] = {0, 1, 1, 0, 1, 0, 0, 1};
  std::vector<float> matrix = {0.1f, 0.9f, 0.7f, 0.2f, 0.8f, 0.3f, 0.0f, 1.0f};
  ClassIndex index = BuildClassIndex(labels, 8, 2);
  ClassDistribution d = BuildClassDistribution({0.5f, 0.5f});
  auto train = [&](SeedClock clock) {
    SamplingRandom random{clock, {}};
    Network net;
    CreateLayeredNetwork(net, 1, 3, 2, Sigmoid, 0);
    TrainEpochFrequencyBalanced(net, {matrix.data(), 1, &index}, 8, 0.5f, d, random);
    return std::vector<float>(net.Weights.data(), net.Weights.data() + net.NumWeights);
  };
  EXPECT_EQ(train(FixedClock), train(FixedClock));
  EXPECT_NE(train(FixedClock), train([]() -> std::time_t { return 1700000001; }));
}

}  // namespace
