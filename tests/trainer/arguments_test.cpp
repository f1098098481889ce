#include "trainer/arguments.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(ParseDashSequence, CutsAtEveryDash) {
  EXPECT_EQ(ParseDashSequenceInts("10-5-5"), (std::vector<int>{10, 5, 5}));
  EXPECT_EQ(ParseDashSequenceInts("-5"), (std::vector<int>{0, 5}));
  EXPECT_EQ(ParseDashSequenceInts("5-"), (std::vector<int>{5, 0}));
  EXPECT_EQ(ParseDashSequenceInts("1--2"), (std::vector<int>{1, 0, 2}));
  EXPECT_EQ(ParseDashSequenceInts("abc"), (std::vector<int>{0}));
  EXPECT_EQ(ParseDashSequenceInts(""), (std::vector<int>{0}));
  EXPECT_EQ(ParseDashSequenceReals("0.9-0.01-0.5"), (std::vector<float>{0.9f, 0.01f, 0.5f}));
  EXPECT_EQ(ParseDashSequenceReals("1e-3"), (std::vector<float>{1.0f, 3.0f}));
}

struct ArgCase {
  std::vector<const char*> args;  // NumHidden IterationNum LearnRate ClassSampOn OutType Neighbors BunchSize
  bool ok;
  const char* message;
};

std::string Parse(const ArgCase& c, RunParameters& p, bool& ok) {
  std::vector<char*> argv{const_cast<char*>("corvane"), const_cast<char*>("stem")};
  for (const char* a : c.args) argv.push_back(const_cast<char*>(a));
  // corvane prints the reason of a refusal as one line.
  std::string reason;
  ok = ParseRunParameters(argv.data(), p, reason);
  return ok ? reason : reason + "\n";
}

TEST(ParseRunParameters, AcceptsOrRefusesWithItsMessage) {
  const ArgCase cases[] = {
      {{"100", "10", "0.9-0.01-0.5", "0", "1", "4", "256"}, true, ""},
      {{"100", "10-5", "0.9-0.01-0.5", "0", "1", "4", "256"}, false, "Syntax error with ItNum or LearnRate!\n"},
      {{"100", "10", "1-0.1", "0", "1", "4", "256"}, false, "Syntax error with ItNum or LearnRate!\n"},
      {{"100", "100", "0.5", "0", "1", "4", "256"}, true, ""},
      {{"100", "10-5", "0.1-0.05", "0", "1", "4", "0"}, true, ""},
      {{"100", "10", "0.1-0.05", "0", "1", "4", "0"}, false,
       "ItNum and LearnRate must have the same number of components!\n"},
      {{"-1", "10", "0.1", "0", "1", "4", "0"}, false, "NumHidden must not be negative (got -1)!\n"},
      {{"10", "10", "0.1", "0", "1", "-4", "0"}, false, "Neighbors must not be negative (got -4)!\n"},
      {{"10", "10", "0.1", "0", "1", "4", "-2"}, false, "BunchSize must not be negative (got -2)!\n"},
      {{"10", "10", "0.1", "0", "5", "4", "0"}, false, "OutType must be 0, 1, 2, 3 or 4 (got 5)!\n"},
      {{"10", "10", "0.1", "0", "-1", "4", "0"}, false, "OutType must be 0, 1, 2, 3 or 4 (got -1)!\n"},
      {{"10", "1-1-1-1-1-1-1-1-1-1-1-1-1-1-1-1-1-1-1-1-1", "0.1-0.1-0.1-0.1-0.1-0.1-0.1-0.1-0.1-0.1-0.1-0.1-0.1-0.1-0.1-0.1-0.1-0.1-0.1-0.1-0.1", "0", "1", "4", "0"},
       false, "LearnRate has 21 components; at most 20 are allowed!\n"},
      // NaN and infinite rates, decay factors and sampling weights would train
      // every weight to NaN; a negative ClassSampOn keeps its meaning.
      {{"10", "10", "nan", "0", "1", "4", "0"}, false, "LearnRate must hold finite numbers (got nan)!\n"},
      {{"10", "10-5", "0.1-NAN", "0", "1", "4", "0"}, false, "LearnRate must hold finite numbers (got 0.1-NAN)!\n"},
      {{"10", "10", "0.9-inf-0.5", "0", "1", "4", "0"}, false,
       "LearnRate must hold finite numbers (got 0.9-inf-0.5)!\n"},
      {{"10", "10", "0.9-0.01-nan", "0", "1", "4", "0"}, false,
       "LearnRate must hold finite numbers (got 0.9-0.01-nan)!\n"},
      {{"10", "10", "0.9-0.01-1e39", "0", "1", "4", "0"}, false,
       "LearnRate must hold finite numbers (got 0.9-0.01-1e39)!\n"},
      {{"10", "10", "0.1", "nan", "1", "4", "0"}, false, "ClassSampOn must hold finite numbers (got nan)!\n"},
      {{"10", "10", "0.1", "infinity", "1", "4", "0"}, false,
       "ClassSampOn must hold finite numbers (got infinity)!\n"},
      {{"10", "10", "0.1", "-0.5", "1", "4", "0"}, true, ""},
      // inf alone selects cross-validation and is refused for its syntax, as before.
      {{"10", "10", "inf", "0", "1", "4", "0"}, false, "Syntax error with ItNum or LearnRate!\n"},
  };
  for (const auto& c : cases) {
    RunParameters p;
    bool ok = false;
    std::string out = Parse(c, p, ok);
    EXPECT_EQ(ok, c.ok) << c.args[1] << " " << c.args[2];
    EXPECT_EQ(out, c.message) << c.args[1] << " " << c.args[2];
  }
}

