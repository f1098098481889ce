#include "trainer/rate_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "trainer/run_options.h"

namespace {

// The cosine's rates worked out by hand: (1 + cos(pi/4)) / 2 = 0.8535534,
// (1 + cos(3 pi/4)) / 2 = 0.1464466. The first epoch of the cosine is at
// the start rate exactly.
TEST(CosineRate, FollowsTheHandTable) {
  const struct {
    const char* name;
    std::int32_t warmup;
    float min_rate;
    std::int32_t epochs;
    std::vector<double> rates;
  } cases[] = {
      {"four epochs from 0.1", 0, 0.0f, 4, {0.1, 0.08535534, 0.05, 0.01464466}},
      {"two of warm-up, then the same four", 2, 0.0f, 6, {0.05, 0.1, 0.1, 0.08535534, 0.05, 0.01464466}},
      {"down to a floor of 0.02", 0, 0.02f, 2, {0.1, 0.06}},
      {"one epoch", 0, 0.0f, 1, {0.1}},
      {"warm-up of all but one", 3, 0.0f, 4, {0.1 / 3, 0.2 / 3, 0.1, 0.1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RateSchedule rates;
    rates.Rule = RateRule::kCosine;
    rates.WarmupEpochs = c.warmup;
    rates.MinRate = c.min_rate;
    ASSERT_EQ(c.rates.size(), static_cast<std::size_t>(c.epochs));
    for (std::int32_t e = 0; e < c.epochs; ++e) {
      EXPECT_NEAR(CosineRate(rates, 0.1f, c.epochs, e), c.rates[e], 2e-8) << "epoch " << e;
    }
    EXPECT_EQ(CosineRate(rates, 0.1f, c.epochs, c.warmup), 0.1f);
  }
}

// The options of a rule held against the arguments: one line naming what
// does not fit.
TEST(RateScheduleFault, RefusesSettingsTheScheduleCannotUse) {
  const struct {
    std::vector<const char*> options;
    const char* iterations;
    const char* rates;
    const char* fault;
  } cases[] = {
      {{"--schedule", "cosine"}, "10", "0.01", ""},
      {{"--schedule", "cosine", "--warmup-epochs", "2", "--min-rate", "0.001", "--train-fraction", "0.9"}, "10",
       "0.01", ""},
      {{"--schedule", "plateau", "--plateau-patience", "3", "--plateau-gain", "0", "--min-rate", "0.001"}, "5",
       "0.9-0.01-0.5", ""},
      {{"--train-fraction", "0.9"}, "4-4", "0.01-0.001", ""},
      {{"--schedule", "cosine"}, "5", "0.9-0.01-0.5",
       "--schedule cosine runs over the epochs of a fixed schedule, and LearnRate 0.9 (above 0.5) asks for "
       "cross-validation; --train-fraction validates a fixed schedule"},
      {{"--schedule", "cosine"}, "8-4", "0.01-0.001",
       "--schedule cosine takes one IterationNum (its epochs) and one LearnRate (its start), not 2 of each"},
      {{"--schedule", "cosine"}, "0", "0.01", "--schedule cosine needs at least one iteration, not IterationNum 0"},
      {{"--schedule", "cosine", "--warmup-epochs", "10"}, "10", "0.01",
       "--warmup-epochs 10 leaves none of the 10 iterations to the cosine"},
      {{"--schedule", "cosine", "--min-rate", "0.1"}, "10", "0.01",
       "--min-rate 0.1 is above the cosine's start, LearnRate 0.01"},
      {{"--schedule", "plateau"}, "10", "0.01",
       "--schedule plateau decays the rate of cross-validation, and LearnRate 0.01 (at most 0.5) gives a fixed "
       "schedule"},
      {{"--schedule", "plateau", "--plateau-patience", "6"}, "5", "0.9-0.01-0.5",
       "--plateau-patience 6 would never decay the rate: the run stops after IterationNum 5 epochs without a gain"},
      {{"--schedule", "plateau", "--min-rate", "0.1"}, "5", "0.9-0.01-0.5",
       "--min-rate 0.1 is above the start rate, StartValue 0.01"},
      {{"--train-fraction", "0.8"}, "5", "0.9-0.01-0.5",
       "--train-fraction holds back the rows of a fixed schedule; cross-validation holds back its own "
       "(TrainSizeRatio 0.9)"},
      {{"--warmup-epochs", "2"}, "10", "0.01", "--warmup-epochs is the warm-up of --schedule cosine"},
      {{"--schedule", "cosine", "--plateau-patience", "2"}, "10", "0.01",
       "--plateau-patience is a setting of --schedule plateau"},
      {{"--plateau-gain", "0.1"}, "5", "0.9-0.01-0.5", "--plateau-gain is a setting of --schedule plateau"},
      {{"--min-rate", "0.001"}, "10", "0.01", "--min-rate is the floor of --schedule cosine or plateau"},
  };
  for (const auto& c : cases) {
    std::vector<char*> argv{const_cast<char*>("corvane")};
    for (const char* option : c.options) argv.push_back(const_cast<char*>(option));
    std::string line;
    for (const char* option : c.options) line += std::string(option) + " ";
    SCOPED_TRACE(line + c.iterations + " " + c.rates);
    RunParameters params;
    ASSERT_EQ(ParseRunOptions(static_cast<int>(argv.size()), argv.data(), params).Outcome, OptionsOutcome::kRun);
    const char* positional[] = {"corvane", "t", "0", c.iterations, c.rates, "0", "1", "4", "256"};
    std::string reason;
    ASSERT_TRUE(ParseRunParameters(const_cast<char**>(positional), params, reason)) << reason;
    EXPECT_EQ(RateScheduleFault(params), c.fault);
  }
}

}  // namespace