TEST(ParseRunParameters, ReadsCrossValidationAndTheSamplingFactorAsFloats) {
  RunParameters p;
  bool ok = false;
  Parse({{"100", "10", "0.9-0.01-0.5", "0.99999999", "1", "4", "256"}, true, ""}, p, ok);
  ASSERT_TRUE(ok);
  const CrossValidation* validation = CrossValidationOf(p);
  ASSERT_NE(validation, nullptr);
  EXPECT_EQ(validation->TrainFraction, 0.9f);
  EXPECT_EQ(validation->LearnRate, 0.01f);
  EXPECT_EQ(validation->DecayFactor, 0.5f);
  EXPECT_EQ(validation->Patience, 10);
  // rounds to exactly 1 as a float
  EXPECT_EQ(p.Order.Kind, OrderKind::kClassUniform);
  EXPECT_EQ(p.Order.Factor, 1.0f);
  // The same record parsed again takes the second run's schedule whole.
  Parse({{"x", "100", "0.5", "abc", "1", "4", "256"}, true, ""}, p, ok);
  EXPECT_EQ(CrossValidationOf(p), nullptr);
  EXPECT_EQ(p.NumHidden, 0);
  EXPECT_EQ(p.Order.Kind, OrderKind::kFullDatabase);
  EXPECT_EQ(p.Order.Factor, 0.0f);
}

// The fixed schedule keeps both sequences as cut, dashes and all: a leading
// dash is a first component of 0, and the first rate alone decides against
// cross-validation.
TEST(ParseRunParameters, DecodesTheFixedScheduleAsCut) {
  const struct {
    const char* iterations;
    const char* rates;
    std::vector<std::int32_t> expected_iterations;
    std::vector<float> expected_rates;
  } cases[] = {
      {"10-5-5", "0.1-0.05-0.01", {10, 5, 5}, {0.1f, 0.05f, 0.01f}},
      {"-5", "0.1-0.2", {0, 5}, {0.1f, 0.2f}},
      {"5-5", "-0.9", {5, 5}, {0.0f, 0.9f}},
      {"3-4", "0.5-0.9", {3, 4}, {0.5f, 0.9f}},
  };
  for (const auto& c : cases) {
    RunParameters p;
    bool ok = false;
    const std::string out = Parse({{"10", c.iterations, c.rates, "0", "1", "4", "0"}, true, ""}, p, ok);
    ASSERT_TRUE(ok) << c.iterations << " " << c.rates << ": " << out;
    ASSERT_TRUE(std::holds_alternative<FixedSchedule>(p.Schedule)) << c.iterations << " " << c.rates;
    const FixedSchedule& fixed = std::get<FixedSchedule>(p.Schedule);
    EXPECT_EQ(fixed.Iterations, c.expected_iterations) << c.iterations;
    EXPECT_EQ(fixed.LearnRates, c.expected_rates) << c.rates;
  }
}

// ClassSampOn is compared as a float: 0 (also -0 and text without a number)
// trains on the full database, exactly 1 samples the classes uniformly, and
// every other value, negative or above 1 too, is a frequency-balanced factor.
TEST(ParseRunParameters, ChoosesTheOrderFromClassSampOn) {
  const struct {
    const char* text;
    OrderKind kind;
    float factor;
  } cases[] = {
      {"0", OrderKind::kFullDatabase, 0.0f},       {"-0", OrderKind::kFullDatabase, 0.0f},
      {"abc", OrderKind::kFullDatabase, 0.0f},     {"1", OrderKind::kClassUniform, 1.0f},
      {"1.00000001", OrderKind::kClassUniform, 1.0f}, {"0.5", OrderKind::kFrequencyBalanced, 0.5f},
      {"-0.5", OrderKind::kFrequencyBalanced, -0.5f}, {"2", OrderKind::kFrequencyBalanced, 2.0f},
      {"0.999", OrderKind::kFrequencyBalanced, 0.999f},
  };
  for (const auto& c : cases) {
    RunParameters p;
    bool ok = false;
    Parse({{"10", "5", "0.1", c.text, "1", "4", "0"}, true, ""}, p, ok);
    ASSERT_TRUE(ok) << c.text;
    EXPECT_EQ(p.Order.Kind, c.kind) << c.text;
    EXPECT_EQ(p.Order.Factor, c.factor) << c.text;
  }
}

TEST(TrainingRowCount, TruncatesTheProductWithTheFloatRatio) {
  RunParameters p;
  const struct {
    float ratio;
    int rows, expected;
  } cases[] = {{0.9f, 10, 8}, {0.9f, 100, 89}, {0.8f, 10, 8}, {1.0f, 10, 10}};
  for (const auto& c : cases) {
    p.Schedule = CrossValidation{c.ratio, 0.01f, 0.5f, 10};
    EXPECT_EQ(TrainingRowCount(p, c.rows), c.expected) << c.ratio << " x " << c.rows;
  }
  p.Schedule = FixedSchedule{{10}, {0.1f}};
  EXPECT_EQ(TrainingRowCount(p, 10), 10);
}

TEST(MakeRunFiles, DerivesTheFourNames) {
  RunFiles f = MakeRunFiles("dir/train");
  EXPECT_EQ(f.Data, "dir/train.data");
  EXPECT_EQ(f.Weights, "dir/train.wts");
  EXPECT_EQ(f.Frequencies, "dir/train.fre");
  EXPECT_EQ(f.Guesses, "dir/train.data.guess");
}

}  // namespace
